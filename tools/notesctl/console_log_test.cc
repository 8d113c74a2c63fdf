// Console log lines: their dates and times in each order, and the grouping
// of entries into log documents.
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

TEST(DateOrderFromName, KnowsTheThreeOrders) {
  DateOrder order = DateOrder::kMonthDayYear;
  ASSERT_TRUE(DateOrderFromName("dmy", &order));
  EXPECT_EQ(order, DateOrder::kDayMonthYear);
  ASSERT_TRUE(DateOrderFromName("ymd", &order));
  EXPECT_EQ(order, DateOrder::kYearMonthDay);
  ASSERT_TRUE(DateOrderFromName("mdy", &order));
  EXPECT_EQ(order, DateOrder::kMonthDayYear);
  EXPECT_FALSE(DateOrderFromName("none", &order));
  EXPECT_FALSE(DateOrderFromName("MDY", &order));
}

TEST(ReadConsoleStamp, ReadsTheDateAndTimeInEachOrder) {
  struct Case {
    DateOrder order;
    const char* separator;
    const char* line;
    ConsoleStamp stamp;
    const char* text;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleStamp stamp;
    std::string_view text;
    std::string error;
    ASSERT_EQ(ReadConsoleStamp(c.line, c.order, c.separator, &stamp, &text, &error),
              StampResult::kStamp)
        << error;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConsoleStamp stamp;
    std::string_view text;
    std::string error;
    ASSERT_EQ(ReadConsoleStamp(c.line, c.order, "/", &stamp, &text, &error), c.result);
    if (c.result == StampResult::kBadStamp) {
      EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
  }
}

// The documents a grouper emits, times shown in UTC.
struct Grouped {
  std::string start, finish, events;
  bool operator==(const Grouped&) const = default;
};

void PrintTo(const Grouped& g, std::ostream* out) {
  *out << "{" << g.start << ", " << g.finish << ", \"" << g.events << "\"}";
}

class ConsoleGrouperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Console times are local; in UTC the expected instants read plainly.
    const char* zone = std::getenv("TZ");
    if (zone != nullptr) savedZone_ = zone;
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (hadZone_) {
      setenv("TZ", savedZone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  ConsoleGrouper Make(std::size_t perDocument) {
    return ConsoleGrouper(DateOrder::kMonthDayYear, "/", perDocument,
                          [this](admin::Document&& document, std::string*) {
                            Grouped g;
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
                            return true;
                          });
  }

  static std::string IsoOf(const admin::Item& item) {
    EXPECT_EQ(item.type, admin::kTypeTime);
    NotesTime time{};
    EXPECT_TRUE(admin::DecodeTime(item.value, &time));
    return admin::TimeToIso(time);
  }

  void Feed(ConsoleGrouper& grouper, const std::vector<std::string>& lines) {
    std::string error;
    for (const std::string& line : lines)
      ASSERT_TRUE(grouper.AddLine(line, &error)) << line << ": " << error;
    ASSERT_TRUE(grouper.Finish(&error)) << error;
  }

  std::vector<Grouped> documents_;

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

TEST_F(ConsoleGrouperTest, PutsAFixedNumberOfEntriesInEachDocument) {
  ConsoleGrouper grouper = Make(2);
  Feed(grouper, {
                    "12/22/2026 06:30:15 AM  first",
                    "   first, continued",
                    "",
                    "12/22/2026 06:31:00 AM  second\r",
                    "12/22/2026 07:00:00 PM  third",
                    "continues the third",
                    "12/23/2026 01:02:03 AM  fourth",
                    "12/23/2026 01:02:04 AM  fifth",
                });
  std::vector<Grouped> expected = {
      {"2026-12-22T06:30:15Z", "2026-12-22T06:31:00Z", "first\n   first, continued\nsecond"},
      {"2026-12-22T19:00:00Z", "2026-12-23T01:02:03Z", "third\ncontinues the third\nfourth"},
      {"2026-12-23T01:02:04Z", "2026-12-23T01:02:04Z", "fifth"},
  };
  EXPECT_EQ(documents_, expected);
}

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

TEST_F(ConsoleGrouperTest, RefusesAFirstLineWithoutADate) {
  ConsoleGrouper grouper = Make(10);
  std::string error;
  ASSERT_TRUE(grouper.AddLine("  ", &error));
  EXPECT_FALSE(grouper.AddLine("no date here", &error));
  EXPECT_NE(error.find("12/22/2026 06:30:15 AM"), std::string::npos) << error;
  EXPECT_TRUE(grouper.Finish(&error));
  EXPECT_TRUE(documents_.empty());
}

TEST_F(ConsoleGrouperTest, RefusesAnImpossibleDateAfterTheFirstLine) {
  ConsoleGrouper grouper = Make(10);
  std::string error;
  ASSERT_TRUE(grouper.AddLine("12/22/2026 06:30:15 AM  a", &error));
  EXPECT_FALSE(grouper.AddLine("12/32/2026 06:30:15 AM  b", &error));
  EXPECT_NE(error.find("impossible"), std::string::npos) << error;
}

TEST_F(ConsoleGrouperTest, EmitsNothingForAnInputWithoutEntries) {
  ConsoleGrouper grouper = Make(3);
  Feed(grouper, {"", "   ", "\r"});
  EXPECT_TRUE(documents_.empty());
}

}  // namespace
}  // namespace notesctl
