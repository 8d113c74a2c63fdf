// For the unit tests: sessions of quillmar as the runtime records them, and
// report documents handed to the run grouping.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_FIXTURE_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_FIXTURE_H_

#include <string>
#include <utility>
#include <vector>

#include "notesrt/admin.h"
#include "tools/quillmar-report/runs.h"

namespace quillmar_report::fixture {

// A session of `program` started at `started` (UTC ISO 8601) with these
// arguments, its dates read as month/day/year in UTC. Its id is `prefix`
// padded with zeros to 32 digits.
inline notesrt::admin::SessionInfo Session(const std::string& prefix, const char* program,
                                           const char* started,
                                           std::vector<std::string> arguments) {
  notesrt::admin::SessionInfo s;
  s.id = prefix + std::string(32 - prefix.size(), '0');
  s.started = started;
  s.program = program;
  s.arguments = std::move(arguments);
  s.datesKnown = true;
  s.dateOrder = "mdy";
  s.dateSeparator = "/";
  return s;
}

// A report document of `session` ("" for none) at `time`.
inline ReportDocument Report(const std::string& session, const std::string& level, NoteId note,
                             Instant time, const std::string& user = "CN=Admin") {
  ReportDocument r;
  r.level.name = level;
  r.level.note = note;
  r.time = time;
  r.user = user;
  r.session = session;
  return r;
}

}  // namespace quillmar_report::fixture

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_FIXTURE_H_
