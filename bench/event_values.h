// Reading the "Events" values of a log database straight from its SQLite
// file, for the store-limit reader and the exporter: no runtime, no copy.
#ifndef QUILLMAR_BENCH_EVENT_VALUES_H_
#define QUILLMAR_BENCH_EVENT_VALUES_H_

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace bench {

// The first "Events" item of every note, in note id order, which is the
// order of the generated log's view. The (name, note_id) index hands them
// out without touching the other items.
inline constexpr const char* kEventsQuery =
    "SELECT note_id, value FROM items WHERE name = 'Events' ORDER BY note_id, key";

// Calls `each(value)` for every note's first "Events" value, in place in
// SQLite's memory. Returns false, with a message on standard error, when
// the file cannot be read.
template <class Each>
bool ForEachEventsValue(const char* path, Each&& each) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", path, db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return false;
  }
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(db, kEventsQuery, -1, &st, nullptr) == SQLITE_OK;
  std::int64_t last = 0;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    const std::int64_t note = sqlite3_column_int64(st, 0);
    if (note == last) {
      continue;
    }
    last = note;
    // The blob before its length, as SQLite asks.
    const void* bytes = sqlite3_column_blob(st, 1);
    const int size = sqlite3_column_bytes(st, 1);
    each(std::string_view(static_cast<const char*>(bytes), size > 0 ? std::size_t(size) : 0));
  }
  if (!ok || rc != SQLITE_DONE) {
    std::fprintf(stderr, "%s: %s\n", path, sqlite3_errmsg(db));
    ok = false;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok;
}

}  // namespace bench

#endif  // QUILLMAR_BENCH_EVENT_VALUES_H_
