// Cutting one session line into client name and release level.
#ifndef QUILLMAR_ANALYSIS_SESSION_LINE_H_
#define QUILLMAR_ANALYSIS_SESSION_LINE_H_

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

constexpr char SessionMarker[] = "Opened session for";

// REQUIRES: `line` is writable, NUL-terminated, at most 1000 characters, and
// holds SessionMarker, "(" and ")". Counts it, shortens it in place and
// records its client. Always returns 0.
NotesStatus ParseSessionLine(char* line);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_SESSION_LINE_H_
