// Console log lines: their prefixes, dates and times in each order, the
// lines that are refused rather than continued, and the grouping of entries
// into log documents.
#include "tools/notesctl/console_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Feeds lines to the reader one at a time, then whole small logs to the grouper. The first tests
// are tables of lines with the expected stamp, result or kind, with SCOPED_TRACE naming the line
// that failed. The grouping tests share a fixture that fixes the time zone to UTC, classifies
// lines and converts times as an import would, and collects the emitted documents in `documents_`.
// There a test makes a grouper, feeds it once, and compares the whole list, so missing and extra
// documents both show.
TEST(DateOrderFromName, KnowsTheFourOrders) {
  DateOrder order = DateOrder::kMonthDayYear;
  ASSERT_TRUE(DateOrderFromName("dmy", &order));
  EXPECT_EQ(order, DateOrder::kDayMonthYear);
  ASSERT_TRUE(DateOrderFromName("ymd", &order));
  EXPECT_EQ(order, DateOrder::kYearMonthDay);
  ASSERT_TRUE(DateOrderFromName("mdy", &order));
  EXPECT_EQ(order, DateOrder::kMonthDayYear);
  ASSERT_TRUE(DateOrderFromName("iso", &order));
  EXPECT_EQ(order, DateOrder::kIso);
  EXPECT_FALSE(DateOrderFromName("none", &order));
  EXPECT_FALSE(DateOrderFromName("MDY", &order));
}

