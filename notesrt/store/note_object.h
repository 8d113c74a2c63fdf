// A note in memory: a document read from its database in one range read, or
// made by CreateNote, with its items in order. Item bytes live in chunks that
// never move while the note is open, so that GetItemValue can hand out a view
// of them instead of a copy.
#ifndef QUILLMAR_NOTESRT_STORE_NOTE_OBJECT_H_
#define QUILLMAR_NOTESRT_STORE_NOTE_OBJECT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/store/connection.h"

namespace notesrt::store {

constexpr std::size_t kTypeWordSize = 2;
// The most bytes one value may hold: what SQLite stores in one BLOB.
constexpr std::size_t kMaxValueBytes = 1000000000;

struct NoteItem {
  std::uint32_t chunk = 0;
  std::size_t nameOffset = 0;  // within the chunk
  std::size_t nameLength = 0;
  std::size_t typeOffset = 0;   // the 2-byte type word; the value follows it
  std::size_t valueLength = 0;  // without the type word
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  MemHandle view = 0;      // handed out by GetItemValue; its bytes stay as they are
  bool ownsChunk = false;  // the chunk holds this item alone
};

// Where the buffer of a note read on another thread goes back to when the
// note closes: that thread reuses or frees it, so that a buffer is freed on
// the thread that allocated it (a free from another thread costs ten times
// as much: the allocator's arena of the other thread, under its lock).
class BufferHome {
 public:
  // Keeps at most `most` buffers handed back, none that grew past `largest`.
  explicit BufferHome(std::size_t most = kMostKept, std::size_t largest = SIZE_MAX)
      : most_(most), largest_(largest) {}
  // Hands `buffer` back; false (and `buffer` kept) once the home is closed,
  // or full, or when the buffer is larger than it keeps.
  bool Give(std::unique_ptr<std::string>& buffer);
  // A buffer handed back, or nullptr. Called by the home's thread.
  std::unique_ptr<std::string> Take();
  // Frees what is left and takes no more. Called by the home's thread.
  void Close();

 private:
  static constexpr std::size_t kMostKept = 64;
  const std::size_t most_;
  const std::size_t largest_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::string>> back_;
  bool closed_ = false;
};

struct Note {
  // Held by every operation on the open note; one thread's CloseNote waits
  // for another's GetItemValue on it, and marks it closed.
  std::mutex mutex;
  bool closed = false;
  DbHandle db = 0;
  NoteId id = 0;  // 0 until UpdateNote stored it
  std::uint16_t noteClass = store::kClassDocument;
  // Set for a note read by the readers of a threaded walk: gives the note's
  // bytes back to the walk's bound (reader_pool.h) when the note is destroyed,
  // after its chunks (declared before them).
  std::shared_ptr<void> charge;
  // Each chunk is allocated once and never grows while a view points into it.
  std::vector<std::unique_ptr<std::string>> chunks;
  std::vector<NoteItem> items;
  // Every block GetItemValue made of an item's bytes, also of items replaced
  // since: CloseNote frees them.
  std::vector<MemHandle> views;
  // Set for a note read by the read-ahead's thread: where chunks[0] goes.
  std::shared_ptr<BufferHome> home;

  std::string_view Name(const NoteItem& item) const {
    return std::string_view(*chunks[item.chunk]).substr(item.nameOffset, item.nameLength);
  }
  std::string_view Value(const NoteItem& item) const {
    return std::string_view(*chunks[item.chunk]).substr(item.typeOffset + 2, item.valueLength);
  }
  // The first item of that name, or nullptr.
  NoteItem* Find(std::string_view name);
  // Appends an item in a chunk of its own.
  NoteItem& Append(std::string_view name, std::uint16_t type, std::uint16_t flags,
                   std::string_view value);
  void RemoveAll(std::string_view name);
};

// What a reader of notes lets a note's buffer take: asked, with the bytes
// the buffer will then hold, before it grows past the room it came with
// (4 KiB, or the capacity of a buffer used again); false when it may not
// have them now.
class NoteRoom {
 public:
  virtual bool Admit(std::size_t bytes) = 0;

 protected:
  NoteRoom() = default;
  ~NoteRoom() = default;
  NoteRoom(const NoteRoom&) = default;
  NoteRoom& operator=(const NoteRoom&) = default;
};

// Reads note `id` of `conn`: one row of notes and one rowid range of items,
// within the held read transaction of a walk when there is one
// (Connection::HoldRead). Throws Error(kNoteNotFound) when there is none.
// `buffer`, when given, is reused for the note's bytes. With `room`, the
// buffer takes only what it admits: nullptr, and no note, when it refuses.
std::unique_ptr<Note> LoadNote(store::Connection& conn, NoteId id,
                               std::unique_ptr<std::string> buffer = nullptr,
                               NoteRoom* room = nullptr);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_NOTE_OBJECT_H_
