// What the store's tests share: the runtime's fixture with the runtime
// started, restarted with the test hooks a test asks for, and small helpers
// to make databases and documents through the public operations.
#ifndef QUILLMAR_TESTS_SUPPORT_STORE_H_
#define QUILLMAR_TESTS_SUPPORT_STORE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/status.h"
#include "notesrt/store/read_bound.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace storetest {

using notesrt::Code;
using notesrt::Status;

// The title of the view of a log database.
inline constexpr char kLogView[] = "Miscellaneous Events";
// A held read of a walk ends at the latest at this age.
inline constexpr auto kHeldAge = notesrt::store::kHeldReadAge;

inline std::string StatusText(NotesStatus status) {
  char text[256] = {};
  LoadStatusText(0, static_cast<NotesStatus>(status & 0x3fff), text, sizeof text);
  return text;
}

inline bool FileExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs SQL on a database file directly, as a person with the shell would;
// with `create` the file may be new.
inline void Sql(const std::string& path, const std::string& sql, bool create = false) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, flags, nullptr), SQLITE_OK);
  // A test's own writes wait out a lock another connection holds for a
  // moment (a renewal, the recovery after a killed writer), as any writer
  // would, instead of failing the test.
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error != nullptr ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

// The first column of every row of `sql`, as text.
inline std::vector<std::string> SqlColumn(const std::string& path, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << path;
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db);
  } else {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_blob(st, 0));
      rows.emplace_back(text == nullptr ? "" : std::string(text, sqlite3_column_bytes(st, 0)));
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// The largest note id in the file at `path`; 0 when it holds no note.
inline NoteId LargestId(const std::string& path) {
  const std::vector<std::string> rows = SqlColumn(path, "SELECT max(id) FROM notes");
  return rows.empty() || rows[0].empty() ? 0 : static_cast<NoteId>(std::stoul(rows[0]));
}

// The "busy" column of a checkpoint from another connection that must empty
// the log: 1 while some reader still needs what the log holds.
inline int TruncatingCheckpointBusy(const std::string& path) {
  sqlite3* db = nullptr;
  int busy = -1;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    busy = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return busy;
}

class StoreTest : public testsupport::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = data_;
    ASSERT_EQ(StartRuntime(nullptr), 0);
  }

  // Ends the runtime and starts it again with these hook settings.
  void Restart(const std::vector<std::pair<const char*, std::string>>& env) {
    EndNotesRuntime();
    for (const auto& [name, value] : env) setenv(name, value.c_str(), 1);
    ASSERT_EQ(StartRuntime(nullptr), 0);
  }

  std::string Path(const std::string& name) const { return data_ + "/" + name; }

  // A new database in the data directory, open.
  DbHandle NewDatabase(const std::string& name, bool logView = false) {
    const notesrt::admin::Result made = notesrt::admin::CreateDatabase(Path(name), logView);
    EXPECT_TRUE(made.ok()) << made.message;
    DbHandle db = 0;
    EXPECT_EQ(OpenDatabase(name.c_str(), &db), 0);
    return db;
  }

  // Stores a document of these text items in the open database `db`, whose
  // file is `name`; returns its id.
  NoteId StoreTexts(DbHandle db, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& items) {
    NoteHandle note = 0;
    EXPECT_EQ(CreateNote(db, &note), 0);
    for (const auto& [item, text] : items) {
      EXPECT_EQ(AppendItem(note, 0, item.c_str(), static_cast<std::uint16_t>(item.size()),
                           NOTES_TYPE_TEXT, text.data(), static_cast<std::uint32_t>(text.size())),
                0);
    }
    EXPECT_EQ(UpdateNote(note, 0), 0);
    EXPECT_EQ(CloseNote(note), 0);
    return LastId(name);
  }

  // The largest note id in the file of database `name`.
  NoteId LastId(const std::string& name) { return LargestId(Path(name)); }

  std::string dir_;  // the data folder, by the name the store's tests use
};

// The bytes of an item value as GetItemValue hands them out: type word and
// value. Empty when the item is missing.
inline std::string ItemBytes(NoteHandle note, const std::string& name,
                             std::uint16_t* type = nullptr, std::uint16_t* flags = nullptr) {
  ItemValue value{};
  std::uint32_t length = 0;
  if (GetItemValue(note, name.data(), static_cast<std::uint16_t>(name.size()), type, flags, &value,
                   &length) != 0) {
    return {};
  }
  const auto* base = static_cast<const char*>(LockMemory(value.memory));
  if (base == nullptr) return {};
  std::string bytes(base + value.offset, length);
  UnlockMemory(value.memory);
  return bytes;
}

// The value bytes after the 2-byte type word.
inline std::string ItemValueBytes(NoteHandle note, const std::string& name) {
  const std::string bytes = ItemBytes(note, name);
  return bytes.size() < 2 ? std::string() : bytes.substr(2);
}

}  // namespace storetest

#endif  // QUILLMAR_TESTS_SUPPORT_STORE_H_
