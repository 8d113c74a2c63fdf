// Every note id of an open collection, read batch by batch as the program
// reads them. Header-only and without the test framework, so that the
// benchmarks use it as the tests do.
#ifndef QUILLMAR_TESTS_SUPPORT_VIEW_ENTRIES_H_
#define QUILLMAR_TESTS_SUPPORT_VIEW_ENTRIES_H_

#include <cstdint>
#include <vector>

#include "notesapi/notesapi.h"

namespace storetest {

// Appends the ids of every entry to `ids`; false when a call failed (a
// ReadEntries status, a buffer that could not be locked, unlocked or freed).
inline bool AllEntries(CollectionHandle coll, std::vector<NoteId>* ids) {
  CollectionPosition position{};
  for (;;) {
    MemHandle buffer = 0;
    std::uint32_t count = 0;
    std::uint16_t flags = 0;
    if (ReadEntries(coll, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count,
                    &flags) != 0) {
      return false;
    }
    if (buffer == 0) {
      return true;
    }
    const auto* got = static_cast<const NoteId*>(LockMemory(buffer));
    if (got == nullptr) {
      return false;
    }
    ids->insert(ids->end(), got, got + count);
    if (UnlockMemory(buffer) != 0 || FreeMemory(buffer) != 0) {
      return false;
    }
    if ((flags & NOTES_SIGNAL_MORE_TO_DO) == 0) {
      return true;
    }
  }
}

}  // namespace storetest

#endif  // QUILLMAR_TESTS_SUPPORT_VIEW_ENTRIES_H_
