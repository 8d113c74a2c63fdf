// Time values through the exported operations: reading date texts in each date
// order, comparing dates with instants, moving values by calendar amounts
// across a change to summer time, and the item encodings of administration.
// The zone is Europe/Berlin (one hour east of UTC in winter, two in summer),
// so that local and UTC dates and offsets really differ.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/status.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

using notesrt::Code;
using notesrt::Status;

// Keeps TZ as the process had it and restores it afterwards.
class ZoneScope {
 public:
  // getenv returns a pointer into the environment, which the setenv below may overwrite or free,
  // so the old value is copied into a string first. tzset then makes the C library take up the new
  // zone; the reentrant conversions such as localtime_r need not reread TZ themselves.
  explicit ZoneScope(const char* zone) {
    if (const char* old = getenv("TZ")) {
      old_ = old;
    }
    setenv("TZ", zone, 1);
    tzset();
  }
  // Scopes nest: an inner one puts back the zone the outer one had set, so they must end in
  // reverse order of their making, as locals and members do.
  ~ZoneScope() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Empty when TZ was not set at all. That differs from a TZ set to an empty text, so the
  // destructor unsets the variable in the first case and sets it again in the second.
  std::optional<std::string> old_;
};

// In the fixed rule the sign counts westwards, so CET-1 is one hour east of UTC. The changes are
// given in local time: 02:00 winter time in March and 03:00 summer time in October are both 01:00
// UTC.
const char* BerlinZone() {
  // Without the zone database a fixed rule with the same offsets and the same
  // change dates (last Sunday of March and of October, 01:00 UTC) stands in.
  return std::filesystem::exists("/usr/share/zoneinfo/Europe/Berlin")
             ? "Europe/Berlin"
             : "CET-1CEST,M3.5.0/2,M10.5.0/3";
}

// A fresh data directory with settings of the given date order, and the
// runtime started on it.
class TimeTest : public testsupport::RuntimeFixture {
 protected:
  // The base class goes first because it provides data_. The runtime started here with month, day,
  // year order is only the default; a test that needs another order calls Install again.
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = data_;
    Install("mdy", "/");
  }

  // Ends a running runtime before the settings are written and starts it afterwards, so the new
  // run begins with the new order. This lets a test call it repeatedly, as the parameterized tests
  // do after SetUp has already called it.
  void Install(const std::string& order, const std::string& separator) {
    EndNotesRuntime();
    notesrt::admin::Result r = notesrt::admin::Init("CN=Tester", order, separator);
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(StartRuntime("timetest"), 0);
  }

  // As a member it is made before SetUp runs and destroyed after TearDown, so the runtime starts
  // and ends under the Berlin zone.
  ZoneScope zone_{BerlinZone()};
  std::string dir_;
};

// Reads the whole text from a throwaway pointer, so the advance of that pointer is lost; tests
// that check it call TextToTime themselves. The length is cut to 16 bits, so a text must stay
// below 65536 bytes.
NotesStatus Convert(const std::string& text, NotesTime* time) {
  const char* p = text.data();
  return TextToTime(nullptr, nullptr, &p, static_cast<uint16_t>(text.size()), time);
}

std::string Iso(const NotesTime& t) { return notesrt::admin::TimeToIso(t); }

// Chooses the reader by length: the ten characters of "2024-01-31" make a date, any other length
// an instant such as "2024-01-31T22:59:00Z". A bad text is reported with EXPECT, since the fatal
// ASSERT forms cannot be used in a function that returns a value.
NotesTime FromIso(const std::string& text) {
  NotesTime t{};
  bool ok = text.size() == 10 ? notesrt::admin::DateFromIso(text, &t)
                              : notesrt::admin::TimeFromIso(text, &t);
  EXPECT_TRUE(ok) << text;
  return t;
}

// One text with the date order and separator to install before it is read. The length of the
// expected text also says which kind of value must come out.
struct TextCase {
  const char* order;
  const char* separator;
  const char* text;
  const char* expected;  // TimeToIso of the result: a date, or the UTC instant
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of TextCase.
// With it, a failing case is named by its order and text instead of a dump of bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.order << " \"" << c.text << "\""; }

// The parameter comes in through WithParamInterface because TimeTest already is a test fixture;
// TestWithParam would bring in a second Test base class.
class TextToTimeReads : public TimeTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextToTimeReads, TheInstallationsDateOrder) {
  const TextCase& c = GetParam();
  Install(c.order, c.separator);
  NotesTime t{};
  ASSERT_EQ(Convert(c.text, &t), 0) << c.text;
  EXPECT_EQ(Iso(t), c.expected) << c.text;
  // Ten characters in the expected text mean a date without a time. The check on the kind stands
  // beside the text comparison, so a date turned into an instant at midnight fails.
  EXPECT_EQ(notesrt::admin::IsDateOnly(t), std::strlen(c.expected) == 10) << c.text;
}

