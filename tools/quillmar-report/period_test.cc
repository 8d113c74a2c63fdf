/*
 * Runs a table of command lines through DerivePeriod, each with its own start time and date
 * settings, and compares the resulting days as PeriodLabel prints them. Each row is derived twice
 * from the same inputs, the second time with datesKnown cleared, which shows whether its days
 * depend on reading a date text. A second test takes ParseDay and FormatDay there and back, and
 * gives ParseDay texts it must refuse.
 */
#include "tools/quillmar-report/period.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace quillmar_report {
namespace {

using namespace std::chrono;

// A UTC instant; DerivePeriod adds the row's offset to it to get the run's wall clock.
sys_time<milliseconds> At(int y, unsigned m, unsigned d, int h, int mi) {
  return sys_days(year{y} / month{m} / day{d}) + hours(h) + minutes(mi);
}

struct PeriodCase {
  const char* name;
  // In a row with an empty label, the text that does not read must be at index 3, since the loop
  // looks for it there in the reason.
  std::vector<std::string> args;
  sys_time<milliseconds> started;
  const char* order;
  const char* separator;
  long offset;
  const char* label;  // "" when the period cannot be derived
};

TEST(PeriodTest, TheDaysARunCoveredFromItsSwitchesTimeAndDateSettings) {
  // A bound with a time of day is turned into an instant in the process's zone and back, so the
  // zone is fixed to keep the machine's own out of the results.
  setenv("TZ", "UTC", 1);
  ::tzset();
  // Starts round to the nearest midnight, and ends do too, less one day: from 12/16 23:00 to 12/18
  // 00:30 gives first 12/17 and last 12/18 - 1, the single day 12/17. An end in 2099 yields to the
  // start time: 12/03 20:00 rounds to 12/04, so the last day is 12/03.
  const PeriodCase cases[] = {
      {"-p 1 just after midnight is the day before",
       {"local", "log", "-p", "1"},
       At(2026, 12, 18, 0, 30),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"-p 1 late in the day is that day",
       {"local", "log", "-p", "1"},
       At(2026, 12, 17, 23, 0),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"-p 1 in the local zone, not UTC",
       {"local", "log", "-p", "1"},
       At(2026, 12, 17, 23, 30),
       "mdy",
       "/",
       3600,
       "2026-12-17"},
      {"-p 7 is a week",
       {"srv", "log", "-P", "7days"},
       At(2026, 12, 18, 6, 0),
       "mdy",
       "/",
       0,
       "2026-12-11 to 2026-12-17"},
      {"a past day re-run today is that day",
       {"local", "log", "-s", "12/17/2026", "-e", "12/17/2026"},
       At(2027, 1, 4, 9, 0),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"the order the run read its dates by",
       {"local", "log", "-start", "17.12.2026", "-e", "18.12.2026"},
       At(2027, 1, 4, 9, 0),
       "dmy",
       ".",
       0,
       "2026-12-17 to 2026-12-18"},
      {"a separator of several bytes",
       {"local", "log", "-s", "2026. 12. 17"},
       At(2026, 12, 20, 11, 0),
       "ymd",
       ". ",
       0,
       "2026-12-17 to 2026-12-19"},
      {"-s alone runs to the run's start",
       {"local", "log", "-s", "12/17/2026"},
       At(2026, 12, 18, 1, 0),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"no switches: from the default start",
       {"local", "log", "-dt"},
       At(2026, 12, 18, 1, 0),
       "mdy",
       "/",
       0,
       "1900-01-01 to 2026-12-17"},
      {"an end in the future is the run's start",
       {"local", "log", "-s", "12/01/2026", "-e", "12/31/2099"},
       At(2026, 12, 3, 20, 0),
       "mdy",
       "/",
       0,
       "2026-12-01 to 2026-12-03"},
      {"times of day round to the nearest midnight",
       {"local", "log", "-s", "12/16/2026 23:00", "-e", "12/18/2026 00:30"},
       At(2027, 1, 1, 0, 0),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"today is the run's own day",
       {"local", "log", "-s", "Yesterday", "-e", "yesterday"},
       At(2026, 12, 18, 0, 30),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"a later value replaces an earlier one",
       {"local", "log", "-s", "x", "-s", "12/17/2026", "-e", "12/17/2026"},
       At(2027, 1, 4, 9, 0),
       "mdy",
       "/",
       0,
       "2026-12-17"},
      {"-f's value is no switch",
       {"local", "log", "-f", "-s", "-p", "2"},
       At(2026, 12, 18, 8, 0),
       "mdy",
       "/",
       0,
       "2026-12-16 to 2026-12-17"},
      {"a text the order does not read",
       {"local", "log", "-s", "17.12.2026"},
       At(2027, 1, 4, 9, 0),
       "mdy",
       "/",
       0,
       ""},
      {"a date not in the calendar",
       {"local", "log", "-e", "02/30/2026"},
       At(2027, 1, 4, 9, 0),
       "mdy",
       "/",
       0,
       ""},
  };
  for (const PeriodCase& c : cases) {
    SCOPED_TRACE(c.name);
    PeriodInputs in;
    in.arguments = c.args;
    in.started = c.started;
    in.datesKnown = true;
    in.dateOrder = c.order;
    in.dateSeparator = c.separator;
    in.utcOffset = c.offset;
    const Period p = DerivePeriod(in);
    if (*c.label == '\0') {
      EXPECT_FALSE(p.derived);
      // The reason must name both the text that failed and the order it was tried in.
      EXPECT_NE(p.reason.find(c.args[3]), std::string::npos) << p.reason;
      EXPECT_NE(p.reason.find(c.order), std::string::npos) << p.reason;
    } else {
      EXPECT_TRUE(p.derived) << p.reason;
      EXPECT_EQ(PeriodLabel(p), c.label);
      EXPECT_LE(p.first, p.last);
    }
    // Without the recorded settings, only -p and the defaults can be read.
    in.datesKnown = false;
    const Period old = DerivePeriod(in);
    bool dated = false;
    // A prefix test, so "-start" counts as -s, just as the switches go by their second character.
    for (const std::string& a : c.args)
      dated = dated || a.rfind("-s", 0) == 0 || a.rfind("-e", 0) == 0;
    // In the -f row "-s" is only the value of -f, so the run has just -p 2 and still derives. The
    // "Yesterday" row does fail here, because datesKnown is checked before any text is read, even
    // a word that needs no order.
    if (dated && c.args[2] != "-f") {
      EXPECT_FALSE(old.derived);
      EXPECT_NE(old.reason.find("recorded without the date settings"), std::string::npos);
    } else {
      EXPECT_EQ(PeriodLabel(old), c.label);
    }
  }
  unsetenv("TZ");
}

TEST(PeriodTest, DaysReadOnlyAsWholeCalendarDates) {
  Day d{};
  EXPECT_TRUE(ParseDay("2026-12-17", &d));
  EXPECT_EQ(FormatDay(d), "2026-12-17");
  // "2026-02-30" has the right shape and fails only as a calendar date; the others already fail on
  // length or on where the dashes stand.
  for (const char* bad :
       {"2026-2-17", "2026-02-30", "17.12.2026", "2026-12-17x", "", "yesterday"}) {
    EXPECT_FALSE(ParseDay(bad, &d)) << bad;
  }
}

}  // namespace
}  // namespace quillmar_report
