// Reading console log lines: the prefix, date and time at the start of an
// entry, the shapes of dates that must not pass for continuation lines, and
// the grouping of entries into log documents.
#include "tools/notesctl/console_log.h"

#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "notesrt/date_rules.h"
#include "notesrt/document_forms.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;
namespace daterules = notesrt::daterules;
namespace forms = notesrt::forms;

// Four digits let a year stand in any field. ReadNumber stops at its cap without failing on a
// longer run, so callers look at the next character to tell a run that is too long.
constexpr std::size_t kMaxDateFieldDigits = 4;
constexpr std::size_t kMaxFractionDigits = 6;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `maxDigits` digits at `*at`; false when there is none.
bool ReadNumber(std::string_view text, std::size_t* at, std::size_t maxDigits, int* value,
                std::size_t* digits) {
  // When no digit stands at `*at`, the position is unmoved and the value is 0. The caps used here,
  // six digits at most, keep the result within an int.
  std::size_t start = *at;
  int result = 0;
  while (*at < text.size() && IsDigit(text[*at]) && *at - start < maxDigits) {
    result = result * 10 + (text[*at] - '0');
    ++*at;
  }
  *digits = *at - start;
  *value = result;
  return *digits > 0;
}

std::size_t SkipBlanks(std::string_view text, std::size_t at) {
  while (at < text.size() && IsBlank(text[at])) {
    ++at;
  }
  return at;
}

// The length of a bracketed prefix with its blanks at the start of `line`,
// or 0 when there is none.
std::size_t PrefixLength(std::string_view line) {
  if (line.empty() || line[0] != '[') {
    return 0;
  }
  // The bound lets `]` stand at index 65 at the latest, which leaves 64 characters between the
  // brackets.
  for (std::size_t at = 1; at < line.size() && at <= kMaxPrefixCharacters + 1; ++at) {
    // Unsigned, so that bytes from 0x80 up do not turn negative and fail the control character
    // test below.
    const auto c = static_cast<unsigned char>(line[at]);
    if (c == ']') {
      // An empty `[]`, or a `]` that ends the line or has no blank after it, is no prefix. The
      // line then still starts with `[`, so no date is read from it either.
      if (at == 1 || at + 1 >= line.size() || !IsBlank(line[at + 1])) {
        return 0;
      }
      return SkipBlanks(line, at + 1);
    }
    if (c < 0x20 || c == 0x7f) {
      return 0;
    }
  }
  return 0;
}

// Where the year, the month and the day stand among the three date fields.
struct FieldPositions {
  std::size_t year, month, day;
};

FieldPositions PositionsOf(DateOrder order) {
  switch (order) {
    case DateOrder::kDayMonthYear:
      return {2, 1, 0};
    case DateOrder::kYearMonthDay:
    case DateOrder::kIso:
      return {0, 1, 2};
    case DateOrder::kMonthDayYear:
      break;
  }
  // kMonthDayYear leaves the switch to end up here, so every path returns a value.
  return {2, 0, 1};
}

// The result may view format.separator, so `format` must outlive it.
std::string_view SeparatorOf(const ConsoleFormat& format) {
  return format.order == DateOrder::kIso ? std::string_view("-") : format.separator;
}

StampResult Bad(std::string* error, std::string message) {
  *error = std::move(message);
  return StampResult::kBadStamp;
}