// Two-digit years split between 49 and 50: 49 gives 2049 and 00 gives 2000, while 50 gives 1950
// and 99 gives 1999. A year of four digits is taken as written, so 0001 is year one. On the
// twelve-hour clock 12:00 am is 00:00, which in winter is 23:00 UTC of the day before, and 12:30PM
// is 12:30, thus 11:30 UTC. Blanks around the text and between date and time are skipped, and a
// separator may have more than one character.
INSTANTIATE_TEST_SUITE_P(
    Orders, TextToTimeReads,
    ::testing::Values(TextCase{"mdy", "/", "01/31/2024", "2024-01-31"},
                      TextCase{"mdy", "/", "1/5/2024", "2024-01-05"},
                      TextCase{"mdy", "/", "12/31/99", "1999-12-31"},
                      TextCase{"mdy", "/", "02/29/00", "2000-02-29"},
                      TextCase{"mdy", "/", "  \t01/31/2024 \t ", "2024-01-31"},
                      TextCase{"mdy", "/", "12/31/2099", "2099-12-31"},
                      // Winter: Berlin is UTC+1.
                      TextCase{"mdy", "/", "01/31/2024 10:00 PM", "2024-01-31T21:00:00Z"},
                      TextCase{"mdy", "/", "01/31/2024 12:00 am", "2024-01-30T23:00:00Z"},
                      TextCase{"mdy", "/", "01/31/2024 12:30PM", "2024-01-31T11:30:00Z"},
                      TextCase{"mdy", "/", "01/31/2024 9:05:07 Am", "2024-01-31T08:05:07Z"},
                      // Summer: UTC+2.
                      TextCase{"mdy", "/", "07/01/2024 23:59:58.5", "2024-07-01T21:59:58.50Z"},
                      TextCase{"mdy", "/", "07/01/2024   00:00:00.07", "2024-06-30T22:00:00.07Z"},
                      TextCase{"dmy", ".", "31.12.2099", "2099-12-31"},
                      TextCase{"dmy", ".", "01.01.1900", "1900-01-01"},
                      TextCase{"dmy", ".", "5.3.50", "1950-03-05"},
                      TextCase{"dmy", ".", "31.01.2024 18:45", "2024-01-31T17:45:00Z"},
                      TextCase{"dmy", "/", "31/12/2099", "2099-12-31"},
                      TextCase{"ymd", "-", "1900-01-01", "1900-01-01"},
                      TextCase{"ymd", "-", "49-1-1", "2049-01-01"},
                      TextCase{"ymd", "-", "2024-02-29 08:15", "2024-02-29T07:15:00Z"},
                      TextCase{"ymd", "-", "0001-01-02", "0001-01-02"},
                      TextCase{"ymd", "-", "9999-12-31", "9999-12-31"},
                      TextCase{"ymd", ". ", "2024. 03. 04", "2024-03-04"}));

struct RefusalCase {
  const char* order;
  const char* separator;
  const char* text;
  Status status;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.order << " \"" << c.text << "\""; }

class TextToTimeRefuses : public TimeTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TextToTimeRefuses, WithTheStatusThatSaysWhy) {
  const RefusalCase& c = GetParam();
  Install(c.order, c.separator);
  const std::string text = c.text;
  const char* p = text.data();
  // Starts with values that are not zero, so that a refusal which clears or partly fills the
  // result shows up in the checks below.
  NotesTime t{{12345, 678}};
  EXPECT_EQ(TextToTime(nullptr, nullptr, &p, static_cast<uint16_t>(text.size()), &t),
            Code(c.status))
      << text;
  // A refused text moves nothing and fills nothing.
  EXPECT_EQ(p, text.data());
  EXPECT_EQ(t.innards[0], 12345u);
  EXPECT_EQ(t.innards[1], 678u);
}

