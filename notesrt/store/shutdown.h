// The end of the whole store when the runtime ends.
#ifndef QUILLMAR_NOTESRT_STORE_SHUTDOWN_H_
#define QUILLMAR_NOTESRT_STORE_SHUTDOWN_H_

#include <string>
#include <vector>

namespace notesrt {

// Closes every note, collection and database still open, adding one
// description per handle to `leaks` ("NoteHandle 0x03000001", ...).
void CloseAllStore(std::vector<std::string>* leaks);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_STORE_SHUTDOWN_H_
