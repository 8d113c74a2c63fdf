// The command line end to end: refusals, help and version from the real
// binary with what the run did before and after them, -f opening and closing
// a real database, switches in the positional places, and arbitrary bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::ChecksAndThen;
using run_e2e::RunTraced;
using run_e2e::TracedRun;
using Calls = std::vector<std::string>;

const std::string Bin = QUILLMAR_BIN;
const std::string Help = "\nThe syntax for " + Bin + " is:\n\n\t" + Bin +
                         " <server> <logfile name> [-dt/-do] [-cs/-cc] [-ld/-ls] [-s <start date>] "
                         "[-e <end date>] [-p <previous days>] [-f <database>]\n\n";
const std::string Version = "\nThis is version 1.0 of " + Bin + ".\n\n";

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // After the installation checks.
  Calls calls;
};

TEST(RunCommandLine, EndsOfTheOptionLoopWriteTheirTextAndTouchNothingElse) {
  testsupport::Installation installation;
  installation.NotesctlOk({"create", "report.nsf"});
  installation.NotesctlOk({"create", "other.nsf"});
  const Calls none = {"EndNotesRuntime"};
  const Calls opened = {"OpenDatabase", "CloseDatabase", "EndNotesRuntime"};
  const Case cases[] = {
      {{"-h"}, Help, "", none},
      {{"-HELP"}, Help, "", none},
      {{"-v"}, Version, "", none},
      {{"-Verbose"}, Version, "", none},
      {{"srv", "log.nsf", "-dt", "-h", "-x"}, Help, "", none},
      {{"srv", "log.nsf", "-cc", "-v", "-cs"}, Version, "", none},
      {{"srv", "log.nsf", "-x", "-h"},
       "",
       "Unknown Option 'x'\nUse " + Bin + " -h for options\n",
       none},
      {{"srv", "log.nsf", "-cS", "-CC"}, "", "Cannot use -cc and -cs flags together!\n", none},
      {{"srv", "log.nsf", "-csx"},
       "",
       "Invalid switch (-csx), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-DT", "-do"}, "", "Cannot use -dt and -do flags together!\n", none},
      {{"srv", "log.nsf", "-ls", "-LD"}, "", "Cannot use -ld and -ls flags together!\n", none},
      {{"srv", "log.nsf", "-p", "7days", "-start", "x"},
       "",
       "Cannot use start/end date with previous days parameter!\n",
       none},
      {{"srv", "log.nsf", "-end", "", "-previous", "3"},
       "",
       "Cannot use previous days with start/end time flags!\n",
       none},
      {{"srv", "log.nsf", "-p", "abc"}, "", "Invalid number of previous days specified!\n", none},
      {{"srv", "log.nsf", "-p", "-3"}, "", "Invalid number of previous days specified!\n", none},
      {{"srv", "log.nsf", "-p"}, "", "Number of previous days not specified!\n", none},
      {{"srv", "log.nsf", "-s"}, "", "No start date specified!\n", none},
      {{"srv", "log.nsf", "-e"}, "", "No end date specified!\n", none},
      {{"srv", "log.nsf", "-file"}, "", "No database specified!\n", none},
      {{"srv", "log.nsf", "-"},
       "",
       std::string("Unknown Option '") + '\0' + "'\nUse " + Bin + " -h for options\n",
       none},
      {{"srv", "log.nsf", "-s", std::string(100, '1')},
       "",
       "The start date is too long (at most 99 characters)!\n",
       none},
      {{"srv", "log.nsf", "-f", std::string(500, 'd')},
       "",
       "The database name is too long (at most 499 characters)!\n",
       none},
      // -f opens its database at once, and every end closes it again.
      {{"-f", "report.nsf", "-h"}, Help, "", opened},
      {{"srv", "log.nsf", "-f", "report.nsf", "-v"}, Version, "", opened},
      {{"srv", "log.nsf", "-f", "report.nsf", "-cx"},
       "",
       "Invalid switch (-cx), use " + Bin + " -h for proper syntax!\n",
       opened},
      {{"srv", "log.nsf", "-f", "missing.nsf"},
       "",
       "Could not open the database missing.nsf!\n",
       {"OpenDatabase", "EndNotesRuntime"}},
      // A failed second -f leaves the first open, for the end to close.
      {{"srv", "log.nsf", "-f", "report.nsf", "-f", "missing.nsf"},
       "",
       "Could not open the database missing.nsf!\n",
       {"OpenDatabase", "OpenDatabase", "CloseDatabase", "EndNotesRuntime"}},
      // A second -f that opens replaces the first, which is closed at once.
      {{"srv", "log.nsf", "-f", "report.nsf", "-f", "other.nsf", "-h"},
       Help,
       "",
       {"OpenDatabase", "OpenDatabase", "CloseDatabase", "CloseDatabase", "EndNotesRuntime"}},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a.substr(0, 16) + "]";
    const TracedRun run = RunTraced(installation, c.args);
    EXPECT_EQ(run.result.exitCode, 0) << label;
    EXPECT_EQ(run.result.out, c.out) << label;
    EXPECT_EQ(run.result.err, c.err) << label;
    EXPECT_EQ(run.calls, ChecksAndThen(c.calls)) << label << "\n" << run.trace;
    EXPECT_FALSE(run_e2e::HasLeak(run)) << label << "\n" << run.trace;
  }
  EXPECT_EQ(installation.Events(), "");
}

