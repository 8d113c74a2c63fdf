// Time values: the calendar arithmetic, the conversions between instants and
// the local wall clock, the reading of date texts, and the exported time
// operations and item encodings built on them. UTC dates come from our own
// day-number arithmetic, so every year from 1 to 9999 works whatever time_t
// the C library would manage; only the local offset is asked of the C library
// (localtime_r and mktime, both with a 64-bit time_t).
#include "notesrt/notes_time.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/installation.h"

// Reads, converts, moves, compares and writes time values. A NotesTime holds a day number in
// innards[1] and, in innards[0], either hundredths of a second since midnight UTC or the marker
// kDateOnly for a date without a time. Text goes through ParseText into a LocalMoment and on
// through FromLocal to an instant; ToLocal leads back. Arithmetic on elapsed time uses hundredths
// since the Unix epoch, calendar arithmetic uses local dates. The exported calls check arguments
// and the started state where they need it, then use these same functions, and the admin functions
// are thin covers over them.
static_assert(sizeof(time_t) >= 8, "local conversions of the years 1 to 9999 need a 64-bit time_t");
// EncodeTime and DecodeTime store a value as exactly two 32-bit halves.
static_assert(sizeof(NotesTime) == 8);

namespace notesrt::notestime {
namespace {

// Rounds toward minus infinity where plain division rounds toward zero, so moments before the
// epoch fall in the right day or second: FloorDiv(-1, 100) is -1, not 0. The divisor must not be
// 0.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// These tests know ASCII only, so the locale of the program has no effect on what is accepted.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) {
      return false;
    }
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && IsBlank(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// A cursor over the text being read; it never looks past the end.
struct Reader {
  std::string_view text;
  std::size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  // The NUL given at the end is no digit, blank or letter, so callers may test the result without
  // asking AtEnd first.
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
  bool Take(std::string_view expected) {
    // An empty `expected` always matches and moves nothing; ReadDate relies on that when the
    // format has no separator.
    if (text.substr(pos).substr(0, expected.size()) != expected) {
      return false;
    }
    pos += expected.size();
    return true;
  }
  // The run of digits here, at most `limit` of them; its length in `*count`.
  int Number(std::size_t limit, std::size_t* count) {
    // No digit at all gives 0 with a count of 0, so the count, not the value, tells whether a
    // number was there. The count also separates "5" from "05", which the callers treat
    // differently.
    int value = 0;
    *count = 0;
    while (!AtEnd() && IsDigit(Peek()) && *count < limit) {
      value = value * 10 + (Peek() - '0');
      ++pos;
      ++*count;
    }
    return value;
  }
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) {
      ++pos;
    }
  }
};

// More digits than any part of a date may have; a longer run is malformed
// either way, and the limit keeps the value far from overflowing.
constexpr std::size_t kDigitRunLimit = 6;

enum class Part { kYear, kMonth, kDay };

// Reads one part and judges it by its digit count: a year has two or four digits, a month or day
// one or two. Only the width is checked here; whether the day exists is settled in ReadDate once
// all three parts are known.
Status ReadDatePart(Reader* r, Part part, bool separated, int* value) {
  const std::size_t widest = part == Part::kYear ? 4 : 2;
  std::size_t count = 0;
  // Without a separator the parts can only be told apart by their widths.
  *value = r->Number(separated ? kDigitRunLimit : widest, &count);
  if (count == 0) {
    return Status::kTimeBadText;
  }
  if (part == Part::kYear) {
    if (count == 2) {
      *value = daterules::FullYear(*value);
    } else if (count != 4) {
      return Status::kTimeBadText;
    }
  } else if (count > 2) {
    return Status::kTimeBadText;
  }
  return Status::kOk;
}

// Reads three parts in the order of the format and writes `*date` only when they name a real day.
// With day, month, year and the separator ".", "31.1.2024" gives 2024-01-31; with no separator,
// "31012024" is cut by width into 31, 01 and 2024.
Status ReadDate(Reader* r, const DateFormat& format, CivilDate* date) {
  std::array<Part, 3> parts{};
  switch (format.order) {
    case DateOrder::kMonthDayYear:
      parts = {Part::kMonth, Part::kDay, Part::kYear};
      break;
    case DateOrder::kDayMonthYear:
      parts = {Part::kDay, Part::kMonth, Part::kYear};
      break;
    case DateOrder::kYearMonthDay:
      parts = {Part::kYear, Part::kMonth, Part::kDay};
      break;
    case DateOrder::kNone:
      // Without an order, 01.02 could be either of two days, so the date is refused rather than
      // guessed.
      return Status::kTimeNoDateOrder;
  }
  const bool separated = !format.separator.empty();
  int year = 0, month = 0, day = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0 && !r->Take(format.separator)) {
      return Status::kTimeBadText;
    }
    int value = 0;
    Status s = ReadDatePart(r, parts[i], separated, &value);
    if (s != Status::kOk) {
      return s;
    }
    (parts[i] == Part::kYear ? year : parts[i] == Part::kMonth ? month : day) = value;
  }
  if (!IsValidDate(year, month, day)) {
    return Status::kTimeImpossibleDate;
  }
  *date = {year, month, day};
  return Status::kOk;
}

