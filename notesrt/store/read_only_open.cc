// Opening a database for one read where this process may only read it.
#include "notesrt/store/read_only_open.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace notesrt::store {
namespace {

constexpr std::chrono::milliseconds kLockRetry{5};

// The file SQLite names its log files after: the path with its links
// resolved, as SQLite resolves them.
std::string Resolved(const std::string& path) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) {
    return path;
  }
  std::string resolved = full;
  std::free(full);
  return resolved;
}

// A log file that is there but that this process may not read: SQLite would
// say only that the database cannot be opened.
void CheckReadable(const std::string& path, const std::string& file, const char* what) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && ::access(file.c_str(), R_OK) != 0) {
    const int e = errno;
    throw Error(store::StatusOfErrno(e), path + ": its " + what + " " + file + " cannot be read (" +
                                             std::strerror(e) + "); reading the database needs it");
  }
}

bool InWriteAheadLogMode(const store::Held& file) {
  // The file format's read and write versions: 2 for a write-ahead log.
  return file.headerBytes() >= 20 && (file.header()[18] == 2 || file.header()[19] == 2);
}

}  // namespace

bool ReadOnlyOpen::Companions::operator==(const Companions& other) const {
  return log == other.log && logSize == other.logSize && sharedMemory == other.sharedMemory &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

ReadOnlyOpen::Companions ReadOnlyOpen::Look() const {
  Companions seen;
  struct stat st {};
  if (::lstat((resolved_ + "-wal").c_str(), &st) == 0) {
    seen.log = true;
    seen.logSize = st.st_size;
  }
  seen.sharedMemory = ::lstat((resolved_ + "-shm").c_str(), &st) == 0;
  if (!file_.Stat(&seen.size, &seen.modified)) {
    seen.size = -1;  // never equal to a size seen before
  }
  return seen;
}

ReadOnlyOpen::ReadOnlyOpen(const std::string& path) : path_(path) {
  try {
    conn_ = Connection::OpenExisting(path, Connection::Access::kReadWrite);
    return;
  } catch (const Error& e) {
    if (e.status() != Status::kReadOnly) {
      throw;
    }
  }
  file_ = store::Hold(path);
  resolved_ = Resolved(path);
  if (!InWriteAheadLogMode(file_)) {
    conn_ = Connection::OpenExisting(path, Connection::Access::kReadOnly);
    return;
  }
  const std::string log = resolved_ + "-wal";
  const std::string sharedMemory = resolved_ + "-shm";
  CheckReadable(path, log, "write-ahead log");
  CheckReadable(path, sharedMemory, "shared memory");
  const std::string folder = store::Folder(resolved_);
  if (::access(folder.c_str(), W_OK | X_OK) == 0) {
    // SQLite makes what is missing.
    conn_ = Connection::OpenExisting(path, Connection::Access::kReadOnly);
    return;
  }
  const int cannotMake = errno;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  while (!file_.LockAsReader()) {
    // A writer moves its log into the file and deletes it: a moment.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw Error(Status::kBusy, path +
                                     ": another process has held it locked to write it out for " +
                                     std::to_string(kBusyTimeoutMs / 1000) + " s; try again");
    }
    std::this_thread::sleep_for(kLockRetry);
  }
  before_ = Look();
  if (before_.log && before_.sharedMemory) {
    // SQLite reads both, read only, even without a writer.
    conn_ = Connection::OpenExisting(path, Connection::Access::kReadOnly);
    return;
  }
  if (before_.log && before_.logSize > 0) {
    throw Error(Status::kReadOnly,
                path + ": its write-ahead log " + log +
                    " holds writes that may not be in the file yet, and reading them needs the "
                    "shared memory " +
                    sharedMemory + ", which cannot be made in " + folder + " (" +
                    std::strerror(cannotMake) +
                    "); open the database once as a user who may write that folder, which moves "
                    "those writes into the file");
  }
  asItStands_ = true;
  conn_ = Connection::OpenExisting(path, Connection::Access::kFileAsItStands);
}

void ReadOnlyOpen::CheckUnchanged() const {
  if (asItStands_ && !(Look() == before_)) {
    throw Error(Status::kBusy,
                path_ + ": was written while it was read, and without the shared memory " +
                    resolved_ + "-shm" +
                    " (which cannot be made in its folder) a read beside a writer may not be "
                    "whole; the read is refused: run it again");
  }
}

}  // namespace notesrt::store
