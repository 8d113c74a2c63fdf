// The one mapping of SQLite's result codes to the runtime's statuses, and
// the Error of a failed SQLite call with the system's words for its cause.
#ifndef QUILLMAR_NOTESRT_STORE_SQLITE_STATUS_H_
#define QUILLMAR_NOTESRT_STORE_SQLITE_STATUS_H_

#include <string>

#include "notesrt/status.h"

struct sqlite3;

namespace notesrt::store {

// Turns an SQLite result code into the runtime's status: the one mapping of
// the runtime. `systemErrno` is sqlite3_system_errno of the connection; for an
// I/O or open failure it names the cause (ENOSPC is kDiskFull, ...).
Status StatusOfSqlite(int code, int systemErrno = 0);
// The Error of a failed SQLite call on `db` (may be null): that status, and
// `message` with the system's words for the failed call when there is one.
// An I/O error on a disk with no free block left is kDiskFull: SQLite keeps
// no system error for some writes (those that grow the shared-memory file).
Error SqliteError(sqlite3* db, int code, const std::string& message);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_SQLITE_STATUS_H_