// H:MM[:SS[.hh]] with an optional AM or PM; the reader stands on a digit.
Status ReadTimeOfDay(Reader* r, LocalMoment* m) {
  std::size_t count = 0;
  // The limit of six is wider than the part may be, so "123:00" yields a count of 3 and is refused
  // here instead of being cut to "12".
  int hour = r->Number(kDigitRunLimit, &count);
  if (count < 1 || count > 2 || !r->Take(":")) {
    return Status::kTimeBadText;
  }
  int minute = r->Number(kDigitRunLimit, &count);
  if (count != 2) {
    return Status::kTimeBadText;
  }
  int second = 0, hundredths = 0;
  if (r->Take(":")) {
    second = r->Number(kDigitRunLimit, &count);
    if (count != 2) {
      return Status::kTimeBadText;
    }
    if (r->Take(".")) {
      hundredths = r->Number(kDigitRunLimit, &count);
      if (count == 1) {
        // A single digit is tenths: ".5" means 50 hundredths, not 5.
        hundredths *= 10;
      } else if (count != 2) {
        return Status::kTimeBadText;
      }
    }
  }
  // The blanks before a marker belong to the time only if AM or PM follows. If not, the reader
  // goes back to them, and ParseText then reports what is left as trailing text.
  std::size_t beforeMarker = r->pos;
  r->SkipBlanks();
  std::string_view rest = r->text.substr(r->pos);
  bool am = rest.size() >= 2 && EqualsIgnoringCase(rest.substr(0, 2), "am");
  bool pm = rest.size() >= 2 && EqualsIgnoringCase(rest.substr(0, 2), "pm");
  if (am || pm) {
    r->pos += 2;
    // HourOfDay may refuse the hour for a clock with AM and PM, so the conversion comes before the
    // range check below, which looks at the hour of the day.
    std::optional<int> ofDay = daterules::HourOfDay(hour, pm);
    if (!ofDay) {
      return Status::kTimeBadText;
    }
    hour = *ofDay;
  } else {
    r->pos = beforeMarker;
  }
  if (!daterules::IsTimeOfDay(hour, minute, second)) {
    return Status::kTimeBadText;
  }
  m->hour = hour;
  m->minute = minute;
  m->second = second;
  m->hundredths = hundredths;
  return Status::kOk;
}

std::optional<std::int64_t> RelativeDayWord(std::string_view word) {
  if (EqualsIgnoringCase(word, "today")) {
    return 0;
  }
  if (EqualsIgnoringCase(word, "yesterday")) {
    return -1;
  }
  if (EqualsIgnoringCase(word, "tomorrow")) {
    return 1;
  }
  return std::nullopt;
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Moves a calendar date by whole months, keeping the day of the month where
// the new month has it and taking the month's last day where it has not
// (January 31 plus one month is the last day of February).
std::optional<CivilDate> AddMonths(const CivilDate& d, std::int64_t months) {
  // Months are counted from year 0 so that a carry over the year needs no special case. 2024-01-31
  // plus one month gives 2024 * 12 + 0 + 1 = 24289, which is year 2024 and month 2; the day
  // becomes min(31, 29) = 29. Minus one month gives 24287, December 2023.
  const std::int64_t index = static_cast<std::int64_t>(d.year) * 12 + (d.month - 1) + months;
  const std::int64_t year = FloorDiv(index, 12);
  if (year < kFirstYear || year > kLastYear) {
    return std::nullopt;
  }
  const int month = static_cast<int>(index - year * 12) + 1;
  const int day = std::min(d.day, DaysInMonth(year, month));
  return CivilDate{static_cast<int>(year), month, day};
}

// The calendar part of AdjustTime: years and months first, then days.
std::optional<std::int64_t> MoveDate(const CivilDate& d, std::int64_t days, std::int64_t months,
                                     std::int64_t years) {
  // The order matters: 2024-01-30 plus one month and one day goes to February 29 and then March 1,
  // while days first would give January 31 and then February 29. A year out of range after this
  // step fails even if `days` would lead back.
  std::optional<CivilDate> moved = AddMonths(d, years * 12 + months);
  if (!moved) {
    return std::nullopt;
  }
  const std::int64_t day = DayNumber(*moved) + days;
  if (day < kFirstDay || day > kLastDay) {
    return std::nullopt;
  }
  return day;
}

// `n` (0 or more) in exactly `width` decimal digits.
std::string Digits(int n, int width) {
  // Fills from the right over zeros, so 7 in width 2 is "07". Digits that do not fit the width are
  // lost, so callers pass values that fit.
  std::string text(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0 && n > 0; --i, n /= 10) {
    text[static_cast<std::size_t>(i)] = static_cast<char>('0' + n % 10);
  }
  return text;
}

std::string TwoDigits(int n) { return Digits(n, 2); }

std::string IsoDate(const CivilDate& d) {
  return Digits(d.year, 4) + "-" + TwoDigits(d.month) + "-" + TwoDigits(d.day);
}

}  // namespace

