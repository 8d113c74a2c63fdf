// The hook through which every note write of the store keeps the view
// entries (view_table.h) in step inside the write's own transaction. The
// connection stands below the view entries, so it calls them through this
// table, which view_table.cc installs when the library loads.
#ifndef QUILLMAR_NOTESRT_STORE_NOTE_WRITE_UPKEEP_H_
#define QUILLMAR_NOTESRT_STORE_NOTE_WRITE_UPKEEP_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/store/tables.h"

namespace notesrt::store {

class Connection;
enum class Query : std::size_t;

// What every note the runtime writes keeps in step inside the write's own
// transaction, and the statements and tables that go with it.
struct NoteWriteUpkeep {
  void (*beforeWrite)(Connection& conn, bool* checked);
  void (*inserted)(Connection& conn, NoteId id, std::uint16_t noteClass,
                   const std::vector<ItemRef>& items);
  void (*replaced)(Connection& conn, NoteId id, const std::vector<ItemRef>& items);
  void (*makeTables)(Connection& conn);
  const char* (*queryText)(Query query);
};
// Returns true, so that it can initialise a namespace-scope constant.
bool InstallNoteWriteUpkeep(const NoteWriteUpkeep& upkeep);

// The installed upkeep. Throws Error (kInternal) when none is installed: a
// write without it would leave the view entries behind, so it is never done.
const NoteWriteUpkeep& Upkeep();

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_NOTE_WRITE_UPKEEP_H_
