// Whole runs of quillmar on log databases built with notesctl: the console
// layouts, the period filter, line splitting, the level table's limits, the
// walk of the view with its stops and failures, and the event messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Count;
using run_e2e::Events;
using run_e2e::Session;
using run_e2e::Sorted;
using run_e2e::WithEnv;

using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

const std::string Program = QUILLMAR_BIN;

// One event-log line as "level<TAB>text", the time left out.
std::string Event(int level, const std::string& text) {
  return std::to_string(level) + "\tNotes API " + Program + " - " + text;
}

std::string Base64(const std::string& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += digits[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += std::string{digits[v >> 18], digits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += std::string{digits[v >> 18], digits[(v >> 12) & 63], digits[(v >> 6) & 63], '='};
  }
  return out;
}

// A log document; an empty time leaves that item out.
struct LogDoc {
  std::string events;
  std::string start = "2024-01-05T10:00:00Z";
  std::string finish = "2024-01-05T10:05:00Z";
};

void MakeLog(const Installation& inst, const std::string& db, const std::vector<LogDoc>& docs) {
  inst.NotesctlOk({"create", db, "--log"});
  std::string lines;
  for (const LogDoc& doc : docs) {
    json j;
    j["Form"] = "Events";
    if (!doc.start.empty()) j["StartTime"] = {{"time", doc.start}};
    if (!doc.finish.empty()) j["FinishTime"] = {{"time", doc.finish}};
    j["Events"] = {{"bytes", Base64(doc.events)}};
    lines += j.dump() + "\n";
  }
  if (!lines.empty()) inst.NotesctlOk({"import", db}, lines);
}

// The names of a -dt report of the one level R1 with `count` names, sorted:
// the view's order of documents without "StartTime" is the runtime's.
std::vector<std::string> ScannedNames(const std::string& out, std::size_t count) {
  std::istringstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "R1 - " + std::to_string(count) + (count == 1 ? " entry" : " entries"));
  std::vector<std::string> names;
  while (std::getline(in, line) && !line.empty()) {
    EXPECT_EQ(line[0], '\t');
    names.push_back(line.substr(1));
  }
  EXPECT_FALSE(std::getline(in, line)) << "after the closing empty line: " << line;
  return Sorted(names);
}

class AnalysisWalkTest : public ::testing::Test {
 protected:
  Installation inst;
  std::string trace = inst.dir() + "/trace.txt";

  ProcessResult Run(std::vector<std::string> args,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
    args.insert(args.begin(), {"local", "log.nsf"});
    return inst.Quillmar(args, WithEnv(std::move(env)));
  }
  std::string Trace() const { return testsupport::ReadFile(trace); }

  // Runs with the arguments of each case and expects exactly its standard
  // output, nothing on standard error and exit value 0.
  struct Output {
    std::vector<std::string> args;
    std::string out;
  };
  void ExpectOutputs(const std::vector<Output>& cases) {
    for (const Output& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      const ProcessResult r = Run(c.args);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 0);
    }
  }
  std::uintmax_t TraceSize() const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(trace, ec);
    return ec ? 0 : size;
  }
};

// --- the worked examples, every layout -----------------------------------

TEST_F(AnalysisWalkTest, EveryLayoutOfTheTwoLevelExample) {
  MakeLog(inst, "log.nsf",
          {{Session("alpha/HQ", "R6.5.1") + "\n" + Session("bo/HQ", "R6.5.1") + "\n"},
           {Session("carmen/Lab", "R7.0.2") + "\r\n" + Session("alpha/HQ", "R6.5.1")}});
  const std::string levels = "R6.5.1 - 2 entries\nR7.0.2 - 1 entry\n";
  const std::string names =
      "R6.5.1 - 2 entries\n\talpha/HQ\n\tbo/HQ\nR7.0.2 - 1 entry\n\tcarmen/Lab\n";
  const std::string spaces = "alpha/HQ       R6.5.1\nbo/HQ          R6.5.1\ncarmen/Lab     R7.0.2";
  ExpectOutputs({
      {{}, levels + "\n"},
      {{"-ls"}, levels},
      {{"-dt"}, names + "\n"},
      {{"-dt", "-ls"}, names},
      {{"-dt", "-cc"}, names + "\n"},
      {{"-do"}, spaces + "\n\n"},
      {{"-do", "-cs", "-ld"}, spaces + "\n\n"},
      {{"-do", "-cc"}, "alpha/HQ,R6.5.1\nbo/HQ,R6.5.1\ncarmen/Lab,R7.0.2\n\n"},
      {{"-do", "-ls"}, spaces},
      {{"-do", "-cc", "-ls"}, "alpha/HQ,R6.5.1\nbo/HQ,R6.5.1\ncarmen/Lab,R7.0.2"},
  });
}

TEST_F(AnalysisWalkTest, SessionLineExampleOfFourLines) {
  MakeLog(inst, "log.nsf",
          {{"Server started\r\n" + Session("CN=Ann Lee/O=Acme", "Release 6.5.4") + "\r\n" + "xyz " +
            Session("CN=Bo Chen/O=Acme", "Release 7.0.2")},
           {Session("CN=Ann Lee/O=Acme", "Release 6.5.4") + "\n" +
            Session("CN=Cy Diaz (Test)/O=Acme", "Release 6.5.4") + "\n"}});
  ProcessResult r = Run({"-dt"});
  EXPECT_EQ(r.out,
            "Release 6.5.4 - 2 entries\n\tCN=Ann Lee/O=Acme\n\tCN=Cy Diaz (Test)/O=Acme\n"
            "Release 7.0.2 - 1 entry\n\tCN=Bo Chen/O=Acme\n\n");
  EXPECT_EQ(r.exitCode, 0);
  // The longest name (24 bytes) sets the column: 29 bytes before each level.
  r = Run({"-do"});
  EXPECT_EQ(r.out,
            "CN=Ann Lee/O=Acme            Release 6.5.4\n"
            "CN=Cy Diaz (Test)/O=Acme     Release 6.5.4\n"
            "CN=Bo Chen/O=Acme            Release 7.0.2\n\n");
  EXPECT_EQ(Events(inst).back(),
            Event(28, "Analyzed 4 client sessions in log.nsf on local machine."));
}

