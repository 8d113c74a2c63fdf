// What a document's "Form" selects, and the time form of the tables.
#include "notesrt/store/tables.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "notesrt/admin.h"
#include "notesrt/encoding.h"

namespace notesrt::store {

// Gives a new database its base tables, decides whether a form value selects a document, and
// writes the clock as text. AUTOINCREMENT keeps a deleted note's id from being given again, which
// NoteInserted relies on when it clears no old entries. The key check ties each item to its note:
// note 2, seq 3 has key 131075, so one key range reads a note's items in seq order.
const char* const kCreateSchema =
    "CREATE TABLE meta(key TEXT PRIMARY KEY NOT NULL, value TEXT);"
    "CREATE TABLE notes("
    " id INTEGER PRIMARY KEY AUTOINCREMENT CHECK (id BETWEEN 1 AND 4294967295),"
    " class INTEGER NOT NULL CHECK (class BETWEEN 0 AND 65535),"
    " modified TEXT);"
    "CREATE TABLE items("
    " key INTEGER PRIMARY KEY,"
    " note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,"
    " seq INTEGER NOT NULL CHECK (seq BETWEEN 0 AND 65535),"
    " name TEXT NOT NULL,"
    " type INTEGER NOT NULL CHECK (type BETWEEN 0 AND 65535),"
    " flags INTEGER NOT NULL CHECK (flags BETWEEN 0 AND 65535),"
    " value BLOB NOT NULL,"
    " CHECK (key = note_id * 65536 + seq));"
    "CREATE INDEX items_by_name ON items(name, note_id);";

bool FormMatches(std::uint16_t type, std::string_view value, std::string_view form) {
  if (type == NOTES_TYPE_TEXT) {
    return value == form;
  }
  bool found = false;
  if (type == admin::kTypeTextList) {
    encoding::ForEachListEntry(value, [&](std::string_view entry) {
      // Assigned, not or-ed, so the walk must end at the first match: in the list Other, Events,
      // going on would turn a match on Other back to false.
      found = entry == form;
      return !found;
    });
  }
  return found;
}

std::string NowIso() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  // Seconds and milliseconds both come from this one count, so they cannot straddle a tick:
  // 1700000000123 splits into 1700000000 and .123.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[80];
  (void)std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                      static_cast<int>(ms % 1000));
  return text;
}

}  // namespace notesrt::store
