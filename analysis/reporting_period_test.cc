// The reporting period: the default texts for each date order, and the bounds
// and failure messages of ComputeReportingPeriod against a real runtime in a
// fresh installation.
#include "analysis/reporting_period.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "run/fixed_text.h"
#include "run/run_options.h"
#include "run/run_state.h"
#include "tests/support/installation.h"

namespace quillmar::analysis {
namespace {

// Checks the default date texts on records built in memory, then runs the period computation
// inside a started runtime on its own installation. Cases set the shared run options, call the
// computation, and compare the bounds with dates converted by the same runtime, or the event log
// with the exact lines expected. Options are global, so a case resets them before filling in its
// own values. The record builder zeroes the record, so a separator shorter than its room is
// NUL-terminated, while one that fills the room has no NUL after it.
std::array<unsigned char, NOTES_INTL_SETTINGS_SIZE> Settings(std::uint16_t flags,
                                                             const std::string& separator) {
  std::array<unsigned char, NOTES_INTL_SETTINGS_SIZE> record{};
  std::memcpy(record.data() + NOTES_INTL_FLAGS_OFFSET, &flags, sizeof flags);
  const std::size_t room = NOTES_INTL_SETTINGS_SIZE - NOTES_INTL_DATE_SEPARATOR_OFFSET;
  std::memcpy(record.data() + NOTES_INTL_DATE_SEPARATOR_OFFSET, separator.data(),
              std::min(separator.size(), room));
  return record;
}

// An order that matches later rewrites both texts from the beginning. Flags 0x60 first give
// 12/31/2099 as the end, then the day-first order replaces it with 31/12/2099.
TEST(BuildDefaultDateTexts, WritesTheBoundsInTheOrderOfTheLastSetBit) {
  struct Case {
    std::uint16_t flags;
    std::string separator;
    std::string start;
    std::string end;
  };
  // As long as the room from the separator's offset to the record's end. Two of these, the eight
  // date digits and the closing NUL fill DefaultDateTextSize exactly, so this case also tests the
  // buffer's limit.
  const std::string widest(NOTES_INTL_SETTINGS_SIZE - NOTES_INTL_DATE_SEPARATOR_OFFSET, '#');
  // Only 0x20, 0x40 and 0x80 choose an order. 0x1f | 0xff00 sets every other bit and still leaves
  // both texts empty, and 0x0100 beside 0x20 changes nothing.
  const Case cases[] = {
      {0x20, "/", "01/01/1900", "12/31/2099"},
      {0x40, ".", "01.01.1900", "31.12.2099"},
      {0x80, "-", "1900-01-01", "2099-12-31"},
      {0x60, "/", "01/01/1900", "31/12/2099"},
      {0xa0, "/", "1900/01/01", "2099/12/31"},
      {0xe0, ".", "1900.01.01", "2099.12.31"},
      {0x00, "/", "", ""},
      {0x1f | 0xff00, "/", "", ""},
      {0x20 | 0x0100, "/", "01/01/1900", "12/31/2099"},
      {0x40, "", "01011900", "31122099"},
      {0x80, " - ", "1900 - 01 - 01", "2099 - 12 - 31"},
      // A separator that fills the record to its end, with no NUL in it.
      {0x20, widest, "01" + widest + "01" + widest + "1900",
       "12" + widest + "31" + widest + "2099"},
  };
  for (const Case& c : cases) {
    const auto record = Settings(c.flags, c.separator);
    const DefaultDateTexts texts = BuildDefaultDateTexts(record.data());
    EXPECT_EQ(std::string(texts.start.data()), c.start)
        << std::hex << c.flags << " " << c.separator;
    EXPECT_EQ(std::string(texts.end.data()), c.end) << std::hex << c.flags << " " << c.separator;
  }
}

// The event-log lines without their time stamps: "<level>\t<text>".
std::vector<std::string> EventLines(const std::string& log) {
  std::vector<std::string> texts;
  std::istringstream lines(log);
  // Cuts after the first tab only, so the tab between level and text stays. A line without a tab
  // is kept whole, because npos + 1 wraps to 0.
  for (std::string line; std::getline(lines, line);)
    texts.push_back(line.substr(line.find('\t') + 1));
  return texts;
}

class ComputeReportingPeriodTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("NOTESRT_DATA", installation_.data().c_str(), 1);
    unsetenv("NOTESRT_FAIL");
    unsetenv("NOTESRT_TRACE");
    char name[] = "quillmar";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(StartNotesRuntime(1, argv), NOTES_NOERROR);
    run::Options = run::RunOptions{};
    run::ProgramName = "quillmar";
  }
  void TearDown() override { EndNotesRuntime(); }

  // Expected dates take the same conversion as the code under test, so a comparison shows which
  // text was chosen, not whether the conversion is right. EXPECT is used because ASSERT cannot
  // return from a function that yields a value.
  NotesTime Time(const std::string& text) {
    const char* cursor = text.c_str();
    NotesTime time{};
    EXPECT_EQ(TextToTime(nullptr, nullptr, &cursor, static_cast<std::uint16_t>(text.size()), &time),
              NOTES_NOERROR)
        << text;
    return time;
  }

  // Built before SetUp and destroyed after TearDown, so the installation outlasts the runtime that
  // uses it. Each test gets a new one, with an event log of its own.
  testsupport::Installation installation_{testsupport::Installation::DefaultSettings()};
};