TEST_F(AnalysisWalkTest, LiteralPercentAndBackslashInNames) {
  MakeLog(inst, "log.nsf", {{Session("CN=%s%n\\x", "R%d") + "\n" + Session("", "R%d")}});
  // The name is 9 bytes: 5 spaces after it, 14 after the empty name.
  ExpectOutputs({
      {{"-do", "-cc"}, "CN=%s%n\\x,R%d\n,R%d\n\n"},
      {{"-do"}, "CN=%s%n\\x     R%d\n" + std::string(14, ' ') + "R%d\n\n"},
      {{"-dt"}, "R%d - 2 entries\n\tCN=%s%n\\x\n\t\n\n"},
      {{}, "R%d - 2 entries\n\n"},
  });
}

// The example of a three-line event text: two session lines, the second
// without a terminator.
TEST_F(AnalysisWalkTest, ScanExampleOfThreeLines) {
  MakeLog(inst, "log.nsf",
          {{"Server started\r\n" + Session("CN=Ann Lee/O=Acme", "Release 6.5.4") + "\r\n" +
            Session("CN=Bo Chen/O=Acme", "Release 7.0.2")}});
  const ProcessResult r = Run({"-dt"});
  EXPECT_EQ(r.out,
            "Release 6.5.4 - 1 entry\n\tCN=Ann Lee/O=Acme\n"
            "Release 7.0.2 - 1 entry\n\tCN=Bo Chen/O=Acme\n\n");
  EXPECT_EQ(Events(inst).back(),
            Event(28, "Analyzed 2 client sessions in log.nsf on local machine."));
}

// A name past 256 bytes and a level past 50 are cut to their fields before
// anything else: texts that agree up to the cut are one entry, and the cut
// name sets the column.
TEST_F(AnalysisWalkTest, OverlongNamesAndLevelsAreCutToTheirFields) {
  const std::string name(256, 'a');
  const std::string level(50, 'L');
  const std::string fits(256, 'c');
  const std::string fitsLevel(50, 'M');
  MakeLog(inst, "log.nsf",
          {{Session(name + "X1", level + "tail1") + "\n" + Session(name + "Y2", level + "tail2") +
            "\n" + Session(fits, fitsLevel)}});
  ProcessResult r = Run({"-dt"});
  EXPECT_EQ(r.out,
            level + " - 1 entry\n\t" + name + "\n" + fitsLevel + " - 1 entry\n\t" + fits + "\n\n");
  EXPECT_EQ(r.err, "");
  r = Run({"-do"});
  EXPECT_EQ(r.out, name + "     " + level + "\n" + fits + "     " + fitsLevel + "\n\n");
  EXPECT_EQ(Events(inst).back(),
            Event(28, "Analyzed 3 client sessions in log.nsf on local machine."));
}

// --- the period filter ------------------------------------------------------

TEST_F(AnalysisWalkTest, PeriodFilterCaseTableWithDateBounds) {
  struct Doc {
    const char* name;
    std::string start;
    std::string finish;
    bool scanned;
  };
  // The period is 01/10/2024 to 01/20/2024, whole days.
  const Doc docs[] = {
      {"neither", "", "", true},
      {"s-inside", "2024-01-15T12:00:00Z", "", true},
      {"s-first-moment", "2024-01-10T00:00:00Z", "", true},
      {"s-last-moment", "2024-01-20T23:59:59Z", "", true},
      {"s-before", "2024-01-09T23:59:59Z", "", false},
      {"s-after", "2024-01-21T00:00:00Z", "", false},
      {"f-before-start", "", "2024-01-01T08:00:00Z", true},
      {"f-last-moment", "", "2024-01-20T23:59:00Z", true},
      {"f-after", "", "2024-01-21T00:00:01Z", false},
      {"s-before-f-inside", "2024-01-09T20:00:00Z", "2024-01-10T01:00:00Z", true},
      {"s-before-f-before", "2024-01-08T20:00:00Z", "2024-01-09T01:00:00Z", false},
      {"s-inside-f-after", "2024-01-19T20:00:00Z", "2024-01-21T01:00:00Z", false},
      {"s-before-f-after", "2024-01-01T00:00:00Z", "2024-01-30T00:00:00Z", false},
      {"s-after-f-inside", "2024-01-25T00:00:00Z", "2024-01-12T00:00:00Z", true},
      {"both-inside", "2024-01-11T00:00:00Z", "2024-01-11T01:00:00Z", true},
  };
  std::vector<LogDoc> log;
  std::vector<std::string> scanned;
  for (const Doc& d : docs) {
    log.push_back({Session(d.name, "R1"), d.start, d.finish});
    if (d.scanned) scanned.push_back(d.name);
  }
  MakeLog(inst, "log.nsf", log);
  const ProcessResult r = Run({"-dt", "-s", "01/10/2024", "-e", "01/20/2024"});
  EXPECT_EQ(ScannedNames(r.out, scanned.size()), Sorted(scanned));
  EXPECT_EQ(r.exitCode, 0);
}

TEST_F(AnalysisWalkTest, PeriodBoundsWithTimesAreInclusive) {
  MakeLog(
      inst, "log.nsf",
      {{Session("at-start", "R1"), "2024-01-10T10:00:00Z", ""},
       {Session("just-before", "R1"), "2024-01-10T09:59:59Z", ""},
       {Session("finish-at-end", "R1"), "", "2024-01-20T10:00:00Z"},
       {Session("finish-after", "R1"), "", "2024-01-20T10:00:01Z"},
       {Session("start-at-end", "R1"), "2024-01-20T10:00:00Z", ""},
       {Session("start-after", "R1"), "2024-01-20T10:00:01Z", ""},
       {Session("before-finish-at-start", "R1"), "2024-01-10T09:00:00Z", "2024-01-10T10:00:00Z"},
       {Session("before-finish-before", "R1"), "2024-01-10T09:00:00Z", "2024-01-10T09:59:59Z"}});
  const ProcessResult r = Run({"-dt", "-s", "01/10/2024 10:00", "-e", "01/20/2024 10:00"});
  EXPECT_EQ(ScannedNames(r.out, 4),
            Sorted({"at-start", "finish-at-end", "start-at-end", "before-finish-at-start"}));
}

// --- line splitting -----------------------------------------------------------

