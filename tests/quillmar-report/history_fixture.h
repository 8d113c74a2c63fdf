// Report databases with histories of many days, written as quillmar -f and
// the runtime write them (the report documents and the session tables), but
// with the start time, arguments and date settings of each run chosen by the
// test: weeks of nightly runs, a re-run of a past day, a stopped run, a run
// without lists, without waiting for the days to pass.
#ifndef QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_
#define QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "notesrt/admin.h"

namespace quillmar_report::e2e {

struct FakeRun {
  std::string started;             // UTC, "2026-12-02T00:30:00.000Z"
  std::vector<std::string> args;   // argv[1..]
  std::map<std::string, std::vector<std::string>> levels;  // level -> clients
  bool lists = true;               // -dt: the documents have "ClientList"
  bool stopped = false;            // the last list ends with the marker
  std::string order = "mdy";
  std::string separator = "/";
  long utcOffset = 0;
  std::string session;  // filled: the session id
};

inline void Sql(const std::string& path, const std::string& sql,
                const std::vector<std::string>& values) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  for (std::size_t i = 0; i < values.size(); ++i) {
    sqlite3_bind_text(st, static_cast<int>(i + 1), values[i].data(),
                      static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
  }
  EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

inline std::int64_t MaxNote(const std::string& path) {
  sqlite3* db = nullptr;
  std::int64_t id = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT coalesce(max(id), 0) FROM notes", -1, &st, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      id = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return id;
}

// Appends the run's documents to the database `path` (made when missing)
// and records its session as the runtime does.
inline void WriteRun(const std::string& path, FakeRun* run, int serial) {
  namespace admin = notesrt::admin;
  struct stat st {};
  const bool create = ::stat(path.c_str(), &st) != 0;
  const std::int64_t before = create ? 0 : MaxNote(path);
  NotesTime when{};
  ASSERT_TRUE(admin::TimeFromIso(run->started, &when)) << run->started;
  auto level = run->levels.begin();
  const admin::Result r =
      admin::WriteDocuments(path, create, false, [&](admin::Document* doc) {
        if (level == run->levels.end()) return false;
        std::vector<std::string> names = level->second;
        const bool last = std::next(level) == run->levels.end();
        if (run->stopped && last) names.push_back("List truncated - program terminating!");
        doc->items = {{"Form", admin::kTypeText, 0, "Quillmar"},
                      {"ServerName", admin::kTypeText, 0, "CN=Admin/O=Acme"},
                      {"ReleaseLevel", admin::kTypeText, 0, level->first},
                      {"NumClients", admin::kTypeNumber, 0,
                       admin::EncodeNumber(static_cast<double>(level->second.size()))},
                      {"DateofRun", admin::kTypeTime, 0, admin::EncodeTime(when)}};
        if (run->lists) {
          doc->items.push_back({"ClientList", admin::kTypeTextList, 0, admin::EncodeTextList(names)});
        }
        ++level;
        return true;
      });
  ASSERT_TRUE(r.ok()) << r.message;
  char id[40];
  std::snprintf(id, sizeof id, "%08x%024d", 0x10000000u + static_cast<unsigned>(serial), serial);
  run->session = id;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // The runtime's session tables as docs/schema.md gives them: what a
    // database of this runtime holds, whoever made it.
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS sessions(id TEXT PRIMARY KEY NOT NULL, "
                           "started TEXT NOT NULL, program TEXT NOT NULL, pid INTEGER NOT NULL);"
                           "CREATE TABLE IF NOT EXISTS session_arguments(session_id TEXT NOT "
                           "NULL, seq INTEGER NOT NULL, value BLOB NOT NULL, PRIMARY KEY "
                           "(session_id, seq));"
                           "CREATE TABLE IF NOT EXISTS note_sessions(note_id INTEGER PRIMARY KEY "
                           "REFERENCES notes(id) ON DELETE CASCADE, session_id TEXT NOT NULL);"
                           "CREATE TABLE IF NOT EXISTS session_dates(session_id TEXT PRIMARY KEY "
                           "NOT NULL, date_order TEXT NOT NULL, date_separator BLOB NOT NULL, "
                           "utc_offset INTEGER NOT NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  Sql(path, "INSERT INTO sessions(id, started, program, pid) VALUES(?1, ?2, 'quillmar', 1)",
      {id, run->started});
  for (std::size_t i = 0; i < run->args.size(); ++i) {
    Sql(path, "INSERT INTO session_arguments(session_id, seq, value) VALUES(?1, ?2, CAST(?3 AS BLOB))",
        {id, std::to_string(i), run->args[i]});
  }
  Sql(path,
      "INSERT INTO session_dates(session_id, date_order, date_separator, utc_offset) "
      "VALUES(?1, ?2, CAST(?3 AS BLOB), ?4)",
      {id, run->order, run->separator, std::to_string(run->utcOffset)});
  const std::int64_t after = MaxNote(path);
  for (std::int64_t n = before + 1; n <= after; ++n) {
    Sql(path, "INSERT INTO note_sessions(note_id, session_id) VALUES(?1, ?2)",
        {std::to_string(n), id});
  }
}

}  // namespace quillmar_report::e2e

#endif  // QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_
