// Queues between processes, quit requests and the stop check.
//
// Every change of who holds which queue (create, open, close, post) happens
// under one exclusive flock on <queues>/.lock, so "does anyone hold this
// queue?" has one answer at a time across all processes. Waits for that lock
// are bounded (file_lock.h): a process that holds it for good makes the
// others fail with a status that says so, not hang. A holder keeps a
// shared flock on its own descriptor of the queue's file; a queue is held
// exactly while some descriptor has that lock, which a fresh descriptor
// detects by failing to get an exclusive one. The kernel drops the locks of a
// process that dies, however it dies, so no dead run keeps a queue alive.
//
// The queue file holds one 64-bit counter of quit requests (host byte order).
// A handle remembers the counter as it was when the process came to hold the
// queue; the stop check is one pread of it.
#include "notesrt/queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/escaping.h"
#include "notesrt/file_lock.h"
#include "notesrt/folder_safety.h"
#include "notesrt/handle_table.h"
#include "notesrt/session_record.h"
#include "notesrt/signals.h"

namespace notesrt::queue {
namespace {

constexpr std::uint32_t kQueueTag = 0x05;
constexpr char kLockName[] = ".lock";
// "q" and two hex digits a byte must stay within a file name of 255 bytes.
constexpr std::size_t kLongestPlainName = 120;

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string SystemError(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

int Flock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Opens a queue file of the folder; an invalid Fd with errno set on failure.
Fd OpenQueueFile(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0600);
  } while (fd < 0 && errno == EINTR);
  return Fd(fd);
}

// True when some process holds the queue whose file `fd` opened. When none
// does, `fd` is left with the exclusive lock, so nobody can start to hold it
// behind the caller's back.
bool HeldByAnyone(int fd, const std::string& path) {
  if (Flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return false;
  }
  if (errno == EWOULDBLOCK) {
    return true;
  }
  throw Error(Status::kQueueSystem, SystemError("cannot lock", path));
}

std::uint64_t ReadQuits(int fd) {
  std::uint64_t quits = 0;
  ssize_t n = ::pread(fd, &quits, sizeof quits, 0);
  return n == static_cast<ssize_t>(sizeof quits) ? quits : 0;
}

void WriteQuits(int fd, std::uint64_t quits, const std::string& path) {
  if (::pwrite(fd, &quits, sizeof quits, 0) != static_cast<ssize_t>(sizeof quits)) {
    throw Error(Status::kQueueSystem, SystemError("cannot write", path));
  }
}

// The exclusive lock over every change of the queues of one folder.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder) {
    const std::string path = folder + "/" + kLockName;
    fd_ = OpenQueueFile(path, true);
    if (!fd_.valid()) {
      throw Error(Status::kQueueSystem, SystemError("cannot open", path));
    }
    TakeLockOrThrow(fd_.get(), LOCK_EX, path, Status::kQueueSystem);
  }

 private:
  Fd fd_;  // closing it releases the lock
};

// A queue this process holds through a handle.
struct Held {
  std::string name;
  std::string folder;
  std::string path;
  Fd fd;  // carries the shared lock
  std::uint64_t quitsAtOpen = 0;
};

// A queue this process made and has not yet opened.
struct Pending {
  Fd fd;
  std::uint64_t quitsAtCreate = 0;
};

struct Queues {
  std::mutex mutex;
  HandleTable<Held, QueueHandle> handles{kQueueTag};
  std::map<std::string, Pending> pending;  // by the queue file's path
};

Queues& State() {
  static Queues* queues = new Queues;  // never destroyed: calls may come late
  return *queues;
}

std::string QueueFolder() { return RunFolder("queues", Status::kQueueSystem); }

void CheckName(const char* name) {
  if (name == nullptr) {
    throw Error(Status::kNullArgument, "no queue name");
  }
  if (*name == '\0') {
    throw Error(Status::kQueueBadName, "an empty queue name");
  }
}

// Removes the file of a queue that nobody holds any more. REQUIRES: the folder
// lock.
void RemoveIfUnheld(const std::string& path) {
  Fd probe = OpenQueueFile(path, false);
  if (probe.valid() && Flock(probe.get(), LOCK_EX | LOCK_NB) == 0) {
    ::unlink(path.c_str());
  }
}

