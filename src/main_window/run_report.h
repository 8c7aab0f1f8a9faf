// run_report.h: the run's records as JSON Lines, one line per record, for scripts: the
// report that zelk-cli --report/--json and report= in zelk.ini write. The schema is the
// README's ("The report"); each record says its "kind" and the schema's "version".
#pragma once

#include <cstdint>
#include <string>

#include "backends/run_outcome.h"

namespace zelk {

inline constexpr int kReportVersion = 2;

// One line, ending with '\n'.
std::string ArchiveReportLine(const ArchiveOutcome &archive);
std::string RunReportLine(const RunOutcome &run);

// `text` as a JSON string, quotes included; bytes that are not UTF-8 are shown as "%XX",
// as member names are.
std::string JsonString(const std::string &text);

// A record's "key":value pairs, in the order they are added; every writer of the report
// (the runs, zelk-cli check) builds its records with it.
class ReportFields {
public:
    ReportFields() = default;
    // A record of the report: its kind and the schema's version first.
    explicit ReportFields(const char *kind) {
        Text("kind", kind);
        Raw("version", std::to_string(kReportVersion));
    }
    ReportFields &Text(const std::string &key, const std::string &value) { return Raw(key, JsonString(value)); }
    ReportFields &Number(const std::string &key, uint64_t value) { return Raw(key, std::to_string(value)); }
    ReportFields &Flag(const std::string &key, bool value) { return Raw(key, value ? "true" : "false"); }
    ReportFields &Raw(const std::string &key, const std::string &json) {
        body_ += (body_.empty() ? "" : ",") + JsonString(key) + ":" + json;
        return *this;
    }
    std::string Object() const { return "{" + body_ + "}"; }
    std::string Line() const { return Object() + "\n"; }

private:
    std::string body_;
};

}  // namespace zelk
