// The run sequence end to end: every early way out of a run with what it
// writes, what it releases (read from the runtime's trace) and its exit value;
// the program file name behind the stop queue; the instance guard against
// runs that hold the same queue, in this process and in a second quillmar.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Bin;
using run_e2e::Count;

using run_e2e::ChecksAndThen;
using run_e2e::RunTraced;
using run_e2e::TracedRun;
using run_e2e::UpToStatusLine;
using Calls = std::vector<std::string>;

// One row drives a run and fixes all that can be seen of it: the exact standard error, the exact
// list of traced operations and the exact event log. The list is compared as a whole, so a release
// that is missing, added or out of order fails the row.
struct EarlyEnd {
  const char* name;
  // A fault is written as operation=status, or operation=empty for an empty result. "#n" picks the
  // nth call: CreateQueue#2=0x0503 lets the instance queue be created and fails only the task
  // queue. An empty string means no fault, for rows whose arguments alone end the run.
  std::string fail;
  std::vector<std::string> args;
  std::string err;
  Calls calls;
  // Reached after the command line: a report database opened by -f is closed.
  bool afterCommandLine;
  // The default lets rows leave this out, and then the event log is expected to be empty. A row
  // with events has an empty `err`, since those ends are reported to the log instead of standard
  // error.
  std::vector<std::string> events = {};
};

// Builds the table for one installation. The path is a parameter because one expected message
// quotes it, and it differs with the installation's directory.
std::vector<EarlyEnd> EarlyEnds(const std::string& versionDbPath) {
  const std::vector<std::string> names = {"local", "log.nsf"};
  // What a run that has passed the status line gives back: both queues, then the status line, with
  // the runtime last of all.
  const Calls released = {"CloseQueue", "CloseQueue", "DeleteStatusLine", "EndNotesRuntime"};
  // Puts the calls of the failing stage between the fixed start of a full run and its releases.
  // For the start date that is the start up to SetStatusText, then GetIntlSettings, TextToTime,
  // LogEvent, then the four releases.
  const auto thenReleased = [&](Calls calls) {
    calls.insert(calls.end(), released.begin(), released.end());
    return UpToStatusLine(calls);
  };
  // Kept without its level, because the same text is expected at level 28 by default and at level
  // 20 under -ls.
  const std::string convertStart =
      "Notes API " + Bin + " - Could not convert start time (01/01/1900) to date format!";
  // The rows follow the stages of a run, so each one shows what is held by then. A stage that
  // fails is not released itself: when OpenQueue#2 fails there is one CloseQueue, for the instance
  // queue. The status shown for a failed start drops the two top bits: 0x4105 is 16645, less
  // 0x4000 (16384) gives 261, while 0x0101 is plainly 257. An empty database path leaves two
  // spaces in its message.
  return {
      {"runtime start",
       "StartNotesRuntime=0x0101",
       names,
       "\nError initializing Notes!  Error is 257\n",
       {"StartNotesRuntime"},
       false},
      {"runtime start, low 14 bits shown",
       "StartNotesRuntime=0x4105",
       names,
       "\nError initializing Notes!  Error is 261\n",
       {"StartNotesRuntime"},
       false},
      {"no version database path",
       "GetVersionDbPath=empty",
       names,
       "Could not open  to determine code version!\n",
       {"StartNotesRuntime", "GetVersionDbPath", "OpenDatabase", "EndNotesRuntime"},
       false},
      {"version database",
       "OpenDatabase#1=0x0301",
       names,
       "Could not open " + versionDbPath + " to determine code version!\n",
       {"StartNotesRuntime", "GetVersionDbPath", "OpenDatabase", "EndNotesRuntime"},
       false},
      {"string resources",
       "LoadStatusText=empty",
       names,
       "\nERROR: Could not locate string resource files!\n",
       {"StartNotesRuntime", "GetVersionDbPath", "OpenDatabase", "CloseDatabase", "LoadStatusText",
        "EndNotesRuntime"},
       false},
      {"user name", "GetUserName=0x0601", names,
       "Could not extract the name of the ID executing this API!\n",
       ChecksAndThen({"GetUserName", "EndNotesRuntime"}), true},
      {"no arguments",
       "",
       {},
       "Invalid number of arguments in command line! Program terminating!\nUse " + Bin +
           " -h for syntax.\n",
       ChecksAndThen({"GetUserName", "EndNotesRuntime"}),
       true},
      {"one argument",
       "",
       {"local"},
       "Invalid number of arguments in command line! Program terminating!\nUse " + Bin +
           " -h for syntax.\n",
       ChecksAndThen({"GetUserName", "EndNotesRuntime"}),
       true},
      {"instance queue not created", "CreateQueue#1=0x0503", names,
       "Could not create the message queue MQ$QUILLMARlog.nsf!!\nProgram exiting...\n",
       ChecksAndThen({"GetUserName", "CreateQueue", "EndNotesRuntime"}), true},
      {"instance queue not opened", "OpenQueue#1=0x0501", names,
       "Could not open the message queue named MQ$QUILLMARlog.nsf!!",
       ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "EndNotesRuntime"}), true},
      {"task queue not created", "CreateQueue#2=0x0503", names,
       "Could not create the message queue MQ$quillmar!!\nProgram exiting...\n",
       ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "CreateQueue", "CloseQueue",
                      "EndNotesRuntime"}),
       true},
      {"task queue not opened", "OpenQueue#2=0x0501", names,
       "Could not open the message queue named MQ$quillmar!!",
       ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "CreateQueue", "OpenQueue",
                      "CloseQueue", "EndNotesRuntime"}),
       true},
      {"start date",
       "TextToTime#1=0x0405",
       names,
       "",
       thenReleased({"GetIntlSettings", "TextToTime", "LogEvent"}),
       true,
       {"28\t" + convertStart}},
      {"start date, -ls level",
       "TextToTime#1=0x0405",
       {"local", "log.nsf", "-ls"},
       "",
       thenReleased({"GetIntlSettings", "TextToTime", "LogEvent"}),
       true,
       {"20\t" + convertStart}},
      {"end date",
       "TextToTime#2=0x0405",
       names,
       "",
       thenReleased({"GetIntlSettings", "TextToTime", "TextToTime", "LogEvent"}),
       true,
       {"28\tNotes API " + Bin + " - Could not convert end time (12/31/2099) to date format!"}},
      {"previous days",
       "AdjustTime=0x0404",
       {"local", "log.nsf", "-p", "3"},
       "",
       thenReleased({"GetIntlSettings", "GetCurrentTime", "AdjustTime", "LogEvent"}),
       true,
       {"28\tNotes API " + Bin + " - Could not adjust start time!"}},
  };
}

