// The yardstick of the console import: the same bytes written into SQLite
// without reading them, 100 lines a row, in one transaction, in the store's
// journal mode. An import that keeps up with this costs no more than the
// write it cannot avoid.
//
//   bench_plain_writer TEXT DB
#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kLinesPerRow = 100;
constexpr std::size_t kReadBytes = 1 << 20;

bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::fprintf(stderr, "bench_plain_writer: %s: %s\n", sql, message ? message : "?");
    sqlite3_free(message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TEXT DB\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  sqlite3* db = nullptr;
  if (in == nullptr || sqlite3_open(argv[2], &db) != SQLITE_OK) {
    std::fprintf(stderr, "bench_plain_writer: cannot open %s or %s\n", argv[1], argv[2]);
    return 1;
  }
  if (!Exec(db, "PRAGMA journal_mode = WAL") ||
      !Exec(db, "CREATE TABLE rows(id INTEGER PRIMARY KEY, text BLOB NOT NULL)") ||
      !Exec(db, "BEGIN IMMEDIATE")) {
    return 1;
  }
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO rows(text) VALUES(?1)", -1, &insert, nullptr);
  std::vector<char> buffer(kReadBytes);
  std::string row;
  std::size_t lines = 0;
  auto flush = [&] {
    sqlite3_bind_blob(insert, 1, row.data(), static_cast<int>(row.size()), SQLITE_STATIC);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
    row.clear();
    lines = 0;
    return ok;
  };
  std::size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) {
    const char* at = buffer.data();
    const char* end = at + got;
    while (at < end) {
      const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
      const char* stop = newline ? newline + 1 : end;
      row.append(at, stop);
      at = stop;
      if (newline != nullptr && ++lines == kLinesPerRow && !flush()) {
        return 1;
      }
    }
  }
  if (!row.empty() && !flush()) {
    return 1;
  }
  sqlite3_finalize(insert);
  if (!Exec(db, "COMMIT")) {
    return 1;
  }
  sqlite3_close(db);
  std::fclose(in);
  return 0;
}