// The status depends on how far the reading gets. Well-formed fields that name no day, such as
// month 13 or February 29 of 2023, are an impossible date; malformed fields, such as a year of
// three or five digits, are bad text. After a complete date, a letter is trailing text, but digits
// begin a time, so "10" without minutes is bad text. With AM or PM the hour must lie in 1 to 12,
// which refuses both 13:00 PM and 0:30 AM.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TextToTimeRefuses,
    ::testing::Values(RefusalCase{"mdy", "/", "", Status::kTimeEmpty},
                      RefusalCase{"mdy", "/", " \t ", Status::kTimeEmpty},
                      RefusalCase{"mdy", "/", "02/30/2024", Status::kTimeImpossibleDate},
                      RefusalCase{"mdy", "/", "02/29/2023", Status::kTimeImpossibleDate},
                      RefusalCase{"mdy", "/", "13/01/2024", Status::kTimeImpossibleDate},
                      RefusalCase{"mdy", "/", "00/10/2024", Status::kTimeImpossibleDate},
                      RefusalCase{"mdy", "/", "31/12/2099", Status::kTimeImpossibleDate},
                      RefusalCase{"ymd", "-", "0000-01-01", Status::kTimeImpossibleDate},
                      RefusalCase{"mdy", "/", "01/31/2024 x", Status::kTimeTrailingText},
                      RefusalCase{"mdy", "/", "01/31/2024x", Status::kTimeTrailingText},
                      RefusalCase{"mdy", "/", "01/31/2024 10:00 PM tomorrow",
                                  Status::kTimeTrailingText},
                      RefusalCase{"mdy", "/", "01/31/2024 10:00PMX", Status::kTimeTrailingText},
                      RefusalCase{"mdy", "/", "today 10:00", Status::kTimeTrailingText},
                      RefusalCase{"mdy", "/", "01-31-2024", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/202", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/20245", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "001/31/2024", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 25:00", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 10:60", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 13:00 PM", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 0:30 AM", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 10", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "01/31/2024 10:5", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "noon", Status::kTimeBadText},
                      RefusalCase{"mdy", "/", "-01/31/2024", Status::kTimeBadText},
                      RefusalCase{"none", "/", "01/31/2024", Status::kTimeNoDateOrder}));

TEST_F(TimeTest, RelativeDayWordsGiveLocalDatesInAnyCase) {
  NotesTime now{};
  GetCurrentTime(&now);
  // The second field is the answer CompareTimes must give for the word's date against the present
  // instant. Because one side is a date, local days are compared, so "today" gives 0 at whatever
  // hour the test runs.
  struct Word {
    const char* text;
    int versusNow;
  };
  for (const Word& w :
       {Word{"Today", 0}, Word{"TODAY", 0}, Word{" today ", 0}, Word{"yesterday", -1},
        Word{"YesterDay", -1}, Word{"Tomorrow", 1}, Word{"tOMORROW", 1}}) {
    NotesTime t{};
    ASSERT_EQ(Convert(w.text, &t), 0) << w.text;
    EXPECT_TRUE(notesrt::admin::IsDateOnly(t)) << w.text;
    EXPECT_EQ(CompareTimes(&t, &now), w.versusNow) << w.text;
  }
}

// A day word has no fields to put in order. With the same setting "01/31/2024" is refused with
// kTimeNoDateOrder.
TEST_F(TimeTest, RelativeDayWordsNeedNoDateOrder) {
  Install("none", "/");
  NotesTime t{};
  EXPECT_EQ(Convert("Yesterday", &t), 0);
  EXPECT_TRUE(notesrt::admin::IsDateOnly(t));
}

TEST_F(TimeTest, ReadsOnlyTheGivenLengthAndMovesThePointerPastIt) {
  // The text ends where a page that may not be read begins: a read past the
  // length would end the test with a fault.
  const long page = sysconf(_SC_PAGESIZE);
  // Two pages in one mapping, so that the second one is certain to follow the first directly; its
  // access is taken away below.
  void* map = mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* base = static_cast<char*>(map);
  ASSERT_EQ(mprotect(base + page, static_cast<std::size_t>(page), PROT_NONE), 0);
  struct Case {
    const char* text;
    NotesStatus status;
  };
  // Cut-off texts are the likeliest to tempt a reader past the end. "01/31/20" is complete with a
  // two-digit year, "01/31/2" is not; "10:0" lacks a digit of its minutes, and a lone "P" after a
  // complete time is no PM mark but trailing text.
  for (const Case& c :
       {Case{"01/31/2024", 0}, Case{"01/31/2024 10:00 PM", 0}, Case{"01/31/2024 ", 0},
        Case{"01/31/20", 0}, Case{"01/31/2", Code(Status::kTimeBadText)}, Case{"today", 0},
        Case{"01/31/2024 10:0", Code(Status::kTimeBadText)},
        Case{"01/31/2024 10:00 P", Code(Status::kTimeTrailingText)}}) {
    const std::size_t n = std::strlen(c.text);
    // Puts the last character on the last readable byte. With a page of 4096 bytes, "today" starts
    // at offset 4091 and the byte after it is already out of bounds. No terminating NUL is copied,
    // so a search for one would fault as well.
    char* start = base + page - static_cast<long>(n);
    std::memcpy(start, c.text, n);
    const char* p = start;
    NotesTime t{};
    EXPECT_EQ(TextToTime(nullptr, nullptr, &p, static_cast<uint16_t>(n), &t), c.status) << c.text;
    // Success must consume everything given, the blank at the end of "01/31/2024 " included; a
    // refusal must leave the pointer at the start.
    EXPECT_EQ(p, c.status == 0 ? start + n : start) << c.text;
  }
  munmap(map, static_cast<std::size_t>(page) * 2);
}

