// TextToTime on arbitrary text. The exported call (installation: month, day,
// year with "/") reads exactly the length given, leaves the value alone when
// it fails with a status that has a text, and otherwise makes a well-formed
// value. The same text is then read in a date order and separator taken from
// the input's first bytes, and a date read back from its own writing in that
// format must be the same date.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "notesapi/notesapi.h"
#include "notesrt/notes_time.h"
#include "tests/fuzz/target_support.h"

namespace {

namespace nt = notesrt::notestime;

bool started = false;

bool SameTime(const NotesTime& a, const NotesTime& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void CheckExportedCall(std::string_view text) {
  // A copy of exactly the text, with no NUL after it, so that reading past
  // the length is caught.
  std::string copy(text);
  const char* cursor = copy.data();
  NotesTime time{{0x5a5a5a5au, 0xa5a5a5a5u}};
  const NotesTime untouched = time;
  const NotesStatus status =
      TextToTime(nullptr, nullptr, &cursor, static_cast<std::uint16_t>(copy.size()), &time);
  if (status != NOTES_NOERROR) {
    fuzzing::Check((status & 0xff) != 0, "a failure status has zero low 8 bits");
    fuzzing::Check(SameTime(time, untouched), "a failed conversion changed the value");
    fuzzing::Check(cursor == copy.data(), "a failed conversion moved the text pointer");
    std::array<char, 256> message{};
    fuzzing::Check(
        LoadStatusText(0, status & 0x3fff, message.data(), 255) > 0 && message[0] != '\0',
        "a failure status has no text");
    return;
  }
  fuzzing::Check(cursor == copy.data() + copy.size(),
                 "the text pointer does not stand past the text");
  fuzzing::Check(nt::IsWellFormed(time), "a conversion made a value outside the years 1 to 9999");
  fuzzing::Check(CompareTimes(&time, &time) == 0, "a value is not equal to itself");
}

std::string TwoDigits(int n) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "%02d", n);
  return text.data();
}

// The date written in `format`, with a four-digit year.
std::string Written(const nt::CivilDate& date, const nt::DateFormat& format) {
  std::array<char, 8> year{};
  std::snprintf(year.data(), year.size(), "%04d", date.year);
  const std::string& sep = format.separator;
  switch (format.order) {
    case nt::DateOrder::kMonthDayYear:
      return TwoDigits(date.month) + sep + TwoDigits(date.day) + sep + year.data();
    case nt::DateOrder::kDayMonthYear:
      return TwoDigits(date.day) + sep + TwoDigits(date.month) + sep + year.data();
    default:
      return year.data() + sep + TwoDigits(date.month) + sep + TwoDigits(date.day);
  }
}

void CheckInFormat(std::string_view text, const nt::DateFormat& format) {
  NotesTime time{};
  if (nt::ParseText(text, format, &time) != notesrt::Status::kOk) return;
  fuzzing::Check(nt::IsWellFormed(time), "a conversion in another format made a malformed value");
  if (!nt::IsDateOnly(time) || format.order == nt::DateOrder::kNone ||
      format.separator.find_first_of("0123456789") != std::string::npos) {
    return;
  }
  const std::string again = Written(nt::CivilFromDayNumber(time.innards[1]), format);
  NotesTime reread{};
  fuzzing::Check(
      nt::ParseText(again, format, &reread) == notesrt::Status::kOk && SameTime(reread, time),
      "a date does not read back from its own writing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!started) {
    fuzzing::StartRuntimeInTemporaryInstallation("mdy", "/");
    started = true;
  }
  if (size == 0 || size > 0xfffe) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  CheckExportedCall(all);

  nt::DateFormat format;
  format.order = static_cast<nt::DateOrder>(data[0] % 4);
  const std::size_t separatorLength = size > 1 ? data[1] % 4 : 0;
  format.separator = std::string(all.substr(std::min<std::size_t>(2, size), separatorLength));
  CheckInFormat(all.substr(std::min(size, 2 + separatorLength)), format);
  return 0;
}