// Writes an offset east of UTC as "+HH:MM", adding ":SS" only when it is not a whole number of
// minutes. The sign is taken off first, so that -12600 splits into 3 hours and 30 minutes and
// gives "-03:30".
std::string IsoOffset(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  const long magnitude = seconds < 0 ? -seconds : seconds;
  std::string text = sign + TwoDigits(static_cast<int>(magnitude / 3600)) + ":" +
                     TwoDigits(static_cast<int>(magnitude / 60 % 60));
  if (magnitude % 60 != 0) {
    text += ":" + TwoDigits(static_cast<int>(magnitude % 60));
  }
  return text;
}

// The check for values that come from callers or stored bytes: the day must lie in the supported
// years, and the first half must be the date marker or less than one day. Adjust, DecodeTime and
// the ISO writers call it before they trust the halves.
bool IsWellFormed(const NotesTime& t) {
  const std::int64_t day = t.innards[1];
  return day >= kFirstDay && day <= kLastDay &&
         (t.innards[0] == kDateOnly || t.innards[0] < kHundredthsPerDay);
}

// The caller answers for the range: the day number is stored as given, and a negative one would
// wrap in the unsigned field.
NotesTime MakeDate(std::int64_t dayNumber) {
  NotesTime t{};
  t.innards[0] = kDateOnly;
  t.innards[1] = static_cast<std::uint32_t>(dayNumber);
  return t;
}

// For instants only. In a date without a time the marker in innards[0] would be added as if it
// were hundredths.
std::int64_t UnixHundredths(const NotesTime& t) {
  return (static_cast<std::int64_t>(t.innards[1]) - kUnixEpochDay) * kHundredthsPerDay +
         t.innards[0];
}

// The inverse of UnixHundredths, and the place where instants are held to the supported years.
// Rounding down keeps the remainder from 0 to one less than a day: -1 becomes the day before the
// epoch with 8639999 hundredths.
std::optional<NotesTime> InstantFromUnixHundredths(std::int64_t hundredths) {
  const std::int64_t day = FloorDiv(hundredths, kHundredthsPerDay) + kUnixEpochDay;
  if (day < kFirstDay || day > kLastDay) {
    return std::nullopt;
  }
  NotesTime t{};
  t.innards[0] = static_cast<std::uint32_t>(hundredths - (day - kUnixEpochDay) * kHundredthsPerDay);
  t.innards[1] = static_cast<std::uint32_t>(day);
  return t;
}

LocalMoment ToLocal(const NotesTime& instant) {
  const std::int64_t all = UnixHundredths(instant);
  const time_t seconds = static_cast<time_t>(FloorDiv(all, 100));
  LocalMoment m;
  // Taken from the rounded-down second, so it stays within 0 to 99 before 1970 too: -1 hundredth
  // is second -1 and 99 hundredths.
  m.hundredths = static_cast<int>(all - FloorDiv(all, 100) * 100);
  struct tm local {};
  if (localtime_r(&seconds, &local) != nullptr) {
    m.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
    m.hour = local.tm_hour;
    m.minute = local.tm_min;
    m.second = local.tm_sec;
  } else {
    // Only a value no operation makes gets here; UTC keeps the answer defined.
    m.date = CivilFromDayNumber(instant.innards[1]);
    const std::int64_t secondOfDay = instant.innards[0] / 100;
    m.hour = static_cast<int>(secondOfDay / 3600);
    m.minute = static_cast<int>(secondOfDay / 60 % 60);
    m.second = static_cast<int>(secondOfDay % 60);
  }
  return m;
}

// A date without a time has no zone and keeps its day; an instant is first shown on the local
// clock, so its day here can differ from the one in innards[1].
std::int64_t LocalDayNumber(const NotesTime& t) {
  return IsDateOnly(t) ? static_cast<std::int64_t>(t.innards[1]) : DayNumber(ToLocal(t).date);
}

namespace {

// The C library's form of `m`, with `isdst` as mktime takes it.
struct tm TmOf(const LocalMoment& m, int isdst) {
  struct tm local {};
  local.tm_year = m.date.year - 1900;
  local.tm_mon = m.date.month - 1;
  local.tm_mday = m.date.day;
  local.tm_hour = m.hour;
  local.tm_min = m.minute;
  local.tm_sec = m.second;
  local.tm_isdst = isdst;
  return local;
}

}  // namespace

namespace {

// The instant of `m` read with the summer-time flag `isdst` as mktime takes
// it (-1: the zone's rules guess); nullopt when mktime fails.
std::optional<time_t> Reading(const LocalMoment& m, int isdst) {
  // mktime changes the structure it is given, so each reading starts from a fresh one.
  struct tm local = TmOf(m, isdst);
  errno = 0;
  const time_t seconds = mktime(&local);
  // The value -1 is also a real instant, the second before the epoch, so errno has to be cleared
  // before the call and looked at after it.
  if (seconds == static_cast<time_t>(-1) && errno != 0) {
    return std::nullopt;
  }
  return seconds;
}

// Tells a true reading from a shifted one: mktime given a flag that does not hold at that moment
// may still answer, but with an instant whose clock time differs from `m`.
bool Shows(time_t seconds, const LocalMoment& m) {
  struct tm shown {};
  return localtime_r(&seconds, &shown) != nullptr && shown.tm_year == m.date.year - 1900 &&
         shown.tm_mon == m.date.month - 1 && shown.tm_mday == m.date.day &&
         shown.tm_hour == m.hour && shown.tm_min == m.minute && shown.tm_sec == m.second;
}

}  // namespace