TEST_F(AnalysisWalkTest, EveryTerminatorGivesTheSameReport) {
  const std::string a = Session("CN=A", "R1");
  const std::string b = Session("CN=B", "R2");
  std::vector<LogDoc> log;
  for (const std::string& t :
       std::vector<std::string>{"\r\n", "\n", "\r", "\f", std::string(1, '\0')}) {
    log.push_back({"start" + t + a + t + "other line (x)" + t + b + t});
  }
  log.push_back({a + "\n" + b});  // the last line without terminator
  MakeLog(inst, "log.nsf", log);
  const ProcessResult r = Run({});
  EXPECT_EQ(r.out, "R1 - 1 entry\nR2 - 1 entry\n\n");
  EXPECT_EQ(Events(inst).back(),
            Event(28, "Analyzed 12 client sessions in log.nsf on local machine."));
}

TEST_F(AnalysisWalkTest, LongLinesTwoByteValuesAndMissingEvents) {
  const std::string a = Session("CN=A", "R1");
  // 1001 characters: the first 1000 hold a session line whose ")" is the
  // 1000th character, and whose level of 974 characters is cut to 50; the
  // 1001st is a line of its own.
  const std::string piece = a.substr(0, a.size() - 1) + std::string(1000 - a.size(), ' ') + ")";
  MakeLog(inst, "log.nsf",
          {{piece + "x"},
           {""},  // a value of exactly its two type bytes
           {std::string(990, '-') + Session("CN=Split", "R9")}});
  inst.NotesctlOk({"import", "log.nsf"},
                  R"({"Form":"Events","StartTime":{"time":"2024-01-05T10:00:00Z"}})"
                  "\n");
  const ProcessResult r = Run({"-dt"});
  EXPECT_EQ(r.out, "R1" + std::string(48, ' ') + " - 1 entry\n\tCN=A\n\n");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Events(inst).back(),
            Event(28, "Analyzed 1 client sessions in log.nsf on local machine."));
}

TEST_F(AnalysisWalkTest, SessionLineWithoutLevelIsCountedAndNotRecorded) {
  // The only "(" is the last character, or the marker ends the line: once the
  // last character goes, no level or no marker is left.
  MakeLog(inst, "log.nsf", {{"Opened session for CN=F) ("}, {"(R) Opened session for"}});
  inst.NotesctlOk({"create", "reports.nsf"});
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-do"}, std::vector<std::string>{"-dt", "-f", "reports.nsf"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessResult r = Run(args);
    // Counted, so the summary follows; the empty table reports nothing.
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Events(inst).back(),
              Event(28, "Analyzed 2 client sessions in log.nsf on local machine."));
  }
  EXPECT_EQ(inst.NotesctlOk({"show", "reports.nsf", "--json"}), "");
}

// --- the level table's limits ------------------------------------------------

TEST_F(AnalysisWalkTest, TwentySixthLevelIsRefusedOncePerLine) {
  std::string text;
  for (int i = 1; i <= 25; ++i) text += Session("CN=A", "R" + std::to_string(i)) + "\n";
  text += Session("CN=A much longer name", "R26") + "\n";
  text += Session("CN=B", "R26") + "\n";
  text += Session("CN=C", "R3") + "\n";
  MakeLog(inst, "log.nsf", {{text}});
  const ProcessResult r = Run({"-do", "-ls"});
  EXPECT_EQ(r.err,
            "Could not add entry for R26.  More than 25 client levels found!\n"
            "Could not add entry for R26.  More than 25 client levels found!\n");
  // The refused 21-byte name sets the column: 26 bytes before each level.
  std::string expected;
  for (int i = 1; i <= 25; ++i) {
    expected += "CN=A" + std::string(22, ' ') + "R" + std::to_string(i) + "\n";
    if (i == 3) expected += "CN=C" + std::string(22, ' ') + "R3\n";
  }
  expected.pop_back();
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(Events(inst).back(),
            Event(20, "Analyzed 28 client sessions in log.nsf on local machine."));
}

TEST_F(AnalysisWalkTest, LevelTakesNoMoreThanTwentyFiveHundredNames) {
  std::string text;
  for (int i = 0; i < 2500; ++i) text += Session("CN=" + std::to_string(10000 + i), "R1") + "\n";
  // The 2501st name is refused, but its 24 bytes still set the column.
  text += Session("CN=12500 refused, longer", "R1") + "\n";
  text += Session("CN=10007", "R1") + "\n";
  MakeLog(inst, "log.nsf", {{text}});
  ProcessResult r = Run({"-dt"});
  EXPECT_EQ(r.out.rfind("R1 - 2500 entries\n\tCN=10000\n", 0), 0u);
  EXPECT_EQ(Count(r.out, "\tCN="), 2500);
  EXPECT_EQ(Count(r.out, "CN=12500"), 0);
  EXPECT_EQ(r.err, "");
  r = Run({"-do", "-ls"});
  std::string perClient;
  for (int i = 0; i < 2500; ++i) {
    perClient += "CN=" + std::to_string(10000 + i) + std::string(21, ' ') + "R1\n";
  }
  perClient.pop_back();
  EXPECT_EQ(r.out, perClient);
  EXPECT_EQ(r.err, "");
}

// --- standard output beside standard error ---------------------------------------

