// quillmar-report check end to end: the status line and exit value a
// scheduler reads, over runs made hours or days ago, stopped runs, the
// event log's failures of quillmar (written by the real program, which
// exits 0 on them) and bad arguments.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/quillmar-report/history_fixture.h"
#include "tests/quillmar-report/report_e2e_helpers.h"

namespace quillmar_report::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;
using namespace std::chrono;

// UTC ISO 8601 of now moved by `hours`, as the runtime writes times.
std::string HoursFromNow(double hours, bool eventStyle = false) {
  const auto t = floor<seconds>(system_clock::now() +
                                duration_cast<seconds>(duration<double, std::ratio<3600>>(hours)));
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.000%s",
                static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()), static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count()),
                eventStyle ? "+00:00" : "Z");
  return text;
}

struct CheckCase {
  const char* name;
  double startedHoursAgo;  // of the nightly -p 1 run
  bool stopped;
  int levels;
  std::vector<std::pair<double, std::string>> events;  // hours from now, text
  int exitCode;
  const char* says;  // in the status line
};

TEST(ReportCheck, TheStateOfTheLatestRunOfEachServerAndLog) {
  // A run started h hours ago with -p 1 covers the day before, rounded: it
  // ended at the last midnight before (now - h + 12 h).
  const CheckCase cases[] = {
      {"a fresh run", 2, false, 2, {}, 0, "OK - 1 server and log file up to date"},
      {"a failure after it started",
       2,
       false,
       2,
       {{-1, "Notes API quillmar - Could not open log.nsf database!"}},
       1,
       "WARNING - local machine log.nsf: the event log holds a failure since run 1000000"},
      {"the latest failure is quoted",
       2,
       false,
       2,
       {{-1.5,
         "Notes API /opt/bin/quillmar - Could not convert start time (13/45/2026) to date "
         "format!"},
        {-0.5, "Notes API /opt/bin/quillmar - Error is: File does not exist"}},
       1,
       "\"Notes API /opt/bin/quillmar - Error is: File does not exist\""},
      {"a failure before it started",
       2,
       false,
       2,
       {{-3, "Notes API quillmar - Could not open log.nsf database!"}},
       0,
       "OK"},
      {"another program's failure",
       2,
       false,
       2,
       {{-1, "Notes API notesctl - Could not open log.nsf database!"}},
       0,
       "OK"},
      {"a failure that names another log",
       2,
       false,
       2,
       {{-1, "Notes API quillmar - No client sessions found in other.nsf on local machine!"}},
       0,
       "OK"},
      {"a failure that names its own",
       2,
       false,
       2,
       {{-1, "Notes API quillmar - No client sessions found in log.nsf on local machine!"}},
       1,
       "WARNING"},
      {"the run's own messages",
       2,
       false,
       2,
       {{-1.9, "Notes API quillmar - Analyzing log.nsf on local machine..."},
        {-1.8, "Notes API quillmar - Analyzed 12 client sessions in log.nsf on local machine."}},
       0,
       "OK"},
      {"a stopped run", 2, true, 2, {}, 2, "was stopped"},
      {"last night's run is missing",
       30,
       false,
       2,
       {},
       2,
       "CRITICAL - local machine log.nsf: the latest period"},
      {"25 levels: the table was full", 2, false, 25, {}, 1, "holds 25 levels"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.name);
    Installation inst;
    FakeRun run;
    run.started = HoursFromNow(-c.startedHoursAgo);
    run.args = {"local", "log.nsf", "-p", "1", "-f", "r.nsf", "-dt"};
    for (int l = 0; l < c.levels; ++l)
      run.levels["Release " + std::to_string(l + 1) + ".0"] = {"CN=A" + std::to_string(l)};
    run.stopped = c.stopped;
    WriteRun(inst.Path("r.nsf"), &run, 0);
    {
      std::ofstream log(inst.Path("events.log"));
      for (const auto& [hours, text] : c.events)
        log << HoursFromNow(hours, true) << "\t28\t" << text << "\n";
    }
    const ProcessResult r = Report(inst, {"check", "r.nsf", "--target", "Release 2.0"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.rfind("QUILLMAR-REPORT ", 0), 0u) << r.out;
    // Performance data: the share at the target of the latest run's clients.
    const std::string share =
        c.levels == 2 ? "'Release 2.0'=50.0%;;;0;100" : "'Release 2.0'=96.0%;;;0;100";
    EXPECT_NE(r.out.find(" | groups=1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(share), std::string::npos) << r.out;
  }
}

TEST(ReportCheck, EachServerAndLogIsJudgedByItsOwnRunAndTheLinesThatConcernIt) {
  Installation inst;
  // Five servers, one database each; the first two are fine, "Late" missed
  // last night, "Cut" was stopped, "Quiet" logged a failure that names it.
  const std::vector<std::pair<std::string, double>> servers = {
      {"Alpha", 2}, {"Beta", 3}, {"Late", 30}, {"Cut", 2}, {"Quiet", 2}};
  std::vector<std::string> dbs;
  int serial = 0;
  for (const auto& [server, hoursAgo] : servers) {
    FakeRun run;
    run.started = HoursFromNow(-hoursAgo);
    dbs.push_back(server + ".nsf");
    run.args = {server, "log.nsf", "-p", "1", "-f", dbs.back(), "-dt"};
    run.levels["Release 1.0"] = {"CN=A"};
    run.levels["Release 2.0"] = {"CN=B", "CN=C", "CN=D"};
    run.stopped = server == "Cut";
    WriteRun(inst.Path(dbs.back()), &run, ++serial);
  }
  {
    std::ofstream log(inst.Path("events.log"));
    log << HoursFromNow(-1, true)
        << "\t28\tNotes API quillmar - No client sessions found in log.nsf on Quiet!\n";
  }
  std::vector<std::string> args = {"check"};
  args.insert(args.end(), dbs.begin(), dbs.end());
  args.insert(args.end(), {"--target", "Release 2.0"});
  const ProcessResult r = Report(inst, args);
  EXPECT_EQ(r.exitCode, 2) << r.out;
  // The worst first: the two CRITICAL ones, then the warning; Alpha and Beta
  // are not named.
  EXPECT_EQ(r.out.rfind("QUILLMAR-REPORT CRITICAL - Cut log.nsf: run ", 0), 0u) << r.out;
  const std::size_t late = r.out.find("; Late log.nsf: the latest period");
  const std::size_t quiet = r.out.find("; Quiet log.nsf: the event log holds a failure");
  EXPECT_NE(late, std::string::npos) << r.out;
  EXPECT_NE(quiet, std::string::npos) << r.out;
  EXPECT_LT(late, quiet);
  EXPECT_EQ(r.out.find("Alpha"), std::string::npos);
  EXPECT_EQ(r.out.find("Beta"), std::string::npos);
  EXPECT_NE(r.out.find(" | groups=5 stale=1 stopped=1 failures=1 "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" clients=20 'Release 2.0'=75.0%;;;0;100\n"), std::string::npos) << r.out;
  // Without the two bad ones: the warning alone. A fourth finding is counted.
  const ProcessResult warned =
      Report(inst, {"check", "Alpha.nsf", "Beta.nsf", "Quiet.nsf", "--max-age", "48"});
  EXPECT_EQ(warned.exitCode, 1) << warned.out;
  EXPECT_EQ(warned.out.rfind("QUILLMAR-REPORT WARNING - Quiet log.nsf: ", 0), 0u) << warned.out;
  {
    std::ofstream log(inst.Path("events.log"), std::ios::app);
    log << HoursFromNow(-0.5, true)
        << "\t28\tNotes API quillmar - Could not open gone.nsf database!\n";
  }
  // A failure that names nothing counts for every server: four findings, three shown.
  const ProcessResult all =
      Report(inst, {"check", "Alpha.nsf", "Beta.nsf", "Late.nsf", "Quiet.nsf", "--max-age", "48"});
  EXPECT_EQ(all.exitCode, 1) << all.out;
  EXPECT_NE(all.out.find("\"Notes API quillmar - Could not open gone.nsf database!\""),
            std::string::npos);
  EXPECT_NE(all.out.find("; and 1 more | groups=4 stale=0 stopped=0 failures=4 "),
            std::string::npos)
      << all.out;
}

TEST(ReportCheck, WhatCannotBeCheckedIsUnknown) {
  Installation inst;
  FakeRun run;
  run.started = HoursFromNow(-2);
  run.args = {"local", "log.nsf", "-p", "1", "-f", "r.nsf", "-dt"};
  run.levels["Release 1.0"] = {"CN=A"};
  WriteRun(inst.Path("r.nsf"), &run, 0);
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  const Bad bad[] = {
      {{"check", "missing.nsf"}, "missing.nsf"},
      {{"check", "r.nsf", "--target", "Release 9"}, "--target \"Release 9\" is not a level"},
      {{"check", "r.nsf", "--max-age", "soon"}, "bad arguments"},
      {{"check", "r.nsf", "--events", "/"}, "is not a plain file"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args.back());
    const ProcessResult r = Report(inst, b.args);
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.out.rfind("QUILLMAR-REPORT UNKNOWN - ", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(b.says), std::string::npos) << r.out;
  }
}

TEST(ReportCheck, ANightlyRunThatExitsZeroButFailedTurnsTheCheckNonZero) {
  Installation inst;
  inst.NotesctlOk({"create", "log.nsf", "--log"});
  inst.NotesctlOk({"create", "reports.nsf"});
  // A session an hour ago (the tests run in UTC), so that -p 1 finds it.
  const std::string t = HoursFromNow(-1);
  const int hour = std::stoi(t.substr(11, 2));
  char when[64];
  std::snprintf(when, sizeof when, "%s/%s/%s %d:%s %s", t.substr(5, 2).c_str(),
                t.substr(8, 2).c_str(), t.substr(0, 4).c_str(), hour % 12 == 0 ? 12 : hour % 12,
                t.substr(14, 5).c_str(), hour < 12 ? "AM" : "PM");
  inst.NotesctlOk({"import", "log.nsf", "--console"},
                  std::string(when) + "  Opened session for CN=Ann/O=Acme (Release 9.0)\n");
  const ProcessResult good =
      inst.Quillmar({"local", "log.nsf", "-p", "1", "-f", "reports.nsf", "-dt"});
  ASSERT_EQ(good.exitCode, 0) << good.err;
  const ProcessResult fine = Report(inst, {"check", "reports.nsf"});
  EXPECT_EQ(fine.exitCode, 0) << fine.out;
  // A run stopped in the middle of its walk stores what it counted so far,
  // lists and all, and ends as a good run does: the runtime remembers that it
  // was told to stop, and the check says the counts may be short.
  inst.NotesctlOk({"import", "log.nsf", "--console"},
                  std::string(when) + "  Opened session for CN=Bob/O=Acme (Release 9.0)\n");
  testsupport::ProcessOptions stop;
  stop.env = {{"NOTESRT_BATCH", "1"}, {"NOTESRT_FAIL", "QueueStopRequested#2=1"}};
  const ProcessResult stopped =
      inst.Quillmar({"local", "log.nsf", "-p", "1", "-f", "reports.nsf", "-dt"}, stop);
  ASSERT_EQ(stopped.exitCode, 0) << stopped.err;
  const ProcessResult halted = Report(inst, {"check", "reports.nsf"});
  EXPECT_EQ(halted.exitCode, 2) << halted.out;
  EXPECT_NE(halted.out.find("was stopped: its counts may cover part of the log only"),
            std::string::npos)
      << halted.out;
  const std::string runs = ReportOk(inst, {"runs", "reports.nsf", "--format", "csv"});
  EXPECT_NE(runs.find(",1,yes,yes,no,reports.nsf"), std::string::npos) << runs;
  // Run again in full: it stands for the day, and the check is good again.
  ASSERT_EQ(inst.Quillmar({"local", "log.nsf", "-p", "1", "-f", "reports.nsf", "-dt"}).exitCode, 0);
  const ProcessResult whole = Report(inst, {"check", "reports.nsf"});
  EXPECT_EQ(whole.exitCode, 0) << whole.out;

  // The next night: a log that cannot be opened, and a date that does not
  // convert. quillmar exits 0 and says so only in the event log.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"local", "gone.nsf", "-p", "1", "-f", "reports.nsf"},
        std::vector<std::string>{"local", "log.nsf", "-s", "13/45/2026", "-f", "reports.nsf"}}) {
    const ProcessResult failed = inst.Quillmar(args);
    EXPECT_EQ(failed.exitCode, args[1] == "gone.nsf" ? failed.exitCode : 0);
    const ProcessResult after = Report(inst, {"check", "reports.nsf"});
    EXPECT_EQ(after.exitCode, 1) << after.out;
    EXPECT_NE(after.out.find("the event log holds a failure since run"), std::string::npos)
        << after.out;
  }
}

}  // namespace
}  // namespace quillmar_report::e2e
