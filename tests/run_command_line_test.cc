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

using run_e2e::Bin;

using run_e2e::ChecksAndThen;
using run_e2e::RunTraced;
using run_e2e::TracedRun;
using Calls = std::vector<std::string>;

// Compared as a whole against standard output, so the blank lines, the tabs and both uses of the
// program's name count as much as the wording. The switch list here has to change together with
// the one the binary prints.
const std::string Help = "\nThe syntax for " + Bin + " is:\n\n\t" + Bin +
                         " <server> <logfile name> [-dt/-do] [-cs/-cc] [-ld/-ls] [-s <start date>] "
                         "[-e <end date>] [-p <previous days>] [-f <database>]\n\n";
const std::string Version = "\nThis is version 1.0 of " + Bin + ".\n\n";

// One command line and everything its run may show. The texts are compared for equality, not
// searched for, so a row with an empty out or err also demands that nothing was written there.
struct OptionLoopCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  // After the installation checks.
  Calls calls;
};

// Each row gets its own run of the binary against one shared installation. The output streams show
// which end of the option loop was reached, and the traced calls show that the run stopped there:
// after the installation checks only the opens and closes owed to -f and the shutdown of the
// runtime may appear.
TEST(RunCommandLine, EndsOfTheOptionLoopWriteTheirTextAndTouchNothingElse) {
  testsupport::Installation installation;
  // These two files are what -f can open with success. The rows that name missing.nsf, or a switch
  // as the database, rely on no such file being created here.
  installation.NotesctlOk({"create", "report.nsf"});
  installation.NotesctlOk({"create", "other.nsf"});
  // Even a run that is refused at its first switch ends the Notes runtime, so no row expects an
  // empty list of calls.
  const Calls none = {"EndNotesRuntime"};
  const Calls opened = {"OpenDatabase", "CloseDatabase", "EndNotesRuntime"};
  // The long values sit on both sides of their limits: 499 characters of database name still reach
  // OpenDatabase and 500 are refused, while 100 characters of a date are refused without a call. A
  // lone "-" has no letter after it, so the message quotes a NUL byte; that row adds '\0' to a
  // std::string as a character, because inside a plain literal it would cut the expected text
  // short. For "-\xc3\xa9" only the first byte of the two is quoted.
  const OptionLoopCase cases[] = {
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
      {{"srv", "log.nsf", "-S"}, "", "No start date specified!\n", none},
      {{"srv", "log.nsf", "-END"}, "", "No end date specified!\n", none},
      {{"srv", "log.nsf", "-P"}, "", "Number of previous days not specified!\n", none},
      {{"srv", "log.nsf", "-F"}, "", "No database specified!\n", none},
      // Each of -c, -d and -l: too short, too long, or a third letter of none.
      {{"srv", "log.nsf", "-c"},
       "",
       "Invalid switch (-c), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-CCX"},
       "",
       "Invalid switch (-CCX), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-d"},
       "",
       "Invalid switch (-d), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-dox"},
       "",
       "Invalid switch (-dox), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-Dz"},
       "",
       "Invalid switch (-Dz), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-l"},
       "",
       "Invalid switch (-l), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-ldd"},
       "",
       "Invalid switch (-ldd), use " + Bin + " -h for proper syntax!\n",
       none},
      {{"srv", "log.nsf", "-lX"},
       "",
       "Invalid switch (-lX), use " + Bin + " -h for proper syntax!\n",
       none},
      // The length is checked before the conflict.
      {{"srv", "log.nsf", "-cs", "-ccc"},
       "",
       "Invalid switch (-ccc), use " + Bin + " -h for proper syntax!\n",
       none},
      // Conflicts in both orders and any case.
      {{"srv", "log.nsf", "-CC", "-cs"}, "", "Cannot use -cc and -cs flags together!\n", none},
      {{"srv", "log.nsf", "-dO", "-Dt"}, "", "Cannot use -dt and -do flags together!\n", none},
      {{"srv", "log.nsf", "-Ld", "-lS"}, "", "Cannot use -ld and -ls flags together!\n", none},
      {{"srv", "log.nsf", "-p", "3", "-E", "x"},
       "",
       "Cannot use start/end date with previous days parameter!\n",
       none},
      {{"srv", "log.nsf", "-s", "x", "-p", "3"},
       "",
       "Cannot use previous days with start/end time flags!\n",
       none},
      {{"srv", "log.nsf", "-s", "", "-p", "3"},
       "",
       "Cannot use previous days with start/end time flags!\n",
       none},
      {{"srv", "log.nsf", "-p", "0"}, "", "Invalid number of previous days specified!\n", none},
      {{"srv", "log.nsf", "-p", ""}, "", "Invalid number of previous days specified!\n", none},
      // -p swallows the switch after it as its value.
      {{"srv", "log.nsf", "-p", "-dt"}, "", "Invalid number of previous days specified!\n", none},
      {{"srv", "log.nsf", "-f", "-h"},
       "",
       "Could not open the database -h!\n",
       {"OpenDatabase", "EndNotesRuntime"}},
      // The first refusal ends the loop: nothing after it is looked at.
      {{"srv", "log.nsf", "-p", "0", "-v"},
       "",
       "Invalid number of previous days specified!\n",
       none},
      {{"srv", "log.nsf", "-X"}, "", "Unknown Option 'X'\nUse " + Bin + " -h for options\n", none},
      {{"srv", "log.nsf", "-7"}, "", "Unknown Option '7'\nUse " + Bin + " -h for options\n", none},
      {{"srv", "log.nsf", "-?"}, "", "Unknown Option '?'\nUse " + Bin + " -h for options\n", none},
      {{"srv", "log.nsf", "--s"}, "", "Unknown Option '-'\nUse " + Bin + " -h for options\n", none},
      {{"srv", "log.nsf", "-\xc3\xa9"},
       "",
       "Unknown Option '\xc3'\nUse " + Bin + " -h for options\n",
       none},
      {{"srv", "log.nsf", "-f", std::string(499, 'd')},
       "",
       "Could not open the database " + std::string(499, 'd') + "!\n",
       {"OpenDatabase", "EndNotesRuntime"}},
      {{"srv", "log.nsf", "-e", std::string(100, 'e')},
       "",
       "The end date is too long (at most 99 characters)!\n",
       none},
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
  // The rows must not depend on one another: they share the installation, and nothing is reset
  // between runs.
  for (const OptionLoopCase& c : cases) {
    std::string label;
    // Cut to 16 characters for each argument, since some rows pass hundreds; substr takes shorter
    // arguments whole. An empty argument still shows, as "[]".
    for (const auto& a : c.args) label += "[" + a.substr(0, 16) + "]";
    const TracedRun run = RunTraced(installation, c.args);
    // Refusals exit 0 just like help and version, so the exit code cannot tell them apart and the
    // two text comparisons have to.
    EXPECT_EQ(run.result.exitCode, 0) << label;
    EXPECT_EQ(run.result.out, c.out) << label;
    EXPECT_EQ(run.result.err, c.err) << label;
    // ChecksAndThen supplies the calls of the installation checks, so a row lists only what
    // follows them. The comparison covers order and number, which is how a database closed twice
    // or not at all is noticed.
    EXPECT_EQ(run.calls, ChecksAndThen(c.calls)) << label << "\n" << run.trace;
    EXPECT_FALSE(run_e2e::HasLeak(run)) << label << "\n" << run.trace;
  }
  // Read once after the loop: nothing empties the events in between, so one left by any of the
  // runs would still be here. These messages belong on the console only.
  EXPECT_EQ(installation.Events(), "");
}