// The same run with "-f report.nsf" first opens the report database after the
// checks and closes it first of all that is released.
Calls WithReportDb(Calls calls) {
  // Five is the number of calls that ChecksAndThen puts first. Rows that end before the command
  // line may have fewer, down to one, and the position would then lie past their end, so the
  // caller must skip rows without afterCommandLine.
  calls.insert(calls.begin() + 5, "OpenDatabase");
  // Taken only after the insertion above, which invalidates earlier iterators. The loop steps back
  // over the trailing releases: for a list ending in OpenQueue, CloseQueue, EndNotesRuntime it
  // stops at CloseQueue, and CloseDatabase goes in front of it. A LogEvent is no release, so the
  // close comes after it.
  auto release = calls.end();
  while (release != calls.begin() &&
         (release[-1] == "CloseQueue" || release[-1] == "DeleteStatusLine" ||
          release[-1] == "EndNotesRuntime")) {
    --release;
  }
  calls.insert(release, "CloseDatabase");
  return calls;
}

// The path is worked out inside the test process, so NOTESRT_DATA has to name this installation
// first. The last argument of setenv replaces a value that an earlier test left behind, and the
// new value stays set after the return.
std::string VersionDbPath(const testsupport::Installation& installation) {
  setenv("NOTESRT_DATA", installation.data().c_str(), 1);
  return notesrt::admin::InstallationDbPath();
}

// All rows share one installation, and each row that allows it runs a second time with a report
// database. That second run must give the same messages and exit value and differ only by the open
// and the close of that database.
TEST(RunSequence, EachEarlyEndWritesItsMessageReleasesWhatIsHeldAndExitsZero) {
  testsupport::Installation installation;
  installation.NotesctlOk({"create", "report.nsf"});
  for (const EarlyEnd& c : EarlyEnds(VersionDbPath(installation))) {
    for (bool withReportDb : {false, true}) {
      // Fewer than two positional arguments would take -f and its value.
      if (withReportDb && (!c.afterCommandLine || c.args.size() < 2)) continue;
      std::vector<std::string> args = c.args;
      if (withReportDb) args.insert(args.end(), {"-f", "report.nsf"});
      const TracedRun run = RunTraced(installation, args, c.fail);
      const std::string label = std::string(c.name) + (withReportDb ? " with -f" : "");
      EXPECT_EQ(run.result.exitCode, 0) << label;
      EXPECT_EQ(run.result.out, "") << label;
      EXPECT_EQ(run.result.err, c.err) << label;
      // The full trace is printed on a mismatch because the list of calls holds only operation
      // names, without arguments or statuses.
      EXPECT_EQ(run.calls, withReportDb ? WithReportDb(c.calls) : c.calls) << label << "\n"
                                                                           << run.trace;
      EXPECT_EQ(run_e2e::Events(installation), c.events) << label;
      // Emptied after every run, since the installation is shared and the next comparison takes
      // the whole log as the work of one run.
      testsupport::WriteFile(installation.data() + "/events.log", "");
    }
  }
}

