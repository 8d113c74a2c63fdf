// TEMPORARY: stand-ins for the closing functions of the store, the queues and
// the status lines until those parts land; weak, so the real ones take over.
// Delete this file once all three are committed.
#include <string>
#include <vector>

#include "notesrt/internal.h"

namespace notesrt {

__attribute__((weak)) void CloseAllStore(std::vector<std::string>*) {}
__attribute__((weak)) void CloseAllQueues(std::vector<std::string>*) {}
__attribute__((weak)) void DeleteAllStatusLines(std::vector<std::string>*) {}

}  // namespace notesrt
