// Filtering one log document by the period and scanning its event text.
#ifndef QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_
#define QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_

#include <cstddef>

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

constexpr std::size_t LineMax = 1000;
constexpr std::size_t LineBufferSize = LineMax + 1;

// Hands every session line of the document's "Events" text to
// ParseSessionLine when its "StartTime" and "FinishTime" lie in the period.
// Writes no message; always returns 0. The caller closes the note.
NotesStatus ScanLogDocument(NoteHandle note, NotesTime start, NotesTime end);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_LOG_DOCUMENT_H_