Status Create(const char* name) {
  CheckName(name);
  const std::string folder = QueueFolder();
  const std::string path = folder + "/" + FileName(name);
  Queues& q = State();
  std::lock_guard<std::mutex> guard(q.mutex);
  FolderLock lock(folder);
  Fd fd = OpenQueueFile(path, true);
  if (!fd.valid()) {
    throw Error(Status::kQueueSystem, SystemError("cannot create", path));
  }
  if (HeldByAnyone(fd.get(), path)) {
    return Status::kQueueExists;
  }
  // Nobody holds it: a new file, or one that dead holders left. Its counter
  // carries on, which is harmless: holders only compare with what they saw.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    throw Error(Status::kQueueSystem, SystemError("cannot stat", path));
  }
  if (st.st_size < static_cast<off_t>(sizeof(std::uint64_t))) {
    WriteQuits(fd.get(), 0, path);
  }
  const std::uint64_t quits = ReadQuits(fd.get());
  // Giving up the exclusive lock for a shared one is not atomic, but no one
  // looks at the file in between: that needs the folder lock.
  TakeLockOrThrow(fd.get(), LOCK_SH, path, Status::kQueueSystem);
  q.pending[path] = Pending{std::move(fd), quits};
  return Status::kOk;
}

Status Open(const char* name, QueueHandle* handle) {
  CheckName(name);
  if (handle == nullptr) {
    throw Error(Status::kNullArgument, "no handle to fill");
  }
  const std::string folder = QueueFolder();
  auto held = std::make_unique<Held>();
  held->name = name;
  held->folder = folder;
  held->path = folder + "/" + FileName(name);
  Queues& q = State();
  std::lock_guard<std::mutex> guard(q.mutex);
  FolderLock lock(folder);
  auto pending = q.pending.find(held->path);
  if (pending != q.pending.end()) {
    // The hold that CreateQueue left becomes this handle's.
    held->fd = std::move(pending->second.fd);
    held->quitsAtOpen = pending->second.quitsAtCreate;
    q.pending.erase(pending);
  } else {
    held->fd = OpenQueueFile(held->path, false);
    if (!held->fd.valid()) {
      if (errno == ENOENT) {
        return Status::kQueueNotFound;
      }
      throw Error(Status::kQueueSystem, SystemError("cannot open", held->path));
    }
    if (!HeldByAnyone(held->fd.get(), held->path)) {
      ::unlink(held->path.c_str());  // left by holders that are gone
      return Status::kQueueNotFound;
    }
    if (Flock(held->fd.get(), LOCK_SH | LOCK_NB) != 0) {
      throw Error(Status::kQueueSystem, SystemError("cannot lock", held->path));
    }
    held->quitsAtOpen = ReadQuits(held->fd.get());
  }
  *handle = q.handles.Add(std::move(held));
  return Status::kOk;
}

bool QuitPosted(QueueHandle handle) {
  Queues& q = State();
  std::lock_guard<std::mutex> guard(q.mutex);
  const Held* held = q.handles.Get(handle);
  return held != nullptr && ReadQuits(held->fd.get()) != held->quitsAtOpen;
}

Status Close(QueueHandle handle) {
  Queues& q = State();
  std::lock_guard<std::mutex> guard(q.mutex);
  std::unique_ptr<Held> held = q.handles.Remove(handle);
  if (held == nullptr) {
    return Status::kInvalidHandle;
  }
  try {
    FolderLock lock(held->folder);
    held->fd.Reset();
    RemoveIfUnheld(held->path);
  } catch (const Error&) {
    // Without the folder lock the file stays; the next CreateQueue reuses it.
    // The hold itself ends with the descriptor either way.
  }
  return Status::kOk;
}

// One 128-bit FNV-1a over the bytes.
std::string Fnv1a128Hex(std::string_view bytes) {
  __extension__ typedef unsigned __int128 U128;
  const U128 prime = (static_cast<U128>(0x0000000001000000ull) << 64) | 0x000000000000013Bull;
  U128 hash = (static_cast<U128>(0x6c62272e07bb0142ull) << 64) | 0x62b821756295c58dull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= prime;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(32, '0');
  for (int i = 31; i >= 0; --i) {
    hex[static_cast<std::size_t>(i)] = kDigits[static_cast<unsigned>(hash & 0xf)];
    hash >>= 4;
  }
  return hex;
}

}  // namespace

Status HoldQueue(const std::string& name, QueueHandle* handle) {
  // Another holder may let go between the two steps; then the queue is ours
  // to make on the next round.
  for (int round = 0; round < 8; ++round) {
    Status made = Create(name.c_str());
    if (made != Status::kOk && made != Status::kQueueExists) {
      return made;
    }
    Status opened = Open(name.c_str(), handle);
    if (opened != Status::kQueueNotFound) {
      return opened;
    }
  }
  return Status::kQueueNotFound;
}

bool QuitPostedTo(QueueHandle handle) { return QuitPosted(handle); }

void Release(QueueHandle handle) { Close(handle); }

