// A server's console log, read into log documents. Each entry of the log
// begins, after an optional bracketed prefix such as a process and thread
// number, with the local date and time as the console prints them:
//
//   12/22/2026 06:30:15 AM  Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)
//   [0A1B:0002] 12/22/2026 06:30:16.125  Database maintenance finished:
//       3 databases checked
//
// and an indented line, or one that holds no date and time at all, continues
// the entry above it. A line that holds a date and time near its start but
// does not begin as an entry is refused rather than folded into the entry
// above, where its time would be lost. Entries are grouped into documents of
// form "Events", a fixed number of entries each and never two local days.
#ifndef QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_
#define QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "notesrt/admin.h"

namespace notesctl {

// kIso: YYYY-MM-DD, then `T` or blanks, then the time (the separator unused).
enum class DateOrder { kMonthDayYear, kDayMonthYear, kYearMonthDay, kIso };

// Reads an order name ("mdy", "dmy", "ymd", "iso"); false for any other,
// "none" included.
bool DateOrderFromName(std::string_view name, DateOrder* order);

struct ConsoleFormat {
  DateOrder order = DateOrder::kMonthDayYear;
  std::string separator = "/";
};

// An example of an entry's date and time in `format`, for messages.
std::string SampleStamp(const ConsoleFormat& format);

// A moment of the local calendar as a console line gives it.
struct ConsoleStamp {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // a finer fraction is cut to hundredths
};

enum class StampResult {
  kStamp,     // the line begins with a date and time
  kNoStamp,   // the line does not look like it begins with a date
  kBadStamp,  // it looks so, but the date or time is impossible; `error` says why
};

// At most this many characters of a bracketed prefix, between `[` and `]`.
constexpr std::size_t kMaxPrefixCharacters = 64;

// Reads the start of an entry: an optional prefix (`[`, 1 to 64 printable
// characters, `]`, blanks), the date in `format` (a year of 4 digits, or 2
// where 00-49 are 20xx and 50-99 19xx), blanks (or `T` for kIso), a time of
// day H:MM, H:MM:SS or H:MM:SS.f with 1 to 6 fraction digits, an optional AM
// or PM, then blanks before the text. `prefix` is the prefix with its blanks
// (empty without one), `text` what follows the time. A line whose start
// (after a prefix) is digits, separator, digits, separator, digits is taken
// for a dated one, so that an impossible date is refused.
StampResult ReadConsoleStamp(std::string_view line, const ConsoleFormat& format,
                             ConsoleStamp* stamp, std::string_view* prefix, std::string_view* text,
                             std::string* error);

// Lines holding a date and time within this many first characters are
// entries or refused, never continuation lines.
constexpr std::size_t kDatedLineReach = 48;

// Whether the first kDatedLineReach bytes of `line` hold a date and time in a
// common shape: day, month and year in any order with `/`, `-` or `.` (the
// same twice), or ISO 8601, then blanks or `T` and H:MM.
bool HoldsDateAndTime(std::string_view line);

enum class LineKind { kEntry, kContinuation, kBlank, kRefused };

// What one console line is. For kEntry, `stamp`, `prefix` and `text`; for
// kRefused, `error` (what was expected).
struct ConsoleLine {
  LineKind kind = LineKind::kBlank;
  ConsoleStamp stamp;
  std::string_view prefix;
  std::string_view text;
  std::string error;
};

// Classifies `line` (without its line feed; a final CR is dropped).
void ClassifyConsoleLine(std::string_view line, const ConsoleFormat& format, ConsoleLine* out);

// Groups entries into documents of form "Events" with "StartTime" and
// "FinishTime" (the earliest and latest times of the document's entries) and
// "Events" (the entries' lines without their date and time, the prefix kept,
// joined by "\n"). A document is full after `entriesPerDocument` entries,
// and ends before an entry of another local day than its last one, and
// before an entry that would take its "Events" past kDocumentEventsBytes, so
// that a document stays small whatever the entries are like.
inline constexpr std::size_t kDocumentEventsBytes = std::size_t{1} << 20;

class ConsoleGrouper {
 public:
  // May throw to abandon the import.
  using Emit = std::function<void(notesrt::admin::Document&& document)>;

  // REQUIRES: entriesPerDocument > 0.
  ConsoleGrouper(std::size_t entriesPerDocument, Emit emit);

  // A new entry at the instant `time` of the local day `stamp`.
  void AddEntry(const ConsoleStamp& stamp, const NotesTime& time, std::string_view prefix,
                std::string_view text);
  // REQUIRES: hasEntry().
  void AddContinuation(std::string_view line);
  // The entries of the document being filled.
  std::size_t entries() const { return entries_; }
  // The bytes of the last entry in "Events", continuation lines included.
  std::size_t entryBytes() const { return events_.size() - entryAt_; }
  bool hasEntry() const { return entries_ > 0; }
  // Emits the document being filled, if any.
  void Flush();
  // Drops it.
  void Discard();

 private:
  std::size_t entriesPerDocument_;
  Emit emit_;
  std::size_t entries_ = 0;
  std::string events_;
  std::size_t entryAt_ = 0;  // where the last entry begins in events_
  ConsoleStamp lastDay_;
  NotesTime earliest_{};
  NotesTime latest_{};
};

// -1, 0 or 1 as instant `a` lies before, at or after `b`.
int CompareInstants(const NotesTime& a, const NotesTime& b);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_CONSOLE_LOG_H_