// A local time that occurs twice is taken as its earlier occurrence; callers who need both use
// FromLocalBoth.
std::optional<NotesTime> FromLocal(const LocalMoment& m) {
  std::optional<std::pair<NotesTime, NotesTime>> both = FromLocalBoth(m);
  if (!both) {
    return std::nullopt;
  }
  return both->first;
}

// Gives the earlier and the later instant that the local clock shows as `m`; the two are equal
// unless the time is repeated. The answer is nullopt for fields out of range, when mktime fails,
// or when the instant leaves the supported years in UTC, as midnight of 0001-01-01 does in a zone
// ahead of UTC.
std::optional<std::pair<NotesTime, NotesTime>> FromLocalBoth(const LocalMoment& m) {
  if (!IsValidDate(m.date.year, m.date.month, m.date.day) || m.hour < 0 || m.hour > 23 ||
      m.minute < 0 || m.minute > 59 || m.second < 0 || m.second > 59 || m.hundredths < 0 ||
      m.hundredths > 99) {
    return std::nullopt;
  }
  // mktime's guess depends on what it was asked before when the moment is
  // repeated or skipped, so its answer is taken only where neither can be:
  // the zone's offset is the same three hours either side (no zone changes
  // its clock twice within six hours, nor by more than three).
  constexpr time_t kReach = time_t{3} * 3600;
  std::optional<time_t> guess = Reading(m, -1);
  if (!guess) {
    return std::nullopt;
  }
  struct tm before {
  }, after{};
  const time_t early = *guess - kReach, late = *guess + kReach;
  std::int64_t first = *guess, later = *guess;
  // A failed lookup on either side counts as a possible change, so the careful path is taken
  // whenever the offsets cannot be shown to be equal.
  if (localtime_r(&early, &before) == nullptr || localtime_r(&late, &after) == nullptr ||
      before.tm_gmtoff != after.tm_gmtoff) {
    // Near a change: each reading with a fixed flag that the clock shows as
    // `m` is an occurrence; a repeated time has two, a skipped one none, and
    // is then read as the clock reads it after the change (the later reading).
    std::optional<std::int64_t> earliest, latest, skipped;
    // In a zone that goes from UTC+2 back to UTC+1 at 03:00, 02:30 is 01:30 UTC with the flag 0
    // and 00:30 UTC with the flag 1. Both show 02:30, so `first` is 00:30 and `later` 01:30.
    for (int dst = 0; dst <= 1; ++dst) {
      std::optional<time_t> at = Reading(m, dst);
      if (!at) {
        continue;
      }
      // Kept for both readings, matching or not, and used only if none matches. When the clock
      // jumps from 02:00 to 03:00, 02:30 reads as an instant shown as 01:30 or 03:30; the larger
      // one, 03:30, is taken.
      skipped = skipped ? std::max<std::int64_t>(*skipped, *at) : *at;
      if (Shows(*at, m)) {
        earliest = earliest ? std::min<std::int64_t>(*earliest, *at) : *at;
        latest = latest ? std::max<std::int64_t>(*latest, *at) : *at;
      }
    }
    if (earliest && latest) {
      first = *earliest;
      later = *latest;
    } else if (skipped) {
      first = later = *skipped;
    }
  }
  std::optional<NotesTime> a = InstantFromUnixHundredths(first * 100 + m.hundredths);
  std::optional<NotesTime> b = InstantFromUnixHundredths(later * 100 + m.hundredths);
  if (!a || !b) {
    return std::nullopt;
  }
  return std::pair<NotesTime, NotesTime>{*a, *b};
}

// The nanoseconds are cut, not rounded, to hundredths, so the result is not later than the clock
// that was read.
NotesTime Now() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t hundredths =
      static_cast<std::int64_t>(now.tv_sec) * 100 + now.tv_nsec / 10000000;
  // A clock outside the years 1 to 9999 is broken; the epoch is the safe answer.
  return InstantFromUnixHundredths(hundredths).value_or(*InstantFromUnixHundredths(0));
}

// The local time with its offset, such as "2024-01-31T09:00:00+01:00", or an empty text when the C
// library cannot give it.
std::string LocalIsoNow() {
  const time_t now = ::time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) {
    return "";
  }
  std::array<char, 32> text{};
  if (strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local) == 0) {
    return "";
  }
  return text.data() + IsoOffset(local.tm_gmtoff);
}