// The other cases compare only the names of the calls; here the argument and the result of the
// open are checked too. The -v ends the run straight after -f, which keeps later opens out of the
// trace.
TEST(RunCommandLine, TheReportDatabaseIsOpenedByTheNameGiven) {
  testsupport::Installation installation;
  installation.NotesctlOk({"create", "report.nsf"});
  const TracedRun run = RunTraced(installation, {"-f", "report.nsf", "-v"});
  std::vector<std::string> opens;
  for (const std::string& line : run_e2e::Lines(run.trace)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // does not search the rest.
    if (line.rfind("OpenDatabase(", 0) == 0) opens.push_back(line);
  }
  // The first open belongs to the installation checks and the second to -f. This has to be an
  // ASSERT, because the next line indexes opens[1] and would read past the end of a shorter
  // vector.
  ASSERT_EQ(opens.size(), 2u) << run.trace;
  EXPECT_EQ(opens[1].rfind("OpenDatabase(\"report.nsf\", &) -> 0", 0), 0u) << opens[1];
}

// The option loop takes the positional places like any other: a switch there
// is applied and still names the server or the log file, and a value-taking
// switch swallows what follows it, even a switch.
TEST(RunCommandLine, SwitchesInPositionalPlacesAndSwallowedValues) {
  testsupport::Installation installation;
  // One command line with two traces of how it was read: the queue name shows which arguments were
  // taken as server and log file, and the event shows which start text was used.
  struct Place {
    std::vector<std::string> args;
    // The fixed prefix followed by the first two arguments with nothing between them: "-dt" and
    // "srv" give "MQ$QUILLMAR-dtsrv".
    std::string instanceQueue;
    std::string event;
  };
  // An event line is its level, a tab and the text. The level is 28 unless -ls is given, which
  // makes it 20, so the last row spells out its own line.
  const std::string convertStart = "28\tNotes API " + Bin + " - Could not convert start time (";
  // Every row ends in a failed start conversion, which puts the text taken as the start date into
  // the event. In "-s01/01/2024" the date attached to the switch is ignored and the next argument,
  // "02/03/2024x", is used. In the row with "-dt" first, the switch is the server and "srv" the
  // log file, so "log.nsf" comes third and is passed over without complaint.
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
    // Emptied before each run, because the comparison at the end of the loop allows exactly one
    // event and would otherwise see those of earlier rows.
    testsupport::WriteFile(installation.data() + "/events.log", "");
    // Only the default start is made to fail; a text given fails by itself.
    const bool defaultStart = p.event.find("01/01/1900") != std::string::npos;
    const TracedRun run =
        RunTraced(installation, p.args, defaultStart ? "TextToTime#1=0x0405" : "");
    EXPECT_EQ(run.result.exitCode, 0) << p.instanceQueue;
    EXPECT_EQ(run.result.err, "") << p.instanceQueue;
    // Stays empty if the run creates no queue, and then the comparison below fails instead of
    // passing unnoticed.
    std::string created;
    for (const std::string& line : run_e2e::Lines(run.trace)) {
      if (line.rfind("CreateQueue(", 0) == 0) {
        // Keeps the line up to its first comma, which is the call with its first argument, so the
        // expectation does not depend on the other arguments or the result. Only the first queue
        // created is looked at.
        created = line.substr(0, line.find(','));
        break;
      }
    }
    EXPECT_EQ(created, "CreateQueue(\"" + p.instanceQueue + "\"") << run.trace;
    EXPECT_EQ(run_e2e::Events(installation), std::vector<std::string>{p.event});
  }
}