// Reads H:MM[:SS[.f]] and an optional AM or PM from `*at`.
StampResult ReadTimeOfDay(std::string_view line, std::size_t* at, ConsoleStamp* stamp,
                          std::string* error) {
  std::size_t digits = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  if (!ReadNumber(line, at, 2, &hour, &digits) || *at >= line.size() || line[*at] != ':') {
    return Bad(error, "the date is not followed by a time of day H:MM:SS");
  }
  ++*at;
  // Exactly two digits: `6:5` is refused here, while the third digit of `6:300` is left over and
  // fails the test for a blank further down.
  if (!ReadNumber(line, at, 2, &minute, &digits) || digits != 2) {
    return Bad(error, "the minutes of the time of day need two digits");
  }
  if (*at < line.size() && line[*at] == ':') {
    ++*at;
    if (!ReadNumber(line, at, 2, &second, &digits) || digits != 2) {
      return Bad(error, "the seconds of the time of day need two digits");
    }
    if (*at < line.size() && (line[*at] == '.' || line[*at] == ',')) {
      ++*at;
      int fraction = 0;
      if (!ReadNumber(line, at, kMaxFractionDigits, &fraction, &digits)) {
        return Bad(error, "a fraction of a second needs one to six digits");
      }
      if (*at < line.size() && IsDigit(line[*at])) {
        return Bad(error, "a fraction of a second has at most six digits");
      }
      // Scales the digits to millionths by their count, then cuts to hundredths: `.5` becomes
      // 500000 and gives 50, `.125` becomes 125000 and gives 12. Cutting instead of rounding means
      // the result never reaches 100.
      for (std::size_t d = digits; d < kMaxFractionDigits; ++d) {
        fraction *= 10;
      }
      hundredths = fraction / 10000;
    }
  }
  // Looks ahead with a separate index, so `*at` moves past the blanks only once AM or PM is
  // confirmed. The word may touch the time, as in `6:30AM`, but must end the line or be followed
  // by a blank, so `AMgr started` stays text.
  std::size_t word = SkipBlanks(line, *at);
  bool twelveHour = false;
  if (word + 2 <= line.size() && (word + 2 == line.size() || IsBlank(line[word + 2]))) {
    char first = static_cast<char>(std::toupper(static_cast<unsigned char>(line[word])));
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(line[word + 1])));
    if ((first == 'A' || first == 'P') && last == 'M') {
      twelveHour = true;
      std::optional<int> ofDay = daterules::HourOfDay(hour, first == 'P');
      if (!ofDay) {
        return Bad(error, "an hour with AM or PM lies from 1 to 12");
      }
      hour = *ofDay;
      *at = word + 2;
    }
  }
  // After AM or PM this is already known, because the word was accepted only before a blank or the
  // end of the line.
  if (!twelveHour && *at < line.size() && !IsBlank(line[*at])) {
    return Bad(error, "the time of day is not followed by a blank");
  }
  // Tested after the AM or PM conversion, so the check sees the hour of a 24-hour day.
  if (!daterules::IsTimeOfDay(hour, minute, second)) {
    return Bad(error, "the time of day is impossible");
  }
  // The time fields are stored only after every check has passed; a refused time leaves them as
  // they were.
  stamp->hour = hour;
  stamp->minute = minute;
  stamp->second = second;
  stamp->hundredths = hundredths;
  return StampResult::kStamp;
}

// At `at`: 1-4 digits, `sep`, 1-2 digits, `sep`, 1-4 digits, then blanks or
// `T`, then H:MM. For HoldsDateAndTime.
bool DateAndTimeAt(std::string_view line, std::size_t at) {
  // Only the shape counts here. The values are read to move `at` forward and are not checked, so
  // an impossible date such as 99/99/2026 still matches.
  std::size_t digits = 0;
  int value = 0;
  if (!ReadNumber(line, &at, kMaxDateFieldDigits, &value, &digits) || at >= line.size()) {
    return false;
  }
  const char sep = line[at];
  if (sep != '/' && sep != '-' && sep != '.') {
    return false;
  }
  ++at;
  if (!ReadNumber(line, &at, 2, &value, &digits) || at >= line.size() || line[at] != sep) {
    return false;
  }
  ++at;
  if (!ReadNumber(line, &at, kMaxDateFieldDigits, &value, &digits) || at >= line.size()) {
    return false;
  }
  if (line[at] == 'T') {
    ++at;
  } else if (IsBlank(line[at])) {
    at = SkipBlanks(line, at);
  } else {
    return false;
  }
  // The bound ensures that two characters follow the colon, so both reads below stay inside the
  // line.
  if (!ReadNumber(line, &at, 2, &value, &digits) || at + 2 >= line.size() || line[at] != ':') {
    return false;
  }
  return IsDigit(line[at + 1]) && IsDigit(line[at + 2]);
}

// Hundredths of a second since 0001-01-01 UTC, for ordering instants.
std::int64_t InstantKey(const NotesTime& t) {
  // A day has 24 * 60 * 60 * 100 = 8640000 hundredths. The cast comes before the multiplication
  // because 249 days already exceed a signed 32-bit integer.
  return static_cast<std::int64_t>(t.innards[1]) * 8640000 + t.innards[0];
}

// Compares the local calendar fields, not instants, since documents are split at the local
// midnight.
bool SameDay(const ConsoleStamp& a, const ConsoleStamp& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day;
}

}  // namespace

bool DateOrderFromName(std::string_view name, DateOrder* order) {
  // Handled before the shared names are asked, because daterules::DateOrder has no counterpart of
  // kIso in the mapping below.
  if (name == "iso") {
    *order = DateOrder::kIso;
    return true;
  }
  std::optional<daterules::DateOrder> named = daterules::DateOrderFromName(name);
  if (!named) {
    return false;
  }
  // Maps by name instead of casting, so the two enums need not number their values alike.
  switch (*named) {
    case daterules::DateOrder::kMonthDayYear:
      *order = DateOrder::kMonthDayYear;
      break;
    case daterules::DateOrder::kDayMonthYear:
      *order = DateOrder::kDayMonthYear;
      break;
    case daterules::DateOrder::kYearMonthDay:
      *order = DateOrder::kYearMonthDay;
      break;
  }
  return true;
}