std::string RunFolder(std::string_view leaf, Status failure) {
  const std::string data = admin::DataDirectory();
  std::string path = data + "/run";
  for (int step = 0; step < 2; ++step) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      throw Error(failure, SystemError("cannot make the folder", path));
    }
    if (step == 0) {
      path += "/" + std::string(leaf);
    }
  }
  // After the folders are made, so that a link or a foreign folder met in
  // their place is refused rather than used.
  RequireSafeDataFolders();
  return path;
}

std::string FileName(std::string_view name) {
  if (name.size() > kLongestPlainName) {
    return "h" + Fnv1a128Hex(name) + "-" + std::to_string(name.size());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string file = "q";
  for (unsigned char c : name) {
    file += kDigits[c >> 4];
    file += kDigits[c & 0xf];
  }
  return file;
}

}  // namespace notesrt::queue

namespace notesrt {

void CloseAllQueues(std::vector<std::string>* leaks) {
  queue::Queues& q = queue::State();
  std::vector<QueueHandle> open;
  {
    std::lock_guard<std::mutex> guard(q.mutex);
    q.handles.ForEach([&](QueueHandle h, const queue::Held& held) {
      open.push_back(h);
      if (leaks != nullptr) {
        leaks->push_back("QueueHandle " + std::to_string(h) + " (\"" + QuotedInMessage(held.name) +
                         "\")");
      }
    });
    // A queue made and never opened has no handle to leak; its hold just ends.
    q.pending.clear();
  }
  for (QueueHandle h : open) {
    queue::Close(h);
  }
}

namespace admin {

Result PostQuit(const std::string& task) {
  const std::string name = "MQ$" + task;
  auto notRunning = [&] {
    return Result{Status::kQueueNotFound, "no task \"" + QuotedInMessage(task) +
                                              "\" is running: there is no queue \"" +
                                              QuotedInMessage(name) + "\""};
  };
  return AdminCall([&] {
    if (name.find('\0') != std::string::npos) {
      return Result{Status::kQueueBadName, "a task name cannot hold a NUL byte"};
    }
    RequireSafeDataFolders();
    // Only a run makes the folder; without it no task can be running.
    const std::string folder = admin::DataDirectory() + "/run/queues";
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      return notRunning();
    }
    const std::string path = folder + "/" + queue::FileName(name);
    queue::FolderLock lock(folder);
    queue::Fd fd = queue::OpenQueueFile(path, false);
    if (!fd.valid()) {
      if (errno == ENOENT) {
        return notRunning();
      }
      return Result{Status::kQueueSystem, queue::SystemError("cannot open", path)};
    }
    if (!queue::HeldByAnyone(fd.get(), path)) {
      ::unlink(path.c_str());
      return notRunning();
    }
    queue::WriteQuits(fd.get(), queue::ReadQuits(fd.get()) + 1, path);
    return Result{};
  });
}

}  // namespace admin
}  // namespace notesrt

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT NotesStatus CreateQueue(const char* name, uint16_t quota,
                                                uint32_t reserved) {
  Call call("CreateQueue");
  call.Arg(name).Arg(quota).Arg(reserved);
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    return notesrt::queue::Create(name);
  }));
}

extern "C" NOTES_EXPORT NotesStatus OpenQueue(const char* name, uint32_t options,
                                              QueueHandle* queue) {
  Call call("OpenQueue");
  call.Arg(name).Arg(options).Arg(static_cast<const void*>(queue));
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  NotesStatus result = call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    return notesrt::queue::Open(name, queue);
  }));
  if (result == 0) {
    call.Out(" [queue " + std::to_string(*queue) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus CloseQueue(QueueHandle queue, uint32_t options) {
  Call call("CloseQueue");
  call.Arg(queue).Arg(options);
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  return call.Result(notesrt::Guard([&] { return notesrt::queue::Close(queue); }));
}

extern "C" NOTES_EXPORT int QueueStopRequested(QueueHandle queue) {
  Call call("QueueStopRequested");
  call.Arg(queue);
  if (auto f = call.fault()) {
    if (f->status != 0) notesrt::session::StopAnswered();
    return static_cast<int>(call.ResultValue(f->status));
  }
  int answer = 0;
  notesrt::Guard([&] {
    answer = notesrt::queue::QuitPosted(queue) ? 1 : 0;
    return Status::kOk;
  });
  if (answer != 0) notesrt::session::StopAnswered();
  return static_cast<int>(call.ResultValue(answer));
}

extern "C" NOTES_EXPORT int TaskStopRequested(void) {
  Call call("TaskStopRequested");
  if (auto f = call.fault()) {
    if (f->status != 0) notesrt::session::StopAnswered();
    return static_cast<int>(call.ResultValue(f->status));
  }
  const int answer = notesrt::StopSignalReceived() ? 1 : 0;
  if (answer != 0) notesrt::session::StopAnswered();
  return static_cast<int>(call.ResultValue(answer));
}