TEST_F(TimeTest, AShorterLengthCutsTheText) {
  const std::string text = "01/31/2024 10:00 PM and more";
  const char* p = text.data();
  NotesTime t{};
  // Ten bytes are exactly the date. The time behind them is neither read nor refused as trailing
  // text, and the pointer stops at the blank before it.
  ASSERT_EQ(TextToTime(nullptr, nullptr, &p, 10, &t), 0);
  EXPECT_EQ(Iso(t), "2024-01-31");
  EXPECT_EQ(p, text.data() + 10);
  p = text.data();
  // Nine bytes leave "01/31/202", whose year has three digits.
  EXPECT_EQ(TextToTime(nullptr, nullptr, &p, 9, &t), Code(Status::kTimeBadText));
}

TEST_F(TimeTest, TheTraceShowsTheTextReadAndTheValueMade) {
  const std::string trace = dir_ + "/trace";
  // Must be set before Install, which starts the run that is to be traced. It is removed again
  // right after the start, and the calls below still have to appear in the trace, so the setting
  // must have been taken up by then.
  setenv("NOTESRT_TRACE", trace.c_str(), 1);
  Install("mdy", "/");
  unsetenv("NOTESRT_TRACE");
  NotesTime t{};
  ASSERT_EQ(Convert("01/31/2024 10:00 PM", &t), 0);
  ASSERT_EQ(AdjustTime(&t, 0, 0, 0, -30, 0, 0), 0);
  EXPECT_EQ(Convert("02/30/2024", &t), Code(Status::kTimeImpossibleDate));
  EndNotesRuntime();
  const std::string lines = testsupport::ReadFile(trace);
  // Each expected line ends in its newline, so nothing may follow the part shown. The number after
  // the text is the length passed: 19 for the date, a blank and "10:00 PM". The refused call shows
  // its status, 1026, and no value in brackets. Thirty days back from January 31 is January 1,
  // still winter time, so the UTC hour stays at 21.
  for (const char* line :
       {"TextToTime(NULL, NULL, \"01/31/2024 10:00 PM\", 19, &) -> 0 [2024-01-31T21:00:00Z]\n",
        "AdjustTime(&, 0, 0, 0, -30, 0, 0) -> 0 [2024-01-01T21:00:00Z]\n",
        "TextToTime(NULL, NULL, \"02/30/2024\", 10, &) -> 1026\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line << "in\n" << lines;
  }
}

TEST_F(TimeTest, MissingArgumentsAreRefusedWithoutACrash) {
  NotesTime t{};
  const char* p = "01/31/2024";
  // TextToTime takes the address of a text pointer, so two things can be null: that address, and
  // the text pointer it leads to. Both are tried.
  const char* none = nullptr;
  EXPECT_EQ(TextToTime(nullptr, nullptr, nullptr, 10, &t), Code(Status::kNullArgument));
  EXPECT_EQ(TextToTime(nullptr, nullptr, &p, 10, nullptr), Code(Status::kNullArgument));
  EXPECT_EQ(TextToTime(nullptr, nullptr, &none, 10, &t), Code(Status::kNullArgument));
  EXPECT_EQ(AdjustTime(nullptr, 0, 0, 0, 1, 0, 0), Code(Status::kNullArgument));
  // Gives no status to check; the test only asks that the call returns.
  GetCurrentTime(nullptr);
  // A missing value sorts before a present one, on whichever side it stands.
  EXPECT_EQ(CompareTimes(nullptr, &t), -1);
  EXPECT_EQ(CompareTimes(&t, nullptr), 1);
}

struct CompareCase {
  const char* first;
  const char* second;
  int expected;
};

void PrintTo(const CompareCase& c, std::ostream* os) { *os << c.first << " vs " << c.second; }

class CompareTimesAnswers : public TimeTest, public ::testing::WithParamInterface<CompareCase> {};

// Each pair is also compared the other way round and must give the opposite sign, so one row
// checks both directions and an equal pair must stay equal.
TEST_P(CompareTimesAnswers, ByLocalDateWhenEitherIsADate) {
  const NotesTime a = FromIso(GetParam().first), b = FromIso(GetParam().second);
  EXPECT_EQ(CompareTimes(&a, &b), GetParam().expected);
  EXPECT_EQ(CompareTimes(&b, &a), -GetParam().expected);
}

// One date on either side makes the comparison go by Berlin days: 23:00 UTC on January 31 is
// midnight of February 1 there, so the date January 31 is earlier. Two instants compare to the
// hundredth of a second, so 10:00:00.01 is later than 10:00:00.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareTimesAnswers,
    ::testing::Values(
        // 23:59 local on January 31, and 00:30 local, which is still the 30th in UTC.
        CompareCase{"2024-01-31", "2024-01-31T22:59:00Z", 0},
        CompareCase{"2024-01-31", "2024-01-30T23:30:00Z", 0},
        CompareCase{"2024-01-30", "2024-01-30T23:30:00Z", -1},
        CompareCase{"2024-02-01", "2024-01-31T22:59:00Z", 1},
        CompareCase{"2024-01-31", "2024-01-31T23:00:00Z", -1},
        CompareCase{"2024-01-31", "2024-01-31", 0}, CompareCase{"2024-01-30", "2024-01-31", -1},
        CompareCase{"2024-01-31T10:00:00.01Z", "2024-01-31T10:00:00Z", 1},
        CompareCase{"2024-01-31T10:00:00Z", "2024-01-31T10:00:00Z", 0},
        CompareCase{"2023-12-31T23:59:59.99Z", "2024-01-01T00:00:00Z", -1}));

