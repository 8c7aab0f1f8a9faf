// run_report.cpp: the run's records as JSON Lines.
//
// Written here: the records are flat (texts, numbers, a list of names, one small object),
// and the JSON libraries at hand would bring Qt or another dependency into the code that
// zelk-cli shares with the window, which runs without Qt.
#include "main_window/run_report.h"

#include <cstdio>

#include "archive_names.h"

namespace zelk {
namespace {

const char *VerdictName(ArchiveOutcome::Verdict verdict) {
    switch (verdict) {
        case ArchiveOutcome::Verdict::kOk:
            return "ok";
        case ArchiveOutcome::Verdict::kFailed:
            return "failed";
        case ArchiveOutcome::Verdict::kNotFinished:
            return "not finished";
        case ArchiveOutcome::Verdict::kNotStarted:
            return "not started";
    }
    return "failed";
}

const char *SeverityName(Severity severity) {
    switch (severity) {
        case Severity::kOk:
            return "ok";
        case Severity::kWarning:
            return "warning";
        case Severity::kError:
            return "error";
    }
    return "error";
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

using Fields = ReportFields;

}  // namespace

std::string JsonString(const std::string &text) {
    const std::string valid = archive_names::escape_invalid_utf8(text);
    std::string out = "\"";
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

namespace {

// ["a","b"]: texts as a JSON array.
std::string JsonStrings(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (const std::string &text : texts) out += (out.size() > 1 ? "," : "") + JsonString(text);
    return out + "]";
}

}  // namespace

std::string ArchiveReportLine(const ArchiveOutcome &archive) {
    const std::string members = Fields()
                                    .Number("tested", static_cast<uint64_t>(archive.members_tested))
                                    .Number("extracted", static_cast<uint64_t>(archive.members_extracted))
                                    .Number("failed", static_cast<uint64_t>(archive.members_failed))
                                    .Number("skipped", static_cast<uint64_t>(archive.members_skipped))
                                    .Number("kept", static_cast<uint64_t>(archive.members_kept))
                                    .Object();
    return Fields("archive")
        .Text("name", archive.name)
        .Text("type", archive.kind)
        .Text("verdict", VerdictName(archive.verdict))
        .Text("severity", SeverityName(archive.CodeSeverity()))
        .Raw("code", std::to_string(archive.code))
        .Text("reason", archive.reason)
        .Raw("members", members)
        .Raw("failed_members", JsonStrings(archive.failed_members))
        .Raw("warnings", JsonStrings(archive.warnings))
        .Number("archive_bytes", archive.archive_bytes)
        .Number("member_bytes", archive.member_bytes)
        .Raw("seconds", Seconds(archive.seconds))
        .Line();
}

std::string RunReportLine(const RunOutcome &run) {
    Fields kinds;
    for (const NotTested::Kind &k : run.not_tested.archives)
        kinds.Number(k.kind.c_str(), static_cast<uint64_t>(k.count));
    const std::string not_tested = Fields()
                                       .Raw("archives", kinds.Object())
                                       .Number("split_parts", static_cast<uint64_t>(run.not_tested.split_parts))
                                       .Number("subfolders", static_cast<uint64_t>(run.not_tested.subfolders))
                                       .Number("not_regular", static_cast<uint64_t>(run.not_tested.not_regular))
                                       .Object();
    return Fields("run")
        .Text("mode", run.test ? "test" : "extract")
        .Text("folder", run.folder)
        .Text("output", run.output)
        .Number("archives", static_cast<uint64_t>(run.archive_count))
        .Number("done", static_cast<uint64_t>(run.done))
        .Number("failed", static_cast<uint64_t>(run.failed))
        .Flag("stopped", run.Stopped())
        .Text("stop_reason", run.StopReason())
        .Text("result", run.ResultText())
        .Flag("log_written", run.log_written)
        .Text("log", run.log_path)
        .Raw("not_tested", not_tested)
        .Text("not_tested_line", run.not_tested.Line())
        .Text("space_warning", run.space_warning)
        .Raw("seconds", Seconds(run.seconds))
        .Line();
}

}  // namespace zelk
