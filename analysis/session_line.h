// Cutting one session line into client name and release level.
#ifndef QUILLMAR_ANALYSIS_SESSION_LINE_H_
#define QUILLMAR_ANALYSIS_SESSION_LINE_H_

#include <cstddef>
#include <string_view>

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

constexpr char SessionMarker[] = "Opened session for";

// REQUIRES: `line` is writable, NUL-terminated, at most 1000 characters, and
// holds SessionMarker, "(" and ")". Counts it, shortens it in place and
// records its client. Always returns 0.
NotesStatus ParseSessionLine(char* line);

// The same, for a caller that already knows the line's length and where its
// first SessionMarker begins, as the scan does: it leaves exactly what
// ParseSessionLine(line) leaves. REQUIRES: as for ParseSessionLine, and
// `length` == strlen(line), `marker` the offset of the first SessionMarker.
NotesStatus ParseSessionLineAt(char* line, std::size_t length, std::size_t marker);

// The client's release level and name, NUL-terminated, inside the line.
struct SessionParts {
  const char* level;
  const char* name;
};

// The cut of ParseSessionLineAt without the count and without recording:
// shortens the line in place and points `parts` at the level and the name.
// False, with `parts` untouched, for a line that records nothing.
// REQUIRES: as for ParseSessionLineAt.
bool CutSessionLine(char* line, std::size_t length, std::size_t marker, SessionParts* parts);

// The same cut of a line read in place, which it leaves as it is: the level
// and the name are the texts that CutSessionLine would leave, before
// RecordClient bounds them to their fields. REQUIRES: `piece` holds no NUL,
// is at most 1000 characters and holds SessionMarker, "(" and ")"; `marker`
// is the offset of its first SessionMarker.
struct SessionPieceParts {
  std::string_view level;
  std::string_view name;
};
bool CutSessionPiece(std::string_view piece, std::size_t marker, SessionPieceParts* parts);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_SESSION_LINE_H_