// The amounts stand in the order of AdjustTime's parameters, from seconds to years. All are plain
// ints, so a swapped pair would compile without complaint.
struct AdjustCase {
  const char* start;
  int seconds, minutes, hours, days, months, years;
  const char* expected;
};

void PrintTo(const AdjustCase& c, std::ostream* os) { *os << c.start << " to " << c.expected; }

class AdjustTimeMoves : public TimeTest, public ::testing::WithParamInterface<AdjustCase> {};

TEST_P(AdjustTimeMoves, ByTheLocalCalendarAndTheClock) {
  const AdjustCase& c = GetParam();
  NotesTime t = FromIso(c.start);
  ASSERT_EQ(AdjustTime(&t, c.seconds, c.minutes, c.hours, c.days, c.months, c.years), 0);
  EXPECT_EQ(Iso(t), c.expected);
}

// A day that the target month lacks falls back to its last one: January 31 plus a month is
// February 29 in 2024, and that day plus a year is February 28. Clock amounts add up and carry: 90
// seconds, 59 minutes and 1 hour are 2:00:30, so 12:00:00 becomes 14:00:30. For the date
// 2024-03-01, the 23:59:59 has no effect and the thirty days lead to January 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdjustTimeMoves,
    ::testing::Values(
        // 10:00 summer time (08:00Z) thirty days back is 10:00 winter time (09:00Z).
        AdjustCase{"2024-04-15T08:00:00Z", 0, 0, 0, -30, 0, 0, "2024-03-16T09:00:00Z"},
        AdjustCase{"2024-03-16T09:00:00Z", 0, 0, 0, 30, 0, 0, "2024-04-15T08:00:00Z"},
        AdjustCase{"2024-11-10T13:15:00.25Z", 0, 0, 0, -30, 0, 0, "2024-10-11T12:15:00.25Z"},
        // Hours move the instant: 24 hours over the change are not one day.
        AdjustCase{"2024-03-30T11:00:00Z", 0, 0, 24, 0, 0, 0, "2024-03-31T11:00:00Z"},
        AdjustCase{"2024-03-30T11:00:00Z", 0, 0, 0, 1, 0, 0, "2024-03-31T10:00:00Z"},
        AdjustCase{"2024-01-31T12:00:00Z", 90, 59, 1, 0, 0, 0, "2024-01-31T14:00:30Z"},
        AdjustCase{"2024-01-31T12:00:00Z", 0, 0, 0, 0, 1, 0, "2024-02-29T12:00:00Z"},
        AdjustCase{"2024-02-29T12:00:00Z", 0, 0, 0, 0, 0, 1, "2025-02-28T12:00:00Z"},
        AdjustCase{"2024-01-31T12:00:00Z", 0, 0, 0, 0, -13, 0, "2022-12-31T12:00:00Z"},
        // A date alone moves by calendar amounts only.
        AdjustCase{"2024-03-01", 59, 59, 23, -30, 0, 0, "2024-01-31"},
        AdjustCase{"2024-03-31", 0, 0, 0, 1, -1, 0, "2024-03-01"},
        AdjustCase{"0001-01-02", 0, 0, 0, -1, 0, 0, "0001-01-01"},
        AdjustCase{"9998-12-31", 0, 0, 0, 0, 0, 1, "9999-12-31"}));

// Has no minutes or hours; the test passes 0 for both.
struct OutOfRangeCase {
  const char* start;
  int seconds, days, months, years;
};

void PrintTo(const OutOfRangeCase& c, std::ostream* os) { *os << c.start; }

class AdjustTimeRefuses : public TimeTest, public ::testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(AdjustTimeRefuses, AResultOutsideTheYearsOneTo9999) {
  const OutOfRangeCase& c = GetParam();
  // Kept to show that a refused move leaves both words of the value as they were.
  const NotesTime before = FromIso(c.start);
  NotesTime t = before;
  EXPECT_EQ(AdjustTime(&t, c.seconds, 0, 0, c.days, c.months, c.years),
            Code(Status::kTimeOutOfRange));
  EXPECT_EQ(t.innards[0], before.innards[0]);
  EXPECT_EQ(t.innards[1], before.innards[1]);
}

