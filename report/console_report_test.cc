// The console report's layouts, written for small tables built through the
// level table itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analysis/level_table.h"
#include "report/report_results.h"
#include "run/run_options.h"

namespace quillmar::report {
namespace {

using run::ColumnStyle;
using run::DetailMode;
using run::EndingStyle;

// The table, its counts and the options are globals, so the static helpers need no fixture object.
// A test fills the table with RecordClient, then calls Report as often as it likes: each call
// changes only the three style options and leaves the recorded names in place.
class ConsoleReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    analysis::ResetLevelTableForTests();
    // ReportResults goes to the console only while reportDbOpen is clear, so the options are
    // renewed along with the table before each test.
    run::Options = run::RunOptions{};
  }

  static std::string Report(DetailMode detail, ColumnStyle columns, EndingStyle ending) {
    run::Options.detailMode = detail;
    run::Options.columnStyle = columns;
    run::Options.endingStyle = ending;
    ::testing::internal::CaptureStdout();
    // A non-fatal check, so that the capture begun above is still ended when it fails.
    EXPECT_EQ(ReportResults(analysis::LevelTable), 0);
    return ::testing::internal::GetCapturedStdout();
  }

  // Gives one level with two names and one with a single name, for both "entries" and "entry". The
  // longest name, "carmen/Lab", has 10 bytes, so with Spaces every level starts after 15 bytes:
  // "alpha/HQ" gets 7 spaces.
  static void WorkedExample() {
    analysis::RecordClient("R6.5.1", "alpha/HQ");
    analysis::RecordClient("R6.5.1", "bo/HQ");
    analysis::RecordClient("R7.0.2", "carmen/Lab");
  }
};

TEST_F(ConsoleReportTest, EveryLayoutOfTheWorkedExample) {
  struct Case {
    DetailMode detail;
    ColumnStyle columns;
    EndingStyle ending;
    std::string expected;
  };
  const std::string totals = "R6.5.1 - 2 entries\nR7.0.2 - 1 entry\n";
  const std::string byLevel =
      "R6.5.1 - 2 entries\n\talpha/HQ\n\tbo/HQ\nR7.0.2 - 1 entry\n\tcarmen/Lab\n";
  // Left without its last newline, so that it serves both ending styles; the BlankLine case adds
  // the newline.
  const std::string spaces = "alpha/HQ       R6.5.1\nbo/HQ          R6.5.1\ncarmen/Lab     R7.0.2";
  const Case cases[] = {
      {DetailMode::TotalsOnly, ColumnStyle::Spaces, EndingStyle::BlankLine, totals},
      // Column and ending styles change nothing in the level layouts.
      {DetailMode::TotalsOnly, ColumnStyle::Comma, EndingStyle::NoFinalNewline, totals},
      {DetailMode::ByLevel, ColumnStyle::Spaces, EndingStyle::BlankLine, byLevel},
      {DetailMode::ByLevel, ColumnStyle::Comma, EndingStyle::NoFinalNewline, byLevel},
      {DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::BlankLine, spaces + "\n"},
      {DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::NoFinalNewline, spaces},
      {DetailMode::PerClient, ColumnStyle::Comma, EndingStyle::BlankLine,
       "alpha/HQ,R6.5.1\nbo/HQ,R6.5.1\ncarmen/Lab,R7.0.2\n"},
      {DetailMode::PerClient, ColumnStyle::Comma, EndingStyle::NoFinalNewline,
       "alpha/HQ,R6.5.1\nbo/HQ,R6.5.1\ncarmen/Lab,R7.0.2"},
  };
  WorkedExample();
  for (const Case& c : cases) {
    // The trace shows the three enumerator values run together, which tells the failing case.
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.detail) << static_cast<int>(c.columns)
                                      << static_cast<int>(c.ending));
    EXPECT_EQ(Report(c.detail, c.columns, c.ending), c.expected);
  }
}

