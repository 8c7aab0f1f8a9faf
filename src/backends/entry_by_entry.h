// entry_by_entry.h: the extraction loop that the RAR and ACE back-ends share: open the
// archive, hand each entry to the library, show it as a line of the dialog's list, close.
// What differs between the two libraries (records, calls, the order of the steps of one
// entry, the result when the archive does not open) is said by a small traits type.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "backends/overwrite_choice.h"
#include "backends/run_outcome.h"
#include "settings/program_values.h"
#include "toolkit/list_box.h"
#include "toolkit/ui.h"

namespace zelk {

// What one extraction is asked to do.
struct EntryExtraction {
    const std::string &archive;
    const std::string &destination;
    const std::string &password;  // handed to the library only when not empty
    bool replace_existing;        // the user's "overvrite" choice
    const bool *stop;             // when given, the loop ends after the entry during which it became true
    int32_t *open_result;         // when given, the library's reason when the archive did not open, else 0
    ExtractionOutcome *outcome;   // when given, what became of the archive and each entry
};

// Traits provide:
//   Library, Handle, OpenRecord, HeaderRecord, Count;
//   kNotOpened (the result when the archive does not open), kEndOfArchive (what the header
//     read gives after the last entry), kOpenExtract, kReplaceExisting;
//   kLineBeforeEntry: the entry's line is added before the library works on it (then the
//     events are handled before the list is repainted), else after it (repaint, then events);
//   Open, SetPassword, ReadHeader, Process, Close: the library's calls;
//   DestinationName(destination, entry name) and FailureReason(code).
template <typename Traits>
typename Traits::Count ExtractEntries(const typename Traits::Library &library, const EntryExtraction &job,
                                      ListBox &IhM_info, Ui &ui) {
    using Count = typename Traits::Count;
    if (job.open_result) *job.open_result = 0;

    typename Traits::OpenRecord open{};
    open.archive_name = job.archive.c_str();
    open.open_mode = Traits::kOpenExtract | (job.replace_existing ? Traits::kReplaceExisting : 0);
    const typename Traits::Handle handle = Traits::Open(library, open);
    // Not closed: the library gave no archive to close.
    if (open.open_result != 0) {
        if (job.open_result) *job.open_result = static_cast<int32_t>(open.open_result);
        if (job.outcome) job.outcome->open_code = static_cast<int>(open.open_result);
        return Traits::kNotOpened;
    }
    if (job.outcome) job.outcome->opened = true;
    if (!job.password.empty()) Traits::SetPassword(library, handle, job.password.c_str());

    Count count = 0;
    // One record for the whole archive, handed to every read as the library left it.
    typename Traits::HeaderRecord header{};
    int32_t read = 0;
    while ((read = Traits::ReadHeader(library, handle, header)) == 0) {
        const std::string name(header.file_name, strnlen(header.file_name, sizeof header.file_name));
        std::string line = "processing " + name;
        int line_index = -1;
        if constexpr (Traits::kLineBeforeEntry) {
            // Added first, so that the last line shows the entry in progress.
            IhM_info.AddItem(line);
            line_index = IhM_info.ListCount() - 1;
        }

        const int32_t result = Traits::Process(library, handle, Traits::DestinationName(job.destination, name));
        // At the count's limit it stays there rather than wrapping to a negative result.
        if (result == 0 && count < std::numeric_limits<Count>::max()) ++count;
        if (result != 0) line += "  (" + Traits::FailureReason(result) + ")";
        if (job.outcome) {
            ++job.outcome->entries;
            if (result == 0)
                ++job.outcome->extracted;
            else
                job.outcome->failed_entries.push_back(name);
        }
        if constexpr (Traits::kLineBeforeEntry) {
            if (result != 0) IhM_info.SetList(line_index, line);
        }
        const int failed_line = Traits::kLineBeforeEntry ? line_index : IhM_info.ListCount();

        // Line count - 2 exists only once something was extracted; before that the
        // selection is left as it is.
        if (count != 0 && count % 10 == 0) IhM_info.SetListIndex(count - 2);

        if constexpr (!Traits::kLineBeforeEntry) IhM_info.AddItem(std::move(line));
        // A failed entry's line is drawn as a failure; its text stays as it is.
        if (result != 0) IhM_info.MarkFailed(failed_line);
        if constexpr (Traits::kLineBeforeEntry) {
            if (AllowCancel == -1) ui.DoEvents();
            IhM_info.Refresh();
        } else {
            IhM_info.Refresh();
            if (AllowCancel == -1) ui.DoEvents();
        }
        if (job.stop && *job.stop) break;
    }
    // A header that cannot be read ends the archive early: say why, or the list would end
    // with the result line alone.
    if (read != 0 && read != Traits::kEndOfArchive) {
        if (job.outcome) job.outcome->ended_early = true;
        IhM_info.AddItem("cannot read the next entry  (" + Traits::FailureReason(read) + ")");
        IhM_info.MarkFailed(IhM_info.ListCount() - 1);
        IhM_info.Refresh();
    }
    Traits::Close(library, handle);
    return count;
}

}  // namespace zelk
