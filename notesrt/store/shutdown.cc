// The end of the whole store: notes first, then the collections, whose
// read-aheads read the databases, then the databases.
#include "notesrt/store/shutdown.h"

#include <mutex>

#include "notesrt/store/collection.h"
#include "notesrt/store/database.h"
#include "notesrt/store/note.h"

namespace notesrt {

void CloseAllStore(std::vector<std::string>* leaks) {
  store::CloseAllNotes(leaks);
  std::lock_guard<std::mutex> lock(store::Lock());
  store::CloseAllCollections(leaks);
  store::CloseAllDatabases(leaks);
}

}  // namespace notesrt
