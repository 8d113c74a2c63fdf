// What the start of the runtime settles for the rest of it.
#ifndef QUILLMAR_NOTESRT_RUNTIME_H_
#define QUILLMAR_NOTESRT_RUNTIME_H_

#include <cstdint>

namespace notesrt {

// The largest number of note ids one ReadEntries returns (NOTESRT_BATCH,
// default 16384).
std::uint32_t BatchLimit();

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_RUNTIME_H_