// Accepts a day word, a date, or a date followed by blanks and a time of day, and must use up the
// whole text. A word or a bare date gives a date without a time; a time of day gives an instant
// read in the local zone. `*out` is written only on success.
Status ParseText(std::string_view text, const DateFormat& format, NotesTime* out) {
  text = TrimBlanks(text);
  if (text.empty()) {
    return Status::kTimeEmpty;
  }

  if (IsLetter(text.front())) {
    std::size_t wordEnd = 0;
    while (wordEnd < text.size() && IsLetter(text[wordEnd])) {
      ++wordEnd;
    }
    // The whole run of letters is looked up, so "todayish" is an unknown word, while "today 8:00"
    // is a known one with trailing text. Day words need no date order and work with
    // DateOrder::kNone.
    std::optional<std::int64_t> offset = RelativeDayWord(text.substr(0, wordEnd));
    if (!offset) {
      return Status::kTimeBadText;
    }
    if (wordEnd != text.size()) {
      return Status::kTimeTrailingText;
    }
    *out = MakeDate(LocalDayNumber(Now()) + *offset);
    return Status::kOk;
  }
  if (!IsDigit(text.front())) {
    return Status::kTimeBadText;
  }

  Reader r{text};
  LocalMoment moment;
  Status s = ReadDate(&r, format, &moment.date);
  if (s != Status::kOk) {
    return s;
  }
  if (r.AtEnd()) {
    *out = MakeDate(DayNumber(moment.date));
    return Status::kOk;
  }
  // A time of day is set off from the date by blanks.
  if (!IsBlank(r.Peek())) {
    return Status::kTimeTrailingText;
  }
  r.SkipBlanks();
  if (!IsDigit(r.Peek())) {
    return Status::kTimeTrailingText;
  }
  s = ReadTimeOfDay(&r, &moment);
  if (s != Status::kOk) {
    return s;
  }
  if (!r.AtEnd()) {
    return Status::kTimeTrailingText;
  }
  std::optional<NotesTime> instant = FromLocal(moment);
  if (!instant) {
    return Status::kTimeOutOfRange;
  }
  *out = *instant;
  return Status::kOk;
}

// Days, months and years move the local calendar date and keep the clock time; seconds, minutes
// and hours are elapsed time added afterwards. So one day across a change to summer time keeps
// 08:00, though only 23 hours pass, while 24 hours give 09:00. `*t` keeps its old value on
// failure.
Status Adjust(NotesTime* t, std::int64_t seconds, std::int64_t minutes, std::int64_t hours,
              std::int64_t days, std::int64_t months, std::int64_t years) {
  if (!IsWellFormed(*t)) {
    return Status::kBadArgument;
  }
  // A date without a time has no clock to move, so seconds, minutes and hours have no effect on
  // it.
  if (IsDateOnly(*t)) {
    std::optional<std::int64_t> day =
        MoveDate(CivilFromDayNumber(t->innards[1]), days, months, years);
    if (!day) {
      return Status::kTimeOutOfRange;
    }
    *t = MakeDate(*day);
    return Status::kOk;
  }
  NotesTime result = *t;
  // The way through the local clock is taken only when the date moves. FromLocal picks the earlier
  // of two occurrences, so the later 02:30 of a repeated hour would otherwise jump back an hour
  // when only minutes are added.
  if (days != 0 || months != 0 || years != 0) {
    LocalMoment local = ToLocal(result);
    std::optional<std::int64_t> day = MoveDate(local.date, days, months, years);
    if (!day) {
      return Status::kTimeOutOfRange;
    }
    local.date = CivilFromDayNumber(*day);
    std::optional<NotesTime> moved = FromLocal(local);
    if (!moved) {
      return Status::kTimeOutOfRange;
    }
    result = *moved;
  }
  // All three are 64 bits wide here, so even the extreme 32-bit arguments of AdjustTime do not
  // overflow.
  const std::int64_t delta = (seconds + minutes * 60 + hours * 3600) * 100;
  if (delta != 0) {
    std::optional<NotesTime> moved = InstantFromUnixHundredths(UnixHundredths(result) + delta);
    if (!moved) {
      return Status::kTimeOutOfRange;
    }
    result = *moved;
  }
  *t = result;
  return Status::kOk;
}

int Compare(const NotesTime& a, const NotesTime& b) {
  // With a date on either side only local days count: 08:00 and 09:00 of a day both compare equal
  // to that date, though not to each other.
  if (IsDateOnly(a) || IsDateOnly(b)) {
    const std::int64_t da = LocalDayNumber(a), db = LocalDayNumber(b);
    return da < db ? -1 : da > db ? 1 : 0;
  }
  // The day is the larger unit and must be compared before the hundredths.
  if (a.innards[1] != b.innards[1]) {
    return a.innards[1] < b.innards[1] ? -1 : 1;
  }
  if (a.innards[0] != b.innards[0]) {
    return a.innards[0] < b.innards[0] ? -1 : 1;
  }
  return 0;
}

