// The text of a status, looked up in the one table of status.h.
#include "notesrt/status.h"

namespace notesrt {

const char* StatusText(NotesStatus code) {
  for (const StatusEntry& e : kStatuses) {
    if (Code(e.status) == code) return e.text;
  }
  return nullptr;
}

}  // namespace notesrt
