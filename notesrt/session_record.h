// Which run of which program stored a note: a session is one StartNotesRuntime
// to EndNotesRuntime of one process. It gets a random id, its start time, the
// program's name and the arguments it was started with; UpdateNote records,
// inside its own write transaction, the session row once per database and one
// row that maps the note to the session. The tables are the runtime's own
// (docs/schema.md, "Sessions"); no item of any document changes.
#ifndef QUILLMAR_NOTESRT_SESSION_RECORD_H_
#define QUILLMAR_NOTESRT_SESSION_RECORD_H_

#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/store/connection.h"

namespace notesrt::session {

// The tables, made by the first writer that needs them; readers treat a
// missing table as empty.
extern const char kCreateTables[];

// Begins the session of this process: a new id, the time now, argv[0]'s last
// path part as the program and argv[1..] as the arguments. Never throws.
void Begin(int argc, char** argv) noexcept;
// The program was told that a stop was requested (QueueStopRequested or
// TaskStopRequested answered nonzero): its session says so in every
// database it writes from then on. Never throws.
void StopAnswered() noexcept;
// Ends it: notes stored later belong to no session.
void End() noexcept;

// Inside the caller's write transaction on `conn`: maps note `id` to this
// session, and when `sessionStored` is false first makes the tables and
// stores the session's row. Returns whether the session row is in `conn`'s
// database once the transaction commits (the caller keeps that for the next
// call). Without a session, does nothing and returns `sessionStored`.
// Throws Error as the statements do.
bool RecordNote(store::Connection& conn, NoteId id, bool sessionStored);

}  // namespace notesrt::session

#endif  // QUILLMAR_NOTESRT_SESSION_RECORD_H_
