// One log document: the period filter on its "StartTime" and "FinishTime", and
// the scan of its "Events" text for session lines.
//
// The scan gives exactly the lines of the byte-by-byte algorithm (lines ended
// by NUL, LF, CR or form feed, each cut into pieces of LineMax characters,
// each piece tested for the marker, "(" and ")"), but it does not visit every
// byte: a piece can only pass the test if it holds the whole marker, so the
// text is searched for the marker, and only the piece around each hit is
// delimited and tested. Lines without the marker, the bulk of a log, cost no
// more than the substring search.
#include "analysis/log_document.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "analysis/session_line.h"
#include "run/run_state.h"

namespace quillmar::analysis {

namespace {

constexpr std::size_t MarkerLength = sizeof(SessionMarker) - 1;
constexpr std::string_view Marker(SessionMarker, MarkerLength);

constexpr std::array<bool, 256> MakeTerminators() {
  std::array<bool, 256> table{};
  table['\0'] = true;
  table['\n'] = true;
  table['\r'] = true;
  table['\f'] = true;
  return table;
}
constexpr std::array<bool, 256> Terminators = MakeTerminators();

inline bool IsTerminator(char byte) { return Terminators[static_cast<unsigned char>(byte)]; }

// The period filter. Both bounds are inclusive; only the exact answers -1
// and 1 of CompareTimes count as earlier and later.
bool InPeriod(NoteHandle note, const NotesTime& start, const NotesTime& end) {
  NotesTime startTime{};
  NotesTime finishTime{};
  const bool hasStart = GetTimeItem(note, "StartTime", &startTime) != 0;
  const bool hasFinish = GetTimeItem(note, "FinishTime", &finishTime) != 0;

  if (hasStart && CompareTimes(&startTime, &start) == -1) {
    if (!hasFinish || CompareTimes(&finishTime, &start) == -1) return false;
  }
  if (hasFinish) return CompareTimes(&finishTime, &end) != 1;
  if (hasStart) return CompareTimes(&startTime, &end) != 1;
  return true;
}

}  // namespace

void ScanEventText(const char* text, std::size_t length, SessionLineHandler handler) {
  std::array<char, LineBufferSize> line{};
  const std::string_view all(text, length);
  // No terminator lies in [lineStart, pos): the pieces of the current line
  // start at lineStart + k * LineMax.
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < length) {
    const std::size_t marker = all.find(Marker, pos);
    if (marker == std::string_view::npos) return;

    for (std::size_t i = marker; i > pos; --i) {
      if (IsTerminator(text[i - 1])) {
        lineStart = i;
        break;
      }
    }
    const std::size_t pieceStart = lineStart + (marker - lineStart) / LineMax * LineMax;
    const std::size_t limit = std::min(pieceStart + LineMax, length);
    if (marker + MarkerLength > limit) {
      // The cut at LineMax splits this marker: no piece holds it whole.
      pos = marker + 1;
      continue;
    }
    std::size_t pieceEnd = marker + MarkerLength;
    while (pieceEnd < limit && !IsTerminator(text[pieceEnd])) ++pieceEnd;

    const std::string_view piece = all.substr(pieceStart, pieceEnd - pieceStart);
    if (piece.find('(') != std::string_view::npos && piece.find(')') != std::string_view::npos) {
      std::memcpy(line.data(), piece.data(), piece.size());
      line[piece.size()] = '\0';
      handler(line.data());
    }

    if (pieceEnd < length && IsTerminator(text[pieceEnd])) {
      lineStart = pieceEnd + 1;
      pos = lineStart;
    } else {
      // Cut at LineMax: the rest of the line goes on as the next piece.
      pos = pieceEnd;
    }
  }
}

NotesStatus ScanLogDocument(NoteHandle note, NotesTime start, NotesTime end) {
  if (!InPeriod(note, start, end)) return 0;

  ItemValue value{};
  std::uint32_t valueLength = 0;
  run::LastStatus = GetItemValue(note, "Events", 6, nullptr, nullptr, &value, &valueLength);
  if (run::LastStatus != 0) return 0;

  const void* block = LockMemory(value.memory);
  if (block == nullptr) return 0;
  // The value's first two bytes are its type word.
  constexpr std::uint32_t TypeWordLength = 2;
  if (valueLength > TypeWordLength) {
    const char* events = static_cast<const char*>(block) + value.offset + TypeWordLength;
    ScanEventText(events, valueLength - TypeWordLength, ParseSessionLine);
  }
  UnlockMemory(value.memory);
  return 0;
}

}  // namespace quillmar::analysis
