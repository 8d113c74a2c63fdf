// The pool of readers behind a threaded walk, and the renewal of their one
// snapshot.
#include "notesrt/store/shared_snapshot.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>
#include <utility>

#include "notesrt/status.h"

namespace notesrt::store {
namespace {

// Begins a read transaction on `conn` and reads, so that its snapshot is
// fixed now rather than at its first note.
void BeginSnapshot(schema::Connection& conn) {
  conn.BeginRead();
  schema::Statement st = conn.Prepare("SELECT count(*) FROM meta");
  st.Step();
}

// The gate's wait for another writer: every reader of the walk waits with
// it, and a writer's transaction takes microseconds, so it looks again every
// 100 us instead of SQLite's backing off to 100 ms. It gives up after about a
// second: the readers then keep the snapshot they share and try again after
// another bound's worth of reads, so a writer that holds its lock for long
// delays the walk by a second at a time, never fails it.
int WaitForWriter(void*, int tries) {
  constexpr int kEvery = 100;    // microseconds
  constexpr int kWaitMs = 1000;  // the sleeps take longer than asked, never less
  if (tries >= kWaitMs * (1000 / kEvery)) {
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(kEvery));
  return 1;
}

std::atomic<std::uint64_t> g_pools{0};

// The reader this thread used last, and the pool it belongs to.
struct LastReader {
  std::uint64_t pool = 0;
  void* reader = nullptr;
};
thread_local LastReader t_last;

}  // namespace

SharedSnapshot::SharedSnapshot(std::string path)
    : path_(std::move(path)), serial_(g_pools.fetch_add(1, std::memory_order_relaxed) + 1) {}

SharedSnapshot::~SharedSnapshot() {
  // Each transaction ends before its connection closes, the gate's last.
  for (const auto& reader : readers_) {
    if (reader->conn != nullptr) {
      reader->conn->Rollback();
    }
  }
  readers_.clear();
  if (gateHeld_) {
    gate_->Rollback();
  }
  gate_.reset();
}

std::uint64_t SharedSnapshot::renewals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renewals_;
}

std::uint64_t SharedSnapshot::unshared() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unshared_;
}

std::uint64_t SharedSnapshot::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

std::unique_ptr<Note> SharedSnapshot::Load(NoteId id) {
  Reader* reader = TakeLastUnlocked();
  if (reader == nullptr) {
    std::unique_lock<std::mutex> lock(mutex_);
    reader = Acquire(lock);
  }
  try {
    std::unique_ptr<Note> note = LoadNote(*reader->conn, id);
    Release(reader);
    return note;
  } catch (...) {
    Release(reader);
    throw;
  }
}

bool SharedSnapshot::WithinBound() const {
  const std::chrono::steady_clock::time_point since{std::chrono::steady_clock::duration(since_)};
  return reads_ < schema::kHeldReads * readerCount_ && schema::WithinReadBound(since, commits_);
}

void SharedSnapshot::RestartBound(std::chrono::steady_clock::time_point since,
                                  std::uint64_t commits) {
  reads_ = 0;
  since_ = since.time_since_epoch().count();
  commits_ = commits;
}

bool SharedSnapshot::TakeBusy(Reader& reader) {
  bool free = false;
  return reader.busy.compare_exchange_strong(free, true);
}

// Threads that test the bound at the same moment may each read once past
// its count of reads; its age, what keeps other processes' checkpoints from
// waiting, holds as with the lock.
SharedSnapshot::Reader* SharedSnapshot::TakeLastUnlocked() {
  Reader* last = LastOfThisThread();
  const std::uint64_t open = open_;
  if (last == nullptr || open == 0 || last->epoch != open || !WithinBound() || !TakeBusy(*last)) {
    return nullptr;
  }
  if (open_ != open) {
    // A renewal began before the take: it may be waiting for this reader,
    // which the locked release joins to the new snapshot.
    Release(last);
    return nullptr;
  }
  ++reads_;
  return last;
}