// The whole merged stream of runs whose standard error gets messages before
// the report (a 26th level, twice) and after it (the runtime's trace of the
// closing calls, sent to standard error too): the report's bytes come exactly
// between the two, on one pipe as on a terminal, in every layout. A report
// held back to the end of the run, or flushed late, comes after the trace. The
// report is long (2,525 lines, the refused 203-byte name widening every
// column), so that it takes many writes.
TEST_F(AnalysisWalkTest, ReportComesBetweenTheMessagesOnOneStream) {
  const std::string refused = "CN=" + std::string(200, 'z');
  std::string text;
  for (int i = 0; i < 2500; ++i) text += Session("CN=" + std::to_string(10000 + i), "R1") + "\n";
  for (int i = 2; i <= 25; ++i) text += Session("CN=A", "R" + std::to_string(i)) + "\n";
  text += Session(refused, "R26") + "\n";
  std::string more = Session("CN=B", "R26") + "\n" + Session("CN=10001", "R1");
  MakeLog(inst, "log.nsf", {{text}, {more}});
  const std::string message = "Could not add entry for R26.  More than 25 client levels found!\n";

  // Every name and level of the report, in report order.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < 2500; ++i) rows.push_back({"CN=" + std::to_string(10000 + i), "R1"});
  for (int i = 2; i <= 25; ++i) rows.push_back({"CN=A", "R" + std::to_string(i)});
  std::string totals = "R1 - 2500 entries\n";
  std::string byLevel = totals;
  for (int i = 0; i < 2500; ++i) byLevel += "\t" + rows[i].first + "\n";
  for (int i = 2; i <= 25; ++i) {
    totals += "R" + std::to_string(i) + " - 1 entry\n";
    byLevel += "R" + std::to_string(i) + " - 1 entry\n\tCN=A\n";
  }
  std::string spaces, commas;
  for (const auto& [name, level] : rows) {
    spaces += name + std::string(refused.size() + 5 - name.size(), ' ') + level + "\n";
    commas += name + "," + level + "\n";
  }
  commas.pop_back();
  const std::vector<Output> cases = {
      {{}, totals + "\n"},
      {{"-dt"}, byLevel + "\n"},
      {{"-do"}, spaces + "\n"},
      {{"-do", "-cc", "-ls"}, commas},
  };
  for (const Output& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"local", "log.nsf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // One thread: the trace of a threaded walk lists the calls in the order
    // they end, which differs from run to run; the report's place between
    // the messages is the same either way.
    ProcessOptions options = WithEnv({{"NOTESRT_TRACE", "/dev/stderr"}, {"NOTESRT_THREADS", "1"}});
    const ProcessResult apart = inst.Quillmar(args, options);
    ASSERT_EQ(apart.exitCode, 0);
    ASSERT_EQ(apart.out, c.out);
    // The summary event is the last event of the run and comes after the
    // report; the refusals come before it.
    const std::size_t summary = apart.err.rfind("\nLogEvent(");
    ASSERT_NE(summary, std::string::npos);
    const std::string before = apart.err.substr(0, summary + 1);
    const std::string after = apart.err.substr(summary + 1);
    ASSERT_EQ(Count(before, message), 2);
    ASSERT_NE(after.find("Analyzed 2527 client sessions"), std::string::npos);
    ASSERT_NE(after.find("\nEndNotesRuntime("), std::string::npos);
    const std::string expected = before + c.out + after;

    options.streams = testsupport::Streams::OnePipe;
    const ProcessResult piped = inst.Quillmar(args, options);
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_TRUE(piped.out == expected)
        << "first difference at byte "
        << std::mismatch(piped.out.begin(), piped.out.end(), expected.begin()).first -
               piped.out.begin()
        << " of " << expected.size() << "; the report starts at byte " << before.size();

    options.streams = testsupport::Streams::Terminal;
    const ProcessResult shown = inst.Quillmar(args, options);
    EXPECT_EQ(shown.exitCode, 0);
    std::string onTerminal;
    for (char ch : expected) onTerminal += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    EXPECT_TRUE(shown.out == onTerminal)
        << "first difference at byte "
        << std::mismatch(shown.out.begin(), shown.out.end(), onTerminal.begin()).first -
               shown.out.begin()
        << " of " << onTerminal.size();
  }
}

// --- the walk -------------------------------------------------------------------

class AnalysisWalkBatchTest : public AnalysisWalkTest {
 protected:
  // Five documents, each with its own client, sorted by their start times.
  void SetUp() override {
    std::vector<LogDoc> log;
    for (int i = 1; i <= 5; ++i) {
      log.push_back({Session("CN=C" + std::to_string(i), "R1"),
                     "2024-01-0" + std::to_string(i) + "T10:00:00Z", ""});
    }
    MakeLog(inst, "log.nsf", log);
  }
  static std::string Names(const std::vector<int>& clients) {
    std::string out = "R1 - " + std::to_string(clients.size()) +
                      (clients.size() == 1 ? " entry\n" : " entries\n");
    for (int c : clients) out += "\tCN=C" + std::to_string(c) + "\n";
    return out;
  }
  std::string Analyzing() const { return Event(28, "Analyzing log.nsf on local machine..."); }
  std::string Analyzed(int n) const {
    return Event(28,
                 "Analyzed " + std::to_string(n) + " client sessions in log.nsf on local machine.");
  }
};

TEST_F(AnalysisWalkBatchTest, SeveralBatchesAreScannedInOrder) {
  const ProcessResult r = Run({"-dt"}, {{"NOTESRT_BATCH", "2"}, {"NOTESRT_TRACE", trace}});
  EXPECT_EQ(r.out, Names({1, 2, 3, 4, 5}) + "\n");
  EXPECT_EQ(Count(Trace(), "ReadEntries("), 3);
  EXPECT_EQ(Count(Trace(), "QueueStopRequested("), 3);
  EXPECT_EQ(Count(Trace(), "FreeMemory("), 3);
  EXPECT_EQ(Count(Trace(), "LEAK"), 0);
  EXPECT_EQ(Events(inst), (std::vector<std::string>{Analyzing(), Analyzed(5)}));
}

TEST_F(AnalysisWalkBatchTest, DocumentThatCannotBeOpenedIsPassedOver) {
  // The second of a batch of three: the third is still scanned. A rule's call
  // number names a document only when the documents are opened one after the
  // other; the same fault on the threads is in ThreadedWalkTest below.
  for (const char* rule : {"OpenNote#2=0x0301", "OpenNote#2=null"}) {
    SCOPED_TRACE(rule);
    const ProcessResult r =
        Run({"-dt"}, {{"NOTESRT_BATCH", "3"}, {"NOTESRT_FAIL", rule}, {"NOTESRT_THREADS", "1"}});
    EXPECT_EQ(r.out, Names({1, 3, 4, 5}) + "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Events(inst).back(), Analyzed(4));
  }
}

TEST_F(AnalysisWalkBatchTest, StopAlreadyPendingReadsNothing) {
  for (const char* rule : {"QueueStopRequested#1=1", "TaskStopRequested#1=1"}) {
    SCOPED_TRACE(rule);
    std::remove(inst.Path("events.log").c_str());
    std::remove(trace.c_str());
    const ProcessResult r = Run({"-dt"}, {{"NOTESRT_FAIL", rule}, {"NOTESRT_TRACE", trace}});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Count(Trace(), "ReadEntries("), 0);
    EXPECT_EQ(Count(Trace(), "CloseCollection("), 1);
    EXPECT_EQ(Count(Trace(), "LEAK"), 0);
    EXPECT_EQ(
        Events(inst),
        (std::vector<std::string>{
            Analyzing(), Event(28, "No client sessions found in log.nsf on local machine!")}));
  }
  // The task-stop signal is asked only when the queue said 0.
  std::remove(trace.c_str());
  Run({}, {{"NOTESRT_FAIL", "QueueStopRequested#1=1"}, {"NOTESRT_TRACE", trace}});
  EXPECT_EQ(Count(Trace(), "TaskStopRequested("), 0);
}

