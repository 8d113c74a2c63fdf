// Opening, reading, writing and storing notes: the operations on NoteHandle.
#include "notesrt/store/note.h"

#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/encoding.h"
#include "notesrt/handle_table.h"
#include "notesrt/memory.h"
#include "notesrt/session_record.h"
#include "notesrt/store/database.h"
#include "notesrt/store/note_object.h"
#include "notesrt/store/read_ahead.h"

namespace notesrt::store {
namespace {

// The tag in the high byte of every NoteHandle.
constexpr std::uint32_t kNoteTag = 0x03;
// Because this value is taken, a length given outright is at most 0xfffe; a text of exactly 0xffff
// bytes has to come with a NUL.
constexpr std::uint16_t kUpToNul = 0xffff;
constexpr std::size_t kMaxNameBytes = 0xffff;

// The open notes, in a table whose locks are held only to find, add or take
// out a note and are spread over its shards, so that the threads of a walk
// reach their own notes without waiting for each other or for the store's
// lock; an operation keeps the note alive with its reference and holds the
// note's own mutex while it works on it.
class NoteTable {
 public:
  NoteHandle Add(std::unique_ptr<Note> note) {
    auto entry = std::make_unique<Entry>();
    entry->note = std::move(note);
    return table_.Add(std::move(entry));
  }
  // The shared pointer is copied out inside the table's callback, so the note outlives a Remove
  // that comes right after. It may be closed by the time the caller locks it, which is why
  // HoldNote looks at the closed flag.
  std::shared_ptr<Note> Get(NoteHandle h) {
    return table_.With(h,
                       [](const Entry* entry) { return entry == nullptr ? nullptr : entry->note; });
  }
  // Ownership of the entry leaves the table here, so of two threads closing the same handle only
  // one gets the note and the other gets nullptr.
  std::shared_ptr<Note> Remove(NoteHandle h) {
    std::unique_ptr<Entry> entry = table_.Remove(h);
    return entry == nullptr ? nullptr : std::move(entry->note);
  }
  // Takes every note out, in handle order.
  std::vector<std::pair<NoteHandle, std::shared_ptr<Note>>> RemoveAll() {
    std::vector<std::pair<NoteHandle, std::shared_ptr<Note>>> all;
    for (auto& [h, entry] : table_.TakeAll()) all.emplace_back(h, std::move(entry->note));
    return all;
  }

