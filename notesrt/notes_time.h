// The arithmetic behind NotesTime, shared by the time operations, the item
// encodings and the status lines. A NotesTime is either an instant or a date
// alone:
//   innards[0]  hundredths of a second since midnight UTC (0 .. 8639999), or
//               kDateOnly for a date without a time of day;
//   innards[1]  the day number: 1 is 0001-01-01 of the proleptic Gregorian
//               calendar. For an instant it is the UTC day; for a date alone
//               it is that calendar date, which belongs to no time zone.
// Every value of the years 1 to 9999 can be represented; nothing outside
// them is ever made. docs/time.md describes the layout and the text formats.
#ifndef QUILLMAR_NOTESRT_NOTES_TIME_H_
#define QUILLMAR_NOTESRT_NOTES_TIME_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notesapi/notesapi.h"
#include "notesrt/date_rules.h"
#include "notesrt/status.h"

namespace notesrt::notestime {

constexpr std::uint32_t kDateOnly = 0xFFFFFFFFu;
constexpr std::int64_t kHundredthsPerDay = 8640000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kFirstYear = daterules::kFirstYear;
constexpr int kLastYear = daterules::kLastYear;

struct CivilDate {
  int year = 1;
  int month = 1;  // 1 .. 12
  int day = 1;    // 1 .. 31
};

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  using namespace std::chrono;
  return sys_days{year{static_cast<int>(y)} / month{static_cast<unsigned>(m)} /
                  day{static_cast<unsigned>(d)}}
      .time_since_epoch()
      .count();
}

// The day number of 1970-01-01, so day number = DaysFromCivil(...) + this.
constexpr std::int64_t kUnixEpochDay = 719163;
static_assert(DaysFromCivil(1, 1, 1) + kUnixEpochDay == 1);

constexpr std::int64_t DayNumber(const CivilDate& d) {
  return DaysFromCivil(d.year, d.month, d.day) + kUnixEpochDay;
}
constexpr std::int64_t kFirstDay = 1;
constexpr std::int64_t kLastDay = DayNumber({kLastYear, 12, 31});

constexpr CivilDate CivilFromDayNumber(std::int64_t dayNumber) {
  using namespace std::chrono;
  const year_month_day date{sys_days{days{dayNumber - kUnixEpochDay}}};
  return {static_cast<int>(date.year()), static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(static_cast<unsigned>(date.day()))};
}
static_assert(CivilFromDayNumber(kLastDay).year == kLastYear);
static_assert(CivilFromDayNumber(DayNumber({2024, 2, 29})).day == 29);

using daterules::DaysInMonth;
constexpr bool IsValidDate(std::int64_t y, int m, int d) {
  return daterules::IsCalendarDate(y, m, d);
}

inline bool IsDateOnly(const NotesTime& t) { return t.innards[0] == kDateOnly; }
// A value this runtime could have made: a day of the years 1 to 9999 and a
// time of day in range (or none).
bool IsWellFormed(const NotesTime& t);

NotesTime MakeDate(std::int64_t dayNumber);
// REQUIRES: `t` is a well-formed instant.
std::int64_t UnixHundredths(const NotesTime& t);
// The instant, or nullopt when it lies outside the years 1 to 9999 (UTC).
std::optional<NotesTime> InstantFromUnixHundredths(std::int64_t hundredths);

// A moment of the local calendar: what the wall clock of the process's time
// zone (TZ) shows.
struct LocalMoment {
  CivilDate date;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
// The local calendar at an instant.
LocalMoment ToLocal(const NotesTime& instant);
// The local calendar date of a value: the date itself for a date alone.
std::int64_t LocalDayNumber(const NotesTime& t);
// The instant the local wall clock shows as `m`; a time that a change to
// summer time skips is read as the clock reads it after the change, a time
// that the end of summer time shows twice as its first occurrence. nullopt
// when the fields are out of range or the result leaves the years 1 to 9999.
std::optional<NotesTime> FromLocal(const LocalMoment& m);
// Both instants the local wall clock shows as `m`, the earlier first; they
// differ only for a time that the end of summer time shows twice. A skipped
// time gives FromLocal's instant twice.
std::optional<std::pair<NotesTime, NotesTime>> FromLocalBoth(const LocalMoment& m);

NotesTime Now();
// An offset east of UTC as it follows a local time: "+01:00" for 3600 s,
// "-05:30", and exactly whatever the zone says, also beyond a day or to the
// second: "-24:59:59" for TZ=UTC+24:59:59 (hours in as many digits as they
// take, seconds only when there are some).
std::string IsoOffset(long seconds);
// The current local time as ISO 8601 with its offset, e.g.
// "2026-12-22T07:30:05+01:00".
std::string LocalIsoNow();

// How the installation writes a date.
enum class DateOrder { kNone, kMonthDayYear, kDayMonthYear, kYearMonthDay };
struct DateFormat {
  DateOrder order = DateOrder::kMonthDayYear;
  std::string separator = "/";
};

// Reads `text` (the whole of it) as TextToTime does. On failure `out` is left
// as it was.
Status ParseText(std::string_view text, const DateFormat& format, NotesTime* out);

// Moves `t` as AdjustTime does; on failure `t` is left as it was.
Status Adjust(NotesTime* t, std::int64_t seconds, std::int64_t minutes, std::int64_t hours,
              std::int64_t days, std::int64_t months, std::int64_t years);

// -1, 0 or 1, as CompareTimes.
int Compare(const NotesTime& a, const NotesTime& b);

// An instant as UTC "YYYY-MM-DDTHH:MM:SS[.hh]Z", a date alone as "YYYY-MM-DD";
// an empty text for a value that is not well formed.
std::string ToIso(const NotesTime& t);
// An instant as the local wall clock shows it, with its offset:
// "YYYY-MM-DDTHH:MM:SS[.hh]+HH:MM"; a date alone as "YYYY-MM-DD"; an empty
// text for a value that is not well formed.
std::string ToLocalIso(const NotesTime& t);

}  // namespace notesrt::notestime

#endif  // QUILLMAR_NOTESRT_NOTES_TIME_H_
