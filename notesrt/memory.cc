// Memory blocks behind MemHandle, and the three exported operations on them.
// A block either owns its bytes (the caller frees it) or views bytes that a
// note keeps (the note frees it); the two are told apart so that a caller can
// never free what a note still uses.
#include "notesrt/memory.h"

#include <mutex>
#include <utility>

#include "notesrt/call.h"
#include "notesrt/handle_table.h"
#include "notesrt/status.h"

namespace notesrt::memory {
namespace {

// The tag in the high byte of every MemHandle.
constexpr std::uint32_t kMemoryTag = 0x0d;

struct Block {
  std::vector<std::uint8_t> owned;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  NoteHandle owner = 0;  // 0: the caller owns the block
  unsigned locks = 0;
};

struct Blocks {
  std::mutex mutex;
  HandleTable<Block, MemHandle> table{kMemoryTag};
};

Blocks& AllBlocks() {
  static Blocks* blocks = new Blocks;  // never destroyed: handles may outlive statics
  return *blocks;
}

// Handed out for a block of no bytes, so that a good handle never locks to NULL.
const std::uint8_t kNoBytes[1] = {0};

}  // namespace

MemHandle Allocate(std::vector<std::uint8_t> bytes) {
  auto block = std::make_unique<Block>();
  block->owned = std::move(bytes);
  block->data = block->owned.data();
  block->size = block->owned.size();
  Blocks& blocks = AllBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  return blocks.table.Add(std::move(block));
}

MemHandle View(const std::uint8_t* data, std::size_t size, NoteHandle owner) {
  auto block = std::make_unique<Block>();
  block->data = data;
  block->size = size;
  block->owner = owner;
  Blocks& blocks = AllBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  return blocks.table.Add(std::move(block));
}

void FreeOwnedBy(NoteHandle owner) {
  if (owner == 0) return;
  Blocks& blocks = AllBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  std::vector<MemHandle> handles;
  blocks.table.ForEach([&](MemHandle h, const Block& b) {
    if (b.owner == owner) handles.push_back(h);
  });
  for (MemHandle h : handles) blocks.table.Remove(h);
}

void FreeAll(std::vector<std::string>* leaks) {
  Blocks& blocks = AllBlocks();
  std::lock_guard<std::mutex> lock(blocks.mutex);
  if (leaks != nullptr) {
    blocks.table.ForEach([&](MemHandle h, const Block& b) {
      // A note's blocks go with the note, which is reported on its own.
      if (b.owner == 0) {
        leaks->push_back("MemHandle " + std::to_string(h) + " (" + std::to_string(b.size) +
                         " bytes)");
      }
    });
  }
  blocks.table.Clear();
}

}  // namespace notesrt::memory

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT void* LockMemory(MemHandle memory) {
  Call call("LockMemory");
  call.Arg(memory);
  void* address = nullptr;
  if (call.fault() || !notesrt::Started()) return call.ResultPointer(nullptr);
  auto& blocks = notesrt::memory::AllBlocks();
  {
    std::lock_guard<std::mutex> lock(blocks.mutex);
    if (auto* block = blocks.table.Get(memory)) {
      ++block->locks;
      const std::uint8_t* data = block->size == 0 ? notesrt::memory::kNoBytes : block->data;
      // The program reads the block through this pointer; it never writes.
      address = const_cast<std::uint8_t*>(data);
    }
  }
  return call.ResultPointer(address);
}

namespace {

// The shared shape of UnlockMemory and FreeMemory: hooks, the started check and
// the handle lookup, then `act` on the block under the lock.
template <class Act>
NotesStatus WithBlock(const char* operation, MemHandle memory, Act&& act) {
  Call call(operation);
  call.Arg(memory);
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) return Status::kNotStarted;
    auto& blocks = notesrt::memory::AllBlocks();
    std::lock_guard<std::mutex> lock(blocks.mutex);
    auto* block = blocks.table.Get(memory);
    if (block == nullptr) return Status::kInvalidHandle;
    return act(blocks.table, *block);
  }));
}

}  // namespace

extern "C" NOTES_EXPORT NotesStatus UnlockMemory(MemHandle memory) {
  return WithBlock("UnlockMemory", memory, [](auto&, notesrt::memory::Block& block) {
    if (block.locks == 0) return Status::kNotLocked;
    --block.locks;
    return Status::kOk;
  });
}

extern "C" NOTES_EXPORT NotesStatus FreeMemory(MemHandle memory) {
  return WithBlock("FreeMemory", memory, [memory](auto& table, notesrt::memory::Block& block) {
    if (block.owner != 0) return Status::kOwnedByNote;
    table.Remove(memory);
    return Status::kOk;
  });
}