 private:
  struct Entry {
    std::shared_ptr<Note> note;
  };
  ConcurrentHandleTable<Entry> table_{kNoteTag};
};

// Never deleted, so the table can still be used while other static objects are being destroyed.
NoteTable& Notes() {
  static auto* table = new NoteTable;
  return *table;
}

// Marks a note taken out of the table closed and frees the blocks that view
// it, once no other operation is inside it. Its bytes go with the last
// reference, after the caller let go of every lock.
void Close(NoteHandle h, Note& note) {
  // Waits for an operation that is already working on the note. One that fetched the note but has
  // not locked it yet will find closed set and treat the handle as invalid.
  std::lock_guard<std::mutex> lock(note.mutex);
  note.closed = true;
  // The views go before the bytes they point into.
  memory::FreeOwnedBy(h, note.views);
  // Emptied so that the list does not keep naming views that have just been freed.
  note.views.clear();
  if (note.home != nullptr && !note.chunks.empty() && note.chunks[0] != nullptr) {
    (void)note.home->Give(note.chunks[0]);
  }
}

// A name given with a length, where 0xffff means up to the NUL.
std::string_view NameArg(const char* name, std::uint16_t length) {
  // Tested before the length, so a null name is refused even with length 0. The result points into
  // the caller's memory and is good only while that memory is.
  if (name == nullptr) {
    throw Error(Status::kNullArgument, "no item name");
  }
  const std::size_t n = length == kUpToNul ? std::strlen(name) : length;
  if (n == 0) {
    throw Error(Status::kBadArgument, "an item name is never empty");
  }
  // Can be true only for a name measured by strlen, since a 16-bit length cannot exceed 0xffff.
  if (n > kMaxNameBytes) {
    throw Error(Status::kTooLong, "item name too long");
  }
  return {name, n};
}

// Unlike a name, a text may be empty: null with length 0 is an empty text. Null with 0xffff is
// refused, as there is no NUL to look for.
std::string_view TextArg(const char* text, std::uint16_t length) {
  if (text == nullptr) {
    if (length == 0) {
      return {};
    }
    throw Error(Status::kNullArgument, "no text");
  }
  const std::size_t n = length == kUpToNul ? std::strlen(text) : length;
  if (n > kMaxValueBytes) {
    throw Error(Status::kValueTooLarge, "text too long");
  }
  return {text, n};
}

// A text argument given with a length (0xffff: up to the NUL) in the trace.
void TraceText(Call& call, const char* text, std::uint16_t length) {
  // The trace is written before the arguments are checked, so null has to be handled here, ahead
  // of strlen.
  if (text == nullptr) {
    call.Arg(static_cast<const char*>(nullptr));
  } else {
    call.Arg(std::string_view(text, length == kUpToNul ? std::strlen(text) : length), true);
  }
}

// The open note behind `handle` with its mutex held, or nullptr for a
// wrong or closed handle.
struct HeldNote {
  std::shared_ptr<Note> note;
  // Declared after note so that it is destroyed first: the mutex lives inside the note and must be
  // unlocked before the last reference can free it.
  std::unique_lock<std::mutex> lock;
};
HeldNote HoldNote(NoteHandle handle) {
  HeldNote held{Notes().Get(handle), {}};
  if (held.note != nullptr) {
    held.lock = std::unique_lock<std::mutex>(held.note->mutex);
    // CloseNote may have taken the note out and closed it between Get and this lock. Without the
    // test, an operation could work on a note whose views are already freed.
    if (held.note->closed) {
      return {};
    }
  }
  return held;
}

// The shape of every operation on an open note: hooks, started, the note
// held, then `body`. The store's lock is not taken: only a body that uses
// the note's database takes it.
template <class Body>
NotesStatus WithNote(Call& call, NoteHandle handle, Body&& body) {
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(Guard([&] {
    if (!Started()) return Status::kNotStarted;
    // Lives until body has returned, so pointers to items and their bytes stay valid all through
    // body. A body must not call HoldNote for the same handle, because the mutex is not recursive.
    HeldNote held = HoldNote(handle);
    if (held.note == nullptr) {
      return Status::kInvalidHandle;
    }
    return body(*held.note);
  }));
}

// Replaces every item `name` of the note by one item.
Status SetItem(Note& note, std::string_view name, std::uint16_t type, std::string_view value) {
  // However many items had the name, one is left; if there was none, the new one is simply added.
  // Callers check and encode their arguments first, so a bad argument leaves the old items in
  // place.
  note.RemoveAll(name);
  // The new item gets flags 0; flags of the items it replaces are not carried over.
  note.Append(name, type, 0, value);
  return Status::kOk;
}

}  // namespace

NoteHandle AddNote(std::unique_ptr<Note> note) { return Notes().Add(std::move(note)); }

void CloseAllNotes(std::vector<std::string>* leaks) {
  // The table is emptied before the first note is closed, so from then on a lookup of these
  // handles fails, even for notes still waiting their turn in this loop.
  for (auto& [h, note] : Notes().RemoveAll()) {
    if (leaks != nullptr) {
      leaks->push_back("NoteHandle " + HandleText(h, 8));
    }
    Close(h, *note);
  }
}

}  // namespace notesrt::store

using notesrt::Call;
using notesrt::Status;
namespace store = notesrt::store;

