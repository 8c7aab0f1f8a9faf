// repair_set.cpp: after a run whose archives failed, the folder's PAR2 recovery files: can
// they repair them, and "repair set..." doing it, then testing the folder again.
#include <algorithm>
#include <set>

#include "checks/par2.h"
#include "checks/verify.h"
#include "main_window/main_form.h"
#include "toolkit/folder_listing.h"

namespace zelk {
namespace {

// The scan lists names as they are on disk; a recovery set made elsewhere may differ in case.
std::string Lower(std::string text) {
    for (char &ch : text) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
    }
    return text;
}

std::string Plural(uint64_t n, const char *one, const char *many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The sets of `report` that hold one of `names` (in lower case), and which they hold.
std::vector<size_t> SetsHolding(const checks::FolderReport &report, const std::set<std::string> &names,
                                std::set<std::string> &held) {
    std::vector<size_t> sets;
    for (size_t s = 0; s < report.sets.size(); ++s) {
        bool holds = false;
        for (const auto &[id, file] : report.sets[s].files) {
            if (names.count(Lower(file.name))) {
                held.insert(Lower(file.name));
                holds = true;
            }
        }
        if (holds) sets.push_back(s);
    }
    return sets;
}

}  // namespace

void MainForm::OfferRepair() {
    repair_report_.reset();
    repair_set_menu.SetEnabled(false);
    if (last_run_.failed == 0) return;
    FolderListing listing;
    if (listing.First(InputPath + "*.par2", FolderListing::Kinds::kFiles).empty()) return;

    std::set<std::string> failed;
    for (const ArchiveOutcome &archive : last_run_.archives) {
        if (archive.verdict == ArchiveOutcome::Verdict::kFailed ||
            archive.verdict == ArchiveOutcome::Verdict::kNotFinished)
            failed.insert(Lower(archive.name));
    }
    const int value = run_progress.Value(), maximum = run_progress.Maximum();
    const std::string text = run_progress.Text();
    run_progress.SetProgress(0, 0, "verifying the PAR2 files");
    run_progress.Repaint();
    auto report = std::make_shared<checks::FolderReport>(checks::VerifyFolder(InputPath));
    run_progress.SetProgress(value, maximum, text);
    // The line is the run's last: in the messages and in the log.
    auto say = [this](const std::string &line) {
        iHm_list_info.AddItem(line);
        WriteLogRecord(line + "\r\n");
    };
    std::set<std::string> held;
    const std::vector<size_t> sets = SetsHolding(*report, failed, held);
    if (sets.empty()) {
        say("par2: the failed archives are not in the recovery set");
        return;
    }
    uint64_t needed = 0, volumes = 0;
    bool repairable = true;
    for (size_t s : sets) {
        const checks::par2::SetVerdict &verdict = report->verdicts[s];
        for (const checks::par2::FileVerdict &file : verdict.files)
            volumes += file.state != checks::par2::FileState::kComplete;
        if (!verdict.Repairable()) {
            repairable = false;
            needed += verdict.Missing() - verdict.recovery_blocks;
        }
    }
    // Short enough for the messages list; the verdict of zelk-cli check says more.
    const std::string not_held = held.size() < failed.size() ? " (" + std::to_string(failed.size() - held.size()) +
                                                                   " failed archive(s) not in the set)"
                                                             : "";
    if (volumes == 0) {
        say("par2: the failed archives are whole" + not_held);
    } else if (!repairable) {
        say("par2: not repairable, " + Plural(needed, "more block", "more blocks") + " needed" + not_held);
    } else {
        say("par2: " + Plural(volumes, "volume", "volumes") + " repairable: file, repair set..." + not_held);
        repair_report_ = std::move(report);
        repair_set_menu.SetEnabled(true);
    }
}

void MainForm::RepairSet() {
    if (!repair_report_ || run_in_progress_) return;
    std::shared_ptr<checks::FolderReport> report = std::move(repair_report_);
    repair_set_menu.SetEnabled(false);
    // The repair's lines go below the archives of a fresh scan, so that the test run that
    // follows, and its log, show them too.
    ScanInputFolder();
    bool all = true;
    for (size_t s = 0; s < report->sets.size(); ++s) {
        const checks::par2::SetVerdict &verdict = report->verdicts[s];
        if (verdict.Complete() || !verdict.Repairable()) continue;
        checks::par2::RepairOptions options;
        options.progress = [this](uint64_t done, uint64_t total) {
            run_progress.SetProgress(static_cast<int>(done), static_cast<int>(total), "repairing the set");
            run_progress.Repaint();
        };
        const checks::par2::RepairResult result = checks::par2::Repair(report->sets[s], verdict, InputPath, options);
        if (!result.error.empty()) {
            all = false;
            iHm_list_info.AddItem("par2: not repaired: " + result.error);
        }
        for (const checks::par2::RepairedFile &file : result.files) {
            if (file.repaired) {
                iHm_list_info.AddItem(file.name + "  repaired" +
                                      (file.kept_as.empty() ? "" : " (the damaged file kept as " + file.kept_as + ")"));
            } else {
                all = false;
                iHm_list_info.AddItem(file.name + "  not repaired: " + file.error);
            }
        }
        iHm_list_info.Refresh();
    }
    run_progress.SetProgress(1, 1, all ? "set repaired" : "set not repaired");
    // The repaired archives tested as an ordinary run, with a log of its own.
    if (!Option1.Value()) Option1.SetValue(true);
    RescanPending = 0;
    ActionClick();
}

}  // namespace zelk
