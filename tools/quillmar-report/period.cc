// A run's days from its switches, start time and recorded date settings.
#include "tools/quillmar-report/period.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "notesrt/admin.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
using namespace std::chrono;

// The runtime's day number of 1970-01-01 (1 is 0001-01-01).
constexpr long kUnixDayNumber = 719163;
constexpr std::uint32_t kDateOnly = 0xFFFFFFFF;
const Day kFirstDay = sys_days(year{1} / January / 1);
const Day kDefaultStart = sys_days(year{1900} / January / 1);

// What quillmar's option loop made of the arguments: the switches are chosen
// by their second character in any case, and -e, -f, -p and -s take the next
// argument whatever it holds; a later value replaces an earlier one.
struct Switches {
  std::string startText;
  std::string endText;
  long previousDays = 0;
};

// -p's value as quillmar reads it: blanks, a sign, then digits up to the
// first other character; "7days" is 7.
long PreviousDays(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min<long>(value * 10 + (text[i] - '0'), 2147483647L);
  }
  return negative ? -value : value;
}

Switches ReadSwitches(const std::vector<std::string>& args) {
  Switches s;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    if (letter != 'e' && letter != 'f' && letter != 'p' && letter != 's') continue;
    if (i + 1 >= args.size()) break;
    const std::string& value = args[++i];
    if (letter == 's') s.startText = value;
    if (letter == 'e') s.endText = value;
    if (letter == 'p') s.previousDays = PreviousDays(value);
  }
  return s;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A bound read from its text: a local date alone, or a local wall-clock
// moment (held as if it were UTC).
struct Bound {
  bool dateOnly = true;
  Day day{};
  sys_seconds wall{};
};

// Reads a -s or -e text as the run read it; nothing when it does not read.
// "Today" and its neighbours are the run's own local dates.
std::optional<Bound> ReadBound(const std::string& text, const PeriodInputs& in, Day runDay) {
  const std::string_view word = Trimmed(text);
  for (auto [name, offset] :
       {std::pair{"today", 0}, std::pair{"yesterday", -1}, std::pair{"tomorrow", 1}}) {
    if (SameIgnoringCase(word, name)) return Bound{true, runDay + days(offset), {}};
  }
  NotesTime t{};
  if (!admin::TextToTimeAs(text, in.dateOrder, in.dateSeparator, &t)) return std::nullopt;
  if (t.innards[0] == kDateOnly) {
    return Bound{true, Day(days(static_cast<long>(t.innards[1]) - kUnixDayNumber)), {}};
  }
  // The instant was made in this process's zone; read back in it, it is the
  // wall clock the text gave, which is all the days depend on.
  const std::string local = admin::TimeToLocalIso(t);
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (std::sscanf(local.c_str(), "%d-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &s) != 6) {
    return std::nullopt;
  }
  return Bound{
      false, {}, sys_days(year{y} / month{mo} / day{d}) + hours(h) + minutes(mi) + seconds(s)};
}

// The nearest midnight at or before the middle of a day: the day a moment
// starting a period rounds to.
Day RoundedDay(sys_seconds wall) { return floor<days>(wall + hours(12)); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

Period DerivePeriod(const PeriodInputs& in) {
  Period p;
  const Switches sw = ReadSwitches(in.arguments);
  const sys_seconds wallStarted = floor<seconds>(in.started) + seconds(in.utcOffset);
  const Day runDay = floor<days>(wallStarted);
  // The log held nothing after the run started.
  const Day lastPossible = RoundedDay(wallStarted) - days(1);

  auto cannot = [&](const char* which, const std::string& text) {
    p.derived = false;
    if (!in.datesKnown) {
      p.reason = std::string(which) + " " + Quoted(text) +
                 " can be read only by the date order it was given in, and its session was "
                 "recorded without the date settings";
    } else {
      p.reason = std::string(which) + " " + Quoted(text) +
                 " does not read as a date in the order " + in.dateOrder + " with the separator " +
                 Quoted(in.dateSeparator) + " that the run read its dates by";
    }
    return p;
  };

  if (sw.previousDays > 0) {
    p.first = RoundedDay(wallStarted - days(sw.previousDays));
  } else if (!sw.startText.empty()) {
    if (!in.datesKnown) return cannot("-s", sw.startText);
    const std::optional<Bound> b = ReadBound(sw.startText, in, runDay);
    if (!b) return cannot("-s", sw.startText);
    p.first = b->dateOnly ? b->day : RoundedDay(b->wall);
  } else {
    p.first = kDefaultStart;
  }
  Day last = lastPossible;
  if (!sw.endText.empty()) {
    if (!in.datesKnown) return cannot("-e", sw.endText);
    const std::optional<Bound> b = ReadBound(sw.endText, in, runDay);
    if (!b) return cannot("-e", sw.endText);
    last = std::min(last, b->dateOnly ? b->day : RoundedDay(b->wall) - days(1));
  }
  p.first = std::max(p.first, kFirstDay);
  p.last = std::max(last, p.first);
  p.derived = true;
  return p;
}

Period DayOf(sys_time<milliseconds> t) {
  Period p;
  p.first = p.last = floor<days>(t);
  p.derived = true;
  return p;
}

std::string FormatDay(Day d) {
  const year_month_day ymd{d};
  char text[64];
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::string PeriodLabel(const Period& p) {
  if (!p.derived) return "?";
  if (p.first == p.last) return FormatDay(p.first);
  return FormatDay(p.first) + " to " + FormatDay(p.last);
}

bool ParseDay(const std::string& text, Day* d) {
  int y = 0;
  unsigned mo = 0, dd = 0;
  int used = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
      std::sscanf(text.c_str(), "%4d-%2u-%2u%n", &y, &mo, &dd, &used) != 3 || used != 10) {
    return false;
  }
  const year_month_day ymd{year{y}, month{mo}, day{dd}};
  if (!ymd.ok()) return false;
  *d = sys_days(ymd);
  return true;
}

}  // namespace quillmar_report