extern "C" NOTES_EXPORT NotesStatus OpenNote(DbHandle db, NoteId id, std::uint16_t openFlags,
                                             NoteHandle* note) {
  Call call("OpenNote");
  call.Arg(db).Arg(id).Arg(openFlags).Arg(static_cast<const void*>(note));
  if (auto f = call.fault()) {
    // This kind of fault reports success but hands out handle 0, which lets a caller's handling of
    // an empty handle be tried.
    if (f->kind == notesrt::Fault::Kind::kNull) {
      if (note != nullptr) {
        *note = 0;
      }
      return call.Result(Status::kOk);
    }
    return call.Result(f->status);
  }
  NoteHandle opened = 0;
  const NotesStatus result = call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    if (note == nullptr) {
      return Status::kNullArgument;
    }
    std::unique_ptr<store::Note> loaded;
    std::shared_ptr<store::ReaderPool> shared;
    bool mayWait = true;
    {
      // Covers only the lookup of the database and the reads that use its own connection. It is
      // let go before the pool's read and before the note enters the table.
      std::lock_guard<std::mutex> lock(store::Lock());
      store::Database& database = store::GetDatabase(db);
      // The shared pointer keeps the pool alive for the Load below, once the store's lock no
      // longer protects it.
      shared = store::SharedReadsOf(db, database);
      // False when the calling thread is the one recorded as the database's walkReader. It is
      // worked out here because the field is read under the store's lock, and passed to the pool
      // afterwards.
      mayWait = database.walkReader != std::this_thread::get_id();
      if (shared == nullptr) {
        // A note already read ahead is taken in place of a new read; only when there is none does
        // the connection load it.
        loaded = store::TakeReadAhead(db, id);
        if (loaded != nullptr) {
          // Not read here: the walk's own snapshot must still end in time.
          database.conn->EndHeldReadPastBound();
        } else {
          loaded = store::LoadNote(*database.conn, id);
        }
      }
    }
    if (shared != nullptr) {
      // Several threads of a walk: read on this one, outside the store's lock.
      loaded = shared->Load(id, mayWait);
    }
    // The note remembers its database handle, not a pointer, and UpdateNote looks the database up
    // again from it. It is set before AddNote, after which other threads can reach the note.
    loaded->db = db;
    opened = store::AddNote(std::move(loaded));
    *note = opened;
    return Status::kOk;
  }));
  // opened is still 0 if anything failed before the note was added, so the trace names only
  // handles that exist.
  if (opened != 0) {
    call.Out(" [note " + store::HandleText(opened, 8) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus CloseNote(NoteHandle note) {
  Call call("CloseNote");
  call.Arg(note);
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    // Taken out of the table first, so no new operation can find the note while Close waits for a
    // running one. This reference also outlives the lock inside Close, so the mutex is not
    // destroyed while locked.
    const std::shared_ptr<store::Note> closing = store::Notes().Remove(note);
    if (!closing) {
      return Status::kInvalidHandle;
    }
    store::Close(note, *closing);
    return Status::kOk;
  }));
}

extern "C" NOTES_EXPORT int GetTimeItem(NoteHandle note, const char* name, NotesTime* time) {
  Call call("GetTimeItem");
  call.Arg(note).Arg(name).Arg(static_cast<const void*>(time));
  if (auto f = call.fault(); f && f->status == 0) {
    return static_cast<int>(call.ResultValue(0));
  }
  int found = 0;
  // The status is dropped on purpose of the interface: the caller learns only found or not. Each
  // early return leaves found at 0, so a wrong handle, a missing item, another type and an
  // undecodable value all look alike.
  notesrt::Guard([&] {
    if (!notesrt::Started() || name == nullptr) {
      return Status::kOk;
    }
    // Holds the note's mutex until the value is decoded, since item points into the note.
    const store::HeldNote held = store::HoldNote(note);
    store::Note* n = held.note.get();
    if (n == nullptr) {
      return Status::kOk;
    }
    const store::NoteItem* item = n->Find(name);
    if (item == nullptr || item->type != notesrt::admin::kTypeTime) {
      return Status::kOk;
    }
    // Decoded into a local first, so the caller's time is left untouched when decoding fails.
    NotesTime decoded{};
    if (!notesrt::admin::DecodeTime(std::string(n->Value(*item)), &decoded)) {
      return Status::kOk;
    }
    // The output is optional: with null the call only tells whether a readable time item is there.
    if (time != nullptr) {
      *time = decoded;
    }
    found = 1;
    return Status::kOk;
  });
  return static_cast<int>(call.ResultValue(found));
}