TEST_F(AnalysisWalkBatchTest, StopDuringABatchFinishesThatBatchAndReports) {
  const ProcessResult r =
      Run({"-dt", "-ls"}, {{"NOTESRT_BATCH", "2"}, {"NOTESRT_FAIL", "TaskStopRequested#3=1"}});
  EXPECT_EQ(r.out, Names({1, 2, 3, 4}));
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Events(inst),
            (std::vector<std::string>{
                Event(20, "Analyzing log.nsf on local machine..."),
                Event(20, "Analyzed 4 client sessions in log.nsf on local machine.")}));
}

TEST_F(AnalysisWalkBatchTest, ReadFailureAfterEarlierBatchesGivesSummaryWithoutReport) {
  const ProcessResult r = Run(
      {"-dt"},
      {{"NOTESRT_BATCH", "2"}, {"NOTESRT_FAIL", "ReadEntries#2=0x0206"}, {"NOTESRT_TRACE", trace}});
  // No report: only the closing empty line of the summary.
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Count(Trace(), "LEAK"), 0);
  EXPECT_EQ(Events(inst),
            (std::vector<std::string>{Analyzing(), Event(28, "Could not read the view collection!"),
                                      Event(28, "Error is: Input/output error on a database file"),
                                      Analyzed(2)}));
}

TEST_F(AnalysisWalkBatchTest, EmptyBatchEndsTheWalkWithoutReport) {
  const ProcessResult r =
      Run({"-dt"}, {{"NOTESRT_BATCH", "2"}, {"NOTESRT_FAIL", "ReadEntries#2=null"}});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(Events(inst),
            (std::vector<std::string>{Analyzing(),
                                      Event(28, "No documents found in view Miscellaneous Events!"),
                                      Analyzed(2)}));
}

// Every way the walk ends, with the whole event log in order and the console
// output, at level 28 and, with -ls, at level 20.
TEST_F(AnalysisWalkBatchTest, EveryEndOfTheWalkLogsItsMessagesInOrderAtTheRunsLevel) {
  const std::string analyzing = "Analyzing log.nsf on local machine...";
  const std::string noSessions = "No client sessions found in log.nsf on local machine!";
  const std::string readFailed = "Could not read the view collection!";
  const std::string errorIs = "Error is: Input/output error on a database file";
  const std::string noDocuments = "No documents found in view Miscellaneous Events!";
  const auto analyzed = [](int n) {
    return "Analyzed " + std::to_string(n) + " client sessions in log.nsf on local machine.";
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string rule;
    std::vector<std::string> messages;
    // Standard output with -ld; with -ls the same less its last "\n".
    std::string out;
  };
  const Case cases[] = {
      {"to the end", {}, "", {analyzing, analyzed(5)}, "R1 - 5 entries\n\n"},
      {"stop after a batch",
       {},
       "TaskStopRequested#2=1",
       {analyzing, analyzed(2)},
       "R1 - 2 entries\n\n"},
      {"stop pending", {}, "QueueStopRequested#1=1", {analyzing, noSessions}, "\n"},
      {"no session in the period", {"-s", "01/01/2030"}, "", {analyzing, noSessions}, "\n"},
      {"first read fails", {}, "ReadEntries#1=0x0206", {analyzing, readFailed, errorIs}, ""},
      {"later read fails",
       {},
       "ReadEntries#2=0x0206",
       {analyzing, readFailed, errorIs, analyzed(2)},
       "\n"},
      {"first read empty", {}, "ReadEntries#1=null", {analyzing, noDocuments}, ""},
      {"later read empty", {}, "ReadEntries#2=null", {analyzing, noDocuments, analyzed(2)}, "\n"},
  };
  for (const Case& c : cases) {
    for (const auto& [ending, level] : {std::pair{"-ld", 28}, std::pair{"-ls", 20}}) {
      SCOPED_TRACE(std::string(c.name) + " " + ending);
      std::remove(inst.Path("events.log").c_str());
      std::remove(trace.c_str());
      std::vector<std::string> args = c.args;
      args.push_back(ending);
      std::vector<std::pair<std::string, std::string>> env = {{"NOTESRT_BATCH", "2"},
                                                              {"NOTESRT_TRACE", trace}};
      if (!c.rule.empty()) env.push_back({"NOTESRT_FAIL", c.rule});
      const ProcessResult r = Run(args, env);
      std::string out = c.out;
      if (level == 20 && !out.empty()) out.pop_back();
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.exitCode, 0);
      std::vector<std::string> expected;
      for (const std::string& m : c.messages) expected.push_back(Event(level, m));
      EXPECT_EQ(Events(inst), expected);
      EXPECT_EQ(Count(Trace(), "LEAK"), 0);
    }
  }
}

TEST_F(AnalysisWalkTest, EmptyViewLogsOnlyTheNoDocumentsMessage) {
  MakeLog(inst, "log.nsf", {});
  const ProcessResult r = Run({}, {{"NOTESRT_TRACE", trace}});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(Events(inst), (std::vector<std::string>{
                              Event(28, "Analyzing log.nsf on local machine..."),
                              Event(28, "No documents found in view Miscellaneous Events!")}));
  EXPECT_NE(Trace().find("SetStatusText("), std::string::npos);
  EXPECT_NE(Trace().find("Processing log"), std::string::npos);
  EXPECT_EQ(Count(Trace(), "LEAK"), 0);
}