TEST(RunSequence, WithoutAnInstallationTheVersionCheckFails) {
  testsupport::Installation installation(false);
  // No fault is given here: the open fails by itself because the database is not there. As nothing
  // was opened, the expected calls go straight from OpenDatabase to EndNotesRuntime.
  const TracedRun run = RunTraced(installation, {"local", "log.nsf"});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.result.out, "");
  // The message names where the installation database belongs.
  EXPECT_EQ(run.result.err, "Could not open " + installation.Path("installation.db") +
                                " to determine code version!\n");
  EXPECT_EQ(run.calls,
            (Calls{"StartNotesRuntime", "GetVersionDbPath", "OpenDatabase", "EndNotesRuntime"}));
}

// A log database with one session line in it.
void MakeLog(const testsupport::Installation& installation, const std::string& name) {
  installation.NotesctlOk({"create", name, "--log"});
  // The raw strings need the delimiter j because the text contains a closing parenthesis followed
  // by a quote, after "6.5.4", which would end a plain raw string early. The pieces join into a
  // single JSON line, and its one session is what later tests see as "Release 6.5.4 - 1 entry".
  installation.NotesctlOk({"import", name},
                          R"j({"Form": "Events", "StartTime": {"time": "2024-03-01T10:00:00Z"}, )j"
                          R"j("FinishTime": {"time": "2024-03-01T11:00:00Z"}, )j"
                          R"j("Events": "Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)"})j"
                          "\n");
}