// With LevelCount at 0, ReportResults returns before it reaches either layout.
TEST_F(ConsoleReportTest, EmptyTableWritesNothing) {
  EXPECT_EQ(Report(DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::BlankLine), "");
  EXPECT_EQ(Report(DetailMode::ByLevel, ColumnStyle::Spaces, EndingStyle::BlankLine), "");
}

// The only name is also the last of the report, so its newline is the one left out.
TEST_F(ConsoleReportTest, SingleNameWithoutFinalNewlineIsOneBareLine) {
  analysis::RecordClient("R1", "CN=A");
  EXPECT_EQ(Report(DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::NoFinalNewline),
            "CN=A     R1");
}

TEST_F(ConsoleReportTest, RefusedLongerNameWidensEveryColumn) {
  // Twenty-five levels fill the table, so the next new level is refused; its name's 17 bytes still
  // count towards LongestNameLength.
  for (int i = 1; i <= 25; ++i) analysis::RecordClient(("R" + std::to_string(i)).c_str(), "ab");
  ::testing::internal::CaptureStderr();
  analysis::RecordClient("R26", "a name of 17 char");
  ::testing::internal::GetCapturedStderr();
  const std::string out =
      Report(DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::BlankLine);
  // 17 + 5 bytes before every level: "ab" and 20 spaces.
  EXPECT_EQ(out.substr(0, 27), "ab" + std::string(20, ' ') + "R1\nab");
  // 25 lines of 23 bytes around the levels R1 to R9 and R10 to R25.
  EXPECT_EQ(out.size(), 25 * 23 + 9 * 2 + 16 * 3u);
}

TEST_F(ConsoleReportTest, NamesAndLevelsArePrintedLiterally) {
  // In memory the level ends in a backslash and the letter n, not a newline. Used as a format, the
  // name's %n would make the formatter write through an argument that was never passed.
  analysis::RecordClient("Rel %d\\n", "CN=%s%n\\");
  // An empty name still takes a slot: it counts as an entry, prints as a lone tab by level, and
  // gets 8 + 5 = 13 spaces per client.
  analysis::RecordClient("Rel %d\\n", "");
  EXPECT_EQ(Report(DetailMode::ByLevel, ColumnStyle::Spaces, EndingStyle::BlankLine),
            "Rel %d\\n - 2 entries\n\tCN=%s%n\\\n\t\n");
  EXPECT_EQ(Report(DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::BlankLine),
            "CN=%s%n\\     Rel %d\\n\n" + std::string(13, ' ') + "Rel %d\\n\n");
  EXPECT_EQ(Report(DetailMode::PerClient, ColumnStyle::Comma, EndingStyle::BlankLine),
            "CN=%s%n\\,Rel %d\\n\n,Rel %d\\n\n");
}

TEST_F(ConsoleReportTest, LevelWithTwentyFiveHundredNames) {
  for (int i = 0; i < 2501; ++i) {
    // Counting from 10000 keeps all names at 8 bytes, so each line is 10 bytes with its tab and
    // newline. The 2501st name, CN=12500, finds no room in the level.
    analysis::RecordClient("R1", ("CN=" + std::to_string(10000 + i)).c_str());
  }
  const std::string out = Report(DetailMode::ByLevel, ColumnStyle::Spaces, EndingStyle::BlankLine);
  EXPECT_EQ(out.rfind("R1 - 2500 entries\n\tCN=10000\n", 0), 0u);
  EXPECT_EQ(out.size(), std::string("R1 - 2500 entries\n").size() + 2500 * 10u);
  EXPECT_NE(out.find("\tCN=12499\n"), std::string::npos);
  EXPECT_EQ(out.find("CN=12500"), std::string::npos);
}

