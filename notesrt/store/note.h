// Notes behind NoteHandle: the notes of note_object.h that the program
// opened or made.
#ifndef QUILLMAR_NOTESRT_STORE_NOTE_H_
#define QUILLMAR_NOTESRT_STORE_NOTE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/store/note_object.h"

namespace notesrt::store {

// Puts an open note behind a new handle. Safe from any thread.
NoteHandle AddNote(std::unique_ptr<Note> note);

// Closes every note still open, one line per handle in `leaks`. Call it
// without Lock(): an UpdateNote in progress holds its note, then Lock().
void CloseAllNotes(std::vector<std::string>* leaks);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_NOTE_H_