// The argument of a traced call's line, e.g. the name given to CreateQueue.
std::vector<std::string> TraceLinesOf(const TracedRun& run, const std::string& operation) {
  std::vector<std::string> lines;
  for (const std::string& line : run_e2e::Lines(run.trace)) {
    // The parenthesis is part of the match, so an operation whose name merely begins the same way
    // is not taken. Lines keep the order of the trace, which lets callers use index 0 for the
    // first call and 1 for the second.
    if (line.rfind(operation + "(", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(RunSequence, AWholeRunHoldsEveryStageAndReleasesAllOfIt) {
  testsupport::Installation installation;
  MakeLog(installation, "log.nsf");
  // Any spelling of "local" and the empty name must lead to the same run: no server part in the
  // instance queue's name and "local machine" in the event.
  for (const std::string server : {"local", "LOCAL", "Local", ""}) {
    const TracedRun run = RunTraced(installation, {server, "log.nsf"});
    EXPECT_EQ(run.result.exitCode, 0) << server << run.result.err;
    EXPECT_EQ(run.result.err, "") << server;
    const Calls start = UpToStatusLine({"GetIntlSettings", "TextToTime", "TextToTime"});
    // This has to stop the test when it fails: the two comparisons below form iterators from the
    // start and from the end of the list, which would be out of range in a shorter one. The 4
    // stands for the releases at the end.
    ASSERT_GE(run.calls.size(), start.size() + 4) << run.trace;
    EXPECT_EQ(Calls(run.calls.begin(), run.calls.begin() + static_cast<long>(start.size())), start)
        << run.trace;
    EXPECT_EQ(Calls(run.calls.end() - 4, run.calls.end()),
              (Calls{"CloseQueue", "CloseQueue", "DeleteStatusLine", "EndNotesRuntime"}))
        << run.trace;
    EXPECT_FALSE(run_e2e::HasLeak(run)) << run.trace;
    const auto queues = TraceLinesOf(run, "CreateQueue");
    ASSERT_EQ(queues.size(), 2u) << run.trace;
    EXPECT_NE(queues[0].find("\"MQ$QUILLMARlog.nsf\""), std::string::npos) << queues[0];
    EXPECT_NE(queues[1].find("\"MQ$quillmar\""), std::string::npos) << queues[1];
    const auto status = TraceLinesOf(run, "SetStatusText");
    ASSERT_FALSE(status.empty());
    EXPECT_NE(status[0].find("\"Initializing\""), std::string::npos) << status[0];
    // The local machine is named so in the analysis' messages.
    const auto events = run_e2e::Events(installation);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0], "28\tNotes API " + Bin + " - Analyzing log.nsf on local machine...");
    testsupport::WriteFile(installation.data() + "/events.log", "");
  }
}

TEST(RunSequence, AMissingLogFileExitsWithTheStatusOfItsOpen) {
  testsupport::Installation installation;
  const TracedRun run = RunTraced(installation, {"local", "missing.nsf"});
  // The first open is the version database and the second the log file, so a count other than two
  // would make opens[1] the wrong line or none.
  const auto opens = TraceLinesOf(run, "OpenDatabase");
  ASSERT_EQ(opens.size(), 2u) << run.trace;
  // Takes the status from behind the arrow, 4 being the length of " -> ". A line ending in " ->
  // 1121" gives "1121". Reading it from the trace spares the test from fixing which status a
  // missing file has.
  const std::string status = opens[1].substr(opens[1].find(" -> ") + 4);
  const int value = std::stoi(status);
  ASSERT_NE(value, 0);
  // A process hands only the low 8 bits of its exit value to its parent, so a status of 259 would
  // arrive as 3.
  EXPECT_EQ(run.result.exitCode, value & 0xff);
  // Needed besides the comparison above: a status such as 512 has a low byte of 0, which would
  // match and yet look like success to the caller.
  EXPECT_NE(run.result.exitCode, 0);
  EXPECT_FALSE(run_e2e::HasLeak(run)) << run.trace;
}

// Runs quillmar under another argv[0], as when it is started from another
// program file.
TracedRun RunAs(const testsupport::Installation& installation, const std::string& argv0,
                std::vector<std::string> args, const std::string& fail = "") {
  // Bash takes the first word after the script as $0 and the rest as "$@", so the shell replaces
  // itself with Bin under the name `argv0`, followed by `args`. As the names are passed as words
  // and not pasted into the script, backslashes, spaces and dollar signs in them reach the program
  // unchanged.
  std::vector<std::string> shell = {"-c", "exec -a \"$0\" \"$@\"", argv0, Bin};
  shell.insert(shell.end(), args.begin(), args.end());
  return RunTraced(installation, shell, fail, "/bin/bash");
}

TEST(RunSequence, TheStopQueueIsNamedAfterTheProgramFile) {
  struct Case {
    std::string argv0;
    std::string queue;
  };
  // The queue takes the part behind the last slash or backslash, up to its first dot:
  // "prog.v2.exe" gives "prog" and ".hidden" gives nothing. Dots in directories do not count, as
  // "c:/tools.dir/prog.exe" shows. The rows of 496 characters are the longest names accepted, one
  // of them only once its directory and extension are gone.
  const Case cases[] = {
      {"quillmar", "MQ$quillmar"},
      {"./quillmar", "MQ$quillmar"},
      {"./build/quillmar", "MQ$quillmar"},
      {"C:\\Notes\\prog.exe", "MQ$prog"},
      {"c:/tools.dir/prog.exe", "MQ$prog"},
      {"/opt/x.y/Prog.v2", "MQ$Prog"},
      {"C:\\Notes\\prog.v2.exe", "MQ$prog"},
      {".hidden", "MQ$"},
      {std::string(496, 'n'), "MQ$" + std::string(496, 'n')},
      {"dir/" + std::string(496, 'n') + ".exe", "MQ$" + std::string(496, 'n')},
  };
  testsupport::Installation installation;
  for (const Case& c : cases) {
    // The failing time conversion ends the run right after both queues are held, with exit value
    // 0, so log.nsf need not exist.
    const TracedRun run = RunAs(installation, c.argv0, {"local", "log.nsf"}, "TextToTime=0x0405");
    EXPECT_EQ(run.result.exitCode, 0) << c.argv0;
    EXPECT_EQ(run.result.err, "") << c.argv0;
    const auto queues = TraceLinesOf(run, "CreateQueue");
    ASSERT_EQ(queues.size(), 2u) << c.argv0 << run.trace;
    // The comparison runs up to the comma and includes the closing quote, so a queue name that
    // merely starts with the expected one does not pass.
    EXPECT_EQ(queues[1].substr(0, queues[1].find(',')), "CreateQueue(\"" + c.queue + "\"")
        << c.argv0;
  }
}

TEST(RunSequence, APositionalNameOrProgramNameTooLongForItsQueueIsRefused) {
  testsupport::Installation installation;
  const std::string together =
      "Server and log file names are too long (at most 488 characters together)!\n";
  const std::string program = "The program file name is too long (at most 496 characters)!\n";
  struct Case {
    std::string argv0;
    std::vector<std::string> args;
    std::string err;
    Calls calls;
  };
  // Both limits lead to queue names of 499 characters: "MQ$QUILLMAR" has 11 and leaves 488, "MQ$"
  // has 3 and leaves 496. The first rows are one over, as with 200 + 289 = 489, whichever name is
  // the long one. The joined names are refused before any queue is created, the program name only
  // when the instance queue is already open, hence the CloseQueue in its rows.
  const Case cases[] = {
      {"quillmar",
       {std::string(200, 's'), std::string(289, 'l')},
       together,
       ChecksAndThen({"GetUserName", "EndNotesRuntime"})},
      {"quillmar",
       {"", std::string(489, 'l')},
       together,
       ChecksAndThen({"GetUserName", "EndNotesRuntime"})},
      {"quillmar",
       {std::string(489, 's'), ""},
       together,
       ChecksAndThen({"GetUserName", "EndNotesRuntime"})},
      {"quillmar",
       {std::string(100000, 's'), std::string(100000, 'l')},
       together,
       ChecksAndThen({"GetUserName", "EndNotesRuntime"})},
      {std::string(497, 'n'),
       {"local", "log.nsf"},
       program,
       ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "CloseQueue", "EndNotesRuntime"})},
      {"a\\" + std::string(497, 'n') + ".exe",
       {"local", "log.nsf"},
       program,
       ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "CloseQueue", "EndNotesRuntime"})},
  };
  for (const Case& c : cases) {
    const TracedRun run = RunAs(installation, c.argv0, c.args);
    // Cut to 10 characters because the names run up to 100,000. An empty name is fine here, as
    // substr(0, 10) of it is empty.
    const std::string label = c.argv0.substr(0, 10) + " " + c.args[0].substr(0, 10);
    EXPECT_EQ(run.result.exitCode, 0) << label;
    EXPECT_EQ(run.result.out, "") << label;
    EXPECT_EQ(run.result.err, c.err) << label;
    EXPECT_EQ(run.calls, c.calls) << label << "\n" << run.trace;
  }
  // "local" counts as the empty name: 488 characters of log file name fit.
  const TracedRun fits =
      RunTraced(installation, {"LOCAL", std::string(488, 'l')}, "TextToTime=0x0405");
  // Counted as written, "LOCAL" would bring the sum to 493 and the run would be refused.
  EXPECT_EQ(fits.result.err, "");
  const auto queues = TraceLinesOf(fits, "CreateQueue");
  ASSERT_EQ(queues.size(), 2u) << fits.trace;
  EXPECT_EQ(queues[0].substr(0, queues[0].find(',')),
            "CreateQueue(\"MQ$QUILLMAR" + std::string(488, 'l') + "\"");
}

