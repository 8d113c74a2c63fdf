// The view entries a database keeps: for every view note, the ids of the
// documents it shows, in its order, in one table keyed by (view, sort key,
// note id), so that opening a view is one range read instead of a walk of
// every document's "Form" and sort items and a sort.
//
// They never disagree with the notes. Every note this runtime stores keeps
// them inside the same write transaction: Connection::InsertNote and
// ReplaceNote call BeforeNoteWrite and NoteInserted or NoteReplaced, which
// this part installs as the NoteWriteUpkeep (note_write_upkeep.h) when the
// library loads. Any other writer (a runtime from before the table, the
// sqlite3 shell) changes notes and items past that code, and triggers on both
// tables then mark the entries stale in the same transaction; this runtime's
// connections leave the triggers off. Missing (a database written before) or
// stale, the entries are made again from the notes by the next write of this
// runtime; until then readers compute the view from the items as before.
// docs/schema.md, "The view entries", has the tables.
#ifndef QUILLMAR_NOTESRT_STORE_VIEW_TABLE_H_
#define QUILLMAR_NOTESRT_STORE_VIEW_TABLE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/store/connection.h"

namespace notesrt::store {

// What a view note says about its entries.
struct Design {
  bool allForms = true;  // no "$Forms": every document
  std::vector<std::string> forms;
  std::string sortItem;  // empty: note id order

  bool operator==(const Design&) const = default;
};

// The design of a view note with these items: its first "$Forms" (a text,
// or a text list of form names) and its first "$SortItem".
Design DesignOf(const std::vector<store::ItemRef>& items);

// Every view note (class 8) of the database, by id, with its design as its
// items give it. REQUIRES: a transaction on `conn`.
std::vector<std::pair<NoteId, Design>> ViewDesigns(store::Connection& conn);

// The view's entries computed from the items, as every reader did before
// the table: the documents whose first "Form" the design selects, in the
// order of the value of their first sort item (documents without one
// first), ties by id. REQUIRES: a transaction on `conn`, so that it is one
// snapshot.
std::vector<NoteId> ComputeEntries(store::Connection& conn, const Design& design);

// True, with `*ids` the kept entries of view `viewId` in its order, when
// the table is there and kept and holds that view with exactly `design`;
// false, and `*ids` untouched, otherwise. Only reads.
// REQUIRES: a transaction on `conn`.
bool ReadKept(store::Connection& conn, NoteId viewId, const Design& design,
              std::vector<NoteId>* ids);

// Whether the table and its triggers are all there and the entries kept.
bool Kept(store::Connection& conn);

// Called inside a write transaction before a note is written: makes the
// entries kept (the tables made when missing and filled from the notes)
// unless they are. The first call of a transaction (`*checked` false, then
// set) checks the tables and triggers; later ones only the mark, which
// every writer past this code changes. Outside a transaction it does
// nothing: the triggers then mark the entries stale, and the next write in
// a transaction makes them again.
void BeforeNoteWrite(store::Connection& conn, bool* checked);
// After note `id` of class `noteClass` was stored new with `items`.
void NoteInserted(store::Connection& conn, NoteId id, std::uint16_t noteClass,
                  const std::vector<store::ItemRef>& items);
// After the items of the existing note `id` were replaced by `items`.
void NoteReplaced(store::Connection& conn, NoteId id, const std::vector<store::ItemRef>& items);

// Drops the kept entries, recomputes those of every view from the notes and
// marks them kept; makes the tables and triggers first where missing.
// REQUIRES: a write transaction on `conn`.
void Rebuild(store::Connection& conn);

// The text of a statement of store::Query from store::kFirstViewQuery on.
const char* QueryText(store::Query query);

// The tables and triggers, and the mark of kept entries in meta, for a new
// database (inside its making transaction).
void MakeTables(store::Connection& conn);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_VIEW_TABLE_H_