// Both ends are crossed by the smallest step, a day for a date and a second for an instant. Taking
// 2024 years from 2024 ends in year 0, which does not exist. The extreme amounts must be refused
// too, rather than wrap around into a valid year; the smallest int is written as a difference
// because 2147483648 itself does not fit an int.
INSTANTIATE_TEST_SUITE_P(Cases, AdjustTimeRefuses,
                         ::testing::Values(OutOfRangeCase{"0001-01-01", 0, -1, 0, 0},
                                           OutOfRangeCase{"0001-01-01T00:00:00Z", -1, 0, 0, 0},
                                           OutOfRangeCase{"0001-01-31T12:00:00Z", 0, 0, -1, 0},
                                           OutOfRangeCase{"2024-01-31T12:00:00Z", 0, 0, 0, -2024},
                                           OutOfRangeCase{"2024-01-31", 0, 0, 0, -2024},
                                           OutOfRangeCase{"9999-12-31", 0, 1, 0, 0},
                                           OutOfRangeCase{"9999-12-31T23:59:59.99Z", 1, 0, 0, 0},
                                           OutOfRangeCase{"2024-01-31", 0, 0, 0, 2147483647},
                                           OutOfRangeCase{"2024-01-31T12:00:00Z", 0,
                                                          -2147483647 - 1, 0, 0}));

TEST_F(TimeTest, AdjustTimeRefusesAValueItDidNotMake) {
  NotesTime zero{};  // day 0 lies before the first day
  EXPECT_EQ(AdjustTime(&zero, 0, 0, 0, 1, 0, 0), Code(Status::kBadArgument));
  // The first word counts hundredths of a second within the day. A day has 24 * 60 * 60 * 100 =
  // 8640000 of them, so 8639999 is the last valid count for an instant and this is one too many.
  // The day number 700000 is itself in range, so the refusal is due to the clock alone.
  NotesTime badClock{{8640000, 700000}};
  EXPECT_EQ(AdjustTime(&badClock, 0, 0, 0, 1, 0, 0), Code(Status::kBadArgument));
}

TEST_F(TimeTest, TimeEncodingSortsBytewiseInTimeOrderAndRoundTrips) {
  std::vector<NotesTime> values;
  // The list is in the order the encodings must have, where a date follows every instant of the
  // same UTC day. This is not the order of CompareTimes, which finds a date equal to the instants
  // of its local day.
  for (const char* text :
       {"0001-01-01T00:00:00Z", "0001-01-01", "1899-12-31T23:59:59.99Z", "1970-01-01T00:00:00Z",
        "2024-01-31T00:00:00Z", "2024-01-31T23:59:59.99Z", "2024-01-31", "2024-02-01T00:00:00.01Z",
        "9999-12-31T23:59:59.99Z"}) {
    values.push_back(FromIso(text));
  }
  std::vector<std::string> encoded;
  for (const NotesTime& t : values) {
    std::string bytes = notesrt::admin::EncodeTime(t);
    ASSERT_EQ(bytes.size(), 8u);
    NotesTime back{};
    ASSERT_TRUE(notesrt::admin::DecodeTime(bytes, &back));
    EXPECT_EQ(back.innards[0], t.innards[0]);
    EXPECT_EQ(back.innards[1], t.innards[1]);
    encoded.push_back(bytes);
  }
  // std::string compares its characters as unsigned bytes, so bytes from 0x80 upwards sort above
  // the smaller ones, as a bytewise store would order them.
  EXPECT_TRUE(std::is_sorted(encoded.begin(), encoded.end()));
  // Big-endian day, then big-endian hundredths.
  EXPECT_EQ(notesrt::admin::EncodeTime(FromIso("0001-01-01T00:00:00.01Z")),
            std::string("\x00\x00\x00\x01\x00\x00\x00\x01", 8));
}

TEST_F(TimeTest, DecodeTimeRefusesValuesNoOperationMakes) {
  NotesTime t{};
  // An encoding has exactly eight bytes; one fewer and one more are refused.
  EXPECT_FALSE(notesrt::admin::DecodeTime(std::string(7, '\0'), &t));
  EXPECT_FALSE(notesrt::admin::DecodeTime(std::string(9, '\x01'), &t));
  EXPECT_FALSE(notesrt::admin::DecodeTime(std::string(8, '\0'), &t));  // day 0
  // The last four bytes, 0x0083d600, are 8640000, one past the last hundredth of a day. The length
  // is given explicitly because the text would otherwise end at its first NUL byte.
  EXPECT_FALSE(notesrt::admin::DecodeTime(std::string("\x00\x00\x00\x01\x00\x83\xd6\x00", 8), &t));
  // A day number far beyond the year 9999, with a valid clock.
  EXPECT_FALSE(notesrt::admin::DecodeTime(std::string("\xff\x00\x00\x01\x00\x00\x00\x00", 8), &t));
}

