// The note in memory: its items, and its reading from the store.
#include "notesrt/store/note_object.h"

#include <algorithm>
#include <cstring>

#include "notesrt/status.h"

namespace notesrt::store {
namespace {

// Room the first read of a note starts with.
constexpr std::size_t kInitialNoteBuffer = 4096;
// The largest value that comes with its row; a larger one spills out of its
// row's page, and SQLite would gather it in a buffer of its own before the
// note's copy.
constexpr std::size_t kValueReadInRow = 4096;

// The room for `more` bytes at `used`, made in one step: a large value would
// otherwise grow the buffer by doubling from 4 KiB, copying the note over and
// again. The buffer's size stays at its capacity, so that a buffer used
// again for the next note is written over, not filled with zeros before each
// read (only the room it grows by is); the bytes past the note's are not its.
// nullptr when `room` does not admit the growth.
char* RoomAt(std::string* bytes, std::size_t used, std::size_t more, NoteRoom* room) {
  const std::size_t needed = used + more;
  if (needed > bytes->size()) {
    if (needed > bytes->capacity()) {
      const std::size_t grown = std::max(needed + kInitialNoteBuffer, 2 * bytes->capacity());
      if (room != nullptr && !room->Admit(grown)) {
        return nullptr;
      }
      bytes->reserve(grown);
    }
    bytes->resize(bytes->capacity());
  }
  return bytes->data() + used;
}

char* PutBytes(char* at, std::string_view bytes) {
  if (!bytes.empty()) {
    std::memcpy(at, bytes.data(), bytes.size());
  }
  return at + bytes.size();
}

void AppendTypeWord(std::string* bytes, std::uint16_t type) {
  bytes->push_back(static_cast<char>(type & 0xff));
  bytes->push_back(static_cast<char>(type >> 8));
}

char* PutTypeWord(char* at, std::uint16_t type) {
  at[0] = static_cast<char>(type & 0xff);
  at[1] = static_cast<char>(type >> 8);
  return at + kTypeWordSize;
}

}  // namespace

NoteItem* Note::Find(std::string_view name) {
  for (NoteItem& item : items) {
    if (item.nameLength == name.size() && Name(item) == name) {
      return &item;
    }
  }
  return nullptr;
}

NoteItem& Note::Append(std::string_view name, std::uint16_t type, std::uint16_t flags,
                       std::string_view value) {
  if (items.size() >= store::kItemsPerNote) {
    throw Error(Status::kTooManyItems, "a note holds at most 65536 items");
  }
  if (value.size() > kMaxValueBytes) {
    throw Error(Status::kValueTooLarge, "value too large");
  }
  auto chunk = std::make_unique<std::string>();
  chunk->reserve(name.size() + kTypeWordSize + value.size());
  chunk->append(name);
  AppendTypeWord(chunk.get(), type);
  chunk->append(value);
  NoteItem item;
  item.chunk = static_cast<std::uint32_t>(chunks.size());
  item.nameOffset = 0;
  item.nameLength = name.size();
  item.typeOffset = name.size();
  item.valueLength = value.size();
  item.type = type;
  item.flags = flags;
  item.ownsChunk = true;
  chunks.push_back(std::move(chunk));
  items.push_back(item);
  return items.back();
}

void Note::RemoveAll(std::string_view name) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    NoteItem& item = items[i];
    if (item.nameLength == name.size() && Name(item) == name) {
      // Bytes that nobody views can go now; viewed ones stay until CloseNote.
      if (item.ownsChunk && item.view == 0) {
        chunks[item.chunk].reset();
      }
      continue;
    }
    items[kept++] = item;
  }
  items.resize(kept);
}

bool BufferHome::Give(std::unique_ptr<std::string>& buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_ || back_.size() >= most_ || buffer->capacity() > largest_) {
    return false;
  }
  back_.push_back(std::move(buffer));
  return true;
}

std::unique_ptr<std::string> BufferHome::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (back_.empty()) {
    return nullptr;
  }
  std::unique_ptr<std::string> buffer = std::move(back_.back());
  back_.pop_back();
  return buffer;
}

void BufferHome::Close() {
  std::vector<std::unique_ptr<std::string>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    left.swap(back_);
  }
}

std::unique_ptr<Note> LoadNote(store::Connection& conn, NoteId id,
                               std::unique_ptr<std::string> buffer, NoteRoom* room) {
  if (buffer == nullptr) {
    buffer = std::make_unique<std::string>();
    buffer->reserve(kInitialNoteBuffer);
  }
  auto note = std::make_unique<Note>();
  note->id = id;
  std::size_t used = 0;
  bool found = false;
  bool refused = false;
  conn.HoldRead();
  try {
    store::Statement st = conn.Use(store::Query::kNoteToRead);
    st.Bind(1, id).Bind(2, store::FirstKey(id)).Bind(3, store::LastKey(id));
    st.Bind(4, static_cast<std::int64_t>(kValueReadInRow));
    while (st.Step()) {
      found = true;
      note->noteClass = static_cast<std::uint16_t>(st.Int(0));
      if (st.IsNull(1)) {
        continue;  // a note without items
      }
      const std::string_view name = st.Bytes(1);
      // A large value comes straight from the file into the note, read
      // while the statement still stands on its row.
      const bool inRow = !st.IsNull(4) || st.IsNull(5);
      const std::string_view value = inRow ? st.Bytes(4) : std::string_view();
      const std::size_t valueLength = inRow ? value.size() : conn.OpenValue(st.Int(6));
      NoteItem item;
      item.nameOffset = used;
      item.nameLength = name.size();
      item.type = static_cast<std::uint16_t>(st.Int(2));
      item.flags = static_cast<std::uint16_t>(st.Int(3));
      item.typeOffset = used + name.size();
      item.valueLength = valueLength;
      char* at = RoomAt(buffer.get(), used, name.size() + kTypeWordSize + valueLength, room);
      if (at == nullptr) {
        refused = true;
        break;
      }
      at = PutTypeWord(PutBytes(at, name), item.type);
      if (inRow) {
        PutBytes(at, value);
      } else {
        conn.ReadValue(at, valueLength);
      }
      used = item.typeOffset + kTypeWordSize + valueLength;
      note->items.push_back(item);
    }
  } catch (...) {
    // After a failed read the next one starts afresh, as it would without
    // a held transaction.
    conn.EndHeldRead();
    throw;
  }
  if (!conn.holdingRead()) {
    conn.CloseValue();  // the read was a transaction of its own
  }
  if (refused) {
    return nullptr;
  }
  if (!found || id == 0) {
    throw Error(Status::kNoteNotFound, "no such note");
  }
  note->chunks.push_back(std::move(buffer));
  return note;
}

}  // namespace notesrt::store