// The layouts' rules, written out plainly for any table.
std::string ExpectedReport(DetailMode detail, ColumnStyle columns, EndingStyle ending) {
  // Built by plain appends without a buffer, so a mistake at a buffer's edge cannot show up on
  // both sides. It reads the same table as the report, and so does not check what RecordClient
  // stored.
  std::string out;
  for (std::int32_t r = 0; r < analysis::LevelCount; ++r) {
    const analysis::LevelRecord& record = analysis::LevelTable[r];
    const std::string level = record.releaseLevel.data();
    const int names = record.lastNameIndex + 1;
    if (detail != DetailMode::PerClient) {
      out += level + " - " + std::to_string(names) + (names > 1 ? " entries\n" : " entry\n");
    }
    for (int slot = 0; slot < names && detail != DetailMode::TotalsOnly; ++slot) {
      const std::string name = record.clientNames[slot].data();
      if (detail == DetailMode::ByLevel) {
        out += "\t" + name + "\n";
        continue;
      }
      out += name;
      // Any style but Comma is taken as Spaces here, while the report writes no filler for
      // NotChosen, so callers must pass one of the two. LongestNameLength must be at least the
      // name's size, or the unsigned subtraction wraps.
      out += columns == ColumnStyle::Comma
                 ? std::string(",")
                 : std::string(analysis::LongestNameLength - name.size() + 5, ' ');
      out += level;
      const bool last = r == analysis::LevelCount - 1 && slot == names - 1;
      if (!last || ending == EndingStyle::BlankLine) out += "\n";
    }
  }
  return out;
}

// A full table of names of every length from 0 to 256 bytes makes a report of
// some 9 MB, so lines, names and filler runs end at every place of the
// buffer that the report is made in before it goes out.
TEST_F(ConsoleReportTest, FullTableOfEveryNameLengthInEveryLayout) {
  for (int level = 0; level < 25; ++level) {
    for (int i = 0; i < 2500; ++i) {
      // 7 and 257 share no factor, so any 257 successive values of i give each length from 0 to
      // 256 once. The level shifts the start: level 0 begins with 0, 7, 14 and level 1 with 13,
      // 20, 27.
      const int length = (i * 7 + level * 13) % 257;
      std::string name = std::to_string(level) + "/" + std::to_string(i) + "%s\\";
      // Pads with 'n' or cuts the prefix, so short names can coincide: at level 0, i = 0 and i =
      // 257 both give an empty name.
      name.resize(static_cast<std::size_t>(length), 'n');
      analysis::RecordClient(("Release %d." + std::to_string(level)).c_str(), name.c_str());
    }
  }
  // Without these two checks, a table that refused levels or long names would quietly make the
  // comparison cover less.
  ASSERT_EQ(analysis::LevelCount, 25);
  ASSERT_EQ(analysis::LongestNameLength, 256);
  struct Case {
    DetailMode detail;
    ColumnStyle columns;
    EndingStyle ending;
  };
  const Case cases[] = {
      {DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::BlankLine},
      {DetailMode::PerClient, ColumnStyle::Spaces, EndingStyle::NoFinalNewline},
      {DetailMode::PerClient, ColumnStyle::Comma, EndingStyle::NoFinalNewline},
      {DetailMode::ByLevel, ColumnStyle::Spaces, EndingStyle::BlankLine},
      {DetailMode::TotalsOnly, ColumnStyle::Spaces, EndingStyle::BlankLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.detail) << static_cast<int>(c.columns)
                                      << static_cast<int>(c.ending));
    const std::string expected = ExpectedReport(c.detail, c.columns, c.ending);
    const std::string out = Report(c.detail, c.columns, c.ending);
    // Must come before the comparison: std::mismatch below takes no end for `expected` and would
    // read past it if `out` were longer.
    ASSERT_EQ(out.size(), expected.size());
    // Compared as a bool so that a failure prints one byte offset instead of two texts of several
    // megabytes.
    EXPECT_TRUE(out == expected) << "first difference at byte "
                                 << std::mismatch(out.begin(), out.end(), expected.begin()).first -
                                        out.begin();
  }
}

}  // namespace
}  // namespace quillmar::report