TEST(RunCommandLine, TheReportDatabaseIsOpenedByTheNameGiven) {
  testsupport::Installation installation;
  installation.NotesctlOk({"create", "report.nsf"});
  const TracedRun run = RunTraced(installation, {"-f", "report.nsf", "-v"});
  std::vector<std::string> opens;
  for (const std::string& line : run_e2e::Lines(run.trace)) {
    if (line.rfind("OpenDatabase(", 0) == 0) opens.push_back(line);
  }
  ASSERT_EQ(opens.size(), 2u) << run.trace;
  EXPECT_EQ(opens[1].rfind("OpenDatabase(\"report.nsf\", &) -> 0", 0), 0u) << opens[1];
}

// The option loop takes the positional places like any other: a switch there
// is applied and still names the server or the log file, and a value-taking
// switch swallows what follows it, even a switch.
TEST(RunCommandLine, SwitchesInPositionalPlacesAndSwallowedValues) {
  testsupport::Installation installation;
  struct Place {
    std::vector<std::string> args;
    std::string instanceQueue;
    std::string event;
  };
  const std::string convertStart = "28\tNotes API " + Bin + " - Could not convert start time (";
  const Place places[] = {
      {{"-dt", "srv", "log.nsf"},
       "MQ$QUILLMAR-dtsrv",
       convertStart + "01/01/1900) to date format!"},
      {{"srv", "log.nsf", "-s", "-dt"},
       "MQ$QUILLMARsrvlog.nsf",
       convertStart + "-dt) to date format!"},
      {{"-s", "-p", "x"}, "MQ$QUILLMAR-s-p", convertStart + "-p) to date format!"},
      {{"srv", "log.nsf", "-s01/01/2024", "02/03/2024x"},
       "MQ$QUILLMARsrvlog.nsf",
       convertStart + "02/03/2024x) to date format!"},
      {{"srv", "log.nsf", "-ls", "-s", "bad"},
       "MQ$QUILLMARsrvlog.nsf",
       "20\tNotes API " + Bin + " - Could not convert start time (bad) to date format!"},
  };
  for (const Place& p : places) {
    testsupport::WriteFile(installation.data() + "/events.log", "");
    // Only the default start is made to fail; a text given fails by itself.
    const bool defaultStart = p.event.find("01/01/1900") != std::string::npos;
    const TracedRun run =
        RunTraced(installation, p.args, defaultStart ? "TextToTime#1=0x0405" : "");
    EXPECT_EQ(run.result.exitCode, 0) << p.instanceQueue;
    EXPECT_EQ(run.result.err, "") << p.instanceQueue;
    std::string created;
    for (const std::string& line : run_e2e::Lines(run.trace)) {
      if (line.rfind("CreateQueue(", 0) == 0) {
        created = line.substr(0, line.find(','));
        break;
      }
    }
    EXPECT_EQ(created, "CreateQueue(\"" + p.instanceQueue + "\"") << run.trace;
    EXPECT_EQ(run_e2e::Events(installation), std::vector<std::string>{p.event});
  }
}

// Any arguments, of any bytes and length, end with one of the program's own
// messages and exit 0; never a crash.
TEST(RunCommandLine, ArbitraryBytesNeverCrash) {
  testsupport::Installation installation;
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  const std::vector<std::string> pieces = {"-",
                                           "-c",
                                           "-d",
                                           "-l",
                                           "-s",
                                           "-e",
                                           "-p",
                                           "-f",
                                           "-x",
                                           "-C",
                                           "-S",
                                           "-P",
                                           "--",
                                           "-\xff",
                                           "\xc3\xa9",
                                           "%s%n%x",
                                           "local",
                                           "",
                                           "7",
                                           "-3",
                                           std::string(600, 'a'),
                                           std::string(70000, '-'),
                                           "-p\t",
                                           "-cs",
                                           "-dt",
                                           "-ls",
                                           "-ld",
                                           "-cc",
                                           "-do"};
  const std::vector<std::string> known = {"Invalid switch (",
                                          "Cannot use ",
                                          "No start date specified!\n",
                                          "No end date specified!\n",
                                          "Number of previous days not specified!\n",
                                          "Invalid number of previous days specified!\n",
                                          "No database specified!\n",
                                          "Could not open the database ",
                                          "Unknown Option '",
                                          "The start date is too long",
                                          "The end date is too long",
                                          "The database name is too long",
                                          "Invalid number of arguments in command line! ",
                                          "Server and log file names are too long"};
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> args;
    const int count = static_cast<int>(next() % 7);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[next() % pieces.size()];
      if (next() % 4 == 0) piece += static_cast<char>(1 + next() % 255);
      args.push_back(piece);
    }
    // The period always fails, so that a run that gets past the options
    // ends before it reads a log.
    const TracedRun run = RunTraced(installation, args, "TextToTime=0x0405");
    EXPECT_EQ(run.result.signal, 0) << round;
    EXPECT_EQ(run.result.exitCode, 0) << round;
    bool recognised = run.result.err.empty();
    for (const std::string& start : known) recognised |= run.result.err.rfind(start, 0) == 0;
    EXPECT_TRUE(recognised) << round << ": " << run.result.err.substr(0, 200);
    EXPECT_FALSE(run_e2e::HasLeak(run)) << round;
  }
}

}  // namespace
