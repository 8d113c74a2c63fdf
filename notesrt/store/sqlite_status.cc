// SQLite's result codes as the runtime's statuses.
#include "notesrt/store/sqlite_status.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cstring>

#include "notesrt/store/db_file.h"

namespace notesrt::store {

Status StatusOfSqlite(int code, int systemErrno) {
  switch (code & 0xff) {
    case SQLITE_OK:
      return Status::kOk;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Status::kBusy;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Status::kReadOnly;
    case SQLITE_CORRUPT:
      return Status::kCorrupt;
    case SQLITE_NOTADB:
      return Status::kNotADatabase;
    case SQLITE_FULL:
      return Status::kDiskFull;
    case SQLITE_NOMEM:
      return Status::kOutOfMemory;
    case SQLITE_TOOBIG:
      return Status::kValueTooLarge;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
      // The failed system call says why: a full disk, a missing folder, no
      // permission, a path too long. Without one it is an I/O error.
      return systemErrno != 0 ? store::StatusOfErrno(systemErrno) : Status::kIoError;
    case SQLITE_PROTOCOL:
      return Status::kIoError;
    default:
      return Status::kInternal;
  }
}

namespace {

// SQLite does not keep the system's error of every write (not of those that
// grow the shared-memory file), so an I/O error without one may still be a
// full disk: the disk of the database's file is asked.
bool DiskHasNoFreeBlock(sqlite3* db) {
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  struct statvfs disk {};
  return file != nullptr && *file != '\0' && ::statvfs(file, &disk) == 0 && disk.f_bavail == 0;
}

}  // namespace

Error SqliteError(sqlite3* db, int code, const std::string& message) {
  const int systemErrno = db != nullptr ? sqlite3_system_errno(db) : 0;
  const int primary = code & 0xff;
  const bool systemCall = primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN;
  Status status = StatusOfSqlite(code, systemErrno);
  if (status == Status::kIoError && DiskHasNoFreeBlock(db)) {
    status = Status::kDiskFull;
  }
  std::string text = message;
  if (status == Status::kDiskFull) {
    text += ": the disk is full";
    if (systemCall && systemErrno != 0) {
      text += std::string(" (") + std::strerror(systemErrno) + ")";
    }
  } else if (systemCall && systemErrno != 0) {
    text += std::string(": ") + std::strerror(systemErrno);
  }
  return Error(status, text);
}

}  // namespace notesrt::store