TEST_F(AnalysisWalkTest, OpenFailuresEndWithTheFailingStatus) {
  MakeLog(inst, "log.nsf", {{Session("CN=A", "R1")}});
  inst.NotesctlOk({"create", "plain.nsf"});
  struct Case {
    std::string logFile;
    std::string rule;
    int exitValue;
    std::vector<std::string> messages;
  };
  const Case cases[] = {
      {"log.nsf",
       "BuildNetPath=0x0206",
       0x06,
       {"Could not construct a path to log.nsf on local machine!"}},
      {"missing.nsf",
       "",
       0x01,
       {"Could not open missing.nsf database!", "Error is: File does not exist"}},
      {"log.nsf",
       "OpenDatabase#2=0x0207",
       0x07,
       {"Could not open log.nsf database!", "Error is: Database file is damaged"}},
      {"plain.nsf",
       "",
       0x03,
       {"Could not open Miscellaneous Events view!",
        "Error is: View does not exist in the database"}},
      {"log.nsf",
       "OpenCollection=0x0206",
       0x06,
       {"Could not open collection on view!", "Error is: Input/output error on a database file"}},
      // All 16 bits are the exit value (the system keeps the low 8); the text
      // is that of the low 14.
      {"log.nsf",
       "OpenDatabase#2=0x8207",
       0x07,
       {"Could not open log.nsf database!", "Error is: Database file is damaged"}},
      {"log.nsf",
       "FindDesignNote=0xC303",
       0x03,
       {"Could not open Miscellaneous Events view!",
        "Error is: View does not exist in the database"}},
  };
  for (const Case& c : cases) {
    for (const auto& [ending, level] : {std::pair{"-ld", 28}, std::pair{"-ls", 20}}) {
      SCOPED_TRACE(c.logFile + " " + c.rule + " " + ending);
      std::remove(inst.Path("events.log").c_str());
      std::remove(trace.c_str());
      std::vector<std::pair<std::string, std::string>> env = {{"NOTESRT_TRACE", trace}};
      if (!c.rule.empty()) env.push_back({"NOTESRT_FAIL", c.rule});
      const ProcessResult r = inst.Quillmar({"local", c.logFile, "-dt", ending}, WithEnv(env));
      EXPECT_EQ(r.exitCode, c.exitValue);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "");
      std::vector<std::string> expected = {
          Event(level, "Analyzing " + c.logFile + " on local machine...")};
      for (const std::string& m : c.messages) expected.push_back(Event(level, m));
      EXPECT_EQ(Events(inst), expected);
      EXPECT_EQ(Count(Trace(), "LEAK"), 0);
      // The log database, once open, is closed before everything the run holds.
      const std::vector<std::string> calls = run_e2e::TracedCalls(Trace());
      std::vector<std::string> tail = {"LogEvent"};
      if (c.messages[0].find(" view!") != std::string::npos) tail.push_back("CloseDatabase");
      tail.insert(tail.end(), {"CloseQueue", "CloseQueue", "DeleteStatusLine", "EndNotesRuntime"});
      ASSERT_GE(calls.size(), tail.size());
      EXPECT_EQ(std::vector<std::string>(calls.end() - static_cast<long>(tail.size()), calls.end()),
                tail)
          << Trace();
    }
  }
}

TEST_F(AnalysisWalkTest, NamedServerIsShownInEveryMessage) {
  const std::string serverDir = inst.dir() + "/srv";
  std::filesystem::create_directory(serverDir);
  inst.NotesctlOk({"server", "add", "CN=Srv/O=Acme", serverDir});
  MakeLog(inst, serverDir + "/log.nsf", {{Session("CN=A", "R1")}});
  ProcessResult r = inst.Quillmar({"CN=Srv/O=Acme", "log.nsf"});
  EXPECT_EQ(r.out, "R1 - 1 entry\n\n");
  EXPECT_EQ(r.exitCode, 0);
  r = inst.Quillmar({"CN=Srv/O=Acme", "other.nsf", "-ls"});
  EXPECT_EQ(r.exitCode, 0x01);
  const std::vector<std::string> events = Events(inst);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], Event(28, "Analyzing log.nsf on CN=Srv/O=Acme..."));
  EXPECT_EQ(events[1], Event(28, "Analyzed 1 client sessions in log.nsf on CN=Srv/O=Acme."));
  EXPECT_EQ(events[2], Event(20, "Analyzing other.nsf on CN=Srv/O=Acme..."));
  EXPECT_EQ(events[3].rfind(Event(20, "Could not open "), 0), 0u) << events[3];
  EXPECT_EQ(events[4], Event(20, "Error is: File does not exist"));
}

// --- real stops during a long walk -----------------------------------------------

class AnalysisLongWalkTest : public AnalysisWalkTest {
 protected:
  static constexpr int Documents = 40000;
  void SetUp() override {
    inst.NotesctlOk(
        {"generate", "log.nsf", "--documents", std::to_string(Documents), "--lines", "2"});
  }

