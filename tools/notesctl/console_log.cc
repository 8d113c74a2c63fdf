// Reading console log lines: the date and time at the start of each, and the
// grouping of entries into log documents.
#include "tools/notesctl/console_log.h"

#include <array>
#include <cctype>
#include <tuple>
#include <utility>

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

constexpr std::size_t kMaxDateFieldDigits = 4;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `maxDigits` digits at `*at`; false when there is none.
bool ReadNumber(std::string_view text, std::size_t* at, std::size_t maxDigits, int* value,
                std::size_t* digits) {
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

// Where the year, the month and the day stand among the three date fields.
struct FieldPositions {
  std::size_t year, month, day;
};

const FieldPositions& PositionsOf(DateOrder order) {
  static constexpr FieldPositions kMonthDayYear{2, 0, 1}, kDayMonthYear{2, 1, 0},
      kYearMonthDay{0, 1, 2};
  switch (order) {
    case DateOrder::kDayMonthYear:
      return kDayMonthYear;
    case DateOrder::kYearMonthDay:
      return kYearMonthDay;
    case DateOrder::kMonthDayYear:
      break;
  }
  return kMonthDayYear;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::string SampleStamp(DateOrder order, std::string_view separator) {
  std::string sep(separator);
  switch (order) {
    case DateOrder::kMonthDayYear:
      return "12" + sep + "22" + sep + "2026 06:30:15 AM";
    case DateOrder::kDayMonthYear:
      return "22" + sep + "12" + sep + "2026 06:30:15";
    case DateOrder::kYearMonthDay:
      return "2026" + sep + "12" + sep + "22 06:30:15";
  }
  return {};
}

StampResult Bad(std::string* error, std::string message) {
  *error = std::move(message);
  return StampResult::kBadStamp;
}

// Reads H:MM[:SS[.hh]] and an optional AM or PM from `*at`.
StampResult ReadTimeOfDay(std::string_view line, std::size_t* at, ConsoleStamp* stamp,
                          std::string* error) {
  std::size_t digits = 0;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
  if (!ReadNumber(line, at, 2, &hour, &digits) || *at >= line.size() || line[*at] != ':') {
    return Bad(error, "the date is not followed by a time of day H:MM:SS");
  }
  ++*at;
  if (!ReadNumber(line, at, 2, &minute, &digits) || digits != 2) {
    return Bad(error, "the minutes of the time of day need two digits");
  }
  if (*at < line.size() && line[*at] == ':') {
    ++*at;
    if (!ReadNumber(line, at, 2, &second, &digits) || digits != 2) {
      return Bad(error, "the seconds of the time of day need two digits");
    }
    if (*at < line.size() && line[*at] == '.') {
      ++*at;
      if (!ReadNumber(line, at, 2, &hundredths, &digits)) {
        return Bad(error, "a fraction of a second needs one or two digits");
      }
      if (digits == 1) {
        hundredths *= 10;
      }
    }
  }
  std::size_t afterTime = *at;
  std::size_t word = SkipBlanks(line, afterTime);
  bool twelveHour = false;
  if (word + 2 <= line.size() && (word + 2 == line.size() || IsBlank(line[word + 2]))) {
    char first = static_cast<char>(std::toupper(static_cast<unsigned char>(line[word])));
    char last = static_cast<char>(std::toupper(static_cast<unsigned char>(line[word + 1])));
    if ((first == 'A' || first == 'P') && last == 'M') {
      twelveHour = true;
      if (hour < 1 || hour > 12) {
        return Bad(error, "an hour with AM or PM lies from 1 to 12");
      }
      hour = hour % 12 + (first == 'P' ? 12 : 0);
      *at = word + 2;
    }
  }
  if (!twelveHour && *at < line.size() && !IsBlank(line[*at])) {
    return Bad(error, "the time of day is not followed by a blank");
  }
  if (hour > 23 || minute > 59 || second > 59) {
    return Bad(error, "the time of day is impossible");
  }
  stamp->hour = hour;
  stamp->minute = minute;
  stamp->second = second;
  stamp->hundredths = hundredths;
  return StampResult::kStamp;
}

auto StampKey(const ConsoleStamp& s) {
  return std::tie(s.year, s.month, s.day, s.hour, s.minute, s.second, s.hundredths);
}

bool TimeOf(const ConsoleStamp& s, NotesTime* time) {
  return admin::TimeFromLocal(s.year, s.month, s.day, s.hour, s.minute, s.second, s.hundredths,
                              time);
}

}  // namespace

bool DateOrderFromName(std::string_view name, DateOrder* order) {
  if (name == "mdy") {
    *order = DateOrder::kMonthDayYear;
  } else if (name == "dmy") {
    *order = DateOrder::kDayMonthYear;
  } else if (name == "ymd") {
    *order = DateOrder::kYearMonthDay;
  } else {
    return false;
  }
  return true;
}

StampResult ReadConsoleStamp(std::string_view line, DateOrder order, std::string_view separator,
                             ConsoleStamp* stamp, std::string_view* text, std::string* error) {
  if (separator.empty()) {
    return StampResult::kNoStamp;
  }
  std::array<int, 3> field{};
  std::array<std::size_t, 3> width{};
  std::size_t at = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      if (line.substr(at, separator.size()) != separator) {
        return StampResult::kNoStamp;
      }
      at += separator.size();
    }
    if (!ReadNumber(line, &at, kMaxDateFieldDigits, &field[k], &width[k])) {
      return StampResult::kNoStamp;
    }
  }
  if (at < line.size() && IsDigit(line[at])) {
    return StampResult::kNoStamp;
  }

  const FieldPositions& position = PositionsOf(order);
  std::size_t yearAt = position.year, monthAt = position.month, dayAt = position.day;
  if (width[yearAt] != 2 && width[yearAt] != 4) {
    return Bad(error, "the year needs four digits (or two)");
  }
  if (width[monthAt] > 2 || width[dayAt] > 2) {
    return Bad(error, "the month and the day have at most two digits");
  }
  int year = field[yearAt];
  if (width[yearAt] == 2) {
    year += year < 50 ? 2000 : 1900;
  }
  int month = field[monthAt];
  int day = field[dayAt];
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) {
    return Bad(error, "the date " + std::string(line.substr(0, at)) + " is impossible");
  }
  stamp->year = year;
  stamp->month = month;
  stamp->day = day;

  if (at >= line.size() || !IsBlank(line[at])) {
    return Bad(error, "the date is not followed by a time of day H:MM:SS");
  }
  at = SkipBlanks(line, at);
  StampResult result = ReadTimeOfDay(line, &at, stamp, error);
  if (result != StampResult::kStamp) {
    return result;
  }
  *text = line.substr(SkipBlanks(line, at));
  return StampResult::kStamp;
}