// This process holds a queue while quillmar runs, as another run would.
class HeldQueue {
 public:
  // Starts the runtime in the test process on the installation's data, so the variable is set
  // before the start. Trace and fault rules are removed from this process; RunTraced sets them for
  // each run it starts. The checks are EXPECT because fatal ones cannot be used in a constructor,
  // so a test goes on even if the queue is not held.
  HeldQueue(const testsupport::Installation& installation, const std::string& name) {
    setenv("NOTESRT_DATA", installation.data().c_str(), 1);
    unsetenv("NOTESRT_TRACE");
    unsetenv("NOTESRT_FAIL");
    // A writable array, since argv takes char* and a string literal is const.
    char program[] = "holder";
    char* argv[] = {program, nullptr};
    EXPECT_EQ(StartNotesRuntime(1, argv), NOTES_NOERROR);
    EXPECT_EQ(CreateQueue(name.c_str(), 0, 0), NOTES_NOERROR) << name;
    EXPECT_EQ(OpenQueue(name.c_str(), 0, &queue_), NOTES_NOERROR) << name;
  }
  // The queue is closed while the runtime is still up. Objects of this class must be declared
  // after their Installation, so that they are destroyed before it.
  ~HeldQueue() {
    CloseQueue(queue_, 0);
    EndNotesRuntime();
  }
  // A copy would close the same handle and end the runtime a second time.
  HeldQueue(const HeldQueue&) = delete;
  HeldQueue& operator=(const HeldQueue&) = delete;

 private:
  QueueHandle queue_ = 0;
};

TEST(InstanceGuard, ASecondRunOnTheSameServerAndLogFileStops) {
  struct Case {
    std::string held;
    std::vector<std::string> args;
    std::string err;
  };
  const std::string exiting = "!!\n  Program exiting...\n";
  // The message writes "local" in lower case however the argument is spelled, and for the empty
  // name too; other names appear as given behind the word "server". The joined rows show that "ab"
  // + "c.nsf" and "a" + "bc.nsf" both give "abc.nsf", so they meet in one queue.
  const Case cases[] = {
      {"MQ$QUILLMARlog.nsf",
       {"local", "log.nsf"},
       Bin + " is already running against the file log.nsf on local" + exiting},
      {"MQ$QUILLMARlog.nsf",
       {"LOCAL", "log.nsf", "-dt"},
       Bin + " is already running against the file log.nsf on local" + exiting},
      {"MQ$QUILLMARlog.nsf",
       {"lOcAl", "log.nsf"},
       Bin + " is already running against the file log.nsf on local" + exiting},
      {"MQ$QUILLMARlog.nsf",
       {"", "log.nsf"},
       Bin + " is already running against the file log.nsf on local" + exiting},
      // Server and log file are joined without a separator.
      {"MQ$QUILLMARabc.nsf",
       {"ab", "c.nsf"},
       Bin + " is already running against the file c.nsf on server ab" + exiting},
      {"MQ$QUILLMARabc.nsf",
       {"a", "bc.nsf"},
       Bin + " is already running against the file bc.nsf on server a" + exiting},
      {"MQ$QUILLMARCN=Srv/O=Acmedir/log.nsf",
       {"CN=Srv/O=Acme", "dir/log.nsf"},
       Bin + " is already running against the file dir/log.nsf on server CN=Srv/O=Acme" + exiting},
  };
  for (const Case& c : cases) {
    testsupport::Installation installation;
    installation.NotesctlOk({"create", "report.nsf"});
    HeldQueue held(installation, c.held);
    for (bool withReportDb : {false, true}) {
      std::vector<std::string> args = c.args;
      if (withReportDb) args.insert(args.end(), {"-f", "report.nsf"});
      const TracedRun run = RunTraced(installation, args);
      EXPECT_EQ(run.result.exitCode, 0) << c.held;
      EXPECT_EQ(run.result.out, "") << c.held;
      EXPECT_EQ(run.result.err, c.err) << c.held;
      // A refused run stops at the failed CreateQueue. It neither opens nor closes the queue,
      // which belongs to the other run, and gives back only the runtime and, with -f, the report
      // database.
      Calls calls = ChecksAndThen({"GetUserName", "CreateQueue", "EndNotesRuntime"});
      if (withReportDb) {
        // Behind the five checks; the close below goes directly before EndNotesRuntime, the last
        // call.
        calls.insert(calls.begin() + 5, "OpenDatabase");
        calls.insert(calls.end() - 1, "CloseDatabase");
      }
      EXPECT_EQ(run.calls, calls) << run.trace;
      // The refusal is told on standard error alone. That is also why the log needs no clearing
      // between the two runs.
      EXPECT_EQ(installation.Events(), "");
    }
  }
}

