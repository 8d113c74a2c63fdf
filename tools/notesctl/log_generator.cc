// The synthetic log: times, names and lines of the generated documents.
#include "tools/notesctl/log_generator.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "notesrt/document_forms.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;
namespace forms = notesrt::forms;

// Builds a reproducible series of log documents, one for each minute counted from the first day. A
// call for the next document turns the count of documents made into a start time, appends the log
// lines for that minute, then stores the text beside its start and finish times. All times are
// whole hundredths of a second and become calendar fields only when written. Every random choice
// draws from one generator seeded at construction, so a document depends on those made before it
// as well as on the options.
constexpr std::int64_t kFirstDay = 19723;  // 2024-01-01, in days since 1970-01-01
constexpr std::uint64_t kHundredthsPerMinute = 6000;
constexpr std::uint64_t kDayInHundredths = 8'640'000;
constexpr std::uint64_t kSessionLinesPerHundred = 30;
constexpr std::uint64_t kLevelChangeOneIn = 8;  // a client now and then on another release
constexpr std::size_t kLineBufferSize = 256;

// Month and day count from 1, hour runs from 0 to 23 and hundredths from 0 to 99.
struct CivilTime {
  int year, month, day, hour, minute, second, hundredths;
};

// The proleptic Gregorian date of a day count since 1970-01-01.
void CivilFromDays(std::int64_t days, int* year, int* month, int* day) {
  // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. For 19723
  // the sum is 739191: era 5, day 8706 of the era, year 23, day 306, month index 10, which gives
  // 2024-01-01.
  days += 719468;
  // Division truncates toward zero, so a negative count is lowered first to round down: day -1
  // belongs to era -1, not 0.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t dayOfEra = days - era * 146097;
  // Takes out the leap days already passed before dividing by 365. Day 1460, the leap day closing
  // the fourth year, gives 1459 / 365 = 3 and so stays in that year.
  std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March as 0, and each five from there span 153 days. Indexes 10 and 11 are
  // January and February, which belong to the next calendar year.
  std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

// The moment `hundredths` after the first day's midnight, UTC.
CivilTime TimeAt(std::uint64_t hundredths) {
  CivilTime t{};
  CivilFromDays(kFirstDay + static_cast<std::int64_t>(hundredths / kDayInHundredths), &t.year,
                &t.month, &t.day);
  std::uint64_t ofDay = hundredths % kDayInHundredths;
  t.hundredths = static_cast<int>(ofDay % 100);
  t.second = static_cast<int>(ofDay / 100 % 60);
  t.minute = static_cast<int>(ofDay / 6000 % 60);
  t.hour = static_cast<int>(ofDay / 360000);
  return t;
}

// Goes through ISO text, so the runtime's own parser does the encoding; the closing Z marks the
// time as UTC whatever the local zone.
NotesTime NotesTimeAt(std::uint64_t hundredths) {
  CivilTime t = TimeAt(hundredths);
  std::array<char, 40> iso{};
  (void)std::snprintf(iso.data(), iso.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%02dZ", t.year,
                      t.month, t.day, t.hour, t.minute, t.second, t.hundredths);
  NotesTime time{};
  admin::TimeFromIso(iso.data(), &time);
  return time;
}

}  // namespace

// Three digits is a minimum width: client 7 gives "007" and client 1000 gives "1000", so names
// stay distinct.
std::string ClientName(std::uint64_t client) {
  std::array<char, 64> name{};
  (void)std::snprintf(name.data(), name.size(), "CN=User %03" PRIu64 "/O=Org", client);
  return name.data();
}

// Level 27 gives "Release 7.1.3": 6 + 27 / 20, then 7 / 4, then 27 % 4.
std::string ReleaseLevelName(std::uint64_t level) {
  // Twenty levels to a major release, four patches to a minor one.
  std::array<char, 64> name{};
  (void)std::snprintf(name.data(), name.size(), "Release %" PRIu64 ".%" PRIu64 ".%" PRIu64,
                      6 + level / 20, level % 20 / 4, level % 4);
  return name.data();
}

