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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "notesapi/notesapi.h"
#include "notesrt/status.h"

namespace notesrt::notestime {

constexpr std::uint32_t kDateOnly = 0xFFFFFFFFu;
constexpr std::int64_t kHundredthsPerDay = 8640000;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

struct CivilDate {
  int year = 1;
  int month = 1;  // 1 .. 12
  int day = 1;    // 1 .. 31
};

// Days since 1970-01-01 of a proleptic Gregorian date (negative before it).
constexpr std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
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
  const std::int64_t z = dayNumber - kUnixEpochDay + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0)), m, d};
}
static_assert(CivilFromDayNumber(kLastDay).year == kLastYear);
static_assert(CivilFromDayNumber(DayNumber({2024, 2, 29})).day == 29);

constexpr bool IsLeapYear(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
constexpr int DaysInMonth(std::int64_t y, int m) {
  constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}
constexpr bool IsValidDate(std::int64_t y, int m, int d) {
  return y >= kFirstYear && y <= kLastYear && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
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