bool SharedSnapshot::ReleaseUnlocked(Reader* reader) {
  const std::uint64_t open = open_;
  if (open == 0 || reader->epoch != open || sqlite3_get_autocommit(reader->conn->handle()) != 0) {
    return false;
  }
  reader->busy = false;
  // A renewal that began before the reader was freed counted it as busy and
  // waits for it to join; a thread in Acquire may have found it busy.
  if (open_ == open && waiting_ == 0) {
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (window_ && reader->epoch != epoch_ && TakeBusy(*reader)) {
    ReleaseLocked(lock, reader);
  } else if (waiting_ != 0) {
    changed_.notify_all();
  }
  return true;
}

SharedSnapshot::Reader* SharedSnapshot::LastOfThisThread() const {
  return t_last.pool == serial_ ? static_cast<Reader*>(t_last.reader) : nullptr;
}

bool SharedSnapshot::Takes(const Reader& reader) const {
  return !reader.busy && (reader.epoch == epoch_ || window_);
}

SharedSnapshot::Reader* SharedSnapshot::Pick() const {
  Reader* last = LastOfThisThread();
  if (last != nullptr && Takes(*last)) {
    return last;
  }
  // One of the snapshot before one that must join it first.
  Reader* stale = nullptr;
  for (const auto& reader : readers_) {
    if (Takes(*reader)) {
      if (reader->epoch == epoch_) {
        return reader.get();
      }
      if (stale == nullptr) {
        stale = reader.get();
      }
    }
  }
  return stale;
}

SharedSnapshot::Reader* SharedSnapshot::Acquire(std::unique_lock<std::mutex>& lock) {
  struct Waiting {
    std::atomic<std::size_t>& count;
    explicit Waiting(std::atomic<std::size_t>& c) : count(c) { ++count; }
    ~Waiting() { --count; }
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
  } waiting(waiting_);
  for (;;) {
    if (!window_ && (epoch_ == 0 || !WithinBound())) {
      Open(lock);
      continue;
    }
    if (Reader* reader = Pick()) {
      if (!TakeBusy(*reader)) {
        continue;  // its thread took it back without the lock
      }
      if (reader->epoch != epoch_) {
        Join(lock, reader, true);
      }
      ++reads_;
      t_last = {serial_, reader};
      return reader;
    }
    const bool mayGrow = readers_.size() < kMostSharedReaders && !growthHeld_;
    if (window_ && mayGrow) {
      Reader* added = Grow(lock);
      ++reads_;
      t_last = {serial_, added};
      return added;
    }
    bool staleFree = false;
    for (const auto& reader : readers_) {
      staleFree = staleFree || (!reader->busy && reader->epoch != epoch_);
    }
    if (!window_ && (staleFree || mayGrow)) {
      // A reader that lost its transaction, or one more thread than readers:
      // either joins the snapshot only in a renewal.
      Open(lock);
      continue;
    }
    changed_.wait(lock);  // until a reader is freed or has joined, or the window closes
  }
}

void SharedSnapshot::Release(Reader* reader) {
  if (ReleaseUnlocked(reader)) {
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  ReleaseLocked(lock, reader);
}

void SharedSnapshot::ReleaseLocked(std::unique_lock<std::mutex>& lock, Reader* reader) {
  if (window_ && reader->epoch != epoch_) {
    // Busy when the snapshot was renewed: it joins the new one now, while the
    // write lock is still held for it. A failure leaves it without a
    // snapshot, for the next renewal; the note it read is whole.
    try {
      Join(lock, reader, false);
    } catch (...) {  // NOLINT(bugprone-empty-catch): said above
    }
  } else if (sqlite3_get_autocommit(reader->conn->handle()) != 0) {
    // After a failed read SQLite may have ended the transaction; the reader
    // then waits for the next renewal instead of starting one on its own.
    reader->epoch = 0;
  }
  reader->busy = false;
  if (waiting_ != 0) {
    changed_.notify_all();
  }
}

void SharedSnapshot::Join(std::unique_lock<std::mutex>& lock, Reader* reader, bool mine) {
  lock.unlock();
  try {
    reader->conn->Rollback();
    BeginSnapshot(*reader->conn);
  } catch (...) {
    lock.lock();
    reader->epoch = 0;
    if (mine) {
      reader->busy = false;
    }
    Joined();
    throw;
  }
  lock.lock();
  reader->epoch = epoch_;
  Joined();
}

void SharedSnapshot::Joined() {
  if (--pending_ == 0) {
    // Every reader stands on the new snapshot: writers may go on.
    if (gateHeld_) {
      gate_->Rollback();  // nothing was written: no commit of this process
      gateHeld_ = false;
    }
    window_ = false;
    open_ = epoch_;
  }
  if (waiting_ != 0) {
    changed_.notify_all();
  }
}

SharedSnapshot::Reader* SharedSnapshot::Grow(std::unique_lock<std::mutex>& lock) {
  // In the pool already, so that the window stays open for it; nobody else
  // takes a busy reader or looks at its connection.
  readers_.push_back(std::make_unique<Reader>());
  readerCount_ = readers_.size();
  Reader* added = readers_.back().get();
  added->busy = true;
  ++pending_;
  lock.unlock();
  std::unique_ptr<schema::Connection> conn;
  try {
    conn = schema::Connection::OpenExisting(path_, schema::Connection::Access::kReadOnly);
    // Its page cache holds the trees' inner pages; the notes' pages pass
    // through once. Each thread's reader adds this much to the process:
    // 256 KiB reads as fast as 512 did, and leaves room for the slots of the
    // threaded scan within the run's memory on sixteen threads.
    conn->Exec("PRAGMA cache_size = -256");
    BeginSnapshot(*conn);
  } catch (...) {
    if (conn != nullptr) {
      conn->Rollback();
    }
    lock.lock();
    for (auto it = readers_.begin(); it != readers_.end(); ++it) {
      if (it->get() == added) {
        readers_.erase(it);
        readerCount_ = readers_.size();
        break;
      }
    }
    Joined();
    throw;
  }
  lock.lock();
  added->conn = std::move(conn);
  added->epoch = epoch_;
  Joined();
  return added;
}

void SharedSnapshot::Open(std::unique_lock<std::mutex>& lock) {
  // Whether every reader still holds the snapshot being renewed: then a
  // renewal that cannot take the write lock keeps it, and the walk reads on
  // from one snapshot a little past its bound rather than failing its notes.
  // Not when this process has committed since: its own write must be seen.
  bool whole = epoch_ != 0 && schema::CommitsOfProcess() == commits_;
  for (const auto& reader : readers_) {
    whole = whole && reader->epoch == epoch_;
  }
  // Taken before the snapshot, as a held read takes them: a write of this
  // process committed after this moment ends the snapshot at the next read.
  const std::uint64_t commits = schema::CommitsOfProcess();
  const auto since = std::chrono::steady_clock::now();
  // The write lock first, and only then the readers' old transactions
  // ended, so that a lock not had leaves the old snapshot whole.
  try {
    if (gate_ == nullptr) {
      gate_ = schema::Connection::OpenExisting(path_, schema::Connection::Access::kReadWrite);
      sqlite3_busy_handler(gate_->handle(), WaitForWriter, nullptr);
    }
    gate_->BeginWrite();
    gateHeld_ = true;
  } catch (const Error&) {
    if (whole) {
      // The next try after another bound's worth of reads; until then the
      // threads share the readers there are.
      ++kept_;
      growthHeld_ = true;
      RestartBound(std::chrono::steady_clock::now(), commits);
      return;
    }
    // No snapshot to keep: the walk's first, or one that a failed read
    // ended. Failing the notes instead would make the walk pass them over
    // without a word, where one thread would have read them. So the readers
    // join as they would under the lock, each on the last commit at its own
    // join, and the next renewal shares one snapshot again.
    ++unshared_;
  }
  // No reader is taken without the lock from here until the window closes.
  open_ = 0;
  ++epoch_;
  ++renewals_;
  growthHeld_ = false;
  RestartBound(since, commits);
  window_ = true;
  // Every reader is to join. With none yet, the window stays open for the
  // first, which the caller adds in it.
  pending_ = readers_.size();
  // The readers that no thread uses now join at once, on this thread and on
  // those that take them meanwhile; the busy ones join as they are released.
  for (;;) {
    Reader* idle = nullptr;
    for (const auto& reader : readers_) {
      if (reader->epoch != epoch_ && TakeBusy(*reader)) {
        idle = reader.get();
        break;
      }
    }
    if (idle == nullptr) {
      return;
    }
    if (!window_) {
      idle->busy = false;
      return;
    }
    Join(lock, idle, true);
    idle->busy = false;
  }
}

}  // namespace notesrt::store