// Beyond the three field orders, the table holds the edges of the reading. 12 AM is hour 0 and 12
// PM is 12; year 49 is 2049 and 50 is 1950; .123456 is cut to 12 hundredths and .999 to 99. A
// separator may be longer than one character, as " / " shows, and the ISO rows are given "/" to
// show that it is ignored.
TEST(ReadConsoleStamp, ReadsTheDateAndTimeInEachOrder) {
  struct Case {
    DateOrder order;
    const char* separator;
    const char* line;
    ConsoleStamp stamp;
    const char* text;
    // Defaults to no prefix, so only the rows that have one spell it out.
    const char* prefix = "";
  } cases[] = {
      {DateOrder::kMonthDayYear,
       "/",
       "12/22/2026 06:30:15 AM  Opened session",
       {2026, 12, 22, 6, 30, 15, 0},
       "Opened session"},
      {DateOrder::kMonthDayYear,
       "/",
       "12/22/2026 12:30:15 AM  after midnight",
       {2026, 12, 22, 0, 30, 15, 0},
       "after midnight"},
      {DateOrder::kMonthDayYear,
       "/",
       "1/2/2026 12:00:00 pm noon",
       {2026, 1, 2, 12, 0, 0, 0},
       "noon"},
      {DateOrder::kMonthDayYear, "/", "12/22/2026 06:30:15 PM", {2026, 12, 22, 18, 30, 15, 0}, ""},
      {DateOrder::kDayMonthYear,
       ".",
       "22.12.2026 18:30:15.5 text",
       {2026, 12, 22, 18, 30, 15, 50},
       "text"},
      {DateOrder::kDayMonthYear,
       ".",
       "29.02.2024 23:59 leap day",
       {2024, 2, 29, 23, 59, 0, 0},
       "leap day"},
      {DateOrder::kYearMonthDay,
       "-",
       "2026-12-22 06:30:15.07\tTab",
       {2026, 12, 22, 6, 30, 15, 7},
       "Tab"},
      {DateOrder::kYearMonthDay,
       "-",
       "49-01-02 00:00:00 two-digit year",
       {2049, 1, 2, 0, 0, 0, 0},
       "two-digit year"},
      {DateOrder::kMonthDayYear, "/", "01/02/50 00:00:00 x", {1950, 1, 2, 0, 0, 0, 0}, "x"},
      {DateOrder::kMonthDayYear,
       " / ",
       "12 / 22 / 2026 06:30:15 AM spaced",
       {2026, 12, 22, 6, 30, 15, 0},
       "spaced"},
      {DateOrder::kMonthDayYear,
       "/",
       "12/22/2026 06:30:15 AMBER alert",
       {2026, 12, 22, 6, 30, 15, 0},
       "AMBER alert"},
      {DateOrder::kMonthDayYear,
       "/",
       "[0A1B:0002] 01/15/2024 09:02:13 AM  Opened session",
       {2024, 1, 15, 9, 2, 13, 0},
       "Opened session",
       "[0A1B:0002] "},
      {DateOrder::kMonthDayYear,
       "/",
       "[x]\t01/15/2024 21:02:13.123456 micro",
       {2024, 1, 15, 21, 2, 13, 12},
       "micro",
       "[x]\t"},
      {DateOrder::kDayMonthYear,
       ".",
       "15.01.2024 09:02:13.999 milli",
       {2024, 1, 15, 9, 2, 13, 99},
       "milli"},
      {DateOrder::kIso, "/", "2024-01-15T09:02:13 iso", {2024, 1, 15, 9, 2, 13, 0}, "iso"},
      {DateOrder::kIso, "/", "2024-01-15 21:02 iso blank", {2024, 1, 15, 21, 2, 0, 0}, "iso blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleStamp stamp;
    std::string_view prefix, text;
    std::string error;
    // Ends the test on a failure, since the stamp and the views compared below are filled in
    // completely only for kStamp.
    ASSERT_EQ(ReadConsoleStamp(c.line, {c.order, c.separator}, &stamp, &prefix, &text, &error),
              StampResult::kStamp)
        << error;
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(stamp.year, c.stamp.year);
    EXPECT_EQ(stamp.month, c.stamp.month);
    EXPECT_EQ(stamp.day, c.stamp.day);
    EXPECT_EQ(stamp.hour, c.stamp.hour);
    EXPECT_EQ(stamp.minute, c.stamp.minute);
    EXPECT_EQ(stamp.second, c.stamp.second);
    EXPECT_EQ(stamp.hundredths, c.stamp.hundredths);
    EXPECT_EQ(text, c.text);
  }
}

// The rows mark the border between the two failures. Anything that is not digits, separator,
// digits, separator, digits gives kNoStamp, such as a missing year, another separator, a fifth
// year digit or a prefix that is empty, too long or without a blank behind it. Once that shape is
// there, each fault in width, calendar or time of day gives kBadStamp.
TEST(ReadConsoleStamp, TellsContinuationsFromImpossibleStamps) {
  struct Case {
    DateOrder order;
    const char* line;
    StampResult result;
    const char* said;  // a part of the message of a bad stamp
  } cases[] = {
      {DateOrder::kMonthDayYear, "  continued text", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "Opened session for X", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "12/22 is a date without a year", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "12-22-2026 06:30:15 other separator", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "12/22/20261 06:30:15", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "02/30/2026 06:30:15 x", StampResult::kBadStamp,
       "02/30/2026 is impossible"},
      {DateOrder::kMonthDayYear, "02/29/2023 06:30:15 x", StampResult::kBadStamp, "impossible"},
      {DateOrder::kMonthDayYear, "13/01/2026 06:30:15 x", StampResult::kBadStamp, "impossible"},
      {DateOrder::kDayMonthYear, "31/04/2026 06:30:15 x", StampResult::kBadStamp, "impossible"},
      {DateOrder::kMonthDayYear, "12/22/226 06:30:15 x", StampResult::kBadStamp,
       "year needs four digits"},
      {DateOrder::kMonthDayYear, "123/22/2026 06:30:15 x", StampResult::kBadStamp,
       "at most two digits"},
      {DateOrder::kMonthDayYear, "12/22/2026", StampResult::kBadStamp, "not followed by a time"},
      {DateOrder::kMonthDayYear, "12/22/2026 text", StampResult::kBadStamp,
       "not followed by a time"},
      {DateOrder::kMonthDayYear, "12/22/2026 24:00:00 x", StampResult::kBadStamp,
       "time of day is impossible"},
      {DateOrder::kMonthDayYear, "12/22/2026 06:60:00 x", StampResult::kBadStamp, "impossible"},
      {DateOrder::kMonthDayYear, "12/22/2026 06:3:00 x", StampResult::kBadStamp, "two digits"},
      {DateOrder::kMonthDayYear, "12/22/2026 13:00:00 PM x", StampResult::kBadStamp,
       "from 1 to 12"},
      {DateOrder::kMonthDayYear, "12/22/2026 00:00:00 AM x", StampResult::kBadStamp,
       "from 1 to 12"},
      {DateOrder::kMonthDayYear, "12/22/2026 06:30:15x", StampResult::kBadStamp,
       "not followed by a blank"},
      {DateOrder::kMonthDayYear, "12/22/2026 06:30:15.1234567 x", StampResult::kBadStamp,
       "at most six digits"},
      {DateOrder::kMonthDayYear, "[] 12/22/2026 06:30:15 empty prefix", StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear,
       "[0123456789012345678901234567890123456789012345678901234567890123456789] 12/22/2026 "
       "06:30:15 x",
       StampResult::kNoStamp, ""},
      {DateOrder::kMonthDayYear, "[a]12/22/2026 06:30:15 no blank after the prefix",
       StampResult::kNoStamp, ""},
      {DateOrder::kIso, "24-01-15T09:02:13 x", StampResult::kBadStamp, "four digits"},
      {DateOrder::kIso, "2024-1-15T09:02:13 x", StampResult::kBadStamp, "two digits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleStamp stamp;
    std::string_view prefix, text;
    std::string error;
    ASSERT_EQ(ReadConsoleStamp(c.line, {c.order, "/"}, &stamp, &prefix, &text, &error), c.result);
    // A line without a stamp sets no message, so `said` is compared for refused ones only.
    if (c.result == StampResult::kBadStamp) {
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
}

// The entry order is month-day-year with "/", so the lines in other orders reach the search for a
// date further in. A date alone, as in the line ending in 01/14/2024, does not refuse a line; a
// time must follow. In the two lines of digits the date starts at index 41, inside the reach of
// 48, and at index 51, beyond it. The date 02/30/2024 never gets to that search, because the
// reader of stamps refuses it first.
TEST(ClassifyConsoleLine, RefusesDatedLinesThatAreNoEntryAndContinuesTheRest) {
  struct Case {
    const char* line;
    LineKind kind;
  } cases[] = {
      {"01/15/2024 09:02:13 AM  entry", LineKind::kEntry},
      {"[0A1B:0002] 01/15/2024 09:02:13 AM  prefixed entry", LineKind::kEntry},
      {"   \r", LineKind::kBlank},
      {"  indented 15.01.2024 09:05:40 stays a continuation", LineKind::kContinuation},
      {"Database check finished on 01/14/2024", LineKind::kContinuation},
      {"garbage without any date", LineKind::kContinuation},
      {"15.01.2024 09:05:40 another order", LineKind::kRefused},
      {"2024-01-15T09:05:40 ISO 8601", LineKind::kRefused},
      {"15-01-2024 9:05 dashes", LineKind::kRefused},
      {"[0A1B:0002] 15.01.2024 09:05:40 prefixed, other order", LineKind::kRefused},
      {"<0A1B> 01/15/2024 09:02:13 AM  another kind of prefix", LineKind::kRefused},
      {"0123456789012345678901234567890123456789 01/15/2024 09:02 within reach",
       LineKind::kRefused},
      {"01234567890123456789012345678901234567890123456789 01/15/2024 09:02 beyond reach",
       LineKind::kContinuation},
      {"02/30/2024 09:02:13 AM  impossible date", LineKind::kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // New for each case, because ClassifyConsoleLine does not clear `error` and an old message
    // would satisfy the check below.
    ConsoleLine line;
    ClassifyConsoleLine(c.line, {DateOrder::kMonthDayYear, "/"}, &line);
    EXPECT_EQ(line.kind, c.kind) << line.error;
    if (c.kind == LineKind::kRefused) {
      EXPECT_FALSE(line.error.empty());
    }
  }
}

// The documents a grouper emits, times shown in UTC.
struct Grouped {
  std::string start, finish, events;
  // Lets EXPECT_EQ compare whole vectors of documents.
  bool operator==(const Grouped&) const = default;
};

// GoogleTest finds this by its name and argument type, and prints documents readably when a
// comparison fails.
void PrintTo(const Grouped& g, std::ostream* out) {
  *out << "{" << g.start << ", " << g.finish << ", \"" << g.events << "\"}";
}

// TimeFromLocal takes local times, so the zone of the machine would shift every expected instant.
// The fixture therefore sets TZ for each test and puts the former value back afterwards, as the
// environment is shared by the whole process.
class ConsoleGrouperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Console times are local; in UTC the expected instants read plainly.
    const char* zone = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned. A
    // null pointer must not reach the string.
    if (zone != nullptr) savedZone_ = zone;
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ; setting the variable alone need not do so.
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      // A variable that was not set before is removed rather than set to some value, since the two
      // can mean different zones.
      unsetenv("TZ");
    }
    tzset();
  }

  ConsoleGrouper Make(std::size_t perDocument) {
    // The callback holds `this` and appends to `documents_`, so a grouper must not outlive the
    // fixture. The tests keep theirs as locals of the test body.
    return ConsoleGrouper(perDocument, [this](admin::Document&& document) {
      Grouped g;
      // The items are read by position below, so their number and names are checked along with
      // them.
      EXPECT_EQ(document.items.size(), 4u);
      EXPECT_EQ(document.items[0].name, "Form");
      EXPECT_EQ(document.items[0].value, "Events");
      EXPECT_EQ(document.items[1].name, "StartTime");
      EXPECT_EQ(document.items[2].name, "FinishTime");
      EXPECT_EQ(document.items[3].name, "Events");
      EXPECT_EQ(document.items[3].type, admin::kTypeText);
      g.start = IsoOf(document.items[1]);
      g.finish = IsoOf(document.items[2]);
      g.events = document.items[3].value;
      documents_.push_back(g);
    });
  }

  // Uses EXPECT because ASSERT returns without a value, which a function returning a string cannot
  // do. If decoding fails, the zeroed time is what gets formatted.
  static std::string IsoOf(const admin::Item& item) {
    EXPECT_EQ(item.type, admin::kTypeTime);
    NotesTime time{};
    EXPECT_TRUE(admin::DecodeTime(item.value, &time));
    return admin::TimeToIso(time);
  }

  // Entries and continuation lines as an import hands them on.
  void Feed(ConsoleGrouper& grouper, const std::vector<std::string>& lines) {
    for (const std::string& text : lines) {
      ConsoleLine line;
      ClassifyConsoleLine(text, {DateOrder::kMonthDayYear, "/"}, &line);
      // None of the logs fed here may hold a refused line; one would point to a slip in the test's
      // own data.
      ASSERT_NE(line.kind, LineKind::kRefused) << text << ": " << line.error;
      // Blank lines match neither branch and are dropped, so they neither end an entry nor add an
      // empty line to its text.
      if (line.kind == LineKind::kContinuation) {
        grouper.AddContinuation(line.text);
      } else if (line.kind == LineKind::kEntry) {
        const ConsoleStamp& s = line.stamp;
        NotesTime time{};
        ASSERT_TRUE(admin::TimeFromLocal(s.year, s.month, s.day, s.hour, s.minute, s.second,
                                         s.hundredths, &time));
        // The views in `line` point into `text`, which lives until the next round; the grouper
        // appends their characters to its own string.
        grouper.AddEntry(s, time, line.prefix, line.text);
      }
    }
    // Without this the last document would stay in the grouper, as a document is otherwise emitted
    // only when a further entry arrives.
    grouper.Flush();
  }

  std::vector<Grouped> documents_;

 private:
  std::string savedZone_;
  // Tells whether `savedZone_` holds a value to restore or TZ was not set at all.
  bool hadZone_ = false;
};

// Shows both reasons for a split in one log. The third entry finds two entries already there and
// opens a new document; the fourth ends that one early, with a single entry, because its day is
// another.
TEST_F(ConsoleGrouperTest, PutsAFixedNumberOfEntriesOfOneDayInEachDocument) {
  ConsoleGrouper grouper = Make(2);
  Feed(grouper, {
                    "12/22/2026 06:30:15 AM  first",
                    "   first, continued",
                    "",
                    "12/22/2026 06:31:00 AM  second\r",
                    "12/22/2026 07:00:00 PM  third",
                    "continues the third",
                    "12/23/2026 01:02:03 AM  fourth",
                    "[7] 12/23/2026 01:02:04 AM  fifth",
                });
  // The continuation of the first entry does not count, so "second" still fits. The CR behind it
  // is gone, and "[7] " stays in front of "fifth" although the date between them was removed.
  std::vector<Grouped> expected = {
      {"2026-12-22T06:30:15Z", "2026-12-22T06:31:00Z", "first\n   first, continued\nsecond"},
      {"2026-12-22T19:00:00Z", "2026-12-22T19:00:00Z", "third\ncontinues the third"},
      {"2026-12-23T01:02:03Z", "2026-12-23T01:02:04Z", "fourth\n[7] fifth"},
  };
  EXPECT_EQ(documents_, expected);
}

// The start moves back to 05:59 with b and the finish forward to 06:45 with c, while d at 06:40
// lies between and changes neither. The text keeps the order of the lines and is not sorted by
// time.
TEST_F(ConsoleGrouperTest, SpansTheEarliestToTheLatestTimeWhenTheClockGoesBack) {
  ConsoleGrouper grouper = Make(10);
  Feed(grouper, {
                    "12/22/2026 06:30:15 AM  a",
                    "12/22/2026 05:59:00 AM  b",
                    "12/22/2026 06:45:00 AM  c",
                    "12/22/2026 06:40:00 AM  d",
                });
  std::vector<Grouped> expected = {{"2026-12-22T05:59:00Z", "2026-12-22T06:45:00Z", "a\nb\nc\nd"}};
  EXPECT_EQ(documents_, expected);
}

// With room for ten entries, each split here comes from the day alone.
TEST_F(ConsoleGrouperTest, EndsADocumentAtEveryChangeOfDayEvenBackwards) {
  ConsoleGrouper grouper = Make(10);
  Feed(grouper, {
                    "12/22/2026 11:59:59 PM  a",
                    "12/23/2026 12:00:00 AM  b",
                    "12/22/2026 11:59:00 PM  c",
                });
  // c has the same day as a, but the document of a was emitted when b arrived, so c gets a third
  // one instead of joining it.
  std::vector<Grouped> expected = {{"2026-12-22T23:59:59Z", "2026-12-22T23:59:59Z", "a"},
                                   {"2026-12-23T00:00:00Z", "2026-12-23T00:00:00Z", "b"},
                                   {"2026-12-22T23:59:00Z", "2026-12-22T23:59:00Z", "c"}};
  EXPECT_EQ(documents_, expected);
}

TEST_F(ConsoleGrouperTest, EmitsNothingForAnInputWithoutEntries) {
  ConsoleGrouper grouper = Make(3);
  // "\r" counts as blank because the CR is dropped first. No entry is ever added, so the closing
  // flush returns without calling the callback.
  Feed(grouper, {"", "   ", "\r"});
  EXPECT_TRUE(documents_.empty());
}

}  // namespace
}  // namespace notesctl
