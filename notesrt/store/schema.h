// The store's SQLite layer whole, for the files that take all of it at once:
// the tables (tables.h), the connection and its statements and transactions
// (connection.h), SQLite's results as statuses (sqlite_status.h), the read
// bound (read_bound.h) and the upkeep of every note write
// (note_write_upkeep.h). A file that needs one of them includes that one.
#ifndef QUILLMAR_NOTESRT_STORE_SCHEMA_H_
#define QUILLMAR_NOTESRT_STORE_SCHEMA_H_

#include "notesrt/store/connection.h"         // IWYU pragma: export
#include "notesrt/store/note_write_upkeep.h"  // IWYU pragma: export
#include "notesrt/store/read_bound.h"         // IWYU pragma: export
#include "notesrt/store/sqlite_status.h"      // IWYU pragma: export
#include "notesrt/store/tables.h"             // IWYU pragma: export

#endif  // QUILLMAR_NOTESRT_STORE_SCHEMA_H_