TEST_F(ComputeReportingPeriodTest, BoundsComeFromTheTextsOrTheDefaults) {
  struct Case {
    std::string startText;
    std::string endText;
    std::string start;
    std::string end;
  };
  // With previousDays at 0, each bound falls back to its default independently of the other. The
  // last row shows that surrounding blanks and single digits are accepted, and that an end text
  // may carry a time of day.
  const Case cases[] = {
      {"", "", "01/01/1900", "12/31/2099"},
      {"02/03/2024", "", "02/03/2024", "12/31/2099"},
      {"", "11/12/2023", "01/01/1900", "11/12/2023"},
      {" 6/7/2021 ", "6/8/2021 13:45", "06/07/2021", "06/08/2021 13:45"},
  };
  for (const Case& c : cases) {
    run::Options = run::RunOptions{};
    ASSERT_TRUE(run::CopyText(run::Options.startText, c.startText));
    ASSERT_TRUE(run::CopyText(run::Options.endText, c.endText));
    ReportingPeriod period{};
    ASSERT_TRUE(ComputeReportingPeriod(&period)) << c.startText << " " << c.endText;
    const NotesTime start = Time(c.start);
    const NotesTime end = Time(c.end);
    EXPECT_EQ(CompareTimes(&period.start, &start), 0) << c.start;
    EXPECT_EQ(CompareTimes(&period.end, &end), 0) << c.end;
  }
  // Successful computations log nothing, so the log is still empty after all the cases.
  EXPECT_EQ(installation_.Events(), "");
}

TEST_F(ComputeReportingPeriodTest, PreviousDaysMovesTheCurrentTimeBack) {
  run::Options.previousDays = 30;
  // The clock is read before and after the call. With both readings moved back 30 days, the start
  // must lie between them, however long the call took.
  NotesTime before{};
  GetCurrentTime(&before);
  ReportingPeriod period{};
  ASSERT_TRUE(ComputeReportingPeriod(&period));
  NotesTime after{};
  GetCurrentTime(&after);
  ASSERT_EQ(AdjustTime(&before, 0, 0, 0, -30, 0, 0), NOTES_NOERROR);
  ASSERT_EQ(AdjustTime(&after, 0, 0, 0, -30, 0, 0), NOTES_NOERROR);
  EXPECT_LE(CompareTimes(&before, &period.start), 0);
  EXPECT_LE(CompareTimes(&period.start, &after), 0);
  // 29 days back lies after the start: the start moved whole days, not fewer.
  NotesTime dayLater = after;
  ASSERT_EQ(AdjustTime(&dayLater, 0, 0, 0, 1, 0, 0), NOTES_NOERROR);
  EXPECT_LT(CompareTimes(&period.start, &dayLater), 0);
  // previousDays replaces only the start; the end still comes from its text or, as here, the
  // default.
  const NotesTime end = Time("12/31/2099");
  EXPECT_EQ(CompareTimes(&period.end, &end), 0);
}

TEST_F(ComputeReportingPeriodTest, EachFailureLogsOneMessageAtTheRunLevel) {
  struct Case {
    std::string startText;
    std::string endText;
    std::int32_t days;
    run::EventLevel level;
    std::string event;
  };
  // The first row has two bad texts but expects just the start message, since the end is never
  // converted after a bad start. INT32_MAX can be negated without overflow, so that row reaches
  // AdjustTime and fails there. The levels 28 and 20 alternate to show that the event takes the
  // level from the options.
  const Case cases[] = {
      {"02/30/2024", "also bad", 0, 28,
       "28\tNotes API quillmar - Could not convert start time (02/30/2024) to date format!"},
      {"01/01/2024", "13/01/2024", 0, 20,
       "20\tNotes API quillmar - Could not convert end time (13/01/2024) to date format!"},
      {"", "", INT32_MAX, 28, "28\tNotes API quillmar - Could not adjust start time!"},
      {"1/1/2024 trailing", "", 0, 20,
       "20\tNotes API quillmar - Could not convert start time (1/1/2024 trailing) to date format!"},
  };
  // The log grows across the cases, so it is compared whole after each one: a second message from
  // any failure would break the match.
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    run::Options = run::RunOptions{};
    ASSERT_TRUE(run::CopyText(run::Options.startText, c.startText));
    ASSERT_TRUE(run::CopyText(run::Options.endText, c.endText));
    run::Options.previousDays = c.days;
    run::Options.eventLevel = c.level;
    ReportingPeriod period{};
    EXPECT_FALSE(ComputeReportingPeriod(&period)) << c.event;
    expected.push_back(c.event);
    EXPECT_EQ(EventLines(installation_.Events()), expected);
  }
}

// No order bit: the defaults are empty and a bound that falls back to one
// fails with empty parentheses.
TEST(NoDateOrder, TheEmptyDefaultIsConvertedAndItsFailureLogged) {
  testsupport::Installation installation(notesrt::admin::Settings{"CN=Tester", "none", "/"});
  setenv("NOTESRT_DATA", installation.data().c_str(), 1);
  char name[] = "quillmar";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(StartNotesRuntime(1, argv), NOTES_NOERROR);
  run::ProgramName = "quillmar";
  run::Options = run::RunOptions{};
  ReportingPeriod period{};
  EXPECT_FALSE(ComputeReportingPeriod(&period));
  // Now the start comes from the clock and succeeds without a date text, so the second call gets
  // as far as the empty end default and logs the end message instead.
  run::Options.previousDays = 2;
  EXPECT_FALSE(ComputeReportingPeriod(&period));
  EndNotesRuntime();
  EXPECT_EQ(EventLines(installation.Events()),
            (std::vector<std::string>{
                "28\tNotes API quillmar - Could not convert start time () to date format!",
                "28\tNotes API quillmar - Could not convert end time () to date format!"}));
}

}  // namespace
}  // namespace quillmar::analysis
