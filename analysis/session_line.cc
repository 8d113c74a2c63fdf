// Cutting a session line into the client's release level and name, in place.
#include "analysis/session_line.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "analysis/level_table.h"

namespace quillmar::analysis {

namespace {

constexpr std::size_t MarkerLength = sizeof(SessionMarker) - 1;
// The marker and the one separating character after it.
constexpr std::size_t NameOffset = MarkerLength + 1;

// The cut of CutSessionLine, written into the line, with both parts as the
// piece's cut gives them. The line holds no NUL before its end, so ending
// each part where that cut ends it leaves the same two texts.
bool CutLine(char* line, std::size_t length, std::size_t marker, SessionPieceParts* cut) {
  if (length == 0) {
    return false;
  }
  const bool cuts = CutSessionPiece({line, length}, marker, cut);
  line[length - 1] = '\0';
  if (!cuts) {
    return false;
  }
  if (!cut->name.empty()) {
    line[cut->name.data() + cut->name.size() - line] = '\0';
  }
  return true;
}

}  // namespace

NotesStatus ParseSessionLine(char* line) {
  const std::string_view whole(line);
  const std::size_t marker = whole.find(SessionMarker);
  return ParseSessionLineAt(line, whole.size(), marker);
}

NotesStatus ParseSessionLineAt(char* line, std::size_t length, std::size_t marker) {
  // Counted first: every line handed in is a session, whatever becomes of it.
  ++SessionCount;
  SessionPieceParts cut{};
  if (CutLine(line, length, marker, &cut)) {
    // The cut knows both lengths: RecordClient need not find them again.
    RecordClientText(cut.level, cut.name);
  }
  return 0;
}

bool CutSessionPiece(std::string_view piece, std::size_t marker, SessionPieceParts* parts) {
  if (piece.empty()) {
    return false;
  }
  // The closing character goes, whatever it is.
  const std::string_view text = piece.substr(0, piece.size() - 1);

  // A line whose only "(" was its last character has no level left to tally
  // under; the same holds when the cut took the end of a marker that stood
  // last (the first marker then is no longer whole, and no other one can lie
  // after it). Such lines are counted and nothing is recorded.
  const void* last = memrchr(text.data(), '(', text.size());
  if (last == nullptr) {
    return false;
  }
  const std::size_t paren = static_cast<const char*>(last) - text.data();
  if (marker == std::string_view::npos || marker + MarkerLength > text.size()) {
    return false;
  }

  // The name ends before the separating character in front of "(". A "(" at
  // the very start leaves no such character, and the name is empty.
  const std::size_t nameBegin = marker + NameOffset;
  // An empty name still points into the line, as callers may copy from it.
  parts->name = text.substr(0, 0);
  if (paren > 0 && paren - 1 > nameBegin) {
    parts->name = text.substr(nameBegin, paren - 1 - nameBegin);
  }
  parts->level = text.substr(paren + 1);
  return true;
}

bool CutSessionLine(char* line, std::size_t length, std::size_t marker, SessionParts* parts) {
  SessionPieceParts cut{};
  if (!CutLine(line, length, marker, &cut)) {
    return false;
  }
  parts->name = cut.name.empty() ? "" : cut.name.data();
  parts->level = cut.level.data();
  return true;
}

}  // namespace quillmar::analysis
