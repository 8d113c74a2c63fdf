// Status lines and the list of live tasks.
//
// The files of one process in <data>/run/tasks share the prefix "<pid>-<token>",
// the token a random number drawn when the process shows its first line, so
// that a later process given the same pid never passes for a dead one:
//   <prefix>.lock         exclusively flocked by the process while it lives
//   <prefix>.lock.tmp     the lock file while it is being made
//   <prefix>-<n>.task     status line n (handle n)
//   <prefix>-<n>.tmp      its next content, before the rename
// The lock file gets its final name only once it is locked, so a lock file
// that can be locked under that name belongs to a process that is gone.
#include "notesrt/status_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/call.h"
#include "notesrt/escaping.h"
#include "notesrt/folder_safety.h"
#include "notesrt/handle_table.h"
#include "notesrt/notes_time.h"
#include "notesrt/queue.h"

namespace notesrt::statusline {
namespace {

constexpr std::uint32_t kStatusLineTag = 0x06;
// NoteEntriesRead rewrites the files at most this often.
constexpr std::int64_t kEntriesIntervalNs = 100'000'000;
// A lock file still being made is left alone for this long, then taken for
// the leftover of a process that died while making it.
constexpr time_t kUnfinishedLockAge = 60;
constexpr char kLockSuffix[] = ".lock";
constexpr char kUnfinishedLockSuffix[] = ".lock.tmp";
constexpr char kTaskSuffix[] = ".task";
constexpr char kTempSuffix[] = ".tmp";

std::int64_t MonotonicNs() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::string PathIn(const std::string& folder, std::string_view file) {
  std::string path = folder;
  path += '/';
  path += file;
  return path;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool IsLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

template <class Number>
bool ParseNumber(std::string_view text, Number* value) {
  if (text.empty()) {
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Writes `content` to `path` through a temporary file and a rename.
bool WriteWhole(const std::string& path, const std::string& temp, const std::string& content) {
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  const char* p = content.data();
  std::size_t left = content.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), path.c_str()) == 0) {
    return true;
  }
  ::unlink(temp.c_str());
  return false;
}

struct Line {
  std::string task;
  std::string text;
  std::string since;
};

// The status lines of this process.
struct Lines {
  std::mutex mutex;
  HandleTable<Line, StatusLineHandle> handles{kStatusLineTag};
  pid_t owner = 0;     // the process these belong to; a forked child starts anew
  std::string folder;  // empty until the lock file is made
  std::string prefix;  // "<pid>-<token>"
  int lockFd = -1;
  std::optional<std::uint64_t> entriesRead;
  std::optional<std::uint64_t> entriesTotal;
  std::int64_t entriesWrittenNs = 0;
};

Lines& State() {
  static Lines* lines = new Lines;  // never destroyed: calls may come late
  return *lines;
}

// A child made by fork() inherits its parent's table and lock; they are the
// parent's to show and to remove, so the child forgets them.
void ForgetIfInherited(Lines* s) {
  const pid_t self = ::getpid();
  if (s->owner == self) {
    return;
  }
  if (s->lockFd >= 0) {
    ::close(s->lockFd);
  }
  s->handles.Clear();
  s->owner = self;
  s->folder.clear();
  s->prefix.clear();
  s->lockFd = -1;
  s->entriesRead.reset();
  s->entriesTotal.reset();
  s->entriesWrittenNs = 0;
}

std::string RandomToken() {
  std::uint64_t token = 0;
  if (::getrandom(&token, sizeof token, 0) != static_cast<ssize_t>(sizeof token)) {
    token =
        static_cast<std::uint64_t>(MonotonicNs()) ^ (static_cast<std::uint64_t>(::getpid()) << 32);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, token >>= 4) {
    text[static_cast<std::size_t>(i)] = kDigits[token & 0xf];
  }
  return text;
}

// Makes and locks the process's lock file, once. False when the folder cannot
// be written: the lines then live on in memory only.
bool EnsureLockFile(Lines* s) {
  if (s->lockFd >= 0) {
    return true;
  }
  std::string folder;
  try {
    folder = queue::RunFolder("tasks", Status::kStatusLineSystem);
  } catch (const Error&) {
    return false;
  }
  const std::string prefix = std::to_string(::getpid()) + "-" + RandomToken();
  const std::string unfinished = folder + "/" + prefix + kUnfinishedLockSuffix;
  const std::string final = folder + "/" + prefix + kLockSuffix;
  int fd = ::open(unfinished.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::rename(unfinished.c_str(), final.c_str()) != 0) {
    ::unlink(unfinished.c_str());
    ::close(fd);
    return false;
  }
  s->folder = folder;
  s->prefix = prefix;
  s->lockFd = fd;
  return true;
}

std::string LinePath(const Lines& s, StatusLineHandle h, const char* suffix) {
  return s.folder + "/" + s.prefix + "-" + std::to_string(h) + suffix;
}

void WriteLine(Lines* s, StatusLineHandle h, const Line& line) {
  if (!EnsureLockFile(s)) {
    return;
  }
  admin::TaskInfo info;
  info.name = line.task;
  info.pid = static_cast<long>(::getpid());
  info.status = line.text;
  info.since = line.since;
  info.entriesRead = s->entriesRead;
  info.entriesTotal = s->entriesTotal;
  WriteWhole(LinePath(*s, h, kTaskSuffix), LinePath(*s, h, kTempSuffix), Format(info));
}

void RemoveLineFile(const Lines& s, StatusLineHandle h) {
  if (s.lockFd >= 0) {
    ::unlink(LinePath(s, h, kTaskSuffix).c_str());
  }
}

// The owner prefix of a file of the tasks folder and what follows it, or
// false for a file this code did not make.
bool SplitName(std::string_view name, std::string_view* prefix, std::string_view* rest) {
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos) {
    return false;
  }
  for (std::size_t i = 0; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') {
      return false;
    }
  }
  constexpr std::size_t kTokenLength = 16;
  if (name.size() < dash + 1 + kTokenLength) {
    return false;
  }
  for (std::size_t i = dash + 1; i < dash + 1 + kTokenLength; ++i) {
    if (!IsLowerHexDigit(name[i])) {
      return false;
    }
  }
  *prefix = name.substr(0, dash + 1 + kTokenLength);
  *rest = name.substr(prefix->size());
  return !rest->empty();
}