ConsoleGrouper::ConsoleGrouper(DateOrder order, std::string separator,
                               std::size_t entriesPerDocument, Emit emit)
    : order_(order),
      separator_(std::move(separator)),
      entriesPerDocument_(entriesPerDocument),
      emit_(std::move(emit)) {}

bool ConsoleGrouper::AddLine(std::string_view line, std::string* error) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  if (SkipBlanks(line, 0) == line.size()) {
    return true;
  }

  ConsoleStamp stamp;
  std::string_view text;
  switch (ReadConsoleStamp(line, order_, separator_, &stamp, &text, error)) {
    case StampResult::kBadStamp:
      return false;
    case StampResult::kNoStamp:
      if (entries_ == 0) {
        *error = "the line does not begin with a date and time such as " +
                 SampleStamp(order_, separator_);
        return false;
      }
      events_ += '\n';
      events_ += line;
      return true;
    case StampResult::kStamp:
      break;
  }
  NotesTime time{};
  if (!TimeOf(stamp, &time)) {
    *error = "the local time of the line does not exist here (a clock change?)";
    return false;
  }
  if (entries_ == entriesPerDocument_ && !Flush(error)) {
    return false;
  }
  if (entries_ == 0) {
    earliest_ = stamp;
    latest_ = stamp;
  } else {
    events_ += '\n';
    if (StampKey(stamp) < StampKey(earliest_)) {
      earliest_ = stamp;
    }
    if (StampKey(latest_) < StampKey(stamp)) {
      latest_ = stamp;
    }
  }
  events_ += text;
  ++entries_;
  return true;
}

bool ConsoleGrouper::Finish(std::string* error) { return entries_ == 0 || Flush(error); }

bool ConsoleGrouper::Flush(std::string* error) {
  NotesTime start{}, finish{};
  TimeOf(earliest_, &start);  // both converted once already in AddLine
  TimeOf(latest_, &finish);
  admin::Document document;
  document.items.push_back({"Form", admin::kTypeText, 0, "Events"});
  document.items.push_back({"StartTime", admin::kTypeTime, 0, admin::EncodeTime(start)});
  document.items.push_back({"FinishTime", admin::kTypeTime, 0, admin::EncodeTime(finish)});
  document.items.push_back({"Events", admin::kTypeText, 0, std::move(events_)});
  events_.clear();
  entries_ = 0;
  return emit_(std::move(document), error);
}

}  // namespace notesctl
