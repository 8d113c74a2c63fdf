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

#if defined(__SSE2__)
#include <emmintrin.h>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif
#endif

#include "analysis/session_line.h"
#include "notesrt/document_forms.h"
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

// The searches of the scan, sixteen bytes at a time where the processor has
// SSE2 (every x86-64 one), byte by byte elsewhere and for the last few bytes.
// Each answers exactly what its plain loop below the vector loop would.
#if defined(__SSE2__)
constexpr std::size_t Block = 16;

__m128i LoadBlock(const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// One bit for each byte of the block that is a terminator.
unsigned TerminatorBits(const char* at) {
  const __m128i bytes = LoadBlock(at);
  const __m128i lineEnds = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\0')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\f'))));
  return static_cast<unsigned>(_mm_movemask_epi8(lineEnds));
}
#endif

// The first marker at or after `from`, or npos. Sixteen places at once (32
// where the processor has AVX2) are tested for the marker's first byte and
// for its byte at FarByte, whose pair is rare in other text, and only the
// places where both agree are compared in full.
constexpr std::size_t FarByte = 15;  // the "f" of "for"
static_assert(FarByte < MarkerLength);

// The candidates of one block, lowest place first, tested in full; npos when
// none is the marker.
inline std::size_t FirstWhole(std::string_view all, std::size_t at, unsigned candidates) {
  while (candidates != 0) {
    const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(candidates));
    if (std::memcmp(all.data() + place, Marker.data(), MarkerLength) == 0) {
      return place;
    }
    candidates &= candidates - 1;
  }
  return std::string_view::npos;
}

std::size_t FindMarkerSse2(std::string_view all, std::size_t from) {
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(Marker[0]);
  const __m128i far = _mm_set1_epi8(Marker[FarByte]);
  // Every place of the block has the whole marker's length before the end.
  for (; at + Block - 1 + MarkerLength <= all.size(); at += Block) {
    const __m128i here = _mm_cmpeq_epi8(LoadBlock(all.data() + at), first);
    const __m128i there = _mm_cmpeq_epi8(LoadBlock(all.data() + at + FarByte), far);
    const auto candidates = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(here, there)));
    if (candidates != 0) {
      const std::size_t place = FirstWhole(all, at, candidates);
      if (place != std::string_view::npos) {
        return place;
      }
    }
  }
#endif
  return all.find(Marker, at);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLMAR_MARKER_AVX2 1
__attribute__((target("avx2"))) std::size_t FindMarkerAvx2(std::string_view all, std::size_t from) {
  constexpr std::size_t Wide = 32;
  std::size_t at = from;
  const __m256i first = _mm256_set1_epi8(Marker[0]);
  const __m256i far = _mm256_set1_epi8(Marker[FarByte]);
  for (; at + Wide - 1 + MarkerLength <= all.size(); at += Wide) {
    const __m256i here = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(all.data() + at)), first);
    const __m256i there = _mm256_cmpeq_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(all.data() + at + FarByte)), far);
    const auto candidates =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(here, there)));
    if (candidates != 0) {
      const std::size_t place = FirstWhole(all, at, candidates);
      if (place != std::string_view::npos) {
        return place;
      }
    }
  }
  // The last places, fewer than a wide block's worth, sixteen at a time.
  return FindMarkerSse2(all, at);
}
#endif

// Asked of the processor once; every caller of the scan gets the same answer.
bool UseAvx2 = [] {
#if defined(QUILLMAR_MARKER_AVX2)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}();

std::size_t FindMarker(std::string_view all, std::size_t from) {
#if defined(QUILLMAR_MARKER_AVX2)
  if (UseAvx2) {
    return FindMarkerAvx2(all, from);
  }
#endif
  return FindMarkerSse2(all, from);
}

// Just past the last terminator in [from, to), or 0 when there is none.
std::size_t AfterLastTerminator(const char* text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; to - from >= Block; to -= Block) {
    const unsigned bits = TerminatorBits(text + to - Block);
    if (bits != 0) {
      return to - Block + static_cast<std::size_t>(32 - __builtin_clz(bits));
    }
  }
#endif
  for (; to > from; --to) {
    if (IsTerminator(text[to - 1])) {
      return to;
    }
  }
  return 0;
}

// The first terminator in [from, to), or `to` when there is none.
std::size_t FirstTerminator(const char* text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; to - from >= Block; from += Block) {
    const unsigned bits = TerminatorBits(text + from);
    if (bits != 0) {
      return from + static_cast<std::size_t>(__builtin_ctz(bits));
    }
  }
#endif
  for (; from < to; ++from) {
    if (IsTerminator(text[from])) {
      return from;
    }
  }
  return to;
}

// The period filter. Both bounds are inclusive; only the exact answers -1
// and 1 of CompareTimes count as earlier and later.
bool InPeriod(NoteHandle note, const NotesTime& start, const NotesTime& end) {
  NotesTime startTime{};
  NotesTime finishTime{};
  const bool hasStart = GetTimeItem(note, notesrt::forms::kLogStartTime, &startTime) != 0;
  const bool hasFinish = GetTimeItem(note, notesrt::forms::kLogFinishTime, &finishTime) != 0;

  if (hasStart && CompareTimes(&startTime, &start) == -1) {
    if (!hasFinish || CompareTimes(&finishTime, &start) == -1) {
      return false;
    }
  }
  if (hasFinish) {
    return CompareTimes(&finishTime, &end) != 1;
  }
  if (hasStart) {
    return CompareTimes(&startTime, &end) != 1;
  }
  return true;
}

