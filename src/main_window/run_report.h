// run_report.h: the run's records as JSON Lines, one line per record, for scripts: the
// report that zelk-cli --report/--json and report= in zelk.ini write. The schema is the
// README's ("The report"); each record says its "kind" and the schema's "version".
#pragma once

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

}  // namespace zelk
