// unrar_form.cpp: the unrar dialog's archive kind and its result line.
#include "dialogs/unrar_form.h"

#include <algorithm>

#include "backends/rar/mod_unrar.h"
#include "backends/rar/rar_library.h"
#include "unrar.h"

namespace zelk {

UnrarForm::UnrarForm(Ui &ui, const FolderList &output_folder)
    : ArchiveDialog(ui, output_folder,
                    {.name = "unrar",
                     .caption = "Unrar",
                     .pattern = "*.rar",
                     .filter = "Rar | *.rar| all files| *.*",
                     .button_caption = "Unrar"}) {}

namespace {

bool EndsWith(const std::string &s, const std::string &suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool IsEntryLine(const std::string &line) { return line.rfind("processing ", 0) == 0; }

}  // namespace

int UnrarForm::RunBackEnd(const std::string &source, const std::string &destination, const bool *stop,
                          int32_t *open_result, ExtractionOutcome &outcome) {
    int count = ExtractRar(source, destination, password_, IhM_info, ui_, stop, open_result, &outcome);
    if (ask_afterwards_ && password_.empty() && count >= 0 && !(stop && *stop))
        count = RetryWithPassword(source, destination, stop, count, outcome);
    NameMissingVolume(source);
    return count;
}

void UnrarForm::NameMissingVolume(const std::string &source) {
    const std::string missing = "  (" + RarFailureReason(RAR_E_MISSING_VOLUME) + ")";
    for (const std::string &line : IhM_info.Lines()) {
        if (!EndsWith(line, missing)) continue;
        if (const std::string volume = FirstMissingRarVolume(source); !volume.empty())
            IhM_info.AddItem("missing volume: " + volume.substr(volume.find_last_of('/') + 1));
        return;
    }
}

int UnrarForm::RetryWithPassword(const std::string &source, const std::string &destination, const bool *stop, int count,
                                 ExtractionOutcome &outcome) {
    const std::string needed = "  (" + RarFailureReason(RAR_E_ENCRYPTED) + ")";
    const std::vector<std::string> first = IhM_info.Lines();
    bool wanted = false;
    for (const std::string &line : first) wanted = wanted || EndsWith(line, needed);
    if (!wanted) return count;
    // The archive is named: the dialog may have been reached from a run over a whole set.
    const std::string name = source.substr(source.find_last_of('/') + 1);
    const std::string password = ui_.InputBox("Please Enter The Password!\r\n" + name, "", "", /*secret=*/true);
    if (password.empty()) return count;  // Cancel: the first outcome stands

    // The second pass goes to a list of its own: the entries extracted the first time
    // keep their lines (they would now fail, as their files exist), the others take the
    // second outcome.
    ListBox second("IhM_info_retry", nullptr, {});
    ExtractionOutcome second_outcome;
    const int16_t again = ExtractRar(source, destination, password, second, ui_, stop, nullptr, &second_outcome);
    if (again < 0) return count;
    std::vector<std::string> merged;
    size_t next = 0;  // the second pass's line for the entry of the first pass's next line
    const std::vector<std::string> &retried = second.Lines();
    auto take = [&](const std::string &line) {
        if (IsEntryLine(line) && line.find("  (") == std::string::npos) ++count;
        merged.push_back(line);
    };
    for (const std::string &line : first) {
        if (IsEntryLine(line)) {
            const bool retry = EndsWith(line, needed) && next < retried.size();
            // An entry that now extracted has its line without a reason.
            if (retry && line == retried[next] + needed) ++count;
            merged.push_back(retry ? retried[next] : line);
            ++next;
        } else if (EndsWith(line, needed)) {
            // The headers after here needed the password: all the second pass read from
            // there on is new.
            for (; next < retried.size(); ++next) take(retried[next]);
        } else {
            merged.push_back(line);
        }
    }
    IhM_info.Clear();
    for (std::string &line : merged) IhM_info.AddItem(std::move(line));
    // The extraction's outcome is the two passes together: the second met every entry the
    // first did (and those behind headers that needed the password); an entry still failed
    // when it failed both times.
    std::vector<std::string> still_failed;
    for (const std::string &name : outcome.failed_entries)
        if (std::find(second_outcome.failed_entries.begin(), second_outcome.failed_entries.end(), name) !=
            second_outcome.failed_entries.end())
            still_failed.push_back(name);
    outcome.failed_entries = std::move(still_failed);
    outcome.entries = std::max(outcome.entries, second_outcome.entries);
    outcome.extracted = count;
    outcome.ended_early = second_outcome.ended_early;
    outcome.stopped = outcome.stopped || second_outcome.stopped;
    return count;
}

std::string UnrarForm::OpenFailure(int32_t open_result) const {
    switch (open_result) {
        case RAR_E_OPEN:
            return "the file is missing or cannot be read";
        case RAR_E_BAD_ARCHIVE:
            return "not a RAR archive, or its header is damaged";
        case RAR_E_ENCRYPTED:
            return "its headers are encrypted";
        case RAR_E_MISSING_VOLUME:
            return "a volume of the set is missing";
        case RAR_E_NOT_FIRST_VOLUME:
            return "not the first volume of a set";
        case RAR_E_NO_MEMORY:
            return "out of memory";
        default:
            return "error " + std::to_string(open_result);
    }
}

void UnrarForm::ShowResult(int result) {
    if (result == -1) {
        IhM_info.AddItem("Failed to open RAR archive !");
    } else if (result == 0) {
        IhM_info.AddItem("Nothing to extract or failed !");
    } else {
        IhM_info.AddItem(std::to_string(result) + " file(s) extracted !");
        IhM_info.SetListIndex(IhM_info.ListCount() - 1);
    }
}

}  // namespace zelk
