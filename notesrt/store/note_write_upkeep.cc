// The installed upkeep of every note write.
#include "notesrt/store/note_write_upkeep.h"

#include "notesrt/status.h"

namespace notesrt::store {

namespace {

// Installed by a constant's initialiser in the same library, before any call
// can reach the store.
NoteWriteUpkeep g_upkeep{};

}  // namespace

const NoteWriteUpkeep& Upkeep() {
  if (g_upkeep.beforeWrite == nullptr) {
    throw Error(Status::kInternal, "the upkeep of the view entries is not installed");
  }
  return g_upkeep;
}

bool InstallNoteWriteUpkeep(const NoteWriteUpkeep& upkeep) {
  g_upkeep = upkeep;
  return true;
}

}  // namespace notesrt::store
