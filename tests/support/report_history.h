// Report databases with histories of many days, written as quillmar -f and
// the runtime write them (the report documents and the session tables), but
// with the start time, arguments and date settings of each run chosen by the
// caller: weeks of nightly runs, a re-run of a past day, a stopped run, a run
// without lists, without waiting for the days to pass. Used by the tests of
// quillmar-report and by its benchmark.
#ifndef QUILLMAR_TESTS_SUPPORT_REPORT_HISTORY_H_
#define QUILLMAR_TESTS_SUPPORT_REPORT_HISTORY_H_

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "notesrt/admin.h"

namespace testsupport {

struct FakeRun {
  std::string started;                                     // UTC, "2026-12-02T00:30:00.000Z"
  std::vector<std::string> args;                           // argv[1..]
  std::map<std::string, std::vector<std::string>> levels;  // level -> clients
  bool lists = true;                                       // -dt: the documents have "ClientList"
  bool stopped = false;                                    // the last list ends with the marker
  std::string order = "mdy";
  std::string separator = "/";
  long utcOffset = 0;
  std::string session;  // filled: the session id
};

// The runtime's session tables as docs/schema.md gives them: what a database
// of this runtime holds, whoever made it.
inline constexpr char kSessionTables[] =
    "CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY NOT NULL, started TEXT NOT NULL, "
    "program TEXT NOT NULL, pid INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_arguments(session_id TEXT NOT NULL, seq INTEGER NOT "
    "NULL, value BLOB NOT NULL, PRIMARY KEY (session_id, seq));"
    "CREATE TABLE IF NOT EXISTS note_sessions(note_id INTEGER PRIMARY KEY REFERENCES notes(id) "
    "ON DELETE CASCADE, session_id TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS session_dates(session_id TEXT PRIMARY KEY NOT NULL, date_order "
    "TEXT NOT NULL, date_separator BLOB NOT NULL, utc_offset INTEGER NOT NULL);";

// Runs `sql` with `values` bound in order as texts (the columns' affinity
// makes numbers of those that are).
inline bool Bound(sqlite3* db, const char* sql, const std::vector<std::string>& values,
                  std::string* error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].data(),
                      static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
  }
  const bool ok = sqlite3_step(st) == SQLITE_DONE;
  if (!ok) *error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return ok;
}

// Appends the runs' documents to the database `path` (made when missing)
// and records their sessions as the runtime does; `serial` numbers the
// session ids. Returns an empty text, or what failed.
inline std::string WriteRuns(const std::string& path, std::vector<FakeRun*> runs, int serial) {
  namespace admin = notesrt::admin;
  struct stat st {};
  const bool create = ::stat(path.c_str(), &st) != 0;
  // Which run each new document is of, in the order they are written.
  std::vector<std::size_t> owner;
  std::size_t run = 0;
  auto level = runs.empty() ? std::map<std::string, std::vector<std::string>>::iterator{}
                            : runs[0]->levels.begin();
  std::string bad;
  const admin::Result r = admin::WriteDocuments(path, create, false, [&](admin::Document* doc) {
    while (run < runs.size() && level == runs[run]->levels.end()) {
      if (++run < runs.size()) level = runs[run]->levels.begin();
    }
    if (run >= runs.size()) return false;
    const FakeRun& f = *runs[run];
    NotesTime when{};
    if (!admin::TimeFromIso(f.started, &when)) bad = "not a time: " + f.started;
    std::vector<std::string> names = level->second;
    if (f.stopped && std::next(level) == f.levels.end()) {
      names.push_back("List truncated - program terminating!");
    }
    doc->items = {{"Form", admin::kTypeText, 0, "Quillmar"},
                  {"ServerName", admin::kTypeText, 0, "CN=Admin/O=Acme"},
                  {"ReleaseLevel", admin::kTypeText, 0, level->first},
                  {"NumClients", admin::kTypeNumber, 0,
                   admin::EncodeNumber(static_cast<double>(level->second.size()))},
                  {"DateofRun", admin::kTypeTime, 0, admin::EncodeTime(when)}};
    if (f.lists) {
      doc->items.push_back({"ClientList", admin::kTypeTextList, 0, admin::EncodeTextList(names)});
    }
    owner.push_back(run);
    ++level;
    return true;
  });
  if (!r.ok()) return r.message;
  if (!bad.empty()) return bad;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  sqlite3_busy_timeout(db, 5000);
  std::string error;
  bool ok = sqlite3_exec(db, kSessionTables, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  // The documents just written are the last ones, in order.
  sqlite3_stmt* last = nullptr;
  std::int64_t first = 0;
  if (ok && sqlite3_prepare_v2(db, "SELECT max(id) FROM notes", -1, &last, nullptr) == SQLITE_OK &&
      sqlite3_step(last) == SQLITE_ROW) {
    first = sqlite3_column_int64(last, 0) - static_cast<std::int64_t>(owner.size()) + 1;
  }
  sqlite3_finalize(last);
  for (std::size_t i = 0; ok && i < runs.size(); ++i) {
    FakeRun& f = *runs[i];
    char id[40];
    // Told apart by their first 8 digits, as the runtime's random ids are.
    std::snprintf(id, sizeof id, "%08x%024d",
                  static_cast<unsigned>(serial) * 0x10000u + static_cast<unsigned>(i) + 0x10000000u,
                  serial);
    f.session = id;
    ok = Bound(db, "INSERT INTO sessions(id, started, program, pid) VALUES(?1, ?2, 'quillmar', 1)",
               {id, f.started}, &error) &&
         Bound(db,
               "INSERT INTO session_dates(session_id, date_order, date_separator, utc_offset) "
               "VALUES(?1, ?2, CAST(?3 AS BLOB), ?4)",
               {id, f.order, f.separator, std::to_string(f.utcOffset)}, &error);
    for (std::size_t a = 0; ok && a < f.args.size(); ++a) {
      ok = Bound(db,
                 "INSERT INTO session_arguments(session_id, seq, value) "
                 "VALUES(?1, ?2, CAST(?3 AS BLOB))",
                 {id, std::to_string(a), f.args[a]}, &error);
    }
  }
  for (std::size_t n = 0; ok && n < owner.size(); ++n) {
    ok = Bound(db, "INSERT INTO note_sessions(note_id, session_id) VALUES(?1, ?2)",
               {std::to_string(first + static_cast<std::int64_t>(n)), runs[owner[n]]->session},
               &error);
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok && error.empty()) error = sqlite3_errmsg(db);
  sqlite3_close(db);
  return ok ? "" : path + ": " + error;
}

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_REPORT_HISTORY_H_
