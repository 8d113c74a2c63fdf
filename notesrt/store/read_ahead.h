// The read-ahead of a collection's walk: a thread with a connection of its
// own that loads, in the order ReadEntries handed them out, the notes the
// program is about to open, so that OpenNote finds them loaded.
#ifndef QUILLMAR_NOTESRT_STORE_READ_AHEAD_H_
#define QUILLMAR_NOTESRT_STORE_READ_AHEAD_H_

#include <cstddef>
#include <memory>
#include <string>

#include "notesapi/notesapi.h"
#include "notesrt/store/note_object.h"

namespace notesrt::store {

// At most kReadAheadNotes notes or kReadAheadBytes are loaded ahead of the
// program. NOTESRT_READAHEAD=0, read when a collection opens, turns it off.
constexpr std::size_t kReadAheadNotes = 8;
constexpr std::size_t kReadAheadBytes = std::size_t{8} << 20;

// One walk's read-ahead over database `db`, whose file is `path`. While it
// exists, TakeReadAhead and StopReadAhead of `db` reach it. Made, used and
// destroyed with Lock() held.
class ReadAhead {
 public:
  ReadAhead(DbHandle db, std::string path);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // ReadEntries handed these entries out, in this order.
  void Hand(const NoteId* ids, std::size_t count);

 private:
  friend std::unique_ptr<Note> TakeReadAhead(DbHandle db, NoteId id);
  friend void StopReadAhead(DbHandle db);
  class Loader;

  DbHandle db_;
  std::unique_ptr<Loader> loader_;
};

// Note `id` of `db` as the read-ahead of a walk loaded it, when it is the
// next one the walk handed out (or about to be loaded, then waited for), and
// still within the read bound (store::WithinReadBound); else nullptr, and
// the caller reads it itself. Notes handed out before `id` and never opened
// are dropped. REQUIRES: Lock() held.
std::unique_ptr<Note> TakeReadAhead(DbHandle db, NoteId id);

// Ends and joins the read-ahead of every walk over `db`, dropping what it
// loaded. REQUIRES: Lock() held.
void StopReadAhead(DbHandle db);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_READ_AHEAD_H_
