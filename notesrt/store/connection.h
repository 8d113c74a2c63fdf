// A connection to a database file of this runtime, the SQLite wrapper of the
// store: it checks a file before SQLite may touch it, makes the tables of a
// new one, caches its prepared statements, writes whole notes, and keeps a
// walk's reads in one read transaction within the read bound. Every
// statement binds its values; no text from a caller becomes SQL.
#ifndef QUILLMAR_NOTESRT_STORE_CONNECTION_H_
#define QUILLMAR_NOTESRT_STORE_CONNECTION_H_

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/status.h"
#include "notesrt/store/db_file.h"
#include "notesrt/store/tables.h"

struct sqlite3;
struct sqlite3_blob;
struct sqlite3_stmt;

namespace notesrt::store {

constexpr int kBusyTimeoutMs = 10000;

// The statements a connection prepares once and keeps.
enum class Query : std::size_t {
  kNoteWithItems,  // ?1 id, ?2 first key, ?3 last key -> class, name, type, flags, value
  // ?1 id, ?2 first key, ?3 last key, ?4 most bytes -> class, name, type,
  // flags, the value when it holds at most ?4 bytes (else NULL), its bytes, key
  kNoteToRead,
  kInsertNote,    // ?1 class, ?2 modified
  kTouchNote,     // ?1 id, ?2 modified
  kDeleteItems,   // ?1 first key, ?2 last key
  kInsertItem,    // ?1 key, ?2 note_id, ?3 seq, ?4 name, ?5 type, ?6 flags, ?7 value
  kFindDesign,    // ?1 class, ?2 title -> id
  kItemsNamed,    // ?1 name -> note_id, class, type, value, by note id then seq
  kNotesOfClass,  // ?1 class -> id, by id
  // The statements of the kept view entries, whose text view_table.cc holds
  // with their tables. Prepared at their first use, not when a database
  // opens: one written before the table has none of it.
  kViewState,          // -> the mark in meta, how many of the table's objects exist
  kViewMark,           // -> the mark in meta
  kViewDesigns,        // -> view_id, forms_type, forms, sort_item, by view_id
  kViewDesign,         // ?1 view id -> forms_type, forms, sort_item
  kViewEntries,        // ?1 view id -> note_id, in the view's order
  kInsertViewEntry,    // ?1 view id, ?2 sort key, ?3 note id
  kDeleteNoteEntries,  // ?1 note id
  kDeleteViewEntries,  // ?1 view id
  kPutViewDesign,      // ?1 view id, ?2 forms type (NULL: none), ?3 forms, ?4 sort item
  kNoteClass,          // ?1 id -> class
  kCount
};
constexpr std::size_t kFirstViewQuery = static_cast<std::size_t>(Query::kViewState);

// A cached statement in use: bound, stepped, and reset when it goes out of
// scope so that the next use starts clean. Errors throw notesrt::Error.
class Statement {
 public:
  // An `owned` statement is finalized at the end, a cached one reset.
  Statement(sqlite3* db, sqlite3_stmt* stmt, bool owned = false)
      : db_(db), stmt_(stmt), owned_(owned) {}
  ~Statement();
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)), owned_(other.owned_) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  // Bound as a BLOB, byte for byte (NUL, CR, invalid UTF-8 and all), without
  // a copy. REQUIRES: the bytes live until the last Step.
  Statement& BindBlob(int index, std::string_view bytes);
  // Bound as TEXT of exactly these bytes (item names), copied.
  Statement& BindText(int index, std::string_view bytes);
  // True for a row, false when done.
  bool Step();
  std::int64_t Int(int column) const;
  bool IsNull(int column) const;
  // Valid until the next Step or the end of this Statement.
  std::string_view Bytes(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool owned_;
};

// What the first bytes of a held file say before SQLite is let near it: kOk
// only for an SQLite file that is neither empty nor visibly truncated.
// A header that looks damaged while a rollback journal is beside the file is
// read again (`file` then holds the new reading) before it is called so.
Status CheckFileHeader(store::Held& file, const std::string& path, std::string* detail);

class Connection {
 public:
  // kFileAsItStands: read only, and SQLite reads the file alone, taking it
  // for one that nobody changes: no lock, no write-ahead log, no shared
  // memory. Only for read_only_open.h, which makes that true for its read.
  enum class Access { kReadWrite, kReadOnly, kFileAsItStands };

  // Opens an existing database of this runtime. Nothing in the file changes
  // unless it is one: the header, the schema marks and, for kReadWrite, the
  // permission to write the file and its folder are checked first.
  // Throws Error: kFileNotFound, kNotADatabase, kCorrupt, kUnknownSchema,
  // kReadOnly, kIoError.
  static std::unique_ptr<Connection> OpenExisting(const std::string& path, Access access);
  // Makes the schema in `path`, an empty regular file made beforehand.
  static std::unique_ptr<Connection> CreateNew(const std::string& path);

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& path() const { return path_; }
  sqlite3* handle() const { return db_; }

