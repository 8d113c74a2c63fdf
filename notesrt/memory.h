// Memory blocks behind MemHandle: the buffers ReadEntries returns (freed by the
// caller) and the item values a note hands out (owned by the note and freed by
// CloseNote). A block may view bytes that its owner keeps, so that an item
// value is never copied to be handed out.
#ifndef QUILLMAR_NOTESRT_MEMORY_H_
#define QUILLMAR_NOTESRT_MEMORY_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"

namespace notesrt::memory {

// A block that owns its bytes; the caller frees it with FreeMemory.
MemHandle Allocate(std::vector<std::uint8_t> bytes);
// A block that views `size` bytes at `data`, kept alive by note `owner`.
// FreeMemory refuses it; FreeOwnedBy releases it.
MemHandle View(const std::uint8_t* data, std::size_t size, NoteHandle owner);
// Releases those of `views` (blocks made by View) that note `owner` keeps.
void FreeOwnedBy(NoteHandle owner, const std::vector<MemHandle>& views);
// Frees every block still allocated, adding a description of each block that
// the caller should have freed to `leaks`.
void FreeAll(std::vector<std::string>* leaks);

}  // namespace notesrt::memory

#endif  // QUILLMAR_NOTESRT_MEMORY_H_
