// The rules of dates and times of day that the runtime's TextToTime and the
// administration's console import both read by: the names of the date orders,
// how a two-digit year is taken, which calendar dates and times of day there
// are, and the twelve-hour clock. Header only, on the standard calendar
// types, so that notesctl reads by the same rules without the runtime's
// internals.
#ifndef QUILLMAR_NOTESRT_DATE_RULES_H_
#define QUILLMAR_NOTESRT_DATE_RULES_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace notesrt::daterules {

enum class DateOrder { kMonthDayYear, kDayMonthYear, kYearMonthDay };

// The order a setting or an option names: "mdy", "dmy" or "ymd"; nothing for
// any other name ("none" included).
constexpr std::optional<DateOrder> DateOrderFromName(std::string_view name) {
  if (name == "mdy") return DateOrder::kMonthDayYear;
  if (name == "dmy") return DateOrder::kDayMonthYear;
  if (name == "ymd") return DateOrder::kYearMonthDay;
  return std::nullopt;
}

// The years a date may have.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

// A year written with two digits: 00 to 49 are 2000 to 2049, 50 to 99 are
// 1950 to 1999.
constexpr int FullYear(int twoDigits) { return twoDigits + (twoDigits < 50 ? 2000 : 1900); }

// The days of month `m` (1 to 12) of year `y` (kFirstYear to kLastYear).
constexpr int DaysInMonth(std::int64_t y, int m) {
  using namespace std::chrono;
  return static_cast<int>(static_cast<unsigned>(
      (year{static_cast<int>(y)} / month{static_cast<unsigned>(m)} / last).day()));
}

// Whether y-m-d is a day of the proleptic Gregorian calendar within the years.
constexpr bool IsCalendarDate(std::int64_t y, int m, int d) {
  using namespace std::chrono;
  return y >= kFirstYear && y <= kLastYear && m >= 1 && m <= 12 && d >= 1 &&
         year_month_day{year{static_cast<int>(y)}, month{static_cast<unsigned>(m)},
                        day{static_cast<unsigned>(d)}}
             .ok();
}

// The hour of the day (0 to 23) of `hour` on a twelve-hour clock with AM or
// PM; nothing when `hour` is not 1 to 12.
constexpr std::optional<int> HourOfDay(int hour, bool pm) {
  if (hour < 1 || hour > 12) return std::nullopt;
  return hour % 12 + (pm ? 12 : 0);
}

// Whether hour:minute:second is a time of a day (no leap second).
constexpr bool IsTimeOfDay(int hour, int minute, int second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

static_assert(IsCalendarDate(2024, 2, 29) && !IsCalendarDate(2023, 2, 29));
static_assert(!IsCalendarDate(1900, 2, 29) && IsCalendarDate(2000, 2, 29));
static_assert(DaysInMonth(2024, 2) == 29 && DaysInMonth(2026, 4) == 30);

}  // namespace notesrt::daterules

#endif  // QUILLMAR_NOTESRT_DATE_RULES_H_