std::string SampleStamp(const ConsoleFormat& format) {
  // In the samples below the day is 22, which cannot be a month, so the order of the fields shows
  // from the example itself.
  std::string sep(format.separator);
  switch (format.order) {
    case DateOrder::kMonthDayYear:
      return "12" + sep + "22" + sep + "2026 06:30:15 AM";
    case DateOrder::kDayMonthYear:
      return "22" + sep + "12" + sep + "2026 06:30:15";
    case DateOrder::kYearMonthDay:
      return "2026" + sep + "12" + sep + "22 06:30:15";
    case DateOrder::kIso:
      return "2026-12-22T06:30:15";
  }
  return {};
}

StampResult ReadConsoleStamp(std::string_view line, const ConsoleFormat& format,
                             ConsoleStamp* stamp, std::string_view* prefix, std::string_view* text,
                             std::string* error) {
  const std::string_view separator = SeparatorOf(format);
  // An empty separator would match everywhere and let a plain run of digits pass for three fields,
  // so no line counts as dated then. `prefix` is not set on this path.
  if (separator.empty()) {
    return StampResult::kNoStamp;
  }
  std::size_t at = PrefixLength(line);
  *prefix = line.substr(0, at);
  const std::size_t dateAt = at;
  std::array<int, 3> field{};
  std::array<std::size_t, 3> width{};
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      // `at` never passes the end of the line, so substr does not throw; at the end it yields an
      // empty view, which differs from the separator.
      if (line.substr(at, separator.size()) != separator) {
        return StampResult::kNoStamp;
      }
      at += separator.size();
    }
    // Every field may take four digits at first, and the widths are judged later by position.
    // Under kMonthDayYear, `2026/12/22` is thus read in full and refused for its four-digit month,
    // not passed over as undated.
    if (!ReadNumber(line, &at, kMaxDateFieldDigits, &field[k], &width[k])) {
      return StampResult::kNoStamp;
    }
  }
  // A fifth digit in the last field means this is some other number, not a date. From here on the
  // line counts as dated, so each failure below is kBadStamp with a message.
  if (at < line.size() && IsDigit(line[at])) {
    return StampResult::kNoStamp;
  }

  const FieldPositions position = PositionsOf(format.order);
  const bool iso = format.order == DateOrder::kIso;
  if (iso ? width[position.year] != 4 : width[position.year] != 2 && width[position.year] != 4) {
    return Bad(error, iso ? "the year of an ISO 8601 date needs four digits"
                          : "the year needs four digits (or two)");
  }
  if (iso ? width[position.month] != 2 || width[position.day] != 2
          : width[position.month] > 2 || width[position.day] > 2) {
    return Bad(error, iso ? "the month and the day of an ISO 8601 date need two digits"
                          : "the month and the day have at most two digits");
  }
  int year = field[position.year];
  // The width decides, not the value: `26` is expanded to a full year, while `0026` stays the year
  // 26.
  if (width[position.year] == 2) {
    year = daterules::FullYear(year);
  }
  const int month = field[position.month];
  const int day = field[position.day];
  if (!daterules::IsCalendarDate(year, month, day)) {
    return Bad(error,
               "the date " + std::string(line.substr(dateAt, at - dateAt)) + " is impossible");
  }
  stamp->year = year;
  stamp->month = month;
  stamp->day = day;

  // `T` is accepted for kIso alone. A date that ends the line has no time of day and is refused.
  if (iso && at < line.size() && line[at] == 'T') {
    ++at;
  } else if (at < line.size() && IsBlank(line[at])) {
    at = SkipBlanks(line, at);
  } else {
    return Bad(error, "the date is not followed by a time of day H:MM:SS");
  }
  StampResult result = ReadTimeOfDay(line, &at, stamp, error);
  // The date fields of `stamp` are already filled at this point, so callers may rely on `stamp`
  // only after kStamp.
  if (result != StampResult::kStamp) {
    return result;
  }
  *text = line.substr(SkipBlanks(line, at));
  return StampResult::kStamp;
}

bool HoldsDateAndTime(std::string_view line) {
  // The limit applies to where a date starts. DateAndTimeAt gets the whole line, so a date
  // starting at byte 47 may run beyond the reach.
  const std::size_t reach = std::min(line.size(), kDatedLineReach);
  for (std::size_t at = 0; at < reach; ++at) {
    // Tries only the first digit of each run. Otherwise the tail of a long number, such as the
    // `51` in `123451/02/2026 06:30`, would pass for the start of a date.
    if (IsDigit(line[at]) && (at == 0 || !IsDigit(line[at - 1])) && DateAndTimeAt(line, at)) {
      return true;
    }
  }
  return false;
}

