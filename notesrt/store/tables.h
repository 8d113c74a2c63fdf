// The tables of a database file (docs/schema.md) as the store's code sees
// them: the marks that say a file is one of this runtime's, the statements
// that make the tables, note classes and ids, item keys, an item as it is
// stored, what a document's "Form" selects, and the form of the times the
// tables keep.
#ifndef QUILLMAR_NOTESRT_STORE_TABLES_H_
#define QUILLMAR_NOTESRT_STORE_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "notesapi/notesapi.h"

namespace notesrt::store {

// "Qmlr": marks a file as a database of this runtime.
constexpr std::int32_t kApplicationId = 0x516d6c72;
constexpr std::int32_t kSchemaVersion = 1;
// A note holds at most this many items: the item key is note_id * 65536 + seq.
constexpr std::uint32_t kItemsPerNote = 65536;
constexpr std::uint16_t kClassDocument = 1;
constexpr std::uint16_t kClassView = 8;
// Note ids are 32-bit; the store never gives out a larger one.
constexpr std::int64_t kLargestNoteId = 0xffffffffLL;

// One item as it is stored: the value bytes without the type word.
struct ItemRef {
  std::string_view name;
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::string_view value;
};

// The tables, their checks and their index, as a new database gets them.
extern const char* const kCreateSchema;

// The first item key of a note; its items are [FirstKey(id), FirstKey(id) + 65535].
constexpr std::int64_t FirstKey(NoteId id) { return static_cast<std::int64_t>(id) * kItemsPerNote; }
constexpr std::int64_t LastKey(NoteId id) { return FirstKey(id) + (kItemsPerNote - 1); }

// Whether a document's "Form" value names `form`: a text equal to it, or a
// text list holding it.
bool FormMatches(std::uint16_t type, std::string_view value, std::string_view form);

// The current time as UTC ISO 8601 with milliseconds, as the tables keep
// it (notes.modified, the meta row "created", sessions.started).
std::string NowIso();

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_TABLES_H_