  // Starts a traced walk in small batches and waits until it is under way.
  std::unique_ptr<testsupport::Child> StartWalk() {
    ProcessOptions options =
        inst.Options(WithEnv({{"NOTESRT_BATCH", "5"}, {"NOTESRT_TRACE", trace}}));
    auto child = std::make_unique<testsupport::Child>(
        std::vector<std::string>{Program, "local", "log.nsf"}, options);
    // Well under way: some batches traced, the trace being a few lines a document.
    for (int i = 0; i < 2000 && TraceSize() < 50000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child;
  }

  void ExpectStoppedWithReport(const ProcessResult& r) {
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const int opened = Count(Trace(), "OpenNote(");
    EXPECT_GE(opened, 40);
    EXPECT_LT(opened, Documents);
    // A batch that was read is scanned to its end, whenever the stop came.
    EXPECT_EQ(opened, 5 * Count(Trace(), "ReadEntries("));
    // The report of what was counted, then the closing empty line.
    ASSERT_GE(r.out.size(), 2u);
    EXPECT_NE(r.out.find(" entr"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n\n");
    EXPECT_EQ(Count(Trace(), "LEAK"), 0);
    const std::string last = Events(inst).back();
    EXPECT_EQ(last.rfind(Event(28, "Analyzed "), 0), 0u) << last;
  }
};

TEST_F(AnalysisLongWalkTest, QuitRequestStopsTheWalk) {
  auto child = StartWalk();
  inst.NotesctlOk({"tell", "quillmar", "quit"});
  ExpectStoppedWithReport(child->Wait());
}

TEST_F(AnalysisLongWalkTest, InterruptStopsTheWalk) {
  auto child = StartWalk();
  child->Signal(SIGINT);
  ExpectStoppedWithReport(child->Wait());
}

// --- the walk on threads ----------------------------------------------------------

// Each case is run once in the single pass and then on threads in several
// ways (thread count, entries a chunk, and text scanned alone before the
// threads take over); every run must give the single pass's standard output,
// standard error, exit value, event log and report documents, byte for byte.
class ThreadedWalkTest : public AnalysisWalkTest {
 protected:
  using Env = std::vector<std::pair<std::string, std::string>>;

  struct Outcome {
    ProcessResult result;
    std::vector<std::string> events;
    std::vector<std::string> documents;  // without their time of the run
    std::string trace;
  };

  struct Spread {
    const char* threads;
    const char* chunk;
    const char* from;
  };
  static constexpr Spread Spreads[] = {
      {"4", "1", "0"}, {"3", "2", "0"}, {"2", "5", "0"}, {"4", "3", "300"}, {"16", "1", "0"}};

  static Env SinglePass(Env env = {}) {
    env.push_back({"NOTESRT_THREADS", "1"});
    return env;
  }
  static Env OnThreads(const Spread& s, Env env = {}) {
    env.insert(env.end(), {{"NOTESRT_THREADS", s.threads},
                           {"NOTESRT_THREADS_CHUNK", s.chunk},
                           {"NOTESRT_THREADS_FROM", s.from}});
    return env;
  }

  Outcome RunOnce(const std::vector<std::string>& args, Env env) {
    std::remove(inst.Path("events.log").c_str());
    std::remove(trace.c_str());
    const bool reports = std::find(args.begin(), args.end(), "-f") != args.end();
    if (reports) {
      for (const char* suffix : {"", "-wal", "-shm"})
        std::remove(inst.Path(std::string("rep.nsf") + suffix).c_str());
      inst.NotesctlOk({"create", "rep.nsf"});
    }
    env.push_back({"NOTESRT_TRACE", trace});
    Outcome o;
    o.result = Run(args, env);
    o.events = Events(inst);
    o.trace = Trace();
    if (reports) {
      std::istringstream in(inst.NotesctlOk({"show", "rep.nsf", "--json"}));
      for (std::string line; std::getline(in, line);) {
        json document = json::parse(line);
        document.erase("DateofRun");
        o.documents.push_back(document.dump());
      }
    }
    return o;
  }

  static void ExpectSame(const Outcome& threaded, const Outcome& single) {
    EXPECT_EQ(threaded.result.out, single.result.out);
    EXPECT_EQ(threaded.result.err, single.result.err);
    EXPECT_EQ(threaded.result.exitCode, single.result.exitCode);
    EXPECT_EQ(threaded.events, single.events);
    EXPECT_EQ(threaded.documents, single.documents);
    EXPECT_EQ(Count(threaded.trace, "LEAK"), 0);
  }

  // Runs `args` with `env` in the single pass and in every spread.
  void ExpectSameEverywhere(const std::vector<std::string>& args, const Env& env) {
    const Outcome expected = RunOnce(args, SinglePass(env));
    for (const Spread& s : Spreads) {
      SCOPED_TRACE(std::string("threads ") + s.threads + ", chunk " + s.chunk + ", from " + s.from);
      ExpectSame(RunOnce(args, OnThreads(s, env)), expected);
    }
  }

  // Thirty-one levels over forty documents: the first document holds the
  // 25 that fill the table, the others hold them and the six more in many
  // chunks, again and again, the refused ones with names longer than every
  // recorded one; some documents hold no session, some lie outside the
  // period of the cases that give one.
  void MakeLevelsLog() {
    std::vector<LogDoc> log;
    std::string first;
    for (int level = 0; level < 25; ++level) {
      first += Session("CN=N0", "R" + std::to_string(level)) + "\n";
    }
    log.push_back({first});
    for (int i = 1; i < 40; ++i) {
      std::string text = "Server line " + std::to_string(i) + "\n";
      if (i % 6 != 5) {
        for (int j = 0; j < 4; ++j) {
          const int level = (i * 7 + j * 3) % 31;
          const std::string name = level >= 25
                                       ? "CN=A rather long refused name " + std::to_string(i)
                                       : "CN=N" + std::to_string((i + j) % 9);
          text += Session(name, "R" + std::to_string(level)) + "\r\n";
        }
      }
      LogDoc doc{text};
      doc.start =
          "2024-01-" + std::string(i < 31 ? "1" : "2") + std::to_string(i % 10) + "T10:00:00Z";
      doc.finish = "";
      log.push_back(doc);
    }
    MakeLog(inst, "log.nsf", log);
  }

  // One level that is offered 2,600 names over 26 documents, each name again
  // later, a name past the cap longer than all before, and a second level
  // between them.
  void MakeNamesLog() {
    std::vector<LogDoc> log;
    for (int d = 0; d < 30; ++d) {
      std::string text;
      for (int i = 0; i < 100; ++i) {
        const int n = d < 26 ? d * 100 + i : (d * 37 + i * 11) % 2600;
        text += Session("CN=" + std::to_string(10000 + n), "R1") + "\n";
        if (i % 25 == 0) text += Session("CN=Other" + std::to_string(d), "R2") + "\n";
      }
      if (d == 27) text += Session("CN=A name refused for the full record", "R1") + "\n";
      log.push_back({text});
    }
    MakeLog(inst, "log.nsf", log);
  }

  // The note id of every call of `operation` in a trace, in trace order:
  // OpenNote's own, or that of the note whose handle a note call was given.
  static std::vector<std::string> NotesOfCalls(const std::string& trace,
                                               const std::string& operation,
                                               const std::string& result) {
    std::map<std::string, std::string> idOfHandle;
    std::vector<std::string> ids;
    for (const std::string& line : run_e2e::Lines(trace)) {
      const std::string args = line.substr(line.find('(') + 1);
      if (line.rfind("OpenNote(", 0) == 0) {
        const std::string id = args.substr(args.find(", ") + 2);
        const std::size_t note = line.find("[note 0x");
        if (note != std::string::npos) {
          idOfHandle[std::to_string(std::stoul(line.substr(note + 8, 8), nullptr, 16))] =
              id.substr(0, id.find(','));
        }
        if (operation == "OpenNote" && (result.empty() || line.find(result) != std::string::npos))
          ids.push_back(id.substr(0, id.find(',')));
      } else if (line.rfind(operation + "(", 0) == 0 &&
                 (result.empty() || line.find(result) != std::string::npos)) {
        ids.push_back(idOfHandle[args.substr(0, args.find(','))]);
      }
    }
    return ids;
  }
};

TEST_F(ThreadedWalkTest, LevelLimitAndItsMessagesAcrossChunks) {
  MakeLevelsLog();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-dt"}, std::vector<std::string>{"-do", "-cc"},
        std::vector<std::string>{"-dt", "-f", "rep.nsf"},
        std::vector<std::string>{"-s", "01/12/2024", "-e", "01/25/2024", "-do"}}) {
    for (const Env& env : {Env{}, Env{{"NOTESRT_BATCH", "7"}}}) {
      SCOPED_TRACE(::testing::PrintToString(args) + " " + ::testing::PrintToString(env));
      ExpectSameEverywhere(args, env);
    }
  }
  // The case is the one meant: many refused lines, of several levels, and the
  // longest name (32 bytes, refused) sets the column.
  const ProcessResult r = Run({"-do"}, OnThreads(Spreads[0]));
  EXPECT_GT(Count(r.err, "More than 25 client levels found!"), 20);
  EXPECT_GT(Count(r.err, "Could not add entry for R25."), 0);
  EXPECT_GT(Count(r.err, "Could not add entry for R30."), 0);
  EXPECT_EQ(r.out.rfind("CN=N0" + std::string(32, ' ') + "R0\n", 0), 0u) << r.out;
}

TEST_F(ThreadedWalkTest, NameCapAcrossChunks) {
  MakeNamesLog();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-dt"}, std::vector<std::string>{"-do"},
        std::vector<std::string>{"-f", "rep.nsf"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectSameEverywhere(args, {{"NOTESRT_BATCH", "9"}});
  }
  const ProcessResult r = Run({"-dt"}, OnThreads(Spreads[0]));
  EXPECT_EQ(r.out.rfind("R1 - 2500 entries\n", 0), 0u);
  EXPECT_EQ(Count(r.out, "\tCN=1"), 2500);
}

// Documents each of 5,000 pairs never met before, every one four times: the
// slot of every chunk, the walk's own thread's among them, fills with pairs
// and with lines before the chunk ends, and is merged in the middle of its
// scan; over the eight documents each level passes its 2,500 names.
TEST_F(ThreadedWalkTest, ChunksWhoseSlotsFillMidScan) {
  std::vector<LogDoc> log;
  for (int d = 0; d < 8; ++d) {
    std::string text;
    for (int round = 0; round < 4; ++round) {
      for (int i = 0; i < 5000; ++i) {
        text += Session("CN=F" + std::to_string(d * 5000 + i), "R" + std::to_string(i % 14)) + "\n";
      }
    }
    log.push_back({text});
  }
  MakeLog(inst, "log.nsf", log);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-dt"}, std::vector<std::string>{"-do", "-cc"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    ExpectSameEverywhere(args, {});
  }
  const ProcessResult r = Run({"-dt"}, OnThreads(Spreads[2]));
  EXPECT_EQ(r.out.rfind("R0 - 2500 entries\n", 0), 0u) << r.out.substr(0, 200);
}

