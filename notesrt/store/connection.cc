// The SQLite file of a database: checking a file before SQLite may write to
// it, making the tables, the statement cache, and storing whole notes.
#include "notesrt/store/connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "notesrt/store/note_write_upkeep.h"
#include "notesrt/store/read_bound.h"
#include "notesrt/store/sqlite_status.h"

namespace notesrt::store {

namespace {

constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes
constexpr int kWriteAttempts = 3;
// How often, and how long apart, a header that looks damaged while another
// process's rollback journal is beside it is read again.
constexpr int kJournalLooks = 50;
constexpr std::chrono::milliseconds kJournalWait{2};

// The statements behind Query, in its order, up to those of the view
// entries (view_table.cc).
constexpr std::array<const char*, kFirstViewQuery> kQueryText = {
    // kNoteWithItems: one primary-key read of the note, one rowid range of items.
    "SELECT n.class, i.name, i.type, i.flags, i.value FROM notes AS n "
    "LEFT JOIN items AS i ON i.key BETWEEN ?2 AND ?3 WHERE n.id = ?1 ORDER BY i.key",
    // kNoteToRead: the same rows; length() of a BLOB reads the row's header,
    // and CASE reads a value only where it is small.
    "SELECT n.class, i.name, i.type, i.flags, "
    "CASE WHEN length(i.value) <= ?4 THEN i.value END, length(i.value), i.key FROM notes AS n "
    "LEFT JOIN items AS i ON i.key BETWEEN ?2 AND ?3 WHERE n.id = ?1 ORDER BY i.key",
    // kInsertNote
    "INSERT INTO notes(class, modified) VALUES(?1, ?2)",
    // kTouchNote
    "UPDATE notes SET modified = ?2 WHERE id = ?1",
    // kDeleteItems
    "DELETE FROM items WHERE key BETWEEN ?1 AND ?2",
    // kInsertItem
    "INSERT INTO items(key, note_id, seq, name, type, flags, value) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    // kFindDesign: the lowest id of that class whose "$Title" is the text.
    "SELECT n.id FROM items AS i JOIN notes AS n ON n.id = i.note_id "
    "WHERE i.name = '$Title' AND i.type = 1280 AND i.value = ?2 AND n.class = ?1 "
    "ORDER BY i.note_id LIMIT 1",
    // kItemsNamed: walks the (name, note_id) index.
    "SELECT i.note_id, n.class, i.type, i.value FROM items AS i "
    "JOIN notes AS n ON n.id = i.note_id WHERE i.name = ?1 ORDER BY i.note_id, i.key",
    // kNotesOfClass
    "SELECT id FROM notes WHERE class = ?1 ORDER BY id",
};

// Every table and column of the statements above, and the table of the
// triggers that a write of items runs.
constexpr char kTablesCheck[] =
    "SELECT n.id, n.class, n.modified, i.key, i.note_id, i.seq, i.name, i.type, i.flags, "
    "i.value, m.key, m.value FROM notes AS n, items AS i, meta AS m WHERE 0";

std::uint32_t Be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

std::string Describe(const std::string& path, const char* what) { return path + ": " + what; }

// Whether this process may write the file (as the held descriptor was
// opened: permissions, ACLs and read-only mounts all count) and create the
// WAL and shared memory files beside it.
Status CheckWritable(const store::Held& file, const std::string& path, std::string* detail) {
  if (!file.writable()) {
    *detail = Describe(path, "the file is not writable");
    return Status::kReadOnly;
  }
  const std::string folder = store::Folder(path);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    *detail = Describe(path, "its folder is not writable");
    return Status::kReadOnly;
  }
  return Status::kOk;
}

// The URI that opens `path` as a file nobody changes. Of the bytes of a
// path only these three mean something in a URI; an absolute path gets the
// empty authority, so that one beginning with "//" is not taken for a host.
std::string ImmutableUri(const std::string& path) {
  std::string uri = !path.empty() && path[0] == '/' ? "file://" : "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char hex[4];
      (void)std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      uri += hex;
    } else {
      uri += c;
    }
  }
  return uri + "?immutable=1";
}

