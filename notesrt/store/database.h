// Open databases behind DbHandle, and the store's shared state: the handle
// tables of databases, notes and collections live behind one lock, Lock(), so
// that CloseAllStore (shutdown.h) can end them all.
#ifndef QUILLMAR_NOTESRT_STORE_DATABASE_H_
#define QUILLMAR_NOTESRT_STORE_DATABASE_H_

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/call.h"
#include "notesrt/store/connection.h"
#include "notesrt/store/reader_pool.h"

namespace notesrt::store {

struct Database {
  std::unique_ptr<store::Connection> conn;
  // Whether this process's session row is in the database (session_record.h).
  bool sessionStored = false;
  // While a walk is open: the first thread that opened a note, and, once
  // another thread opened one too, the walk's pool of readers, which then
  // serves every OpenNote of this database until the last walk ends.
  std::thread::id walkReader{};
  std::shared_ptr<ReaderPool> shared;
  // The entries of the walk begun last, in the view's order: the pool reads
  // the note that comes first of those it holds without waiting for room.
  std::shared_ptr<const std::vector<NoteId>> walkEntries;
};

// Held by every store operation for its whole body.
std::mutex& Lock();

// The common frame of a store operation without a special fault: the
// NOTESRT_FAIL rule, the started check, the store lock, then `body`, whose
// exceptions become the result.
template <class Body>
NotesStatus Run(Call& call, Body&& body) {
  if (auto f = call.fault()) return call.Result(f->status);
  return call.Result(Guard([&] {
    if (!Started()) return Status::kNotStarted;
    std::lock_guard<std::mutex> lock(Lock());
    return body();
  }));
}

// The open database, or throws Error(kInvalidHandle). REQUIRES: Lock() held.
Database& GetDatabase(DbHandle db);

// The pool of readers that OpenNote on `db` reads from, or nullptr when it
// reads on the database's own connection: outside a walk, and within one
// until a second thread opens a note. Switching stops the read-ahead and
// ends the connection's held read. REQUIRES: Lock() held.
std::shared_ptr<ReaderPool> SharedReadsOf(DbHandle db, Database& database);

// A walk over `database` of the view entries `entries` began (its
// connection's WalkBegan called): the pool's reads, if there is one, stand
// from now on on transactions begun after it. REQUIRES: Lock() held.
void WalkBeganOn(Database& database, std::shared_ptr<const std::vector<NoteId>> entries);

// A walk over `database` ended: its connection's (Connection::WalkEnded)
// and, with the last walk, the pool of readers. REQUIRES: Lock() held.
void WalkEndedOn(Database& database) noexcept;

// Closes every database still open, one line per handle in `leaks`.
// REQUIRES: Lock() held.
void CloseAllDatabases(std::vector<std::string>* leaks);

// Hex form of a handle as the trace and the LEAK lines show it.
std::string HandleText(std::uint32_t handle, int digits);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_DATABASE_H_