std::string ToIso(const NotesTime& t) {
  if (!IsWellFormed(t)) {
    return "";
  }
  const CivilDate date = CivilFromDayNumber(t.innards[1]);
  if (IsDateOnly(t)) {
    return IsoDate(date);
  }
  // An hour has 360000 hundredths and a minute 6000: 2880050 splits into 8 hours, 0 minutes, 0
  // seconds and 50 hundredths, written "08:00:00.50". The fraction is left out when it is zero.
  const std::uint32_t h = t.innards[0];
  std::string text = IsoDate(date) + "T" + TwoDigits(static_cast<int>(h / 360000)) + ":" +
                     TwoDigits(static_cast<int>(h / 6000 % 60)) + ":" +
                     TwoDigits(static_cast<int>(h / 100 % 60));
  if (h % 100 != 0) {
    text += "." + TwoDigits(static_cast<int>(h % 100));
  }
  return text + "Z";
}

std::string ToLocalIso(const NotesTime& t) {
  if (!IsWellFormed(t)) {
    return "";
  }
  if (IsDateOnly(t)) {
    return IsoDate(CivilFromDayNumber(t.innards[1]));
  }
  const std::int64_t all = UnixHundredths(t);
  const time_t seconds = static_cast<time_t>(FloorDiv(all, 100));
  // The C library is asked directly because the offset is needed as well, and LocalMoment does not
  // carry it. If it fails, the value is written in UTC with its "Z", so the text still names the
  // right instant.
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) {
    return ToIso(t);
  }
  const CivilDate date{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  std::string text = IsoDate(date) + "T" + TwoDigits(local.tm_hour) + ":" +
                     TwoDigits(local.tm_min) + ":" + TwoDigits(local.tm_sec);
  const int hundredths = static_cast<int>(all - FloorDiv(all, 100) * 100);
  if (hundredths != 0) {
    text += "." + TwoDigits(hundredths);
  }
  return text + IsoOffset(local.tm_gmtoff);
}

// What the exported operations and the administration calls below need.
namespace {

// The installation's way of writing dates, as GetIntlSettings reports it:
// the settings read when the runtime started.
// The format of a date order's name ("mdy", ... or "none") and a separator.
DateFormat FormatOfSettings(const std::string& orderName, const std::string& separator) {
  DateFormat format;
  // An unknown name and "none" both end as kNone, with which ParseText still takes day words but
  // refuses dates.
  format.order = DateOrder::kNone;
  if (auto order = daterules::DateOrderFromName(orderName)) {
    switch (*order) {
      case daterules::DateOrder::kMonthDayYear:
        format.order = DateOrder::kMonthDayYear;
        break;
      case daterules::DateOrder::kDayMonthYear:
        format.order = DateOrder::kDayMonthYear;
        break;
      case daterules::DateOrder::kYearMonthDay:
        format.order = DateOrder::kYearMonthDay;
        break;
    }
  }
  format.separator = separator;
  return format;
}

Status InstallationDateFormat(DateFormat* format) {
  admin::Settings settings;
  // Without cached settings the reason goes to the caller as it is, and `*format` stays untouched.
  if (Status s = installation::CachedSettings(&settings); s != Status::kOk) {
    return s;
  }
  *format = FormatOfSettings(settings.dateOrder, settings.dateSeparator);
  return Status::kOk;
}

// "[2024-01-31T08:00:00Z]" after a trace line, so a trace shows what was made.
std::string Shown(const NotesTime& t) { return " [" + ToIso(t) + "]"; }

// Reads the digits of `text` at `*pos`: exactly `width` of them.
bool FixedNumber(std::string_view text, std::size_t* pos, std::size_t width, int* value) {
  // `*pos` must not be past the end, or the unsigned difference would wrap. On failure neither
  // `*pos` nor `*value` changes.
  if (text.size() - *pos < width) {
    return false;
  }
  int v = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[*pos + i];
    if (!IsDigit(c)) {
      return false;
    }
    v = v * 10 + (c - '0');
  }
  *pos += width;
  *value = v;
  return true;
}

bool Expect(std::string_view text, std::size_t* pos, char c) {
  if (*pos >= text.size() || text[*pos] != c) {
    return false;
  }
  ++*pos;
  return true;
}

// "YYYY-MM-DD" at `*pos`.
bool IsoDatePart(std::string_view text, std::size_t* pos, CivilDate* date) {
  int y = 0, m = 0, d = 0;
  // The parts move `*pos` as they match, so after a failure it may stand in the middle of the
  // date; callers give up then.
  if (!FixedNumber(text, pos, 4, &y) || !Expect(text, pos, '-') || !FixedNumber(text, pos, 2, &m) ||
      !Expect(text, pos, '-') || !FixedNumber(text, pos, 2, &d) || !IsValidDate(y, m, d)) {
    return false;
  }
  *date = {y, m, d};
  return true;
}

