// The note in memory: its items, and its reading from the store.
#include "notesrt/store/note_object.h"

#include <algorithm>

#include "notesrt/status.h"

namespace notesrt::store {
namespace {

// Room the first read of a note starts with.
constexpr std::size_t kInitialNoteBuffer = 4096;

// Makes room for `more` bytes in one step: a large value would otherwise
// grow the buffer by doubling from 4 KiB, copying the note over and again.
// What is left over is room for the small items that may follow it.
void MakeRoom(std::string* bytes, std::size_t more) {
  const std::size_t needed = bytes->size() + more;
  if (needed > bytes->capacity()) {
    bytes->reserve(std::max(needed + kInitialNoteBuffer, 2 * bytes->capacity()));
  }
}

void AppendTypeWord(std::string* bytes, std::uint16_t type) {
  bytes->push_back(static_cast<char>(type & 0xff));
  bytes->push_back(static_cast<char>(type >> 8));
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
  if (closed_ || back_.size() >= kMostKept) {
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
                               std::unique_ptr<std::string> buffer) {
  auto note = std::make_unique<Note>();
  note->id = id;
  if (buffer == nullptr) {
    buffer = std::make_unique<std::string>();
    buffer->reserve(kInitialNoteBuffer);
  } else {
    buffer->clear();
  }
  bool found = false;
  conn.HoldRead();
  try {
    store::Statement st = conn.Use(store::Query::kNoteWithItems);
    st.Bind(1, id).Bind(2, store::FirstKey(id)).Bind(3, store::LastKey(id));
    while (st.Step()) {
      found = true;
      note->noteClass = static_cast<std::uint16_t>(st.Int(0));
      if (st.IsNull(1)) {
        continue;  // a note without items
      }
      const std::string_view name = st.Bytes(1);
      const std::string_view value = st.Bytes(4);
      MakeRoom(buffer.get(), name.size() + kTypeWordSize + value.size());
      NoteItem item;
      item.nameOffset = buffer->size();
      item.nameLength = name.size();
      buffer->append(name);
      item.type = static_cast<std::uint16_t>(st.Int(2));
      item.flags = static_cast<std::uint16_t>(st.Int(3));
      item.typeOffset = buffer->size();
      AppendTypeWord(buffer.get(), item.type);
      buffer->append(value);
      item.valueLength = value.size();
      note->items.push_back(item);
    }
  } catch (...) {
    // After a failed read the next one starts afresh, as it would without
    // a held transaction.
    conn.EndHeldRead();
    throw;
  }
  if (!found || id == 0) {
    throw Error(Status::kNoteNotFound, "no such note");
  }
  note->chunks.push_back(std::move(buffer));
  return note;
}

}  // namespace notesrt::store
