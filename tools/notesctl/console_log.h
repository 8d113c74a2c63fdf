// A server's console log, read into log documents. Each entry of the log
// begins with the local date and time as the console prints them, in the
// installation's date order and separator:
//
//   12/22/2026 06:30:15 AM  Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)
//
// and a line that does not begin so continues the entry above it. Entries are
// grouped into documents of form "Events", a fixed number of entries each.
#ifndef QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_
#define QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "notesrt/admin.h"

namespace notesctl {

enum class DateOrder { kMonthDayYear, kDayMonthYear, kYearMonthDay };

// Reads an installation's order name ("mdy", "dmy", "ymd"); false for any
// other, "none" included.
bool DateOrderFromName(std::string_view name, DateOrder* order);

// A moment of the local calendar as a console line gives it.
struct ConsoleStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
};

enum class StampResult {
  kStamp,     // the line begins with a date and time; `text` is what follows
  kNoStamp,   // the line does not look like it begins with a date
  kBadStamp,  // it looks so, but the date or time is impossible; `error` says why
};

// Reads the date and time at the start of `line`: the date in `order` with
// `separator` between its parts (a year of 4 digits, or 2 where 00-49 are
// 20xx and 50-99 19xx), blanks, a time of day H:MM[:SS[.hh]] with an optional
// AM or PM, then blanks before the text. A line whose start is digits,
// separator, digits, separator, digits is taken for a dated one, so that an
// impossible date is refused instead of being read as a continuation.
StampResult ReadConsoleStamp(std::string_view line, DateOrder order, std::string_view separator,
                             ConsoleStamp* stamp, std::string_view* text, std::string* error);

// Groups console lines into documents of form "Events" with "StartTime" and
// "FinishTime" (the earliest and latest times of the document's entries) and
// "Events" (the entries' lines without their date and time, joined by "\n").
class ConsoleGrouper {
 public:
  using Emit = std::function<bool(notesrt::admin::Document&&, std::string* error)>;

  // REQUIRES: entriesPerDocument > 0.
  ConsoleGrouper(DateOrder order, std::string separator, std::size_t entriesPerDocument, Emit emit);

  // Takes the next line (without its line end). Empty lines are skipped. A
  // line without a date before the first entry, an impossible date, or a time
  // the local calendar does not have is refused: false with `error`.
  bool AddLine(std::string_view line, std::string* error);
  // Emits the last, partly filled document.
  bool Finish(std::string* error);

 private:
  bool Flush(std::string* error);

  DateOrder order_;
  std::string separator_;
  std::size_t entriesPerDocument_;
  Emit emit_;
  std::size_t entries_ = 0;
  std::string events_;
  ConsoleStamp earliest_;
  ConsoleStamp latest_;
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_