// "Z", "+HH:MM", "+HHMM" or "+HH" (or with "-"): the offset east of UTC.
bool IsoOffsetPart(std::string_view text, std::size_t* pos, std::int64_t* seconds) {
  if (*pos < text.size() && (text[*pos] == 'Z' || text[*pos] == 'z')) {
    ++*pos;
    *seconds = 0;
    return true;
  }
  if (*pos >= text.size() || (text[*pos] != '+' && text[*pos] != '-')) {
    return false;
  }
  const int sign = text[*pos] == '-' ? -1 : 1;
  ++*pos;
  int hours = 0, minutes = 0;
  if (!FixedNumber(text, pos, 2, &hours)) {
    return false;
  }
  // Anything after the hours has to be minutes. The colon is optional, which is why the answer of
  // Expect is ignored: "-03:30" and "-0330" both give -12600, and "+05" ends before this step.
  if (*pos < text.size()) {
    Expect(text, pos, ':');
    if (!FixedNumber(text, pos, 2, &minutes)) {
      return false;
    }
  }
  if (hours > 23 || minutes > 59) {
    return false;
  }
  *seconds = sign * (std::int64_t{hours} * 3600 + std::int64_t{minutes} * 60);
  return true;
}

}  // namespace
}  // namespace notesrt::notestime

namespace notesrt::admin {

namespace nt = notesrt::notestime;

// Writes the day first and each half with its high byte first, so comparing the bytes of two
// instants as unsigned values gives the same order as Compare.
std::string EncodeTime(const NotesTime& time) {
  std::string bytes(8, '\0');
  const std::uint32_t parts[2] = {time.innards[1], time.innards[0]};
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 4; ++i) {
      bytes[p * 4 + i] = static_cast<char>((parts[p] >> (24 - 8 * i)) & 0xff);
    }
  }
  return bytes;
}

bool DecodeTime(const std::string& value, NotesTime* time) {
  if (value.size() != 8 || time == nullptr) {
    return false;
  }
  std::uint32_t parts[2] = {0, 0};
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < 4; ++i) {
      // The cast to unsigned char keeps bytes of 0x80 and above from being widened as negative
      // numbers, which would set all the higher bits.
      parts[p] = (parts[p] << 8) | static_cast<unsigned char>(value[p * 4 + i]);
    }
  }
  NotesTime decoded{};
  decoded.innards[0] = parts[1];
  decoded.innards[1] = parts[0];
  if (!nt::IsWellFormed(decoded)) {
    return false;
  }
  *time = decoded;
  return true;
}

// Reads a date, a time and an offset, all three required; seconds and their fraction may be left
// out. The text must end after the offset, and `*time` is written only on success.
bool TimeFromIso(const std::string& text, NotesTime* time) {
  if (time == nullptr) {
    return false;
  }
  std::size_t pos = 0;
  nt::CivilDate date;
  if (!nt::IsoDatePart(text, &pos, &date)) {
    return false;
  }
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't' && text[pos] != ' ')) {
    return false;
  }
  ++pos;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  if (!nt::FixedNumber(text, &pos, 2, &hour) || !nt::Expect(text, &pos, ':') ||
      !nt::FixedNumber(text, &pos, 2, &minute)) {
    return false;
  }
  if (nt::Expect(text, &pos, ':')) {
    if (!nt::FixedNumber(text, &pos, 2, &second)) {
      return false;
    }
    if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
      ++pos;
      // Digits beyond the hundredths are dropped, not rounded: rounding up
      // could carry into the next day.
      std::size_t digits = 0;
      while (pos < text.size() && nt::IsDigit(text[pos])) {
        // The first two digits count and the rest are only passed over: ".129" gives 12 and ".5"
        // gives 5, which becomes 50 below.
        if (digits < 2) {
          hundredths = hundredths * 10 + (text[pos] - '0');
        }
        ++digits;
        ++pos;
      }
      if (digits == 0) {
        return false;
      }
      if (digits == 1) {
        hundredths *= 10;
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  std::int64_t offset = 0;
  if (!nt::IsoOffsetPart(text, &pos, &offset) || pos != text.size()) {
    return false;
  }
  // The time is first counted as if it were UTC, and the offset east of UTC is then taken off:
  // 08:00+02:00 becomes 06:00Z. This may cross into another day, so the range is checked on the
  // result.
  const std::int64_t local = (nt::DayNumber(date) - nt::kUnixEpochDay) * nt::kSecondsPerDay +
                             std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  std::optional<NotesTime> instant =
      nt::InstantFromUnixHundredths((local - offset) * 100 + hundredths);
  if (!instant) {
    return false;
  }
  *time = *instant;
  return true;
}

bool DateFromIso(const std::string& text, NotesTime* time) {
  if (time == nullptr) {
    return false;
  }
  std::size_t pos = 0;
  nt::CivilDate date;
  // The date has to be the whole text; one followed by a time is refused here and belongs to
  // TimeFromIso.
  if (!nt::IsoDatePart(text, &pos, &date) || pos != text.size()) {
    return false;
  }
  *time = nt::MakeDate(nt::DayNumber(date));
  return true;
}

// Reads text as ParseText does, but with the order and separator given by the caller, so it does
// not depend on the cached settings.
bool TextToTimeAs(const std::string& text, const std::string& dateOrder,
                  const std::string& dateSeparator, NotesTime* time) {
  return nt::ParseText(text, nt::FormatOfSettings(dateOrder, dateSeparator), time) == Status::kOk;
}

bool IsDateOnly(const NotesTime& time) { return nt::IsDateOnly(time); }

std::string TimeToIso(const NotesTime& time) { return nt::ToIso(time); }
std::string TimeToLocalIso(const NotesTime& time) { return nt::ToLocalIso(time); }

namespace {

// Checks nothing itself; FromLocalBoth refuses fields out of range for both callers below.
nt::LocalMoment MomentOf(int year, int month, int day, int hour, int minute, int second,
                         int hundredths) {
  nt::LocalMoment m;
  m.date = {year, month, day};
  m.hour = hour;
  m.minute = minute;
  m.second = second;
  m.hundredths = hundredths;
  return m;
}

}  // namespace

bool TimeFromLocal(int year, int month, int day, int hour, int minute, int second, int hundredths,
                   NotesTime* time) {
  if (time == nullptr) {
    return false;
  }
  std::optional<NotesTime> instant =
      nt::FromLocal(MomentOf(year, month, day, hour, minute, second, hundredths));
  if (!instant) {
    return false;
  }
  *time = *instant;
  return true;
}

// For callers who must tell the two occurrences of a repeated local time apart; at other times
// both results are the same instant.
bool TimesFromLocal(int year, int month, int day, int hour, int minute, int second, int hundredths,
                    NotesTime* first, NotesTime* later) {
  if (first == nullptr || later == nullptr) {
    return false;
  }
  std::optional<std::pair<NotesTime, NotesTime>> both =
      nt::FromLocalBoth(MomentOf(year, month, day, hour, minute, second, hundredths));
  if (!both) {
    return false;
  }
  *first = both->first;
  *later = both->second;
  return true;
}

}  // namespace notesrt::admin