// Stops, failed and empty reads in the middle of the walk: the documents of
// the batches before them, exactly, and the same messages.
TEST_F(ThreadedWalkTest, StopsAndFailedReadsInTheMiddle) {
  MakeLevelsLog();
  for (const char* rule : {"QueueStopRequested#3=1", "TaskStopRequested#2=1",
                           "ReadEntries#3=0x0206", "ReadEntries#2=null"}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-dt"}, std::vector<std::string>{"-dt", "-f", "rep.nsf"}}) {
      SCOPED_TRACE(std::string(rule) + " " + ::testing::PrintToString(args));
      ExpectSameEverywhere(args, {{"NOTESRT_BATCH", "6"}, {"NOTESRT_FAIL", rule}});
    }
  }
}

// A document of a thread's chunk that cannot be opened, or whose "Events"
// cannot be read: the threaded run is compared with the single pass that
// fails the same document, found by its note id in the trace.
TEST_F(ThreadedWalkTest, FailedDocumentInAThreadsChunk) {
  MakeLevelsLog();
  const Env batches = {{"NOTESRT_BATCH", "8"}};
  const Env clean = SinglePass(batches);
  const std::string cleanTrace = RunOnce({"-dt"}, clean).trace;
  struct Fault {
    std::string operation;
    std::string value;
    std::string tracedResult;  // how the failed call shows in the trace
  };
  const Fault faults[] = {{"OpenNote", "0x0301", ") -> 769"},
                          {"OpenNote", "null", ""},
                          {"GetItemValue", "0x0207", ") -> 519"}};
  for (const Fault& f : faults) {
    for (const int nth : {3, 10, 22}) {
      for (const Spread& s : {Spreads[0], Spreads[1]}) {
        SCOPED_TRACE(f.operation + "#" + std::to_string(nth) + "=" + f.value + " on " + s.threads +
                     " threads");
        Env threaded = OnThreads(s, batches);
        threaded.push_back(
            {"NOTESRT_FAIL", f.operation + "#" + std::to_string(nth) + "=" + f.value});
        const Outcome faulted = RunOnce({"-dt"}, threaded);
        // The failed call: for a null handle, the OpenNote line without a note.
        std::vector<std::string> failed;
        if (f.value == "null") {
          for (const std::string& line : run_e2e::Lines(faulted.trace)) {
            if (line.rfind("OpenNote(", 0) == 0 && line.ends_with(") -> 0")) {
              const std::string id = line.substr(line.find(", ") + 2);
              failed.push_back(id.substr(0, id.find(',')));
            }
          }
        } else {
          failed = NotesOfCalls(faulted.trace, f.operation, f.tracedResult);
        }
        ASSERT_EQ(failed.size(), 1u) << faulted.trace;
        const std::vector<std::string> order = NotesOfCalls(cleanTrace, f.operation, "");
        const auto at = std::find(order.begin(), order.end(), failed[0]);
        ASSERT_NE(at, order.end()) << failed[0];
        Env single = clean;
        single.push_back(
            {"NOTESRT_FAIL",
             f.operation + "#" + std::to_string(at - order.begin() + 1) + "=" + f.value});
        ExpectSame(faulted, RunOnce({"-dt"}, single));
      }
    }
  }
}

}  // namespace