void ClassifyConsoleLine(std::string_view line, const ConsoleFormat& format, ConsoleLine* out) {
  // Comes before the blank test, so that a line holding only a CR counts as blank.
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  // Past this test the line has at least one character, which the use of line[0] below needs. Only
  // `kind` is set for a blank line; the other fields keep what an earlier call left.
  if (SkipBlanks(line, 0) == line.size()) {
    out->kind = LineKind::kBlank;
    return;
  }
  // `prefix` and `text` become views into the caller's line and last only as long as its storage.
  switch (ReadConsoleStamp(line, format, &out->stamp, &out->prefix, &out->text, &out->error)) {
    case StampResult::kStamp:
      out->kind = LineKind::kEntry;
      return;
    case StampResult::kBadStamp:
      out->kind = LineKind::kRefused;
      return;
    case StampResult::kNoStamp:
      break;
  }
  out->text = line;
  // An indented line continues the entry even when it holds a date and time. Without the indent,
  // `Backup 12/22/2026 06:30 done` is refused.
  if (IsBlank(line[0]) || !HoldsDateAndTime(line)) {
    out->kind = LineKind::kContinuation;
    return;
  }
  out->kind = LineKind::kRefused;
  out->error =
      "the line holds a date and time but does not begin with one; an entry begins "
      "(after an optional [prefix]) with a date and time such as " +
      SampleStamp(format) + ", and a continuation line with a blank";
}

int CompareInstants(const NotesTime& a, const NotesTime& b) {
  const std::int64_t ka = InstantKey(a), kb = InstantKey(b);
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

ConsoleGrouper::ConsoleGrouper(std::size_t entriesPerDocument, Emit emit)
    : entriesPerDocument_(entriesPerDocument), emit_(std::move(emit)) {}

void ConsoleGrouper::AddEntry(const ConsoleStamp& stamp, const NotesTime& time,
                              std::string_view prefix, std::string_view text) {
  // The 1 stands for the joining newline. The tests of `entries_ > 0` keep a stale lastDay_ from
  // counting, and let an entry larger than the limit by itself still be stored in a document of
  // its own.
  if (entries_ == entriesPerDocument_ || (entries_ > 0 && !SameDay(stamp, lastDay_)) ||
      (entries_ > 0 && events_.size() + 1 + prefix.size() + text.size() > kDocumentEventsBytes)) {
    Flush();
  }
  // The first entry sets both ends of the range. Later ones are compared with each, because
  // entries need not arrive in time order.
  if (entries_ == 0) {
    earliest_ = time;
    latest_ = time;
  } else {
    events_ += '\n';
    if (CompareInstants(time, earliest_) < 0) {
      earliest_ = time;
    }
    if (CompareInstants(latest_, time) < 0) {
      latest_ = time;
    }
  }
  // Taken after the newline is appended, so that entryBytes() does not count the joining
  // character.
  entryAt_ = events_.size();
  events_ += prefix;
  events_ += text;
  lastDay_ = stamp;
  ++entries_;
}

void ConsoleGrouper::AddContinuation(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  // Never starts a new document, so the line stays with its entry. Without an entry, Flush would
  // skip this text and it would run into the next entry added.
  events_ += '\n';
  events_ += line;
}

void ConsoleGrouper::Flush() {
  // With no entries nothing is emitted, so an extra call does no harm.
  if (entries_ == 0) {
    return;
  }
  admin::Document document;
  document.items.push_back({forms::kFormItem, admin::kTypeText, 0, forms::kLogForm});
  document.items.push_back(
      {forms::kLogStartTime, admin::kTypeTime, 0, admin::EncodeTime(earliest_)});
  document.items.push_back(
      {forms::kLogFinishTime, admin::kTypeTime, 0, admin::EncodeTime(latest_)});
  document.items.push_back({forms::kLogEvents, admin::kTypeText, 0, std::move(events_)});
  // A moved-from string has an unspecified value, hence the clear. The state is reset before
  // `emit_` runs, so if that throws, the grouper is already empty and a later Flush cannot emit
  // the same entries twice.
  events_.clear();
  entryAt_ = 0;
  entries_ = 0;
  emit_(std::move(document));
}

void ConsoleGrouper::Discard() {
  // The times and lastDay_ can stay as they are, since AddEntry sets them anew for the first entry
  // of a document.
  events_.clear();
  entryAt_ = 0;
  entries_ = 0;
}

}  // namespace notesctl