// The scan, handing each session line to whichever handler is given: a copy
// of it to `plain` or `at`, or the line in place to `inPlace`.
void ScanPieces(const char* text, std::size_t length, SessionLineHandler plain,
                SessionLineAtHandler at, const SessionPieceHandler* inPlace) {
  std::array<char, LineBufferSize> line{};
  const std::string_view all(text, length);
  // No terminator lies in [lineStart, pos): the pieces of the current line
  // start at lineStart + k * LineMax.
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < length) {
    const std::size_t marker = FindMarker(all, pos);
    if (marker == std::string_view::npos) {
      return;
    }

    const std::size_t afterTerminator = AfterLastTerminator(text, pos, marker);
    if (afterTerminator != 0) {
      lineStart = afterTerminator;
    }
    const std::size_t pieceStart = lineStart + (marker - lineStart) / LineMax * LineMax;
    const std::size_t limit = std::min(pieceStart + LineMax, length);
    if (marker + MarkerLength > limit) {
      // The cut at LineMax splits this marker: no piece holds it whole.
      pos = marker + 1;
      continue;
    }
    const std::size_t pieceEnd = FirstTerminator(text, marker + MarkerLength, limit);

    const std::string_view piece = all.substr(pieceStart, pieceEnd - pieceStart);
    // Searched from the end: a session line's level and its ")" close it.
    if (memrchr(piece.data(), '(', piece.size()) != nullptr &&
        memrchr(piece.data(), ')', piece.size()) != nullptr) {
      // This is the piece's first marker: the search that found it began at
      // or before the piece's start, or just past a marker cut at LineMax,
      // which no other marker can overlap.
      if (inPlace != nullptr) {
        inPlace->line(piece, marker - pieceStart);
      } else {
        std::memcpy(line.data(), piece.data(), piece.size());
        line[piece.size()] = '\0';
        if (at != nullptr) {
          at(line.data(), piece.size(), marker - pieceStart);
        } else {
          plain(line.data());
        }
      }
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

// The period filter and the scan of one document, for either kind of handler.
template <class Handler>
void ScanDocument(NoteHandle note, const NotesTime& start, const NotesTime& end,
                  const Handler& handler, DocumentScan* scan) {
  if (!InPeriod(note, start, end)) {
    return;
  }

  ItemValue value{};
  std::uint32_t valueLength = 0;
  scan->status = GetItemValue(note, notesrt::forms::kLogEvents,
                              notesrt::forms::NameLength(notesrt::forms::kLogEvents), nullptr,
                              nullptr, &value, &valueLength);
  scan->statusTested = true;
  if (scan->status != 0) {
    return;
  }

  const void* block = LockMemory(value.memory);
  if (block == nullptr) {
    return;
  }
  // The value's first two bytes are its type word.
  constexpr std::uint32_t TypeWordLength = 2;
  if (valueLength > TypeWordLength) {
    const char* events = static_cast<const char*>(block) + value.offset + TypeWordLength;
    scan->textBytes = valueLength - TypeWordLength;
    ScanEventText(events, scan->textBytes, handler);
  }
  UnlockMemory(value.memory);
}

}  // namespace

bool UseWideSearchForTests(bool wide) {
  const bool before = UseAvx2;
#if defined(QUILLMAR_MARKER_AVX2)
  UseAvx2 = wide && __builtin_cpu_supports("avx2") != 0;
#else
  (void)wide;
#endif
  return before;
}

void ScanEventText(const char* text, std::size_t length, SessionLineHandler handler) {
  ScanPieces(text, length, handler, nullptr, nullptr);
}

void ScanEventText(const char* text, std::size_t length, SessionLineAtHandler handler) {
  ScanPieces(text, length, nullptr, handler, nullptr);
}

NotesStatus ScanLogDocument(NoteHandle note, NotesTime start, NotesTime end) {
  DocumentScan scan{};
  ScanLogDocumentWith(note, start, end, ParseSessionLineAt, &scan);
  if (scan.statusTested) {
    run::LastStatus = scan.status;
  }
  return 0;
}

void ScanEventText(const char* text, std::size_t length, const SessionPieceHandler& handler) {
  ScanPieces(text, length, nullptr, nullptr, &handler);
  handler.textEnd();
}

void ScanLogDocumentWith(NoteHandle note, const NotesTime& start, const NotesTime& end,
                         SessionLineAtHandler handler, DocumentScan* scan) {
  ScanDocument(note, start, end, handler, scan);
}

void ScanLogDocumentWith(NoteHandle note, const NotesTime& start, const NotesTime& end,
                         const SessionPieceHandler& handler, DocumentScan* scan) {
  ScanDocument(note, start, end, handler, scan);
}

}  // namespace quillmar::analysis
