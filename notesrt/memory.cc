// Memory blocks behind MemHandle, and the three exported operations on them.
// A block either owns its bytes (the caller frees it) or views bytes that a
// note keeps (the note frees it); the two are told apart so that a caller can
// never free what a note still uses.
#include "notesrt/memory.h"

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

// Every thread of a walk locks and frees the blocks of its own notes' values:
// a table they share without waiting for each other.
using Blocks = ConcurrentHandleTable<Block>;

Blocks& AllBlocks() {
  static Blocks* blocks = new Blocks(kMemoryTag);  // never destroyed: handles may outlive statics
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
  return AllBlocks().Add(std::move(block));
}

MemHandle View(const std::uint8_t* data, std::size_t size, NoteHandle owner) {
  auto block = std::make_unique<Block>();
  block->data = data;
  block->size = size;
  block->owner = owner;
  return AllBlocks().Add(std::move(block));
}

void FreeOwnedBy(NoteHandle owner, const std::vector<MemHandle>& views) {
  if (owner == 0) return;
  Blocks& blocks = AllBlocks();
  for (MemHandle h : views) {
    blocks.Change(h, [owner](const Block* b, bool* remove) {
      *remove = b != nullptr && b->owner == owner;
      return 0;
    });
  }
}

void FreeAll(std::vector<std::string>* leaks) {
  for (const auto& [h, b] : AllBlocks().TakeAll()) {
    // A note's blocks go with the note, which is reported on its own.
    if (leaks != nullptr && b->owner == 0) {
      leaks->push_back("MemHandle " + std::to_string(h) + " (" + std::to_string(b->size) +
                       " bytes)");
    }
  }
}

}  // namespace notesrt::memory

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT void* LockMemory(MemHandle memory) {
  Call call("LockMemory");
  call.Arg(memory);
  void* address = nullptr;
  if (call.fault() || !notesrt::Started()) return call.ResultPointer(nullptr);
  notesrt::memory::AllBlocks().With(memory, [&](notesrt::memory::Block* block) {
    if (block == nullptr) return;
    ++block->locks;
    const std::uint8_t* data = block->size == 0 ? notesrt::memory::kNoBytes : block->data;
    // The program reads the block through this pointer; it never writes.
    address = const_cast<std::uint8_t*>(data);
  });
  return call.ResultPointer(address);
}

namespace {

// The shared shape of UnlockMemory and FreeMemory: hooks, the started check and
// the handle lookup, then `act` on the block under its shard's lock.
template <class Act>
NotesStatus WithBlock(const char* operation, MemHandle memory, Act&& act) {
  Call call(operation);
  call.Arg(memory);
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) return Status::kNotStarted;
    return notesrt::memory::AllBlocks().Change(
        memory, [&](notesrt::memory::Block* block, bool* remove) {
          return block == nullptr ? Status::kInvalidHandle : act(*block, remove);
        });
  }));
}

}  // namespace

extern "C" NOTES_EXPORT NotesStatus UnlockMemory(MemHandle memory) {
  return WithBlock("UnlockMemory", memory, [](notesrt::memory::Block& block, bool*) {
    if (block.locks == 0) return Status::kNotLocked;
    --block.locks;
    return Status::kOk;
  });
}

extern "C" NOTES_EXPORT NotesStatus FreeMemory(MemHandle memory) {
  return WithBlock("FreeMemory", memory, [](notesrt::memory::Block& block, bool* remove) {
    if (block.owner != 0) return Status::kOwnedByNote;
    *remove = true;
    return Status::kOk;
  });
}