// The Error of a failed statement, naming the database file it ran on.
Error StatementError(sqlite3* db, int rc) {
  const char* file = sqlite3_db_filename(db, "main");
  const std::string what = sqlite3_errmsg(db);
  return SqliteError(db, rc,
                     file != nullptr && *file != '\0' ? Describe(file, what.c_str()) : what);
}

}  // namespace

namespace {

// Every note this runtime's connections store keeps the view entries itself
// (view_table.h). The triggers that mark the entries stale are for every
// other writer; run for this one's rows as well, they would only cost a
// program run per row and undo the marking each time.
void WithoutTriggers(sqlite3* db) {
  int enabled = 1;
  const int rc = sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled);
  if (rc != SQLITE_OK || enabled != 0) {
    throw SqliteError(db, rc == SQLITE_OK ? SQLITE_INTERNAL : rc,
                      "the connection cannot be set to leave the triggers to other writers");
  }
}

}  // namespace

// --- Statement -----------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ == nullptr) {
    return;
  }
  if (owned_) {
    sqlite3_finalize(stmt_);
    return;
  }
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Statement& Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) {
    throw StatementError(db_, rc);
  }
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  // A zero-length BLOB, not NULL: the column is NOT NULL.
  const int rc = bytes.empty()
                     ? sqlite3_bind_zeroblob(stmt_, index, 0)
                     : sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) {
    throw StatementError(db_, rc);
  }
  return *this;
}

Statement& Statement::BindText(int index, std::string_view bytes) {
  // Copied: callers pass temporaries (a time text made for this statement)
  // that are gone before the statement steps.
  const int rc = sqlite3_bind_text64(stmt_, index, bytes.empty() ? "" : bytes.data(), bytes.size(),
                                     SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) {
    throw StatementError(db_, rc);
  }
  return *this;
}

bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  throw StatementError(db_, rc);
}

std::int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::Bytes(int column) const {
  // Blob first, then its length, as SQLite asks.
  const void* data = sqlite3_column_blob(stmt_, column);
  const int size = sqlite3_column_bytes(stmt_, column);
  if (data == nullptr || size <= 0) {
    return {};
  }
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// --- checks ------------------------------------------------------------------

namespace {

Status HeaderStatus(const store::Held& file, const std::string& path, std::string* detail) {
  const unsigned char* header = file.header();
  if (file.size() == 0) {
    *detail = Describe(path, "the file is empty, not a database");
    return Status::kNotADatabase;
  }
  if (file.headerBytes() != store::kHeaderSize || std::memcmp(header, kMagic, sizeof kMagic) != 0) {
    *detail = Describe(path, "the file is not a database");
    return Status::kNotADatabase;
  }
  std::uint32_t pageSize = static_cast<std::uint32_t>(header[16]) << 8 | header[17];
  if (pageSize == 1) {
    pageSize = 65536;
  }
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) {
    *detail = Describe(path, "the database header is damaged");
    return Status::kCorrupt;
  }
  const auto size = static_cast<std::uint64_t>(file.size());
  if (size < pageSize || size % pageSize != 0) {
    *detail = Describe(path, "the database is truncated");
    return Status::kCorrupt;
  }
  // The page count in the header is trustworthy when its version number
  // matches the change counter. With a write-ahead log beside the file the
  // log may hold the later pages, so only a file without one is measured.
  const std::uint32_t pages = Be32(header + 28);
  const bool countValid = pages != 0 && Be32(header + 24) == Be32(header + 92);
  struct stat walStat {};
  const bool hasWal = ::stat((path + "-wal").c_str(), &walStat) == 0 && walStat.st_size > 0;
  if (countValid && !hasWal && size < static_cast<std::uint64_t>(pages) * pageSize) {
    *detail = Describe(path, "the database is truncated");
    return Status::kCorrupt;
  }
  return Status::kOk;
}

}  // namespace

