// Helpers of quillmar-report's end-to-end tests: an installation whose log
// holds three days in which named clients move to newer levels, quillmar -f
// run over each day, and quillmar-report run on the result.
#ifndef QUILLMAR_TESTS_QUILLMAR_REPORT_REPORT_E2E_HELPERS_H_
#define QUILLMAR_TESTS_QUILLMAR_REPORT_REPORT_E2E_HELPERS_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace quillmar_report::e2e {

// Console lines of one day, "MM/DD/2026": each {client, level} opens a session.
inline std::string DayLog(const std::string& day,
                          const std::vector<std::pair<std::string, std::string>>& sessions) {
  std::string text;
  int minute = 10;
  for (const auto& [client, level] : sessions) {
    text += day + "/2026 08:" + std::to_string(minute++) + ":00 AM  Opened session for " + client +
            " (" + level + ")\n";
  }
  return text;
}

// The days of the upgrade: Ann moves 6.5.4 -> 7.0.2 -> 10.0, Bob stays on
// 6.5.4 and is gone on the third day, Cy stays on 7.0.2, Dee comes on day two.
inline const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>&
Days() {
  static const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      days = {
          {"12/01",
           {{"CN=Ann Lee/O=Acme", "Release 6.5.4"},
            {"CN=Bob Ray/O=Acme", "Release 6.5.4"},
            {"CN=Cy Dunn/O=Acme", "Release 7.0.2"}}},
          {"12/02",
           {{"CN=Ann Lee/O=Acme", "Release 7.0.2"},
            {"CN=Bob Ray/O=Acme", "Release 6.5.4"},
            {"CN=Cy Dunn/O=Acme", "Release 7.0.2"},
            {"CN=Dee Fox/O=Acme", "Release 10.0"}}},
          {"12/03",
           {{"CN=Ann Lee/O=Acme", "Release 10.0"},
            {"CN=Cy Dunn/O=Acme", "Release 7.0.2"},
            {"CN=Dee Fox/O=Acme", "Release 10.0"}}},
      };
  return days;
}

// Makes the log `logPath` (for notesctl) with the days in it, and runs
// quillmar SERVER LOG -f REPORTS over each day with `detail` (-dt, -do, or ""
// for none).
inline void RunDays(const testsupport::Installation& inst, const std::string& server,
                    const std::string& logPath, const std::string& log, const std::string& reports,
                    const std::string& detail = "-dt") {
  inst.NotesctlOk({"create", logPath, "--log"});
  for (const auto& [day, sessions] : Days()) {
    inst.NotesctlOk({"import", logPath, "--console"}, DayLog(day, sessions));
  }
  for (const auto& [day, sessions] : Days()) {
    std::vector<std::string> args = {server, log,           "-s", day + "/2026",
                                     "-e",   day + "/2026", "-f", reports};
    if (!detail.empty()) args.push_back(detail);
    const testsupport::ProcessResult r = inst.Quillmar(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }
}

inline testsupport::ProcessResult Report(const testsupport::Installation& inst,
                                         const std::vector<std::string>& args) {
  return inst.Run(QUILLMAR_REPORT_BIN, args);
}

inline std::string ReportOk(const testsupport::Installation& inst,
                            const std::vector<std::string>& args) {
  const testsupport::ProcessResult r = Report(inst, args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return r.out;
}

inline nlohmann::json ReportJson(const testsupport::Installation& inst,
                                 std::vector<std::string> args) {
  args.push_back("--format");
  args.push_back("json");
  return nlohmann::json::parse(ReportOk(inst, args));
}

}  // namespace quillmar_report::e2e

#endif  // QUILLMAR_TESTS_QUILLMAR_REPORT_REPORT_E2E_HELPERS_H_
