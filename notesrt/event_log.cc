// The event log: one line per LogEvent, appended to events.log in the data
// directory with a single write(), so that the lines of processes that log at
// the same moment never mix. The text is escaped so that one event is always
// one line, whatever bytes it holds.
#include "notesrt/event_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/escaping.h"
#include "notesrt/file_lock.h"
#include "notesrt/notes_time.h"
#include "notesrt/status.h"

namespace notesrt {
namespace {

// The event log's lock is only ever held for one write; a longer wait means
// that someone holds it on purpose, and logging goes on without it.
constexpr std::chrono::milliseconds kEventLogLockWait{1000};

// "2026-12-22T06:30:00.123+01:00": local time to the millisecond and its
// offset from UTC exactly as the zone gives it, so that every line names its
// instant.
std::string LocalTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  int millis = static_cast<int>(now.tv_nsec / 1000000) % 1000;
  std::array<char, 128> text{};
  (void)std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                      local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec, millis);
  return text.data() + notestime::IsoOffset(local.tm_gmtoff);
}

// Checked as printf formats at the callers, whose arguments these are.
__attribute__((format(printf, 1, 0))) std::string Format(const char* format, va_list args) {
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
    (void)std::vsnprintf(big.data(), big.size(), format, again);
    text.assign(big.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

// The event log is the one file of the data directory that every process
// appends to; it is opened for reading too, so that its last byte can be
// looked at. It is never a link (a link named events.log in a folder that
// another user can write would let a run append to any file that user
// points it at) and never anything but a plain file, which could block the
// open or the write.
int OpenLog(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(),
                O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Appends the line under an exclusive flock of the log, so that what comes
// before it can be looked at and mended without another writer in between:
// a log that does not end with a newline (a write cut short by a full disk,
// or a process killed in an older runtime) gets one first, so this line
// starts on a line of its own, and a write of its own that falls short is
// taken back to where it began. A lock that cannot be had within
// kEventLogLockWait is done without; the line is still one write.
Status Append(std::uint16_t level, const std::string& text) {
  std::string line = EventLine(LocalTimestamp(), level, text);
  line += '\n';
  const int fd = OpenLog(admin::EventLogPath());
  if (fd < 0) return Status::kEventLogWrite;
  const bool locked = WaitForLock(fd, LOCK_EX, kEventLogLockWait) == LockWait::kTaken;
  struct stat before {};
  const bool sized = locked && ::fstat(fd, &before) == 0;
  if (sized && before.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, before.st_size - 1) == 1 && last != '\n') {
      line.insert(line.begin(), '\n');
    }
  }
  ssize_t written;
  do {
    written = ::write(fd, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  bool ok = written == static_cast<ssize_t>(line.size());
  if (!ok && written > 0 && sized) {
    // Nobody else writes while the lock is held: the tail is this line's.
    (void)::ftruncate(fd, before.st_size);
  }
  if (::close(fd) != 0) ok = false;
  return ok ? Status::kOk : Status::kEventLogWrite;
}

}  // namespace

std::string EventLine(std::string_view time, std::uint16_t level, std::string_view text) {
  std::string line(time);
  line += '\t';
  line += std::to_string(level);
  line += '\t';
  AppendEscaped(&line, text);
  return line;
}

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