extern "C" NOTES_EXPORT NotesStatus GetItemValue(NoteHandle note, const char* name,
                                                 std::uint16_t nameLength, std::uint16_t* type,
                                                 std::uint16_t* flags, ItemValue* value,
                                                 std::uint32_t* valueLength) {
  Call call("GetItemValue");
  call.Arg(note);
  store::TraceText(call, name, nameLength);
  call.Arg(nameLength)
      .Arg(static_cast<const void*>(type))
      .Arg(static_cast<const void*>(flags))
      .Arg(static_cast<const void*>(value))
      .Arg(static_cast<const void*>(valueLength));
  std::uint32_t length = 0;
  const NotesStatus result = store::WithNote(call, note, [&](store::Note& n) {
    store::NoteItem* item = n.Find(store::NameArg(name, nameLength));
    if (item == nullptr) {
      return Status::kItemNotFound;
    }
    // The view starts at the 2-byte type word in front of the value, and the length reported
    // includes it: a value of 5 bytes gives 7.
    const std::size_t size = 2 + item->valueLength;
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      return Status::kValueTooLarge;
    }
    // The view is made once and kept in the item, so repeated calls hand out the same one. It
    // points straight into the chunk, without a copy, so those bytes must not move or change while
    // the note is open; AppendTextListEntry copies a viewed item for this reason. Listing it in
    // n.views is what lets Close forget it.
    if (item->view == 0) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(n.chunks[item->chunk]->data());
      item->view = notesrt::memory::View(bytes + item->typeOffset, size, note);
      n.views.push_back(item->view);
    }
    length = static_cast<std::uint32_t>(size);
    // The outputs are each optional and are written only once nothing can fail any more, so on an
    // error they keep what they had.
    if (type != nullptr) {
      *type = item->type;
    }
    if (flags != nullptr) {
      *flags = item->flags;
    }
    if (value != nullptr) {
      *value = ItemValue{item->view, 0};
    }
    if (valueLength != nullptr) {
      *valueLength = length;
    }
    return Status::kOk;
  });
  if (result == 0) {
    call.Out(" [length " + std::to_string(length) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus CreateNote(DbHandle db, NoteHandle* note) {
  Call call("CreateNote");
  call.Arg(db).Arg(static_cast<const void*>(note));
  NoteHandle made = 0;
  const NotesStatus result = store::Run(call, [&] {
    if (note == nullptr) {
      return Status::kNullArgument;
    }
    // Called for its check of the handle alone; the result is not needed. Nothing is stored here:
    // the note reaches the database with UpdateNote.
    store::GetDatabase(db);
    auto fresh = std::make_unique<store::Note>();
    fresh->db = db;
    made = store::AddNote(std::move(fresh));
    *note = made;
    return Status::kOk;
  });
  if (made != 0) {
    call.Out(" [note " + store::HandleText(made, 8) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus SetTextItem(NoteHandle note, const char* name, const char* text,
                                                std::uint16_t textLength) {
  Call call("SetTextItem");
  call.Arg(note).Arg(name);
  store::TraceText(call, text, textLength);
  call.Arg(textLength);
  return store::WithNote(call, note, [&](store::Note& n) {
    // Both arguments are checked before SetItem runs, so a null name or an overlong text leaves
    // the existing item as it was.
    return store::SetItem(n, store::NameArg(name, 0xffff), notesrt::admin::kTypeText,
                          store::TextArg(text, textLength));
  });
}

extern "C" NOTES_EXPORT NotesStatus AppendItem(NoteHandle note, std::uint16_t itemFlags,
                                               const char* name, std::uint16_t nameLength,
                                               std::uint16_t type, const void* value,
                                               std::uint32_t valueLength) {
  Call call("AppendItem");
  call.Arg(note).Arg(itemFlags);
  store::TraceText(call, name, nameLength);
  call.Arg(nameLength).Arg(type);
  if (value == nullptr) {
    call.Arg(static_cast<const char*>(nullptr));
  } else {
    call.Arg(std::string_view(static_cast<const char*>(value), valueLength), true);
  }
  call.Arg(valueLength);
  return store::WithNote(call, note, [&](store::Note& n) {
    const std::string_view itemName = store::NameArg(name, nameLength);
    // Null is accepted only with length 0, which makes an item with an empty value.
    if (value == nullptr && valueLength != 0) {
      return Status::kNullArgument;
    }
    if (valueLength > store::kMaxValueBytes) {
      return Status::kValueTooLarge;
    }
    const std::string_view bytes =
        value == nullptr ? std::string_view()
                         : std::string_view(static_cast<const char*>(value), valueLength);
    // Adds an item even when the name is already there, so a note can hold several of one name.
    // The Set functions replace them instead.
    n.Append(itemName, type, itemFlags, bytes);
    return Status::kOk;
  });
}

extern "C" NOTES_EXPORT NotesStatus SetNumberItem(NoteHandle note, const char* name,
                                                  const double* number) {
  Call call("SetNumberItem");
  call.Arg(note).Arg(name);
  if (number == nullptr) {
    call.Arg(static_cast<const void*>(nullptr));
  } else {
    call.Arg(*number);
  }
  return store::WithNote(call, note, [&](store::Note& n) {
    // The name is checked before the number, so an empty name together with a null number reports
    // the name.
    const std::string_view itemName = store::NameArg(name, 0xffff);
    if (number == nullptr) {
      return Status::kNullArgument;
    }
    return store::SetItem(n, itemName, notesrt::admin::kTypeNumber,
                          notesrt::admin::EncodeNumber(*number));
  });
}

extern "C" NOTES_EXPORT NotesStatus AppendTextListEntry(NoteHandle note, const char* name,
                                                        const char* text, std::uint16_t textLength,
                                                        int allowDuplicates) {
  Call call("AppendTextListEntry");
  call.Arg(note).Arg(name);
  store::TraceText(call, text, textLength);
  call.Arg(textLength).Arg(static_cast<std::int32_t>(allowDuplicates));
  return store::WithNote(call, note, [&](store::Note& n) {
    const std::string_view itemName = store::NameArg(name, 0xffff);
    const std::string_view entry = store::TextArg(text, textLength);
    store::NoteItem* item = n.Find(itemName);
    // The first entry creates the list, with flags 0.
    if (item == nullptr) {
      n.Append(itemName, notesrt::admin::kTypeTextList, 0,
               notesrt::admin::EncodeTextList({std::string(entry)}));
      return Status::kOk;
    }
    if (item->type != notesrt::admin::kTypeTextList) {
      return Status::kWrongItemType;
    }
    // Tested before the copy below, so a refused entry changes nothing in the note.
    if (item->valueLength + 8 + entry.size() > store::kMaxValueBytes) {
      return Status::kValueTooLarge;
    }
    // Appending in place needs a chunk that ends with this item's value and that no view points
    // into. A second append in a row finds both true and skips the copy; a GetItemValue in between
    // sets view, and the next append copies again.
    if (!item->ownsChunk || item->view != 0) {
      // Copy the item into a chunk of its own, leaving viewed bytes alone.
      auto chunk = std::make_unique<std::string>(n.Name(*item));
      // The new chunk is the name, the 2-byte type word and the value, one after the other. For a
      // 4-byte name the type word is at offset 4 and the value starts at 6.
      chunk->append(n.chunks[item->chunk]->data() + item->typeOffset, 2 + item->valueLength);
      // The index the chunk will have after push_back: with 3 chunks present it becomes number 3.
      item->chunk = static_cast<std::uint32_t>(n.chunks.size());
      item->nameOffset = 0;
      item->typeOffset = item->nameLength;
      item->ownsChunk = true;
      // The next GetItemValue makes a view of the new bytes. The old view stays in n.views and its
      // chunk in n.chunks, so a caller still holding it can go on reading the old list until the
      // note is closed.
      item->view = 0;
      n.chunks.push_back(std::move(chunk));
    }
    std::string& bytes = *n.chunks[item->chunk];
    if (!notesrt::encoding::AppendListEntry(&bytes, item->typeOffset + 2, entry)) {
      return Status::kValueTooLarge;
    }
    // Worked out from the chunk's end, which is right only because the item has the chunk to
    // itself: 30 bytes with the type word at 4 leave a value of 24.
    item->valueLength = bytes.size() - item->typeOffset - 2;
    return Status::kOk;
  });
}

extern "C" NOTES_EXPORT NotesStatus SetTimeItem(NoteHandle note, const char* name,
                                                const NotesTime* time) {
  Call call("SetTimeItem");
  call.Arg(note).Arg(name).Arg(static_cast<const void*>(time));
  return store::WithNote(call, note, [&](store::Note& n) {
    const std::string_view itemName = store::NameArg(name, 0xffff);
    // Refused before SetItem, so a null time does not remove the item already there.
    if (time == nullptr) {
      return Status::kNullArgument;
    }
    return store::SetItem(n, itemName, notesrt::admin::kTypeTime,
                          notesrt::admin::EncodeTime(*time));
  });
}

extern "C" NOTES_EXPORT NotesStatus UpdateNote(NoteHandle note, std::uint16_t updateFlags) {
  Call call("UpdateNote");
  call.Arg(note).Arg(updateFlags);
  NoteId stored = 0;
  const NotesStatus result = store::WithNote(call, note, [&](store::Note& n) {
    // WithNote already holds the note's mutex, so the order is note first, then store. Code that
    // took a note's mutex while holding the store's lock could deadlock with this.
    std::lock_guard<std::mutex> lock(store::Lock());
    store::Database& database = store::GetDatabase(n.db);
    std::vector<notesrt::store::ItemRef> refs;
    refs.reserve(n.items.size());
    for (const store::NoteItem& item : n.items) {
      refs.push_back({n.Name(item), item.type, item.flags, n.Value(item)});
    }
    notesrt::store::Connection& conn = *database.conn;
    notesrt::store::Transaction write(conn, notesrt::store::Transaction::Kind::kWrite);
    // Id 0 marks a note not stored yet, which is inserted and gets its id from the database; any
    // other id has its items replaced.
    const NoteId id = n.id == 0 ? conn.InsertNote(n.noteClass, refs) : n.id;
    if (n.id != 0) {
      conn.ReplaceNote(id, refs);
    }
    // Done inside the same transaction, so the session's record and the note are committed
    // together.
    const bool sessionStored = notesrt::session::RecordNote(conn, id, database.sessionStored);
    write.Commit();
    // The state in memory follows only after the commit. If a step above throws, a new note keeps
    // id 0 and a later UpdateNote inserts it again, rather than replacing a note that was never
    // stored.
    database.sessionStored = sessionStored;
    n.id = id;
    stored = n.id;
    return Status::kOk;
  });
  if (result == 0) {
    call.Out(" [id " + std::to_string(stored) + "]");
  }
  return result;
}
