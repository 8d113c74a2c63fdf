// What the rest of the store asks of collections: the notes a walk's
// read-ahead loaded before the program opened them, and its end when the
// database under it closes.
#ifndef QUILLMAR_NOTESRT_COLLECTION_H_
#define QUILLMAR_NOTESRT_COLLECTION_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/note.h"

namespace notesrt::store {

// A walk of an open collection over `db` hands its entries out with
// ReadEntries; once the program opens the first of their notes, a thread of
// its own, with a connection of its own, loads the notes of those entries in
// that order, at most kReadAheadNotes notes or kReadAheadBytes ahead of the
// program. NOTESRT_READAHEAD=0, read when the collection opens, turns it off.
constexpr std::size_t kReadAheadNotes = 8;
constexpr std::size_t kReadAheadBytes = std::size_t{8} << 20;

// Note `id` of `db` as the read-ahead of a walk loaded it, when it is the
// next one the walk handed out (or about to be loaded, then waited for), and
// still within the read bound (schema::WithinReadBound); else nullptr, and
// the caller reads it itself. Notes handed out before `id` and never opened
// are dropped. REQUIRES: Lock() held.
std::unique_ptr<Note> TakeReadAhead(DbHandle db, NoteId id);

// Ends and joins the read-ahead of every collection over `db`, dropping
// what it loaded. REQUIRES: Lock() held.
void StopReadAhead(DbHandle db);

// The most note ids one ReadEntries returns: kDefaultBatch, or NOTESRT_BATCH
// as the runtime's start read it.
constexpr std::uint32_t kDefaultBatch = 16384;
void SetBatchLimit(std::uint32_t limit);

// Closes every collection still open, one line per handle in `leaks`.
void CloseAllCollections(std::vector<std::string>* leaks);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_COLLECTION_H_
