// Filtering one log document by the period and scanning its event text.
#ifndef QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_
#define QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

constexpr std::size_t LineMax = 1000;
constexpr std::size_t LineBufferSize = LineMax + 1;

// Hands every session line of the document's "Events" text to
// ParseSessionLine when its "StartTime" and "FinishTime" lie in the period.
// Writes no message; always returns 0. The caller closes the note.
NotesStatus ScanLogDocument(NoteHandle note, NotesTime start, NotesTime end);

// Receives each session line, NUL-terminated in a writable buffer of
// LineBufferSize bytes that it may change.
using SessionLineHandler = NotesStatus (*)(char* line);

// Cuts `length` bytes of event text into lines (ended by NUL, LF, CR or form
// feed; a line longer than LineMax is cut into pieces of LineMax) and hands
// every line that holds SessionMarker, "(" and ")" to `handler`, in order.
// The text is read in place; only a candidate line is copied, into a local
// buffer.
void ScanEventText(const char* text, std::size_t length, SessionLineHandler handler);

// Receives each session line as SessionLineHandler does, with its length and
// the offset of its first SessionMarker, which the scan knows already.
using SessionLineAtHandler = NotesStatus (*)(char* line, std::size_t length, std::size_t marker);
void ScanEventText(const char* text, std::size_t length, SessionLineAtHandler handler);

// Receives each session line read in place, for a caller that wants no copy
// of it: `line` gets the line (or the LineMax piece) without its terminator,
// neither NUL-terminated nor to be changed, and the offset of its first
// SessionMarker; `textEnd` is called once the text has been scanned. The
// line's bytes stay readable until then, not after.
struct SessionPieceHandler {
  void (*line)(std::string_view piece, std::size_t marker);
  void (*textEnd)();
};
void ScanEventText(const char* text, std::size_t length, const SessionPieceHandler& handler);

// What the scan of one document tells its caller besides the lines.
struct DocumentScan {
  // Whether GetItemValue was called, and its status: the status that the
  // run's LastStatus takes from this document.
  bool statusTested;
  NotesStatus status;
  // The length of the event text that was scanned; 0 when none was.
  std::uint32_t textBytes;
};

// ScanLogDocument with its session lines handed to `handler`, and without
// touching program-wide state itself, so that several threads may scan
// documents of their own at once. `scan` starts zeroed.
void ScanLogDocumentWith(NoteHandle note, const NotesTime& start, const NotesTime& end,
                         SessionLineAtHandler handler, DocumentScan* scan);
void ScanLogDocumentWith(NoteHandle note, const NotesTime& start, const NotesTime& end,
                         const SessionPieceHandler& handler, DocumentScan* scan);

// FOR TESTS ONLY: whether the scan searches 32 bytes at a time where the
// processor can (the default) or always 16, so that a test can hold both to
// the same rule. Answers the choice before. Not while a scan runs.
bool UseWideSearchForTests(bool wide);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_