// A file read while another process commits into it with a rollback journal
// (the installation database) may show a header that already counts pages
// still being written: the journal is beside it then, and once it is gone
// the file is whole. So a file that looks cut or damaged while a journal is
// beside it is looked at again, a few times, before it is called damaged.
Status CheckFileHeader(store::Held& file, const std::string& path, std::string* detail) {
  Status s = HeaderStatus(file, path, detail);
  struct stat journal {};
  for (int look = 0; s == Status::kCorrupt && look < kJournalLooks &&
                     ::stat((path + "-journal").c_str(), &journal) == 0;
       ++look) {
    std::this_thread::sleep_for(kJournalWait);
    if (!file.Reread()) {
      break;
    }
    s = HeaderStatus(file, path, detail);
  }
  if (s == Status::kCorrupt && file.Reread()) {
    s = HeaderStatus(file, path, detail);  // the journal went between the reads
  }
  return s;
}

// --- Connection ------------------------------------------------------------------

std::unique_ptr<Connection> Connection::OpenExisting(const std::string& path, Access access) {
  // Held before anything else looks at the file, until SQLite has let go.
  store::Held file = store::Hold(path);
  std::string detail;
  Status s = CheckFileHeader(file, path, &detail);
  if (s != Status::kOk) {
    throw Error(s, detail);
  }
  if (access == Access::kReadWrite) {
    s = CheckWritable(file, path, &detail);
    if (s != Status::kOk) {
      throw Error(s, detail);
    }
  }
  // Never SQLITE_OPEN_CREATE: a missing file must not become a new database.
  const bool asItStands = access == Access::kFileAsItStands;
  const int flags = (access == Access::kReadWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOMUTEX | (asItStands ? SQLITE_OPEN_URI : 0);
  const std::string name = asItStands ? ImmutableUri(path) : path;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
  std::unique_ptr<Connection> conn(new Connection(db, path, std::move(file)));
  if (rc != SQLITE_OK) {
    conn->Fail(rc, "cannot be opened");
  }
  if (access == Access::kReadWrite && sqlite3_db_readonly(db, "main") == 1) {
    throw Error(Status::kReadOnly, Describe(path, "the database cannot be written"));
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  WithoutTriggers(db);

  // Only reads until the file is known to be one of ours.
  std::int64_t appId = 0;
  std::int64_t version = 0;
  {
    Statement st = conn->Prepare("PRAGMA application_id");
    if (st.Step()) {
      appId = st.Int(0);
    }
  }
  {
    Statement st = conn->Prepare("PRAGMA user_version");
    if (st.Step()) {
      version = st.Int(0);
    }
  }
  if (appId != kApplicationId) {
    throw Error(Status::kNotADatabase,
                Describe(path, "an SQLite file, but not a database of this runtime"));
  }
  if (version != kSchemaVersion) {
    throw Error(Status::kUnknownSchema,
                Describe(path, ("schema version " + std::to_string(version) +
                                " is not known to this runtime (it knows " +
                                std::to_string(kSchemaVersion) + ")")
                                   .c_str()));
  }
  conn->Exec("PRAGMA foreign_keys = ON");
  // Preparing a statement of every table and column the cached statements
  // use reads the schema: a damaged one shows here, as a missing table or
  // column does. The cached statements themselves wait for their first
  // use; a run uses few of them, on few of its files.
  sqlite3_stmt* check = nullptr;
  const int checked = sqlite3_prepare_v2(conn->db_, kTablesCheck, -1, &check, nullptr);
  sqlite3_finalize(check);
  if (checked != SQLITE_OK) {
    conn->Fail(checked == SQLITE_ERROR ? SQLITE_CORRUPT : checked, "its tables cannot be read");
  }
  return conn;
}

std::unique_ptr<Connection> Connection::CreateNew(const std::string& path) {
  // The file is made empty beforehand (never a FIFO or device made new).
  store::Held file = store::Hold(path);
  if (file.size() != 0) {
    throw Error(Status::kFileExists, Describe(path, "the file is not empty"));
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Connection> conn(new Connection(db, path, std::move(file)));
  if (rc != SQLITE_OK) {
    conn->Fail(rc, "cannot be created");
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  WithoutTriggers(db);
  conn->Exec("PRAGMA journal_mode = WAL");
  conn->Exec("PRAGMA foreign_keys = ON");
  {
    Transaction write(*conn, Transaction::Kind::kWrite);
    conn->Exec(("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
    conn->Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    conn->Exec(kCreateSchema);
    Statement meta = conn->Prepare("INSERT INTO meta(key, value) VALUES(?1, ?2)");
    meta.BindText(1, "created").BindText(2, NowIso());
    meta.Step();
    Upkeep().makeTables(*conn);
    write.Commit();
  }
  return conn;
}

Connection::~Connection() {
  EndHeldRead();
  CloseValue();
  for (sqlite3_stmt* st : cache_) {
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db_);
  // file_ is released after this, once SQLite's descriptors are closed.
}

void Connection::Fail(int code, const char* what) const {
  std::string message = Describe(path_, what);
  if (db_ != nullptr) {
    message += std::string(" (") + sqlite3_errmsg(db_) + ")";
  }
  throw SqliteError(db_, code, message);
}

Statement Connection::Use(Query query) {
  const auto index = static_cast<std::size_t>(query);
  sqlite3_stmt*& st = cache_[index];
  if (st == nullptr) {
    const char* text = index < kFirstViewQuery ? kQueryText[index] : Upkeep().queryText(query);
    const int rc = sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
      // A file of ours whose tables cannot be read is damaged.
      Fail(rc == SQLITE_ERROR ? SQLITE_CORRUPT : rc, "its tables cannot be read");
    }
  }
  return Statement(db_, st);
}

Statement Connection::Prepare(const char* sql) {
  // A statement of its own may write; it never runs inside a walk's read.
  EndHeldRead();
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql, -1, &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    Fail(rc, "cannot be read");
  }
  return Statement(db_, st, /*owned=*/true);
}

void Connection::Exec(const char* sql) {
  EndHeldRead();
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = Describe(path_, error != nullptr ? error : "statement failed");
    sqlite3_free(error);
    throw SqliteError(db_, rc, message);
  }
}

void Connection::BeginWrite() {
  EndHeldRead();
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < kWriteAttempts && (rc & 0xff) == SQLITE_BUSY; ++attempt) {
    rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    Fail(rc, "cannot start writing");
  }
  writing_ = true;
  viewsChecked_ = false;
}

void Connection::BeginRead() { Exec("BEGIN DEFERRED"); }

void Connection::Commit() {
  int rc = SQLITE_BUSY;
  for (int attempt = 0; attempt < kWriteAttempts && (rc & 0xff) == SQLITE_BUSY; ++attempt) {
    rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  if (rc != SQLITE_OK) {
    Fail(rc, "cannot commit");
  }
  viewsChecked_ = false;
  if (writing_) {
    writing_ = false;
    CountCommit();
  }
}

void Connection::Rollback() noexcept {
  CloseValue();
  writing_ = false;
  viewsChecked_ = false;
  held_ = false;
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

void Connection::WalkEnded() noexcept {
  if (walks_ > 0 && --walks_ == 0) {
    EndHeldRead();
  }
}

void Connection::HoldRead() {
  if (walks_ == 0) {
    return;
  }
  if (held_) {
    if (heldReads_ < kHeldReads && WithinReadBound(heldSince_, heldWrites_)) {
      ++heldReads_;
      return;
    }
    EndHeldRead();
  }
  if (sqlite3_get_autocommit(db_) == 0) {
    return;  // inside a transaction of the caller's: the read belongs to it
  }
  heldWrites_ = CommitsOfProcess();
  heldSince_ = std::chrono::steady_clock::now();
  const int rc = sqlite3_exec(db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Fail(rc, "cannot start reading");
  }
  held_ = true;
  heldReads_ = 1;
}

void Connection::EndHeldReadPastBound() noexcept {
  if (held_ && !WithinReadBound(heldSince_, heldWrites_)) {
    EndHeldRead();
  }
}

void Connection::EndHeldRead() noexcept {
  CloseValue();  // its statement would keep the transaction open
  if (!held_) {
    return;
  }
  held_ = false;
  // SQLite may have ended it already after a failed statement.
  if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0 &&
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

std::size_t Connection::OpenValue(std::int64_t key) {
  const int rc = value_ == nullptr
                     ? sqlite3_blob_open(db_, "main", "items", "value", key, 0, &value_)
                     : sqlite3_blob_reopen(value_, key);
  if (rc != SQLITE_OK) {
    // A failed open leaves a handle to close too; a failed reopen one that
    // reads nothing more.
    const Error error = StatementError(db_, rc);
    CloseValue();
    throw error;
  }
  return static_cast<std::size_t>(sqlite3_blob_bytes(value_));
}

void Connection::ReadValue(char* out, std::size_t bytes) {
  const int rc = sqlite3_blob_read(value_, out, static_cast<int>(bytes), 0);
  if (rc != SQLITE_OK) {
    const Error error = StatementError(db_, rc);
    CloseValue();
    throw error;
  }
}

void Connection::CloseValue() noexcept {
  if (value_ != nullptr) {
    sqlite3_blob_close(value_);
    value_ = nullptr;
  }
}

NoteId Connection::InsertNote(std::uint16_t noteClass, const std::vector<ItemRef>& items) {
  if (items.size() > kItemsPerNote) {
    throw Error(Status::kTooManyItems, "too many items");
  }
  Upkeep().beforeWrite(*this, &viewsChecked_);
  {
    Statement st = Use(Query::kInsertNote);
    st.Bind(1, noteClass).BindText(2, NowIso());
    st.Step();
  }
  const std::int64_t id = sqlite3_last_insert_rowid(db_);
  if (id < 1 || id > kLargestNoteId) {
    throw Error(Status::kTooManyItems, Describe(path_, "no note id is left"));
  }
  InsertItems(static_cast<NoteId>(id), items);
  Upkeep().inserted(*this, static_cast<NoteId>(id), noteClass, items);
  return static_cast<NoteId>(id);
}

void Connection::ReplaceNote(NoteId id, const std::vector<ItemRef>& items) {
  if (items.size() > kItemsPerNote) {
    throw Error(Status::kTooManyItems, "too many items");
  }
  Upkeep().beforeWrite(*this, &viewsChecked_);
  {
    Statement st = Use(Query::kTouchNote);
    st.Bind(1, id).BindText(2, NowIso());
    st.Step();
  }
  if (sqlite3_changes(db_) != 1) {
    throw Error(Status::kNoteDeleted, Describe(path_, "the note was deleted"));
  }
  {
    Statement st = Use(Query::kDeleteItems);
    st.Bind(1, FirstKey(id)).Bind(2, LastKey(id));
    st.Step();
  }
  InsertItems(id, items);
  Upkeep().replaced(*this, id, items);
}

void Connection::InsertItems(NoteId id, const std::vector<ItemRef>& items) {
  std::int64_t seq = 0;
  for (const ItemRef& item : items) {
    Statement st = Use(Query::kInsertItem);
    st.Bind(1, FirstKey(id) + seq).Bind(2, id).Bind(3, seq);
    st.BindText(4, item.name).Bind(5, item.type).Bind(6, item.flags).BindBlob(7, item.value);
    st.Step();
    ++seq;
  }
}

}  // namespace notesrt::store
