// B of the benchmark: one SQLite statement that reads every "Events" value of
// a log database and searches it for the session marker, what SQLite's own
// engine costs to look through the same bytes as the program. SQLite loads
// each value whole (every overflow page of it) before `instr` sees it; `instr`
// stops at the first marker, so the search part is small and most of B is the
// reading. The marker is a blob literal so that the values are compared as
// the bytes they are stored as, with no conversion to text.
//
//   bench_store_search DB    prints "<values> values, <bytes> bytes, <n> with the marker"
#include <sqlite3.h>

#include <cstdio>

namespace {

// X'...' is "Opened session for".
constexpr const char* kSearch =
    "SELECT count(*), total(length(value)), "
    "total(instr(value, X'4f70656e65642073657373696f6e20666f72') > 0) "
    "FROM items WHERE name = 'Events'";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[1], db != nullptr ? sqlite3_errmsg(db) : "cannot open");
    sqlite3_close(db);
    return 1;
  }
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(db, kSearch, -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW;
  if (ok) {
    std::printf("%lld values, %.0f bytes, %.0f with the marker\n", sqlite3_column_int64(st, 0),
                sqlite3_column_double(st, 1), sqlite3_column_double(st, 2));
  } else {
    std::fprintf(stderr, "%s: %s\n", argv[1], sqlite3_errmsg(db));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return ok ? 0 : 1;
}
