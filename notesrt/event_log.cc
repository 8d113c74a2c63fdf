// The event log: one line per LogEvent, appended to events.log in the data
// directory with a single write(), so that the lines of processes that log at
// the same moment never mix. The text is escaped so that one event is always
// one line, whatever bytes it holds.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/status.h"

namespace notesrt {
namespace {

// "2026-12-22T06:30:00.123+01:00": local time to the millisecond and its
// offset from UTC, so that lines sort and read the same in any zone.
std::string LocalTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  // Offsets lie within a day; the bound keeps the field widths known.
  int offset = static_cast<int>((local.tm_gmtoff / 60) % (24 * 60));
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  int millis = static_cast<int>(now.tv_nsec / 1000000) % 1000;
  std::array<char, 128> text{};
  std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, millis, sign, offset / 60,
                offset % 60);
  return text.data();
}

void AppendEscaped(std::string* line, const std::string& text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char c : text) {
    switch (c) {
      case '\\': *line += "\\\\"; break;
      case '\t': *line += "\\t"; break;
      case '\n': *line += "\\n"; break;
      case '\r': *line += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          *line += "\\x";
          line->push_back(kDigits[c >> 4]);
          line->push_back(kDigits[c & 0xf]);
        } else {
          line->push_back(static_cast<char>(c));
        }
    }
  }
}

std::string Format(const char* format, va_list args) {
  va_list again;
  va_copy(again, args);
  std::array<char, 512> small{};
  int n = std::vsnprintf(small.data(), small.size(), format, args);
  std::string text;
  if (n < 0) {
    text = format;  // a format vsnprintf refuses is logged as it stands
  } else if (static_cast<std::size_t>(n) < small.size()) {
    text.assign(small.data(), static_cast<std::size_t>(n));
  } else {
    std::vector<char> big(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text.assign(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

Status Append(std::uint16_t level, const std::string& text) {
  std::string line = LocalTimestamp();
  line += '\t';
  line += std::to_string(level);
  line += '\t';
  AppendEscaped(&line, text);
  line += '\n';
  std::string path = admin::EventLogPath();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return Status::kEventLogWrite;
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  // A short write would leave half a line; the rest is not sent in a second
  // write that another process could split.
  bool ok = written == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0) ok = false;
  return ok ? Status::kOk : Status::kEventLogWrite;
}

}  // namespace
}  // namespace notesrt

extern "C" NOTES_EXPORT NotesStatus LogEvent(uint16_t eventType, uint16_t level,
                                             const char* category, NotesStatus status,
                                             uint32_t reserved, const char* format, ...) {
  notesrt::Call call("LogEvent");
  call.Arg(eventType).Arg(level).Arg(category).Arg(status).Arg(reserved).Arg(format);
  if (auto f = call.fault()) return call.Result(f->status);
  if (format == nullptr) return call.Result(notesrt::Status::kNullArgument);
  if (!notesrt::Started()) return call.Result(notesrt::Status::kNotStarted);
  va_list args;
  va_start(args, format);
  std::string text;
  notesrt::Status result = notesrt::Guard([&] {
    text = notesrt::Format(format, args);
    return notesrt::Status::kOk;
  });
  va_end(args);
  if (result == notesrt::Status::kOk) {
    call.Arg(std::string_view(text), true);
    result = notesrt::Guard([&] { return notesrt::Append(level, text); });
  }
  return call.Result(result);
}