struct IsoCase {
  const char* text;
  const char* expected;  // nullptr: refused
};

void PrintTo(const IsoCase& c, std::ostream* os) { *os << "\"" << c.text << "\""; }

class IsoInstants : public TimeTest, public ::testing::WithParamInterface<IsoCase> {};

TEST_P(IsoInstants, ReadWithTheirOffset) {
  NotesTime t{};
  const bool ok = notesrt::admin::TimeFromIso(GetParam().text, &t);
  if (GetParam().expected == nullptr) {
    EXPECT_FALSE(ok) << GetParam().text;
  } else {
    ASSERT_TRUE(ok) << GetParam().text;
    EXPECT_EQ(Iso(t), GetParam().expected);
  }
}

// The offset is taken off to reach UTC: 23:59 at +02:00 is 21:59, and 00:30 at +0530 is 19:00 of
// the day before. Digits past the hundredths are dropped, not rounded, so .129 becomes .12. The
// range is checked after the shift: midnight of the first day at +01:00 falls before it, and 23:00
// of the last day at -01:00 falls after it. An instant without an offset is refused rather than
// read as local time.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsoInstants,
    ::testing::Values(IsoCase{"2024-01-31T23:59:00Z", "2024-01-31T23:59:00Z"},
                      IsoCase{"2024-01-31T23:59:00+02:00", "2024-01-31T21:59:00Z"},
                      IsoCase{"2024-01-31T00:30:00-01:30", "2024-01-31T02:00:00Z"},
                      IsoCase{"2024-01-31T00:30:00+0530", "2024-01-30T19:00:00Z"},
                      IsoCase{"2024-01-31T10:00Z", "2024-01-31T10:00:00Z"},
                      IsoCase{"2024-01-31 10:00:00.5z", "2024-01-31T10:00:00.50Z"},
                      IsoCase{"2024-01-31T10:00:00.129Z", "2024-01-31T10:00:00.12Z"},
                      IsoCase{"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
                      IsoCase{"0001-01-01T00:00:00+01:00", nullptr},
                      IsoCase{"9999-12-31T23:00:00-01:00", nullptr},
                      IsoCase{"2024-02-30T00:00:00Z", nullptr},
                      IsoCase{"2024-01-31T24:00:00Z", nullptr},
                      IsoCase{"2024-01-31T10:00:00", nullptr},
                      IsoCase{"2024-01-31T10:00:00Zjunk", nullptr}, IsoCase{"2024-01-31", nullptr},
                      IsoCase{"", nullptr}));

TEST_F(TimeTest, DatesFromIsoAreDatesAlone) {
  NotesTime t{};
  ASSERT_TRUE(notesrt::admin::DateFromIso("2024-01-31", &t));
  EXPECT_TRUE(notesrt::admin::IsDateOnly(t));
  EXPECT_EQ(Iso(t), "2024-01-31");
  // The form is strict, unlike that of the date texts users type: two digits for the month, no
  // blank in front and nothing behind.
  for (const char* bad :
       {"2024-1-31", "2024-01-31T00:00:00Z", "2023-02-29", "0000-01-01", " 2024-01-31"}) {
    EXPECT_FALSE(notesrt::admin::DateFromIso(bad, &t)) << bad;
  }
}

TEST_F(TimeTest, LocalMomentsFollowTheZone) {
  NotesTime t{};
  // The number before the result is in hundredths of a second, so 25 reads back as .25 and 100,
  // further down, is out of range.
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 7, 1, 12, 0, 0, 25, &t));
  EXPECT_EQ(Iso(t), "2024-07-01T10:00:00.25Z");
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 1, 1, 0, 0, 0, 0, &t));
  EXPECT_EQ(Iso(t), "2023-12-31T23:00:00Z");
  EXPECT_FALSE(notesrt::admin::TimeFromLocal(2024, 13, 1, 0, 0, 0, 0, &t));
  EXPECT_FALSE(notesrt::admin::TimeFromLocal(2024, 2, 30, 0, 0, 0, 0, &t));
  EXPECT_FALSE(notesrt::admin::TimeFromLocal(2024, 1, 1, 24, 0, 0, 0, &t));
  EXPECT_FALSE(notesrt::admin::TimeFromLocal(2024, 1, 1, 0, 0, 0, 100, &t));
  // Midnight of the first day in a zone east of UTC lies before the first day.
  EXPECT_FALSE(notesrt::admin::TimeFromLocal(1, 1, 1, 0, 0, 0, 0, &t));
}

