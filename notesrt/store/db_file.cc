// The held descriptors of database files: one per file (device and inode),
// counted by the Held references to it, closed when the count drops to 0.
#include "notesrt/store/db_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace notesrt::store {
namespace {

using Key = std::pair<dev_t, ino_t>;

// Made by the first Hold of a file and erased by the last Release. refs is 0 only inside Hold,
// between adding the entry and the first good header read, with the registry's mutex held
// throughout.
struct Entry {
  int fd = -1;
  bool writable = false;
  int refs = 0;
  // Descriptors opened by a Hold that raced with a rename onto this file:
  // they must not be closed while the file is held either.
  std::vector<int> extra;
};

struct Registry {
  std::mutex mutex;
  std::map<Key, Entry> files;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // outlives late closes
  return *registry;
}

[[noreturn]] void Throw(const std::string& path, int error) {
  throw Error(StatusOfErrno(error), path + ": " + std::strerror(error));
}

[[noreturn]] void NotRegular(const std::string& path, mode_t mode) {
  throw Error(Status::kNotADatabase, path + ": not a regular file but " + KindOf(mode));
}

// Opens for writing where allowed, else for reading; never blocks, never
// makes the file, never becomes the controlling terminal.
int OpenFile(const std::string& path, bool* writable) {
  constexpr int kFlags = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_RDWR | kFlags);
  *writable = fd >= 0;
  // Only a refusal to write leads to the second try. Any other error, such as ENOENT, is returned
  // as it is, with errno still set for the caller.
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
    fd = ::open(path.c_str(), O_RDONLY | kFlags);
  }
  return fd;
}

}  // namespace

void CheckFullPath(const std::string& path, const std::string& named, const char* when) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    Throw(named, errno);
  }
  const std::size_t length = std::strlen(resolved);
  std::free(resolved);
  // The length leaves out the closing NUL: 504 bytes pass, 505 throw.
  if (length > kMaxFullPath) {
    throw Error(Status::kPathTooLong, named + ": its full path" + when + " is " +
                                          std::to_string(length) + " bytes long, more than the " +
                                          std::to_string(kMaxFullPath) + " that SQLite opens");
  }
}

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "a special file";
}

Status StatusOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::kFileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
      return Status::kReadOnly;
    case ENAMETOOLONG:
      return Status::kPathTooLong;
    case EISDIR:
      return Status::kNotADatabase;
    case ENOSPC:
    case EDQUOT:
      return Status::kDiskFull;
    case ENOMEM:
      return Status::kOutOfMemory;
    default:
      return Status::kIoError;
  }
}

// The default member values are set first, so fd_ is -1 and the Release inside the assignment has
// nothing to drop.
Held::Held(Held&& other) noexcept { *this = std::move(other); }

Held& Held::operator=(Held&& other) noexcept {
  if (this != &other) {
    Release();
    // The reference moves without touching the count, and the emptied source then releases
    // nothing. If both sides held the same file, refs went from 2 to 1 in Release above, so the
    // descriptor stays open.
    fd_ = std::exchange(other.fd_, -1);
    dev_ = other.dev_;
    ino_ = other.ino_;
    writable_ = other.writable_;
    size_ = other.size_;
    std::memcpy(header_, other.header_, sizeof header_);
    headerBytes_ = other.headerBytes_;
  }
  return *this;
}

bool Held::Reread() {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    return false;
  }
  // Reading at a given offset leaves the file position alone, which other Helds of the same
  // descriptor share. An empty file gives 0 bytes and still counts as success.
  const ssize_t got = ::pread(fd_, header_, sizeof header_, 0);
  if (got < 0) {
    return false;
  }
  size_ = st.st_size;
  headerBytes_ = static_cast<std::size_t>(got);
  return true;
}

