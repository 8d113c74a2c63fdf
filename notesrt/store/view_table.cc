// The kept view entries: their tables and triggers, their upkeep by every
// note this runtime stores, their rebuilding from the notes, and the two
// ways of reading a view, from the table and from the items.
//
// An entry's sort key is encoding::SortKey of the document's first sort
// item, or the empty BLOB for a document without one (and for every entry
// of a view without "$SortItem"). SQLite orders BLOBs by memcmp and then by
// length, as std::string orders the same keys, so the primary key (view,
// sort key, note id) is the order that ComputeEntries sorts into: documents
// without the item first, then by value, ties by id.
#include "notesrt/store/view_table.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "notesrt/admin.h"
#include "notesrt/document_forms.h"
#include "notesrt/encoding.h"
#include "notesrt/store/note_write_upkeep.h"

namespace notesrt::store {
namespace {

constexpr std::string_view kFormsItem = "$Forms";
constexpr std::string_view kSortItem = "$SortItem";
constexpr std::string_view kFormItem = forms::kFormItem;

// The mark in meta: "kept 1" while the entries are those of the notes in
// the form this file writes (the 1), "stale" once any other writer changed
// a note or an item. Anything else, or no row, is not kept.
constexpr std::string_view kKeptMark = "kept 1";

// Every object of the table; Kept counts them. The triggers fire for any
// writer whatever its code, since SQLite runs them inside the writing
// statement; only this runtime's connections switch them off (connection.cc),
// as they keep the entries themselves.
constexpr const char* kCreateTables =
    "CREATE TABLE IF NOT EXISTS view_designs("
    " view_id INTEGER PRIMARY KEY,"
    " forms_type INTEGER,"
    " forms BLOB,"
    " sort_item BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS view_entries("
    " view_id INTEGER NOT NULL,"
    " sort_key BLOB NOT NULL,"
    " note_id INTEGER NOT NULL,"
    " PRIMARY KEY (view_id, sort_key, note_id)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS view_entries_by_note ON view_entries(note_id);"
    "CREATE TRIGGER IF NOT EXISTS view_entries_note_inserted AFTER INSERT ON notes"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS view_entries_note_updated AFTER UPDATE ON notes"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS view_entries_note_deleted AFTER DELETE ON notes"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS view_entries_item_inserted AFTER INSERT ON items"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS view_entries_item_updated AFTER UPDATE ON items"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS view_entries_item_deleted AFTER DELETE ON items"
    " WHEN (SELECT value FROM meta WHERE key = 'view_entries') <> 'stale'"
    " BEGIN UPDATE meta SET value = 'stale' WHERE key = 'view_entries'; END;";
constexpr std::int64_t kObjects = 9;

// The statements of store::Query from kViewState on, in its order.
constexpr std::array<const char*,
                     static_cast<std::size_t>(store::Query::kCount) - store::kFirstViewQuery>
    kQueryText = {
        // kViewState: only meta and sqlite_schema, which every database has.
        "SELECT (SELECT value FROM meta WHERE key = 'view_entries'), "
        "(SELECT count(*) FROM sqlite_schema WHERE name IN ('view_designs', 'view_entries', "
        "'view_entries_by_note', 'view_entries_note_inserted', 'view_entries_note_updated', "
        "'view_entries_note_deleted', 'view_entries_item_inserted', 'view_entries_item_updated', "
        "'view_entries_item_deleted'))",
        // kViewMark
        "SELECT value FROM meta WHERE key = 'view_entries'",
        // kViewDesigns
        "SELECT view_id, forms_type, forms, sort_item FROM view_designs ORDER BY view_id",
        // kViewDesign
        "SELECT forms_type, forms, sort_item FROM view_designs WHERE view_id = ?1",
        // kViewEntries: one range of the primary key, in its order.
        "SELECT note_id FROM view_entries WHERE view_id = ?1 ORDER BY sort_key, note_id",
        // kInsertViewEntry
        "INSERT INTO view_entries(view_id, sort_key, note_id) VALUES(?1, ?2, ?3)",
        // kDeleteNoteEntries
        "DELETE FROM view_entries WHERE note_id = ?1",
        // kDeleteViewEntries
        "DELETE FROM view_entries WHERE view_id = ?1",
        // kPutViewDesign
        "INSERT OR REPLACE INTO view_designs(view_id, forms_type, forms, sort_item) "
        "VALUES(?1, ?2, ?3, ?4)",
        // kNoteClass
        "SELECT class FROM notes WHERE id = ?1",
};

// The first item of that name, or nullptr.
const store::ItemRef* FirstNamed(const std::vector<store::ItemRef>& items, std::string_view name) {
  for (const store::ItemRef& item : items) {
    if (item.name == name) {
      return &item;
    }
  }
  return nullptr;
}

// A design from the two items it is made of, either of them missing.
Design DesignFrom(const std::uint16_t* formsType, std::string_view forms,
                  std::string_view sortItem) {
  Design design;
  if (formsType != nullptr) {
    design.allForms = false;
    if (*formsType == admin::kTypeText) {
      design.forms.emplace_back(forms);
    } else {
      encoding::ForEachListEntry(forms, [&](std::string_view e) {
        design.forms.emplace_back(e);
        return true;
      });
    }
  }
  design.sortItem = sortItem;
  return design;
}

bool Selected(const Design& design, std::uint16_t type, std::string_view form) {
  return std::any_of(design.forms.begin(), design.forms.end(),
                     [&](const std::string& f) { return store::FormMatches(type, form, f); });
}

// --- the computation from the items ------------------------------------------

// Calls `each(id, row)` for the first item `name` of every note that has one,
// in id order, until `each` answers false. The row's columns are those of
// kItemsNamed: note id, note class, item type, value.
template <class Each>
void ForEachFirstItem(store::Connection& conn, std::string_view name, Each&& each) {
  store::Statement st = conn.Use(store::Query::kItemsNamed);
  st.BindText(1, name);
  NoteId last = 0;
  while (st.Step()) {
    const auto id = static_cast<NoteId>(st.Int(0));
    if (id == last) {
      continue;  // only the first item of that name counts
    }
    last = id;
    if (!each(id, std::as_const(st))) {
      return;
    }
  }
}

std::string SortKeyOf(const store::Statement& row) {
  return encoding::SortKey(static_cast<std::uint16_t>(row.Int(2)), row.Bytes(3));
}

// The ids of the documents the view selects, in id order.
std::vector<NoteId> SelectDocuments(store::Connection& conn, const Design& design) {
  std::vector<NoteId> ids;
  if (design.allForms) {
    store::Statement st = conn.Use(store::Query::kNotesOfClass);
    st.Bind(1, store::kClassDocument);
    while (st.Step()) {
      ids.push_back(static_cast<NoteId>(st.Int(0)));
    }
    return ids;
  }
  ForEachFirstItem(conn, kFormItem, [&](NoteId id, const store::Statement& row) {
    if (row.Int(1) == store::kClassDocument &&
        Selected(design, static_cast<std::uint16_t>(row.Int(2)), row.Bytes(3))) {
      ids.push_back(id);
    }
    return true;
  });
  return ids;
}

// Whether `ids` (in id order, not empty) already are in the view's order:
// every key no smaller than the one before, a document without one counting
// as the smallest key. One pass over the sort items that holds only the last
// key, and stops at the first one out of order. A log is stored as it is
// written, so its "StartTime" mostly grows with the id, and then a view of
// any size is put in order without a key per entry in memory.
bool InKeyOrder(store::Connection& conn, const std::string& sortItem,
                const std::vector<NoteId>& ids) {
  std::string previous;  // the key of ids[at - 1]; empty for none
  std::string key;
  std::size_t at = 0;
  bool inOrder = true;
  ForEachFirstItem(conn, sortItem, [&](NoteId id, const store::Statement& row) {
    if (ids[at] > id) {
      return true;  // not a document of the view
    }
    if (ids[at] < id && !previous.empty()) {
      inOrder = false;  // a document without the item after one with it
      return false;
    }
    while (at < ids.size() && ids[at] < id) {
      ++at;
    }
    if (at < ids.size() && ids[at] == id) {
      key = SortKeyOf(row);
      if (key < previous) {
        inOrder = false;
        return false;
      }
      previous.swap(key);
      ++at;
    }
    return at < ids.size();
  });
  // Those left have no key: in order only if no key came before them.
  return inOrder && (at == ids.size() || previous.empty());
}

// Puts `ids` (in id order) into the view's order: by the first sort item's
// value, documents without one first, ties by id.
void SortEntries(store::Connection& conn, const std::string& sortItem, std::vector<NoteId>* ids) {
  if (sortItem.empty() || ids->empty()) {
    return;
  }
  if (InKeyOrder(conn, sortItem, *ids)) {
    return;
  }
  std::vector<std::pair<std::string, NoteId>> keyed;
  keyed.reserve(ids->size());
  for (NoteId id : *ids) {
    keyed.emplace_back(std::string(), id);
  }
  std::size_t at = 0;
  ForEachFirstItem(conn, sortItem, [&](NoteId id, const store::Statement& row) {
    while (at < keyed.size() && keyed[at].second < id) {
      ++at;
    }
    if (at < keyed.size() && keyed[at].second == id) {
      // A present key is never empty: it starts with the type.
      keyed[at].first = SortKeyOf(row);
    }
    return at < keyed.size();
  });
  std::sort(keyed.begin(), keyed.end());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    (*ids)[i] = keyed[i].second;
  }
}

// --- the table ------------------------------------------------------------------

void InsertEntry(store::Connection& conn, NoteId view, std::string_view key, NoteId note) {
  store::Statement st = conn.Use(store::Query::kInsertViewEntry);
  st.Bind(1, view).BindBlob(2, key).Bind(3, note);
  st.Step();
}

// The designs of every view the table holds, by view id.
std::vector<std::pair<NoteId, Design>> KeptDesigns(store::Connection& conn) {
  std::vector<std::pair<NoteId, Design>> designs;
  store::Statement st = conn.Use(store::Query::kViewDesigns);
  while (st.Step()) {
    const auto formsType = static_cast<std::uint16_t>(st.Int(1));
    designs.emplace_back(static_cast<NoteId>(st.Int(0)),
                         DesignFrom(st.IsNull(1) ? nullptr : &formsType, st.Bytes(2), st.Bytes(3)));
  }
  return designs;
}

// The entries of one document in every kept view that selects it.
void KeepDocument(store::Connection& conn, NoteId id, const std::vector<store::ItemRef>& items) {
  const store::ItemRef* form = FirstNamed(items, kFormItem);
  for (const auto& [view, design] : KeptDesigns(conn)) {
    if (!design.allForms && (form == nullptr || !Selected(design, form->type, form->value))) {
      continue;
    }
    const store::ItemRef* sort =
        design.sortItem.empty() ? nullptr : FirstNamed(items, design.sortItem);
    InsertEntry(conn, view,
                sort == nullptr ? std::string() : encoding::SortKey(sort->type, sort->value), id);
  }
}

// Stores the design of view note `view` from its items and puts in all of
// its entries, computed from the documents.
void KeepView(store::Connection& conn, NoteId view, const std::vector<store::ItemRef>& items) {
  const store::ItemRef* forms = FirstNamed(items, kFormsItem);
  const store::ItemRef* sort = FirstNamed(items, kSortItem);
  {
    store::Statement st = conn.Use(store::Query::kPutViewDesign);
    st.Bind(1, view);
    if (forms != nullptr) {
      st.Bind(2, forms->type).BindBlob(3, forms->value);
    }
    st.BindBlob(4, sort == nullptr ? std::string_view() : sort->value);
    st.Step();
  }
  {
    store::Statement st = conn.Use(store::Query::kDeleteViewEntries);
    st.Bind(1, view);
    st.Step();
  }
  const Design design = DesignOf(items);
  const std::vector<NoteId> ids = SelectDocuments(conn, design);
  if (design.sortItem.empty()) {
    for (NoteId id : ids) {
      InsertEntry(conn, view, {}, id);
    }
    return;
  }
  // The sort items in id order, merged with the selected ids (also in id
  // order): every entry gets its key, or the empty one.
  std::size_t at = 0;
  ForEachFirstItem(conn, design.sortItem, [&](NoteId id, const store::Statement& row) {
    for (; at < ids.size() && ids[at] < id; ++at) {
      InsertEntry(conn, view, {}, ids[at]);
    }
    if (at < ids.size() && ids[at] == id) {
      InsertEntry(conn, view, SortKeyOf(row), id);
      ++at;
    }
    return at < ids.size();
  });
  for (; at < ids.size(); ++at) {
    InsertEntry(conn, view, {}, ids[at]);
  }
}

// An item of a note read back from the database.
struct StoredItem {
  std::string name;
  std::uint16_t type = 0;
  std::string value;
};

// The items of note `id` in their order.
std::vector<StoredItem> ReadItems(store::Connection& conn, NoteId id) {
  std::vector<StoredItem> items;
  store::Statement st = conn.Use(store::Query::kNoteWithItems);
  st.Bind(1, id).Bind(2, store::FirstKey(id)).Bind(3, store::LastKey(id));
  while (st.Step()) {
    if (!st.IsNull(1)) {
      items.push_back({std::string(st.Bytes(1)), static_cast<std::uint16_t>(st.Int(2)),
                       std::string(st.Bytes(4))});
    }
  }
  return items;
}

// Calls `each(id, items)` for every view note, by id, with its items.
template <class Each>
void ForEachViewNote(store::Connection& conn, Each&& each) {
  std::vector<NoteId> views;
  {
    store::Statement st = conn.Use(store::Query::kNotesOfClass);
    st.Bind(1, store::kClassView);
    while (st.Step()) {
      views.push_back(static_cast<NoteId>(st.Int(0)));
    }
  }
  for (NoteId view : views) {
    const std::vector<StoredItem> stored = ReadItems(conn, view);
    std::vector<store::ItemRef> items;
    items.reserve(stored.size());
    for (const StoredItem& item : stored) {
      items.push_back({item.name, item.type, 0, item.value});
    }
    each(view, items);
  }
}

// The mark made or set, for a new or rebuilt table.
void PutKeptMark(store::Connection& conn) {
  store::Statement st = conn.Prepare(
      "INSERT INTO meta(key, value) VALUES('view_entries', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  st.BindText(1, kKeptMark);
  st.Step();
}

// Whether `conn` is inside a transaction: only there are the entries kept
// together with the note, all or nothing.
bool InTransaction(store::Connection& conn) { return sqlite3_get_autocommit(conn.handle()) == 0; }

}  // namespace

const char* QueryText(store::Query query) {
  return kQueryText[static_cast<std::size_t>(query) - store::kFirstViewQuery];
}

Design DesignOf(const std::vector<store::ItemRef>& items) {
  const store::ItemRef* forms = FirstNamed(items, kFormsItem);
  const store::ItemRef* sort = FirstNamed(items, kSortItem);
  return DesignFrom(forms == nullptr ? nullptr : &forms->type,
                    forms == nullptr ? std::string_view() : forms->value,
                    sort == nullptr ? std::string_view() : sort->value);
}

std::vector<NoteId> ComputeEntries(store::Connection& conn, const Design& design) {
  std::vector<NoteId> ids = SelectDocuments(conn, design);
  SortEntries(conn, design.sortItem, &ids);
  return ids;
}

bool Kept(store::Connection& conn) {
  store::Statement st = conn.Use(store::Query::kViewState);
  return st.Step() && st.Bytes(0) == kKeptMark && st.Int(1) == kObjects;
}

bool ReadKept(store::Connection& conn, NoteId viewId, const Design& design,
              std::vector<NoteId>* ids) {
  if (!Kept(conn)) {
    return false;
  }
  {
    store::Statement st = conn.Use(store::Query::kViewDesign);
    st.Bind(1, viewId);
    if (!st.Step()) {
      return false;
    }
    const auto formsType = static_cast<std::uint16_t>(st.Int(0));
    if (DesignFrom(st.IsNull(0) ? nullptr : &formsType, st.Bytes(1), st.Bytes(2)) != design) {
      return false;  // the view changed since its note was read
    }
  }
  std::vector<NoteId> kept;
  store::Statement st = conn.Use(store::Query::kViewEntries);
  st.Bind(1, viewId);
  while (st.Step()) {
    kept.push_back(static_cast<NoteId>(st.Int(0)));
  }
  *ids = std::move(kept);
  return true;
}

void MakeTables(store::Connection& conn) {
  conn.Exec(kCreateTables);
  PutKeptMark(conn);
}

std::vector<std::pair<NoteId, Design>> ViewDesigns(store::Connection& conn) {
  std::vector<std::pair<NoteId, Design>> designs;
  ForEachViewNote(conn, [&](NoteId view, const std::vector<store::ItemRef>& items) {
    designs.emplace_back(view, DesignOf(items));
  });
  return designs;
}

void Rebuild(store::Connection& conn) {
  conn.Exec(kCreateTables);
  conn.Exec("DELETE FROM view_entries; DELETE FROM view_designs");
  ForEachViewNote(conn, [&](NoteId view, const std::vector<store::ItemRef>& items) {
    KeepView(conn, view, items);
  });
  PutKeptMark(conn);
}

void BeforeNoteWrite(store::Connection& conn, bool* checked) {
  if (!InTransaction(conn)) {
    return;
  }
  bool kept = false;
  if (*checked) {
    store::Statement st = conn.Use(store::Query::kViewMark);
    kept = st.Step() && st.Bytes(0) == kKeptMark;
  } else {
    kept = Kept(conn);
    *checked = true;
  }
  if (!kept) {
    Rebuild(conn);
  }
}

void NoteInserted(store::Connection& conn, NoteId id, std::uint16_t noteClass,
                  const std::vector<store::ItemRef>& items) {
  if (!InTransaction(conn)) {
    return;
  }
  // A new id was never given before: no entry names it yet.
  if (noteClass == store::kClassDocument) {
    KeepDocument(conn, id, items);
  } else if (noteClass == store::kClassView) {
    KeepView(conn, id, items);
  }
}

void NoteReplaced(store::Connection& conn, NoteId id, const std::vector<store::ItemRef>& items) {
  if (!InTransaction(conn)) {
    return;
  }
  std::int64_t noteClass = -1;
  {
    store::Statement st = conn.Use(store::Query::kNoteClass);
    st.Bind(1, id);
    if (st.Step()) {
      noteClass = st.Int(0);
    }
  }
  if (noteClass == store::kClassDocument) {
    {
      store::Statement st = conn.Use(store::Query::kDeleteNoteEntries);
      st.Bind(1, id);
      st.Step();
    }
    KeepDocument(conn, id, items);
  } else if (noteClass == store::kClassView) {
    KeepView(conn, id, items);
  }
}

namespace {

[[maybe_unused]] const bool kInstalled = store::InstallNoteWriteUpkeep(
    {BeforeNoteWrite, NoteInserted, NoteReplaced, MakeTables, QueryText});

}  // namespace

}  // namespace notesrt::store