struct Owner {
  std::string prefix;
  std::vector<std::string> files;  // every file of the prefix
  bool hasLock = false;
  bool hasUnfinishedLock = false;
};

// Whether the process that made these files still lives; removes the files of
// one that does not.
bool StillAlive(const std::string& folder, const Owner& owner) {
  bool alive = false;
  if (owner.hasLock) {
    const std::string lockName = owner.prefix + kLockSuffix;
    const std::string lock = PathIn(folder, lockName);
    int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      return errno != ENOENT;  // removed meanwhile: gone
    }
    alive = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!alive) {
      // Holding the lock, nobody else can be bringing these files back.
      for (const std::string& f : owner.files) {
        if (f != lockName) {
          ::unlink(PathIn(folder, f).c_str());
        }
      }
      ::unlink(lock.c_str());
    }
    ::close(fd);
    return alive;
  }
  // Without a lock file the owner is gone, or is still making its lock file
  // and has shown no line yet.
  struct stat st {};
  const std::string unfinished = folder + "/" + owner.prefix + kUnfinishedLockSuffix;
  const bool young = owner.hasUnfinishedLock && ::stat(unfinished.c_str(), &st) == 0 &&
                     ::time(nullptr) - st.st_mtime < kUnfinishedLockAge;
  if (!young) {
    for (const std::string& f : owner.files) {
      ::unlink(PathIn(folder, f).c_str());
    }
  }
  return false;
}

}  // namespace

std::string Format(const admin::TaskInfo& task) {
  std::string out = "task\t";
  AppendEscaped(&out, task.name);
  out += "\npid\t" + std::to_string(task.pid) + "\nstatus\t";
  AppendEscaped(&out, task.status);
  out += "\nsince\t";
  AppendEscaped(&out, task.since);
  out += "\n";
  if (task.entriesRead) {
    out += "entries\t" + std::to_string(*task.entriesRead) + "\n";
  }
  if (task.entriesTotal) {
    out += "total\t" + std::to_string(*task.entriesTotal) + "\n";
  }
  return out;
}

