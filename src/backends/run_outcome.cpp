// run_outcome.cpp: the words of a run's records.
#include "backends/run_outcome.h"

namespace zelk {

Severity SeverityOfCode(int code) {
    switch (code) {
        case 0:
            return Severity::kOk;
        case 1:   // members skipped or a name changed
        case 11:  // no member matched
            return Severity::kWarning;
        default:
            return Severity::kError;
    }
}

std::string ArchiveOutcome::Mark() const {
    if (!Counted()) return "";
    return code == 2 ? "  crc error" : "  error #" + std::to_string(code);
}

std::string ArchiveOutcome::VerdictText() const {
    switch (verdict) {
        case Verdict::kOk:
            return "OK";
        case Verdict::kNotStarted:
            return "not started";
        case Verdict::kFailed:
        case Verdict::kNotFinished:
            break;
    }
    return code == 2 ? "crc error" : "error #" + std::to_string(code);
}

std::string ArchiveOutcome::ResultText() const {
    const std::string text = VerdictText();
    if (code == 2) return reason.find("wrong password") != std::string::npos ? reason : text;
    if (verdict == Verdict::kOk) return reason.empty() ? text : text + "  " + reason;
    return Counted() && !reason.empty() ? text + "  " + reason : text;
}

std::string NotTested::Line() const {
    if (Empty()) return "";
    std::string line = "not tested: ";
    std::string groups;
    auto group = [&groups](const std::string &text) { groups += (groups.empty() ? "" : "; ") + text; };
    if (!archives.empty()) {
        std::string kinds;
        for (const Kind &k : archives) kinds += (kinds.empty() ? "" : ", ") + std::to_string(k.count) + " " + k.kind;
        group(kinds + (archives.back().count == 1 ? " archive" : " archives"));
    }
    if (split_parts > 0)
        group(std::to_string(split_parts) + (split_parts == 1 ? " part of a split set" : " parts of split sets"));
    if (subfolders > 0) group(std::to_string(subfolders) + (subfolders == 1 ? " subfolder" : " subfolders"));
    if (not_regular > 0)
        group(std::to_string(not_regular) + (not_regular == 1 ? " not a regular file" : " not regular files"));
    return line + groups;
}

std::string RunOutcome::StopReason() const {
    switch (stop) {
        case RunStop::kNone:
            return "";
        case RunStop::kCancel:
            return "cancel";
        case RunStop::kDiskFull:
            return "disk full";
    }
    return "";
}

std::string RunOutcome::ResultText() const {
    const std::string errors = failed == 0 ? "no error" : std::to_string(failed) + " error(s)";
    if (Stopped())
        return std::string(stop == RunStop::kDiskFull ? "stopped: disk full" : "stopped") + " after " +
               std::to_string(done) + " of " + std::to_string(archive_count) + ", " + errors;
    if (failed == 0) return "no error in zip(s)";
    return std::to_string(failed) + " error(s) in thoses zips";
}

std::string SizeForPeople(uint64_t bytes) {
    constexpr uint64_t kKilo = 1000, kMega = kKilo * 1000, kGiga = kMega * 1000;
    auto nearest = [](uint64_t value, uint64_t unit) { return std::to_string((value + unit / 2) / unit); };
    if (bytes >= kGiga) return nearest(bytes, kGiga) + " GB";
    if (bytes >= kMega) return nearest(bytes, kMega) + " MB";
    if (bytes >= kKilo) return nearest(bytes, kKilo) + " KB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace zelk