TEST(InstanceGuard, OtherServersAndLogFilesAndOtherCaseRunSideBySide) {
  testsupport::Installation installation;
  HeldQueue held(installation, "MQ$QUILLMARsrvlog.nsf");
  // The joined names are Srvlog.nsf, srvLOG.NSF, log.nsf and srvlog2.nsf. None equals the held
  // srvlog.nsf, as the queue names are compared with their case.
  const std::vector<std::vector<std::string>> others = {
      {"Srv", "log.nsf"}, {"srv", "LOG.NSF"}, {"local", "log.nsf"}, {"srv", "log2.nsf"}};
  for (const auto& args : others) {
    // The period fails on purpose: the run gets past both queues and ends.
    const TracedRun run = RunTraced(installation, args, "TextToTime=0x0405");
    EXPECT_EQ(run.result.err, "") << args[0] << " " << args[1];
    EXPECT_EQ(run.result.exitCode, 0);
    // Two calls prove that the guard let the run pass: a refused one ends after its first
    // CreateQueue.
    EXPECT_EQ(TraceLinesOf(run, "CreateQueue").size(), 2u) << run.trace;
  }
}

TEST(InstanceGuard, RunsOfProgramFilesOfOneNameShareTheStopQueue) {
  testsupport::Installation installation;
  MakeLog(installation, "log.nsf");
  HeldQueue held(installation, "MQ$prog");
  for (const std::string argv0 : {"/a/prog", "C:\\b\\prog.exe"}) {
    const TracedRun run = RunAs(installation, argv0, {"local", "log.nsf"});
    EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    const auto queues = TraceLinesOf(run, "CreateQueue");
    ASSERT_EQ(queues.size(), 2u) << run.trace;
    // The held name gives status 1121, and the run goes on all the same. This is the difference
    // between the two queues: an existing instance queue ends a run, an existing stop queue is
    // shared.
    EXPECT_EQ(queues[1], "CreateQueue(\"MQ$prog\", 0, 0) -> 1121");
    EXPECT_FALSE(run_e2e::HasLeak(run)) << run.trace;
  }
}

