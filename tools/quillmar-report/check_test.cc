/*
 * Runs Check over a fixed set of two nightly runs and compares the state and parts of the status
 * line with what each event log or clock time should give. TwoServers builds those runs from
 * made-up sessions and documents through RunBuilder, and the moment of the check is passed in, so
 * no test waits on the real clock. One test varies the event lines with the age limit out of the
 * way, one parses single log lines, and one moves the clock across the age limit.
 */
#include "tools/quillmar-report/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tools/quillmar-report/runs_fixture.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
using namespace std::chrono;

// A moment in December 2026, in UTC: At(19, 1) is 2026-12-19 01:00.
Instant At(int day, int hour) { return sys_days(year{2026} / 12 / day) + hours(hour); }

// The id is the letter eight times over, which is why the stale message below names run aaaaaaaa.
// The server and log file are given as the session's arguments.
admin::SessionInfo Session(char letter, const char* started, const char* server) {
  return fixture::Session(std::string(8, letter), "quillmar", started,
                          {server, "log.nsf", "-p", "1"});
}

// Two nightly runs: the local machine's started 12/18 00:30 (over 12/17),
// Srv/Acme's 12/19 00:30 (over 12/18).
RunSet TwoServers() {
  RunSet set;
  set.databases = {"reports.nsf"};
  const std::vector<admin::SessionInfo> sessions = {
      Session('a', "2026-12-18T00:30:00.000Z", "local"),
      Session('c', "2026-12-19T00:30:00.000Z", "Srv/Acme")};
  RunBuilder builder(&set, 0, sessions);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // Each document is stamped half an hour after its own session started, 01:00 against 00:30.
    ReportDocument r = fixture::Report(sessions[i].id, "Release 9", 2 + 2 * static_cast<NoteId>(i),
                                       At(18 + static_cast<int>(i), 1));
    r.level.clients = 3;
    builder.Group(r);
  }
  FinishRuns(&set);
  return set;
}

TEST(CheckEventLog, FailuresAreTiedToTheRunsTheyNameOrThatStartedBeforeThem) {
  struct Case {
    const char* name;
    std::vector<EventLine> events;
    CheckState state;
    const char* failures;     // the performance datum
    const char* warnedFirst;  // the server and log file the line names first, or ""
  };
  // The check is made at 12/19 06:00 for every case. A failure at 12/19 01:00 follows both starts,
  // one at 12/18 12:00 follows the local machine's alone, and one at 12/17 12:00 precedes both.
  const Case cases[] = {
      {"no events", {}, CheckState::kOk, "failures=0", ""},
      {"a failure naming one server and log counts for it alone",
       {{At(19, 1), "Notes API quillmar - No client sessions found in log.nsf on Srv/Acme!"}},
       CheckState::kWarning,
       "failures=1",
       "Srv/Acme log.nsf: "},
      {"the local machine by its name in the message",
       {{At(19, 1), "Notes API quillmar - No client sessions found in log.nsf on local machine!"}},
       CheckState::kWarning,
       "failures=1",
       "local machine log.nsf: "},
      {"a named failure of another log file counts for none",
       {{At(19, 1), "Notes API quillmar - No client sessions found in old.nsf on Srv/Acme!"}},
       CheckState::kOk,
       "failures=0",
       ""},
      {"a failure that names none counts for every run started before it",
       {{At(19, 1), "Notes API quillmar - Error is: File not found"}},
       CheckState::kWarning,
       "failures=2",
       "Srv/Acme log.nsf: "},
      {"and not for a run started after it",
       {{At(18, 12), "Notes API /opt/quillmar/bin/quillmar - Could not open reports.nsf"}},
       CheckState::kWarning,
       "failures=1",
       "local machine log.nsf: "},
      {"a failure before every run counts for none",
       {{At(17, 12), "Notes API quillmar - Error is: File not found"}},
       CheckState::kOk,
       "failures=0",
       ""},
      {"other programs' failures and quillmar's other lines count for none",
       {{At(19, 1), "Notes API quillmarx - Error is: File not found"},
        {At(19, 1), "Notes API notesctl - Could not open reports.nsf"},
        {At(19, 1), "Notes API quillmar - Started"},
        {At(19, 1), "quillmar - Error is: File not found"}},
       CheckState::kOk,
       "failures=0",
       ""},
  };
  const RunSet set = TwoServers();
  CheckOptions options;
  // The periods ended 30 h and 6 h before the check, so age cannot turn a case CRITICAL.
  options.maxAgeHours = 1000;
  for (const Case& c : cases) {
    const CheckResult r = Check(set, c.events, At(19, 6), options);
    EXPECT_EQ(r.state, c.state) << c.name << ": " << r.line;
    // The blanks on both sides keep failures=1 from matching failures=10.
    EXPECT_NE(r.line.find(std::string(" ") + c.failures + " "), std::string::npos)
        << c.name << ": " << r.line;
    if (*c.warnedFirst != '\0') {
      EXPECT_NE(r.line.find(std::string("WARNING - ") + c.warnedFirst), std::string::npos)
          << c.name << ": " << r.line;
    }
  }
}

TEST(CheckEventLog, TheLinesOfTheLog) {
  EventLine line;
  ASSERT_TRUE(
      ParseEventLine("2026-12-19T01:00:00.25Z\t28\tNotes API quillmar - Error is: x", &line));
  EXPECT_EQ(FormatInstant(line.time), "2026-12-19T01:00:00.25Z");
  EXPECT_EQ(line.text, "Notes API quillmar - Error is: x");
  // In turn: the level is missing, there are no tabs, the time lacks its hours, and the time is a
  // word.
  for (const char* bad : {"2026-12-19T01:00:00Z\tNotes API", "no tabs at all",
                          "2026-12-19\t28\ta date alone is no moment", "soon\t28\ttext"}) {
    EXPECT_FALSE(ParseEventLine(bad, &line)) << bad;
  }
}

TEST(CheckAge, ThePeriodEndsAtTheLocalMidnightAfterItsLastDay) {
  const RunSet set = TwoServers();
  CheckOptions options;
  options.maxAgeHours = 26;
  // The local machine's period, 12/17, ended 12/18 00:00 UTC.
  EXPECT_EQ(Check(set, {}, At(19, 2), options).state, CheckState::kOk);
  // The case above is exactly 26 h old and still OK; only more than the limit is CRITICAL.
  // Srv/Acme's period ended 3 h before this check, hence stale=1 and not 2.
  const CheckResult late = Check(set, {}, At(19, 3), options);
  EXPECT_EQ(late.state, CheckState::kCritical) << late.line;
  EXPECT_NE(late.line.find("local machine log.nsf: the latest period, 2026-12-17 (run aaaaaaaa), "
                           "ended 27.0 h ago, over 26.0 h"),
            std::string::npos)
      << late.line;
  EXPECT_NE(late.line.find(" stale=1 "), std::string::npos) << late.line;
}

}  // namespace
}  // namespace quillmar_report