bool Parse(std::string_view content, admin::TaskInfo* task) {
  admin::TaskInfo parsed;
  bool seen[4] = {false, false, false, false};
  while (!content.empty()) {
    std::size_t end = content.find('\n');
    if (end == std::string_view::npos) {
      return false;
    }
    std::string_view line = content.substr(0, end);
    content.remove_prefix(end + 1);
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      return false;
    }
    std::string_view key = line.substr(0, tab), value = line.substr(tab + 1);
    if (key == "task" && admin::Unescape(value, &parsed.name)) {
      seen[0] = true;
    } else if (key == "pid" && ParseNumber(value, &parsed.pid)) {
      seen[1] = true;
    } else if (key == "status" && admin::Unescape(value, &parsed.status)) {
      seen[2] = true;
    } else if (key == "since" && admin::Unescape(value, &parsed.since)) {
      seen[3] = true;
    } else if (key == "entries") {
      std::uint64_t n = 0;
      if (!ParseNumber(value, &n)) {
        return false;
      }
      parsed.entriesRead = n;
    } else if (key == "total") {
      std::uint64_t n = 0;
      if (!ParseNumber(value, &n)) {
        return false;
      }
      parsed.entriesTotal = n;
    } else {
      return false;
    }
  }
  if (!(seen[0] && seen[1] && seen[2] && seen[3])) {
    return false;
  }
  *task = std::move(parsed);
  return true;
}

}  // namespace notesrt::statusline

namespace notesrt {

void NoteEntriesRead(std::uint64_t read, std::uint64_t total) {
  statusline::Lines& s = statusline::State();
  std::lock_guard<std::mutex> guard(s.mutex);
  statusline::ForgetIfInherited(&s);
  s.entriesRead = read;
  s.entriesTotal = total;
  if (s.handles.empty()) {
    return;
  }
  const std::int64_t now = statusline::MonotonicNs();
  // The last batch is always shown, so that a finished walk shows its total.
  if (read != total && now - s.entriesWrittenNs < statusline::kEntriesIntervalNs) {
    return;
  }
  s.entriesWrittenNs = now;
  s.handles.ForEach([&](StatusLineHandle h, const statusline::Line& line) {
    statusline::WriteLine(&s, h, line);
  });
}

void DeleteAllStatusLines(std::vector<std::string>* leaks) {
  statusline::Lines& s = statusline::State();
  std::lock_guard<std::mutex> guard(s.mutex);
  statusline::ForgetIfInherited(&s);
  s.handles.ForEach([&](StatusLineHandle h, const statusline::Line& line) {
    if (leaks != nullptr) {
      std::string what = "StatusLineHandle " + std::to_string(h) + " (\"";
      AppendEscaped(&what, line.task);
      leaks->push_back(what + "\")");
    }
    statusline::RemoveLineFile(s, h);
  });
  s.handles.Clear();
  if (s.lockFd >= 0) {
    ::unlink((s.folder + "/" + s.prefix + statusline::kLockSuffix).c_str());
    ::close(s.lockFd);
  }
  s.lockFd = -1;
  s.folder.clear();
  s.prefix.clear();
  s.entriesRead.reset();
  s.entriesTotal.reset();
  s.entriesWrittenNs = 0;
}

namespace statusline {

StatusLineHandle Create(const std::string& task) {
  Lines& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  ForgetIfInherited(&s);
  auto line = std::make_unique<Line>();
  line->task = task;
  line->since = notestime::LocalIsoNow();
  const Line& shown = *line;
  const StatusLineHandle handle = s.handles.Add(std::move(line));
  WriteLine(&s, handle, shown);
  return handle;
}

Status SetText(StatusLineHandle handle, std::string_view text) {
  Lines& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  ForgetIfInherited(&s);
  Line* shown = s.handles.Get(handle);
  if (shown == nullptr) {
    return Status::kInvalidHandle;
  }
  shown->text = text.substr(0, kMaxText);
  shown->since = notestime::LocalIsoNow();
  WriteLine(&s, handle, *shown);
  return Status::kOk;
}

Status Delete(StatusLineHandle handle) {
  Lines& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  ForgetIfInherited(&s);
  if (s.handles.Remove(handle) == nullptr) {
    return Status::kInvalidHandle;
  }
  RemoveLineFile(s, handle);
  return Status::kOk;
}

void ReleaseIfUnused() {
  Lines& s = State();
  std::lock_guard<std::mutex> guard(s.mutex);
  ForgetIfInherited(&s);
  if (!s.handles.empty() || s.lockFd < 0) {
    return;
  }
  ::unlink((s.folder + "/" + s.prefix + kLockSuffix).c_str());
  ::close(s.lockFd);
  s.lockFd = -1;
  s.folder.clear();
  s.prefix.clear();
}

}  // namespace statusline

namespace admin {

Result ListTasks(std::vector<TaskInfo>* tasks) {
  if (tasks == nullptr) {
    return Result{Status::kNullArgument, "no list to fill"};
  }
  tasks->clear();
  return AdminCall([&] {
    RequireSafeDataFolders();
    const std::string folder = DataDirectory() + "/run/tasks";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
      if (errno == ENOENT) {
        return Result{};  // no task has ever shown a line
      }
      return Result{Status::kStatusLineSystem,
                    "cannot read the folder " + folder + ": " + std::strerror(errno)};
    }
    std::vector<statusline::Owner> owners;
    while (struct dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name, prefix, rest;
      if (!statusline::SplitName(name, &prefix, &rest)) {
        continue;
      }
      auto it = std::find_if(owners.begin(), owners.end(),
                             [&](const statusline::Owner& o) { return o.prefix == prefix; });
      if (it == owners.end()) {
        it = owners.insert(owners.end(), {std::string(prefix), {}, false, false});
      }
      it->files.emplace_back(name);
      if (rest == statusline::kLockSuffix) {
        it->hasLock = true;
      }
      if (rest == statusline::kUnfinishedLockSuffix) {
        it->hasUnfinishedLock = true;
      }
    }
    ::closedir(dir);

    std::vector<std::pair<std::uint64_t, TaskInfo>> found;  // by handle, for the order
    for (const statusline::Owner& owner : owners) {
      if (!statusline::StillAlive(folder, owner)) {
        continue;
      }
      for (const std::string& file : owner.files) {
        if (!statusline::EndsWith(file, statusline::kTaskSuffix)) {
          continue;
        }
        std::string content;
        int fd =
            ::open(statusline::PathIn(folder, file).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
          continue;  // deleted since the folder was read
        }
        std::array<char, 4096> buffer{};
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
          content.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(fd);
        TaskInfo info;
        if (!statusline::Parse(content, &info)) {
          continue;
        }
        std::uint64_t handle = 0;
        std::string_view number(file);
        number.remove_prefix(owner.prefix.size() + 1);
        number.remove_suffix(sizeof statusline::kTaskSuffix - 1);
        statusline::ParseNumber(number, &handle);
        found.emplace_back(handle, std::move(info));
      }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.second.pid != b.second.pid ? a.second.pid < b.second.pid : a.first < b.first;
    });
    for (auto& [handle, info] : found) {
      tasks->push_back(std::move(info));
    }
    return Result{};
  });
}

}  // namespace admin
}  // namespace notesrt

