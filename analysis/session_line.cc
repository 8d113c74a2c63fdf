// Cutting a session line into the client's release level and name, in place.
#include "analysis/session_line.h"

#include <cstddef>
#include <string_view>

#include "analysis/level_table.h"

namespace quillmar::analysis {

namespace {

constexpr std::size_t MarkerLength = sizeof(SessionMarker) - 1;
// The marker and the one separating character after it.
constexpr std::size_t NameOffset = MarkerLength + 1;

}  // namespace

NotesStatus ParseSessionLine(char* line) {
  const std::string_view whole(line);
  const std::size_t marker = whole.find(SessionMarker);
  return ParseSessionLineAt(line, whole.size(), marker);
}

NotesStatus ParseSessionLineAt(char* line, std::size_t length, std::size_t marker) {
  // Counted first: every line handed in is a session, whatever becomes of it.
  ++SessionCount;
  SessionParts parts{};
  if (CutSessionLine(line, length, marker, &parts)) {
    RecordClient(parts.level, parts.name);
  }
  return 0;
}

bool CutSessionLine(char* line, std::size_t length, std::size_t marker, SessionParts* parts) {
  if (length == 0) {
    return false;
  }
  // The closing character goes, whatever it is.
  line[--length] = '\0';
  const std::string_view text(line, length);

  // A line whose only "(" was its last character has no level left to tally
  // under; the same holds when the cut took the end of a marker that stood
  // last (the first marker then is no longer whole, and no other one can lie
  // after it). Such lines are counted and nothing is recorded.
  const std::size_t paren = text.rfind('(');
  if (paren == std::string_view::npos) {
    return false;
  }
  if (marker == std::string_view::npos || marker + MarkerLength > length) {
    return false;
  }

  // The name ends before the separating character in front of "(". A "(" at
  // the very start leaves no such character, and the name is empty.
  const std::size_t nameBegin = marker + NameOffset;
  parts->name = "";
  if (paren > 0 && paren - 1 > nameBegin) {
    line[paren - 1] = '\0';
    parts->name = line + nameBegin;
  }
  parts->level = line + paren + 1;
  return true;
}

}  // namespace quillmar::analysis