// The calls that make the period, as the trace shows them, without results.
std::vector<std::string> PeriodCalls(const TracedRun& run) {
  // Both kinds of call go into one list in trace order, so a comparison also fixes that the start
  // is made before the end.
  std::vector<std::string> calls;
  for (const std::string& line : run_e2e::Lines(run.trace)) {
    if (line.rfind("AdjustTime(", 0) == 0 || line.rfind("TextToTime(", 0) == 0) {
      // Everything from " -> " on is dropped, so a conversion that fails and one that succeeds
      // look the same here; the event tells them apart. A line without the arrow is kept whole.
      calls.push_back(line.substr(0, line.find(" -> ")));
    }
  }
  return calls;
}

// Builds the trace line expected for one conversion, with the length in bytes after the text: "-e"
// gives TextToTime(NULL, NULL, "-e", 2, &). The text goes in unescaped, so this suits only texts
// that the trace prints as they are.
std::string Convert(const std::string& text) {
  return "TextToTime(NULL, NULL, \"" + text + "\", " + std::to_string(text.size()) + ", &)";
}

// Accepted switches as the rest of the run sees them: the texts converted for
// the period, the day count moved back, the level of the events.
TEST(RunCommandLine, AcceptedSwitchesReachThePeriodAsGiven) {
  testsupport::Installation installation;
  // The log has no documents added, so a run whose period is accepted goes on to the view and ends
  // with the event about finding none.
  installation.NotesctlOk({"create", "log.nsf", "--log"});
  struct Accepted {
    std::vector<std::string> args;
    // Holds only the calls really made. When the start cannot be converted the run ends there, so
    // such a row lists one conversion and no end date.
    Calls period;
    // The last event; the run either fails its period or finds the view empty.
    std::string lastEvent;
  };
  const std::string api = "28\tNotes API " + Bin + " - ";
  // Seeing this as the last event proves that the run got past its period, since a failed
  // conversion ends with a different text.
  const std::string empty = api + "No documents found in view Miscellaneous Events!";
  const std::string defaultEnd = Convert("12/31/2099");
  // The minus sign is part of the prefix, so a row adds just the number: days + "7, 0, 0)" becomes
  // "AdjustTime(&, 0, 0, 0, -7, 0, 0)". With -p this call stands where the start conversion would
  // be, and the end keeps its default.
  const std::string days = "AdjustTime(&, 0, 0, 0, -";
  // The day count is read as a leading number: "7days" gives 7, and " \t+12" gives 12 despite the
  // blanks and the sign. When -p or -s is repeated the last value wins, and an empty date falls
  // back to the default. The 99 characters of start date are the longest accepted: they reach the
  // conversion and fail there, not in the option loop.
  const Accepted cases[] = {
      {{"-p", "7days"}, {days + "7, 0, 0)", defaultEnd}, empty},
      {{"-PREVIOUS", " \t+12"}, {days + "12, 0, 0)", defaultEnd}, empty},
      {{"-p", "3", "-p", "5"}, {days + "5, 0, 0)", defaultEnd}, empty},
      {{"-s", "01/01/2024", "-S", "02/01/2024"}, {Convert("02/01/2024"), defaultEnd}, empty},
      {{"-start", "02/01/2024", "-End", "02/03/2024"},
       {Convert("02/01/2024"), Convert("02/03/2024")},
       empty},
      {{"-s", ""}, {Convert("01/01/1900"), defaultEnd}, empty},
      {{"-e", ""}, {Convert("01/01/1900"), defaultEnd}, empty},
      // A value-taking switch swallows the switch after it.
      {{"-s", "-e", "02/01/2024"},
       {Convert("-e")},
       api + "Could not convert start time (-e) to date format!"},
      {{"-e", "-dt"},
       {Convert("01/01/1900"), Convert("-dt")},
       api + "Could not convert end time (-dt) to date format!"},
      {{"-s", std::string(99, '1')},
       {Convert(std::string(99, '1'))},
       api + "Could not convert start time (" + std::string(99, '1') + ") to date format!"},
      // The same switch again is accepted again.
      {{"-cs", "-CS", "-dt", "-DT", "-ls", "-LS"},
       {Convert("01/01/1900"), defaultEnd},
       "20\tNotes API " + Bin + " - No documents found in view Miscellaneous Events!"},
  };
  for (const Accepted& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += "[" + a.substr(0, 16) + "]";
    // Without this, events.back() could be an event of the row before when a run writes none, and
    // the row might pass on it.
    testsupport::WriteFile(installation.data() + "/events.log", "");
    // The two names fill the positional places, so that the switches of a row begin at the third
    // argument and are not taken for the server or the log file.
    std::vector<std::string> args = {"local", "log.nsf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TracedRun run = RunTraced(installation, args);
    EXPECT_EQ(run.result.exitCode, 0) << label;
    EXPECT_EQ(run.result.out, "") << label;
    EXPECT_EQ(run.result.err, "") << label;
    EXPECT_EQ(PeriodCalls(run), c.period) << label;
    const std::vector<std::string> events = run_e2e::Events(installation);
    // back() on an empty vector is undefined, so the test stops here if the run left no event.
    ASSERT_FALSE(events.empty()) << label;
    // Only the last event is fixed; earlier ones in the same run are allowed.
    EXPECT_EQ(events.back(), c.lastEvent) << label;
    EXPECT_FALSE(run_e2e::HasLeak(run)) << label << "\n" << run.trace;
  }
}

// Any arguments, of any bytes and length, end with one of the program's own
// messages and exit 0; never a crash.
TEST(RunCommandLine, ArbitraryBytesNeverCrash) {
  testsupport::Installation installation;
  // A fixed seed gives the same command lines on each run, so the round number in a failure
  // message is enough to reproduce it. Adding, removing or reordering calls to next() changes all
  // the arguments drawn afterwards.
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which this generator relies on; a
    // signed type would overflow.
    seed = seed * 1103515245u + 12345u;
    // The high bits are used because the low bits of such a generator repeat after a short cycle.
    // Results lie between 0 and 32767; the first one from this seed is 21468.
    return (seed >> 16) & 0x7fff;
  };
  // Switches with and without a value, bytes outside ASCII, printf conversions in case a text is
  // used as a format, an empty argument, and lengths far beyond the limits of 99 and 499
  // characters.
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
  // Beginnings only, because several messages go on with a part that depends on the arguments. A
  // new refusal in the program needs its beginning added here, or rounds that reach it will fail.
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
    // Between 0 and 6 arguments, so command lines too short to name a server and a log file occur
    // as well. Round 0 gets 21468 % 7 = 6.
    const int count = static_cast<int>(next() % 7);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[next() % pieces.size()];
      // About one piece in four gets an extra byte from 1 to 255. Zero is left out because it
      // would end the argument early when passed to the process. A bare "-" can turn into a switch
      // that is not in the list, such as -h.
      if (next() % 4 == 0) piece += static_cast<char>(1 + next() % 255);
      args.push_back(piece);
    }
    // The period always fails, so that a run that gets past the options
    // ends before it reads a log.
    const TracedRun run = RunTraced(installation, args, "TextToTime=0x0405");
    // Checked apart from the exit code, so that a run killed by a signal is reported as such.
    EXPECT_EQ(run.result.signal, 0) << round;
    EXPECT_EQ(run.result.exitCode, 0) << round;
    // Silence on the error stream also counts, because help, version and runs that get past the
    // options write nothing there.
    bool recognised = run.result.err.empty();
    // The message must stand at the very start of the error stream; other output ahead of it makes
    // the round fail.
    for (const std::string& start : known) recognised |= run.result.err.rfind(start, 0) == 0;
    // The program may echo an argument of 70000 characters, so only the first 200 of its output go
    // into the failure message.
    EXPECT_TRUE(recognised) << round << ": " << run.result.err.substr(0, 200);
    EXPECT_FALSE(run_e2e::HasLeak(run)) << round;
  }
}

}  // namespace