using notesrt::Call;

extern "C" NOTES_EXPORT StatusLineHandle CreateStatusLine(const char* taskName) {
  Call call("CreateStatusLine");
  call.Arg(taskName);
  StatusLineHandle handle = 0;
  notesrt::Guard([&] {
    if (notesrt::Started() && taskName != nullptr) {
      handle = notesrt::statusline::Create(taskName);
    }
    return notesrt::Status::kOk;
  });
  return static_cast<StatusLineHandle>(call.ResultValue(handle));
}

extern "C" NOTES_EXPORT void SetStatusText(StatusLineHandle line, const char* format, ...) {
  Call call("SetStatusText");
  call.Arg(line).Arg(format);
  call.ResultNone();
  if (format == nullptr) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::array<char, notesrt::statusline::kMaxText + 1> text{};
  // The text is cut at kMaxText bytes; a failed format shows as empty.
  if (std::vsnprintf(text.data(), text.size(), format, args) < 0) {
    text[0] = '\0';
  }
  va_end(args);
  notesrt::Guard([&] { return notesrt::statusline::SetText(line, text.data()); });
}

extern "C" NOTES_EXPORT void DeleteStatusLine(StatusLineHandle line) {
  Call call("DeleteStatusLine");
  call.Arg(line);
  call.ResultNone();
  notesrt::Guard([&] { return notesrt::statusline::Delete(line); });
}
