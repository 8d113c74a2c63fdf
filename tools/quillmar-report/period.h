// The days a run of quillmar covers, from its command line as quillmar read
// it (-s, -e, -p or none), the time it started, and the date settings it
// read its date texts by (the runtime keeps them with the session). Runs are
// ordered, labelled and compared by these days, so that a run made today
// over a past day stands for that day, and a run at 00:30 over the day
// before is that day's.
//
// A run covers log documents between its start and end moments (both
// included); the days are those moments rounded to the nearest local
// midnight, so "-p 1" at any hour is the one day that most of it lies in,
// and a date alone as -s or -e is its whole day. An end after the run
// started (the default end, the last day of 2099, included) is the moment
// the run started: the log held nothing later.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_PERIOD_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_PERIOD_H_

#include <chrono>
#include <string>
#include <vector>

namespace quillmar_report {

using Day = std::chrono::sys_days;  // a local calendar date of the run

struct Period {
  Day first{};
  Day last{};            // first <= last
  bool derived = false;  // false: `reason` says why the days are not known
  std::string reason;
  friend bool operator==(const Period& a, const Period& b) {
    return a.first == b.first && a.last == b.last;
  }
};

// What a session recorded that the period depends on.
struct PeriodInputs {
  std::vector<std::string> arguments;  // argv[1..]
  std::chrono::sys_time<std::chrono::milliseconds> started{};
  bool datesKnown = false;
  std::string dateOrder;  // "mdy", "dmy", "ymd" or "none"
  std::string dateSeparator;
  long utcOffset = 0;  // seconds east of UTC
};

// The period of a run of quillmar started so.
Period DerivePeriod(const PeriodInputs& in);

// The period of documents whose session is unknown: the UTC day of their
// time, not derived from any switches.
Period DayOf(std::chrono::sys_time<std::chrono::milliseconds> t);

// "2026-12-17" for a day, "2026-12-01 to 2026-12-07" for longer periods.
std::string PeriodLabel(const Period& p);
std::string FormatDay(Day d);
// "YYYY-MM-DD" as a day; false for anything else.
bool ParseDay(const std::string& text, Day* d);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_PERIOD_H_