  Statement Use(Query query);
  // A statement prepared for one use.
  Statement Prepare(const char* sql);
  void Exec(const char* sql);

  // BEGIN IMMEDIATE, waiting for another writer (the busy timeout, then a few
  // more tries) before giving up with kBusy. Ends a held read first.
  void BeginWrite();
  // An explicit read transaction; ends a held read first.
  void BeginRead();
  void Commit();
  // Never throws; safe after any failure.
  void Rollback() noexcept;

  // A walk of a collection over this connection begins or ends. While one
  // is open, HoldRead lets consecutive reads share a read transaction; when
  // the last one ends, so does that transaction.
  void WalkBegan() { ++walks_; }
  void WalkEnded() noexcept;
  bool walking() const { return walks_ > 0; }
  // Called before a read that may share the held read transaction (a note of
  // a walk). Outside a walk it does nothing and the read runs in a
  // transaction of its own, as every statement does. Within one, it starts
  // a read transaction when none is held, and ends the held one and starts
  // another when it has reached its bound or began before a write of this
  // process committed (on any connection), so a process always reads its
  // own writes.
  void HoldRead();
  // Ends the held read transaction, if any. Never throws.
  void EndHeldRead() noexcept;
  // Ends the held read transaction once it is past its bound, without a
  // read: for a walk whose notes come from elsewhere for a while.
  void EndHeldReadPastBound() noexcept;
  // The start of the held read transaction and the process's commits then.
  // REQUIRES: one is held (a HoldRead and a read without failure since).
  std::chrono::steady_clock::time_point heldSince() const { return heldSince_; }
  std::uint64_t heldCommits() const { return heldWrites_; }

  // A large value read straight from the file into the caller's memory,
  // without the copy of it that SQLite would otherwise make first in its own:
  // OpenValue finds item `key` and answers its bytes, ReadValue reads
  // `bytes` of them into `out`. Both run in the read transaction that is
  // open on this connection (the held one, or that of a statement still
  // stepping), so that the item is the one that statement saw; the reader
  // they use is closed whenever that transaction ends (EndHeldRead, and
  // CloseValue for a read of its own). Throw Error.
  std::size_t OpenValue(std::int64_t key);
  void ReadValue(char* out, std::size_t bytes);
  // Closes the value reader, which would otherwise keep the read
  // transaction open. Never throws.
  void CloseValue() noexcept;
  // Whether reads share a held read transaction now.
  bool holdingRead() const { return held_; }

  // Stores a new note with these items; returns its id.
  NoteId InsertNote(std::uint16_t noteClass, const std::vector<ItemRef>& items);
  // Replaces every item of an existing note. kNoteDeleted when it is gone.
  void ReplaceNote(NoteId id, const std::vector<ItemRef>& items);

 private:
  Connection(sqlite3* db, std::string path, store::Held file)
      : file_(std::move(file)), db_(db), path_(std::move(path)) {}
  void InsertItems(NoteId id, const std::vector<ItemRef>& items);
  [[noreturn]] void Fail(int code, const char* what) const;

  // The runtime's own descriptor of the file, closed only after db_.
  store::Held file_;
  sqlite3* db_;
  std::string path_;
  std::array<sqlite3_stmt*, static_cast<std::size_t>(Query::kCount)> cache_{};
  sqlite3_blob* value_ = nullptr;  // OpenValue's, on the items' values
  bool writing_ = false;           // inside BeginWrite .. Commit or Rollback
  // Whether this write transaction has checked the view entries' tables
  // (view_table.h); later notes of it check only their mark.
  bool viewsChecked_ = false;
  int walks_ = 0;
  // The held read transaction of a walk: whether there is one, how many
  // reads it served, when it began and the process's write count then.
  bool held_ = false;
  std::uint32_t heldReads_ = 0;
  std::chrono::steady_clock::time_point heldSince_{};
  std::uint64_t heldWrites_ = 0;
};

// A transaction of a connection that ends with Commit, and is rolled back
// when it is left any other way (an exception on its way out included):
//   store::Transaction write(conn, store::Transaction::Kind::kWrite);
//   ... statements that may throw ...
//   write.Commit();
// A failed Commit throws and leaves the transaction to be rolled back.
class Transaction {
 public:
  enum class Kind { kWrite, kRead };  // BeginWrite or BeginRead
  Transaction(Connection& conn, Kind kind) : conn_(conn) {
    if (kind == Kind::kWrite) {
      conn_.BeginWrite();
    } else {
      conn_.BeginRead();
    }
  }
  ~Transaction() {
    if (!committed_) {
      conn_.Rollback();
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Commit() {
    conn_.Commit();
    committed_ = true;
  }

 private:
  Connection& conn_;
  bool committed_ = false;
};

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_CONNECTION_H_