bool Held::LockAsReader() const {
  // SQLite's unix layout: the pending byte at 1 GiB, the reserved byte after
  // it, then the 510 bytes of the shared range.
  constexpr off_t kPendingByte = 0x40000000;
  // 0x40000000 + 2 is 0x40000002, and 510 bytes from there end at 0x400001ff.
  constexpr off_t kSharedFirst = kPendingByte + 2;
  constexpr off_t kSharedSize = 510;
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kSharedFirst;
  lock.l_len = kSharedSize;
  return fd_ >= 0 && ::fcntl(fd_, F_SETLK, &lock) == 0;
}

bool Held::Stat(off_t* size, struct timespec* modified) const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    return false;
  }
  *size = st.st_size;
  *modified = st.st_mtim;
  return true;
}

void Held::Release() noexcept {
  if (fd_ < 0) {
    return;
  }
  // Cleared first, so a second Release, such as the destructor's after an explicit one, returns
  // above and cannot count down twice.
  fd_ = -1;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  const auto it = registry.files.find({dev_, ino_});
  if (it == registry.files.end() || --it->second.refs > 0) {
    return;
  }
  ::close(it->second.fd);
  for (const int fd : it->second.extra) {
    ::close(fd);
  }
  // Closing and erasing happen under one lock. Otherwise a Hold could find an entry whose
  // descriptor is already closed, or a late close could drop the locks of a connection opened
  // since.
  registry.files.erase(it);
}

Held Hold(const std::string& path) {
  Registry& registry = TheRegistry();
  // Kept through the lookup, the open and the header read, so two threads holding the same new
  // file cannot both open it.
  std::lock_guard<std::mutex> lock(registry.mutex);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    Throw(path, errno);
  }
  if (!S_ISREG(st.st_mode)) {
    NotRegular(path, st.st_mode);
  }
  CheckFullPath(path, path);
  auto it = registry.files.find({st.st_dev, st.st_ino});
  if (it == registry.files.end()) {
    bool writable = false;
    const int fd = OpenFile(path, &writable);
    if (fd < 0) {
      Throw(path, errno);
    }
    // The path may name another file by now than the one stat() saw, so st is filled again from
    // the descriptor and the key below belongs to what was really opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int e = errno;
      // Not a file SQLite can hold: closing it drops no lock of a connection.
      ::close(fd);
      if (!S_ISREG(st.st_mode)) {
        NotRegular(path, st.st_mode);
      }
      Throw(path, e);
    }
    // Say stat() saw inode 10, not held, and a rename then put held inode 20 at the path. The new
    // descriptor is of inode 20, and closing it would drop that file's locks, so it is parked in
    // extra until the last Release.
    it = registry.files.find({st.st_dev, st.st_ino});
    if (it == registry.files.end()) {
      it = registry.files.emplace(Key{st.st_dev, st.st_ino}, Entry{fd, writable, 0, {}}).first;
    } else {
      it->second.extra.push_back(fd);  // renamed onto a held file meanwhile
    }
  }
  Entry& entry = it->second;
  Held held;
  const ssize_t got = ::pread(entry.fd, held.header_, sizeof held.header_, 0);
  if (got < 0) {
    const int e = errno;
    // Zero means this call added the entry; one found in the map has at least one reference.
    if (entry.refs == 0) {
      ::close(entry.fd);  // no connection holds it yet
      registry.files.erase(it);
    }
    Throw(path, e);
  }
  // Counted only after the last step that can throw. Until then held.fd_ is -1, so its destructor
  // returns before locking the mutex that this function already holds.
  ++entry.refs;
  held.fd_ = entry.fd;
  held.dev_ = it->first.first;
  held.ino_ = it->first.second;
  held.writable_ = entry.writable;
  held.size_ = st.st_size;
  held.headerBytes_ = static_cast<std::size_t>(got);
  return held;
}

// "a/b.db" gives "a", "/b.db" gives "/" and "b.db" gives ".".
std::string Folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  if (slash == 0) {
    return "/";
  }
  return path.substr(0, slash);
}

}  // namespace notesrt::store
