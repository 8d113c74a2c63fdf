// The check for schedulers and monitoring, in the plugin convention: one
// status line with performance data and the exit value 0 OK, 1 WARNING,
// 2 CRITICAL, 3 UNKNOWN.
//
// Per server and log file, the run of the latest period is judged:
// CRITICAL when its period ended longer ago than the maximum age (a nightly
// run that failed leaves yesterday's period the latest), or when it was
// stopped (a list cut short, or the runtime told it of a stop before it
// stored its documents); WARNING when it holds 25 levels (quillmar counts
// no more: the clients of any other level were left out), or when the event
// log holds a failure of quillmar since that run started. quillmar exits 0
// on most failures and tells only the event log, whose lines carry no run:
// a line is tied to a server and log file when it names them ("No client
// sessions found in LOG on SERVER!"), and a failure that names none (a date
// that did not convert, a database that could not be opened) counts for
// every server and log file whose latest run started before it.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_CHECK_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

enum class CheckState : int { kOk = 0, kWarning = 1, kCritical = 2, kUnknownState = 3 };

// A line of the event log: "<time> TAB <level> TAB <text>".
struct EventLine {
  Instant time{};
  std::string text;  // as written (escaped)
};

// False for a line that is not of that form.
bool ParseEventLine(std::string_view line, EventLine* out);

// Whether `text` is one of quillmar's failure messages ("Notes API quillmar
// - Could not ...", "... - Error is: ...", "... - No client sessions found
// in ...", "... - No documents found in view ..."), whatever path the
// program was started by.
bool IsQuillmarFailure(std::string_view text);

struct CheckOptions {
  double maxAgeHours = 26;
  std::vector<std::string> targets;  // levels whose share is reported
};

struct CheckResult {
  CheckState state = CheckState::kOk;
  std::string line;  // the status line, without its newline
};

CheckResult Check(const RunSet& set, const std::vector<EventLine>& events, Instant now,
                  const CheckOptions& options);

// The status line of a check that could not be made.
CheckResult CheckUnknown(const std::string& why);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_CHECK_H_
