// TEMPORARY: a stand-in for the store's closing function until the store
// lands; weak, so the real one takes over. Delete this file then.
#include <string>
#include <vector>

#include "notesrt/internal.h"

namespace notesrt {

__attribute__((weak)) void CloseAllStore(std::vector<std::string>*) {}

}  // namespace notesrt