// A real quillmar run started as `argv0` that holds its queues until it is
// waited for: it writes far more than a pipe holds to a standard output that
// nobody reads until then. Returns once the run has begun its analysis.
std::unique_ptr<testsupport::Child> StartHolder(const testsupport::Installation& installation,
                                                const std::string& argv0, const std::string& server,
                                                const std::string& logFile,
                                                const std::string& shownServer) {
  auto holder = std::make_unique<testsupport::Child>(
      std::vector<std::string>{"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", argv0, Bin, server,
                               logFile, "-do"},
      installation.Options());
  // The event names the program by its argv[0], so this text belongs to this holder. It is written
  // after both queues are open, so once it is there the log file is taken.
  const std::string analyzing =
      "Notes API " + argv0 + " - Analyzing " + logFile + " on " + shownServer + "...";
  // Waits at most 1000 times 10 ms, about 10 seconds, besides the time to read the log.
  for (int i = 0; i < 1000 && installation.Events().find(analyzing) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Not fatal, because a fatal check cannot be used in a function that returns a value. Callers
  // therefore have to test HasFailure() before they rely on the holder.
  EXPECT_NE(installation.Events().find(analyzing), std::string::npos) << installation.Events();
  return holder;
}

// A log big enough for its -do report to fill a pipe many times over.
void MakeBigLog(const testsupport::Installation& installation, const std::string& path) {
  installation.NotesctlOk(
      {"generate", path, "--documents", "1000", "--clients", "5000", "--levels", "2"});
}

// Ends a holder and checks that it ran to its end undisturbed.
void ExpectHolderUndisturbed(testsupport::Child& holder) {
  // Waiting is what reads the output and so lets the holder finish. Call this only after the runs
  // that are to meet the held queue.
  const testsupport::ProcessResult held = holder.Wait();
  EXPECT_EQ(held.exitCode, 0) << held.err;
  EXPECT_EQ(held.err, "");
  // Well past the 64 KiB of a pipe: the run could not have ended unread.
  EXPECT_GT(held.out.size(), 128u * 1024u);
}

TEST(InstanceGuard, AQuillmarThatHoldsTheLogFileKeepsASecondOneOut) {
  testsupport::Installation installation;
  MakeBigLog(installation, "log.nsf");
  MakeLog(installation, "other.nsf");
  // The holder and the refused runs below have different program paths, so what keeps them out is
  // the log file and not the program file.
  const auto holder = StartHolder(installation, "/a/prog", "local", "log.nsf", "local machine");
  ASSERT_FALSE(HasFailure());

  for (const std::string server : {"local", "LOCAL", ""}) {
    const TracedRun second = RunAs(installation, "/b/prog.exe", {server, "log.nsf"});
    EXPECT_EQ(second.result.exitCode, 0);
    EXPECT_EQ(second.result.out, "");
    EXPECT_EQ(second.result.err,
              "/b/prog.exe is already running against the file log.nsf on local!!\n"
              "  Program exiting...\n");
    EXPECT_EQ(second.calls, ChecksAndThen({"GetUserName", "CreateQueue", "EndNotesRuntime"}));
  }

  // Another log file runs beside it and shares its stop queue.
  const TracedRun beside = RunAs(installation, "C:\\x\\prog.exe", {"local", "other.nsf"});
  EXPECT_EQ(beside.result.exitCode, 0);
  EXPECT_EQ(beside.result.err, "");
  // The one session that MakeLog wrote, which shows that the run did its whole analysis while the
  // holder was blocked.
  EXPECT_EQ(beside.result.out, "Release 6.5.4 - 1 entry\n\n");
  const auto queues = TraceLinesOf(beside, "CreateQueue");
  ASSERT_EQ(queues.size(), 2u) << beside.trace;
  EXPECT_EQ(queues[1], "CreateQueue(\"MQ$prog\", 0, 0) -> 1121");

  ExpectHolderUndisturbed(*holder);

  // Once the first run has ended, the log file is free again.
  const TracedRun after = RunAs(installation, "/b/prog.exe", {"local", "log.nsf"});
  EXPECT_EQ(after.result.exitCode, 0);
  EXPECT_EQ(after.result.err, "");
  // Both queues were asked for, so the instance queue's name is no longer taken and the guard let
  // this run through.
  EXPECT_EQ(TraceLinesOf(after, "CreateQueue").size(), 2u) << after.trace;
}

// Server and log file are joined without a separator, so a real run on
// server ab with c.nsf keeps out one on server a with bc.nsf, and the other
// way round; a server of another case is another name.
TEST(InstanceGuard, JoinedNamesExcludeEachOtherBetweenRealRuns) {
  testsupport::Installation installation;
  // Each server gets a directory of its own. "ab-dir" and "AB-dir" differ only in case, so the
  // test needs a file system that tells them apart, or their two c.nsf files would be one.
  for (const std::string server : {"ab", "a", "AB"}) {
    const std::string dir = installation.dir() + "/" + server + "-dir";
    std::filesystem::create_directory(dir);
    installation.NotesctlOk({"server", "add", server, dir});
  }
  // The two logs that get held must be big enough to block their run; the one on AB is read to its
  // end and stays small.
  MakeBigLog(installation, installation.dir() + "/ab-dir/c.nsf");
  MakeBigLog(installation, installation.dir() + "/a-dir/bc.nsf");
  MakeLog(installation, installation.dir() + "/AB-dir/c.nsf");
  struct Case {
    std::string heldServer, heldLog;
    std::string server, log;
  };
  const Case cases[] = {{"ab", "c.nsf", "a", "bc.nsf"}, {"a", "bc.nsf", "ab", "c.nsf"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.heldServer + " " + c.heldLog);
    const auto holder = StartHolder(installation, Bin, c.heldServer, c.heldLog, c.heldServer);
    ASSERT_FALSE(HasFailure());
    // The holder has logged its start and then blocks on its unread output, so an entry added from
    // here to the comparison comes from the refused run.
    const std::string eventsBefore = installation.Events();
    const TracedRun second = RunTraced(installation, {c.server, c.log, "-dt"});
    EXPECT_EQ(second.result.exitCode, 0);
    EXPECT_EQ(second.result.out, "");
    EXPECT_EQ(second.result.err, Bin + " is already running against the file " + c.log +
                                     " on server " + c.server + "!!\n  Program exiting...\n");
    EXPECT_EQ(second.calls, ChecksAndThen({"GetUserName", "CreateQueue", "EndNotesRuntime"}));
    EXPECT_EQ(installation.Events(), eventsBefore) << "the refused run logged";

    // "ABc.nsf" is another name than the held "abc.nsf", so this run completes beside the holder.
    const TracedRun otherCase = RunTraced(installation, {"AB", "c.nsf"});
    EXPECT_EQ(otherCase.result.exitCode, 0);
    EXPECT_EQ(otherCase.result.err, "");
    EXPECT_EQ(otherCase.result.out, "Release 6.5.4 - 1 entry\n\n");
    ExpectHolderUndisturbed(*holder);
  }
}

// One quit request reaches every run started from a program file of that
// name, wherever the file lies, and no run of another program file.
TEST(InstanceGuard, RealRunsOfProgramFilesOfOneNameStopTogether) {
  testsupport::Installation installation;
  constexpr int Documents = 40000;
  // Generated once and copied, which gives each run its own log file, and so its own instance
  // queue, with the same 40,000 documents.
  installation.NotesctlOk(
      {"generate", "a.nsf", "--documents", std::to_string(Documents), "--lines", "2"});
  for (const char* copy : {"b.nsf", "c.nsf"}) {
    std::filesystem::copy_file(installation.Path("a.nsf"), installation.Path(copy));
  }
  struct Walk {
    std::string argv0;
    std::string log;
    bool stopped;
    std::string trace;
    std::unique_ptr<testsupport::Child> child;
  };
  // The first two program files both reduce to "prog" and share the queue MQ$prog, though they
  // differ in directory, path style and extension. The third listens on MQ$other and must not
  // notice the request.
  Walk walks[] = {{"/a/prog", "a.nsf", true, "", nullptr},
                  {"C:\\b\\prog.exe", "b.nsf", true, "", nullptr},
                  {"/c/other", "c.nsf", false, "", nullptr}};
  // The runs are started as children directly, since RunTraced returns only when its run has ended
  // and these three have to overlap. Each one writes a trace file named after its log.
  for (Walk& w : walks) {
    w.trace = installation.dir() + "/trace-" + w.log;
    testsupport::ProcessOptions options;
    // Chunks of the walk's default 16 entries on the threaded copy's four
    // threads too: with one entry a chunk, the 40,000 documents of the run
    // that is not stopped tripled this test's time under the address
    // sanitizer, and a stop still comes in the middle of chunks under way.
    options.env = {
        {"NOTESRT_BATCH", "5"}, {"NOTESRT_TRACE", w.trace}, {"NOTESRT_THREADS_CHUNK", "16"}};
    w.child = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"/bin/bash", "-c", "exec -a \"$0\" \"$@\"", w.argv0, Bin, "local",
                                 w.log},
        installation.Options(options));
  }
  // Both runs of prog well under way, a few trace lines a document.
  const auto underWay = [&](const Walk& w) {
    return testsupport::ReadFile(w.trace).size() > 50000;
  };
  // Sleeps for at most 2000 times 5 ms, about 10 seconds. The request must come neither before the
  // stop queue exists nor after the walk has ended. The third run is not waited for, as it reads
  // everything in any case.
  for (int i = 0; i < 2000 && !(underWay(walks[0]) && underWay(walks[1])); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  installation.NotesctlOk({"tell", "prog", "quit"});
  for (Walk& w : walks) {
    SCOPED_TRACE(w.argv0);
    const testsupport::ProcessResult r = w.child->Wait();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Guards the substr below: with fewer than two characters, size() - 2 wraps around to a huge
    // position and substr throws.
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_NE(r.out.find(" entr"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    const std::string trace = testsupport::ReadFile(w.trace);
    // The leading newline ties the match to the start of a line. It would miss only the very first
    // line of the trace, which is the start of the runtime.
    const int opened = Count(trace, "\nOpenNote(");
    if (w.stopped) {
      // An ignored request would show here as all 40,000 documents opened. The check after it
      // relies on NOTESRT_BATCH being 5: 120 batches read must mean exactly 600 notes opened, so a
      // run that broke off inside a batch fails. As 40,000 is a multiple of 5, no batch is a short
      // one.
      EXPECT_LT(opened, Documents);
      // Every batch that was read was scanned to its end.
      EXPECT_EQ(opened, 5 * Count(trace, "\nReadEntries("));
    } else {
      EXPECT_EQ(opened, Documents);
    }
    EXPECT_EQ(Count(trace, "\nLEAK"), 0);
  }
  // Each run ended with its summary.
  EXPECT_EQ(Count(installation.Events(), " - Analyzed "), 3);
}

}  // namespace