TEST_F(TimeTest, SkippedAndRepeatedLocalTimesAtTheClockChanges) {
  // TimesFromLocal fills both results even when the local time occurs once or not at all; they are
  // then equal. Only a repeated time makes them differ, by the hour the clock went back.
  NotesTime first{}, later{}, t{};
  // 02:30 on the last Sunday of March does not exist: read as 03:30 summer time.
  ASSERT_TRUE(notesrt::admin::TimesFromLocal(2024, 3, 31, 2, 30, 0, 0, &first, &later));
  EXPECT_EQ(Iso(first), "2024-03-31T01:30:00Z");
  EXPECT_EQ(Iso(later), "2024-03-31T01:30:00Z");
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 3, 31, 2, 30, 0, 0, &t));
  EXPECT_EQ(Iso(t), "2024-03-31T01:30:00Z");
  // 02:30 on the last Sunday of October comes twice, in summer and in winter
  // time; TimeFromLocal (and TextToTime) take the first, whatever was asked
  // before.
  ASSERT_TRUE(notesrt::admin::TimesFromLocal(2024, 10, 27, 2, 30, 0, 5, &first, &later));
  EXPECT_EQ(Iso(first), "2024-10-27T00:30:00.05Z");
  EXPECT_EQ(Iso(later), "2024-10-27T01:30:00.05Z");
  // The same question is asked twice, after a time in summer and after one in winter. A conversion
  // that starts from the offset it used last would give two different answers.
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 10, 27, 1, 30, 0, 0, &t));
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 10, 27, 2, 30, 0, 5, &t));
  EXPECT_EQ(Iso(t), "2024-10-27T00:30:00.05Z");
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 10, 27, 3, 30, 0, 0, &t));
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 10, 27, 2, 30, 0, 5, &t));
  EXPECT_EQ(Iso(t), "2024-10-27T00:30:00.05Z");
  // An ordinary time has one.
  ASSERT_TRUE(notesrt::admin::TimesFromLocal(2024, 10, 27, 3, 30, 0, 0, &first, &later));
  EXPECT_EQ(Iso(first), "2024-10-27T02:30:00Z");
  EXPECT_EQ(Iso(later), "2024-10-27T02:30:00Z");
  EXPECT_FALSE(notesrt::admin::TimesFromLocal(2024, 2, 30, 0, 0, 0, 0, &first, &later));
}

TEST_F(TimeTest, TheSameInstantReadsTheSameInAnotherZone) {
  NotesTime berlin{};
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 7, 1, 12, 0, 0, 0, &berlin));
  const std::string stored = notesrt::admin::EncodeTime(berlin);
  // A second scope within the fixture's: it ends with the test body and puts Berlin back before
  // the fixture restores the original zone. The rule is spelled out, so no zone database is
  // needed.
  ZoneScope newYork("EST5EDT,M3.2.0,M11.1.0");
  NotesTime read{};
  ASSERT_TRUE(notesrt::admin::DecodeTime(stored, &read));
  EXPECT_EQ(Iso(read), "2024-07-01T10:00:00Z");
  // The same wall clock in New York is another instant.
  NotesTime local{};
  ASSERT_TRUE(notesrt::admin::TimeFromLocal(2024, 7, 1, 12, 0, 0, 0, &local));
  EXPECT_EQ(Iso(local), "2024-07-01T16:00:00Z");
}

// Builds the expected value by way of gmtime_r and an ISO text, independent of GetCurrentTime. The
// text holds whole seconds only, so the result is the start of the given second.
NotesTime ClockTime(time_t seconds) {
  struct tm utc {};
  gmtime_r(&seconds, &utc);
  char text[32];
  EXPECT_NE(strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc), 0u);
  return FromIso(text);
}

// The seconds of the precise clock: time() may read a coarse one that lags
// the runtime's clock by a tick, a second behind it at a second's turn.
time_t PreciseSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

TEST_F(TimeTest, CurrentTimeIsNow) {
  const time_t before = PreciseSeconds();
  NotesTime now{};
  GetCurrentTime(&now);
  const time_t after = PreciseSeconds();
  // Has to hold before the comparisons: with a date they would go by local days and the bounds
  // would prove next to nothing.
  ASSERT_FALSE(notesrt::admin::IsDateOnly(now));
  // The clock readings drop the fraction. If the call and the reading after it both fall within
  // second 5, the value may be 5.68 and lie above 5, so the upper bound is the start of second 6.
  // The lower bound may be met exactly, hence the check for "not earlier".
  const NotesTime low = ClockTime(before), high = ClockTime(after + 1);
  EXPECT_NE(CompareTimes(&now, &low), -1);
  EXPECT_EQ(CompareTimes(&now, &high), -1);
}

}  // namespace