std::uint64_t SplitMix64::Next() {
  // The sum wraps modulo 2^64 by design. Because the step is odd, the state takes all 2^64 values
  // before one repeats.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

LogGenerator::LogGenerator(const GeneratorOptions& options)
    : options_(options), random_(options.seed) {}

bool LogGenerator::Next(admin::Document* document) {
  if (made_ >= options_.documents) {
    return false;
  }
  std::uint64_t start = made_ * kHundredthsPerMinute;
  // The time of the last line, by the formula the loop uses: with 100 lines it is start + 5940, or
  // 59.40 seconds in. Zero lines would wrap the subtraction and divide by zero.
  std::uint64_t last = start + (options_.lines - 1) * kHundredthsPerMinute / options_.lines;
  std::string events;
  events.reserve(options_.lines * 80);
  for (std::uint64_t line = 0; line < options_.lines; ++line) {
    if (line > 0) {
      events += '\n';
    }
    // Multiplies before dividing: with 7000 lines, 6000 / 7000 alone would be 0 and put every line
    // at the start. Past 6000 lines, some share a hundredth.
    AppendLine(start + line * kHundredthsPerMinute / options_.lines, &events);
  }
  document->id = 0;
  document->noteClass = 1;
  // The caller may pass the same document again, so items of the previous one must go first.
  document->items.clear();
  document->items.push_back({forms::kFormItem, admin::kTypeText, 0, forms::kLogForm});
  document->items.push_back(
      {forms::kLogStartTime, admin::kTypeTime, 0, admin::EncodeTime(NotesTimeAt(start))});
  document->items.push_back(
      {forms::kLogFinishTime, admin::kTypeTime, 0, admin::EncodeTime(NotesTimeAt(last))});
  document->items.push_back({forms::kLogEvents, admin::kTypeText, 0, std::move(events)});
  ++made_;
  return true;
}

void LogGenerator::AppendLine(std::uint64_t hundredths, std::string* events) {
  CivilTime t = TimeAt(hundredths);
  std::array<char, kLineBufferSize> line{};
  // Hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
  int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
  int n = std::snprintf(line.data(), line.size(), "%02d/%02d/%04d %02d:%02d:%02d %s  ", t.month,
                        t.day, t.year, hour12, t.minute, t.second, t.hour < 12 ? "AM" : "PM");
  events->append(line.data(), static_cast<std::size_t>(n));

  // The cast matches the %u conversions that take these numbers.
  auto number = [&](std::uint64_t bound) { return static_cast<unsigned>(random_.Below(bound)); };
  std::uint64_t client = random_.Below(options_.clients);
  std::string name = ClientName(client);
  if (random_.Below(100) < kSessionLinesPerHundred) {
    // A client normally keeps one level: with 5 levels, client 7 has level 2. One time in eight
    // the level is drawn afresh, and may turn out the same.
    std::uint64_t level = random_.Below(kLevelChangeOneIn) == 0 ? random_.Below(options_.levels)
                                                                : client % options_.levels;
    *events += "Opened session for " + name + " (" + ReleaseLevelName(level) + ")";
    return;
  }
  switch (random_.Below(8)) {
    case 0:
      n = std::snprintf(line.data(), line.size(),
                        "Closed session for %s Databases accessed: %u Documents read: %u "
                        "Documents written: %u",
                        name.c_str(), number(20) + 1, number(500), number(50));
      break;
    case 1:
      n = std::snprintf(line.data(), line.size(),
                        "Replicator: finished replicating data/archive%02u.db with "
                        "CN=Server %02u/O=Org: %u documents updated",
                        number(40), number(8) + 1, number(200));
      break;
    case 2:
      n = std::snprintf(line.data(), line.size(),
                        "Mail: delivered %u messages to %u recipients in %u ms", number(30) + 1,
                        number(90) + 1, number(2000) + 5);
      break;
    case 3:
      n = std::snprintf(line.data(), line.size(),
                        "Indexer: updated %u views in data/archive%02u.db", number(60) + 1,
                        number(40));
      break;
    case 4:
      n = std::snprintf(line.data(), line.size(),
                        "Server: %u users, %u transactions in the last minute", number(400) + 1,
                        number(20000));
      break;
    case 5:
      n = std::snprintf(line.data(), line.size(),
                        "Agent scheduler: agent 'Cleanup %02u' finished in %u seconds",
                        number(12) + 1, number(300));
      break;
    case 6:
      n = std::snprintf(line.data(), line.size(),
                        "Maintenance of data/archive%02u.db finished: %u KB recovered", number(40),
                        number(90000));
      break;
    default:
      n = std::snprintf(line.data(), line.size(),
                        "Client %s disconnected: the remote system is no longer responding",
                        name.c_str());
      break;
  }
  // Names are short ("CN=User NNN/O=Org"), so a line never fills the buffer;
  // the bound only guards against a future format that would.
  std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
  // snprintf returns the full length even when it cuts the text, so the count is capped at the 255
  // characters before the terminating NUL.
  events->append(line.data(), length < line.size() ? length : line.size() - 1);
}

}  // namespace notesctl