using notesrt::Call;
using notesrt::Status;
namespace nt = notesrt::notestime;

// Needs no started runtime and has no status to return, so a null pointer simply ends the call.
extern "C" NOTES_EXPORT void GetCurrentTime(NotesTime* now) {
  Call call("GetCurrentTime");
  call.Arg(static_cast<const void*>(now));
  call.ResultNone();
  if (now == nullptr) {
    return;
  }
  *now = nt::Now();
  call.Out(nt::Shown(*now));
}

extern "C" NOTES_EXPORT NotesStatus AdjustTime(NotesTime* time, int32_t seconds, int32_t minutes,
                                               int32_t hours, int32_t days, int32_t months,
                                               int32_t years) {
  Call call("AdjustTime");
  call.Arg(static_cast<const void*>(time)).Arg(seconds).Arg(minutes).Arg(hours).Arg(days);
  call.Arg(months).Arg(years);
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    if (time == nullptr) {
      return Status::kNullArgument;
    }
    // Adjust works on a copy, so on an error the caller's value is still the one passed in.
    Status s = nt::Adjust(time, seconds, minutes, hours, days, months, years);
    if (s == Status::kOk) {
      call.Out(nt::Shown(*time));
    }
    return s;
  }));
}

extern "C" NOTES_EXPORT NotesStatus TextToTime(const void* intlFormat, const void* textFormat,
                                               const char** text, uint16_t length,
                                               NotesTime* time) {
  Call call("TextToTime");
  // The text is fetched and measured before the other checks because the record of the call
  // includes it. The two format pointers are recorded too, but take no part in the reading.
  const char* start = text == nullptr ? nullptr : *text;
  // A length of 0xffff means "up to the NUL", as for every text of the API.
  const std::size_t size = start == nullptr   ? 0
                           : length == 0xffff ? std::strlen(start)
                                              : std::size_t{length};
  call.Arg(intlFormat)
      .Arg(textFormat)
      .Arg(std::string_view(start, start == nullptr ? 0 : size), true);
  call.Arg(length).Arg(static_cast<const void*>(time));
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    // A null text with length 0 passes as an empty one, which ParseText answers with kTimeEmpty; a
    // null text with any other length is an error.
    if (text == nullptr || time == nullptr || (start == nullptr && length != 0)) {
      return Status::kNullArgument;
    }
    nt::DateFormat format;
    Status s = nt::InstallationDateFormat(&format);
    if (s != Status::kOk) {
      return s;
    }
    s = nt::ParseText(std::string_view(start == nullptr ? "" : start, size), format, time);
    if (s != Status::kOk) {
      return s;
    }
    // ParseText succeeds only when it has used the whole text, so the caller's pointer moves to
    // the end of it. On any failure it stays where it was.
    if (start != nullptr) {
      *text = start + size;
    }
    call.Out(nt::Shown(*time));
    return Status::kOk;
  }));
}

// Returns -1, 0 or 1 and does not need the runtime to be started. Two null pointers compare as
// equal.
extern "C" NOTES_EXPORT int CompareTimes(const NotesTime* first, const NotesTime* second) {
  Call call("CompareTimes");
  call.Arg(static_cast<const void*>(first)).Arg(static_cast<const void*>(second));
  if (first == nullptr || second == nullptr) {
    // A missing value sorts first, so the answer stays an order.
    return static_cast<int>(call.ResultValue(first == second ? 0 : first == nullptr ? -1 : 1));
  }
  return static_cast<int>(call.ResultValue(nt::Compare(*first, *second)));
}
