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
    reader->conn->Rollback();
  }
  readers_.clear();
  gate_.reset();
}

std::uint64_t SharedSnapshot::renewals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return renewals_;
}

std::uint64_t SharedSnapshot::kept() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kept_;
}

std::unique_ptr<Note> SharedSnapshot::Load(NoteId id) {
  Reader* reader = nullptr;
  {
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
  return reads_ < schema::kHeldReads * readers_.size() && schema::WithinReadBound(since_, commits_);
}

SharedSnapshot::Reader* SharedSnapshot::LastOfThisThread() const {
  return t_last.pool == serial_ ? static_cast<Reader*>(t_last.reader) : nullptr;
}

void SharedSnapshot::Await(std::unique_lock<std::mutex>& lock) {
  ++waiting_;
  changed_.wait(lock);
  --waiting_;
}

SharedSnapshot::Reader* SharedSnapshot::Acquire(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    while (renewing_) {
      Await(lock);
    }
    if (epoch_ == 0 || !WithinBound()) {
      Renew(lock, readers_.empty());
      continue;
    }
    Reader* taken = LastOfThisThread();
    bool staleFree = false;
    if (taken == nullptr || taken->busy || taken->epoch != epoch_) {
      taken = nullptr;
      for (const auto& reader : readers_) {
        if (reader->busy) {
          continue;
        }
        if (reader->epoch == epoch_) {
          taken = reader.get();
          break;
        }
        staleFree = true;
      }
    }
    if (taken != nullptr) {
      taken->busy = true;
      ++busy_;
      ++reads_;
      t_last = {serial_, taken};
      return taken;
    }
    if (staleFree || (readers_.size() < kMostSharedReaders && !growthHeld_)) {
      // A reader that lost its transaction, or one more thread than readers:
      // either joins the snapshot only through a renewal of all of them.
      Renew(lock, !staleFree);
      continue;
    }
    Await(lock);  // until a reader is freed or a renewal has ended
  }
}

void SharedSnapshot::Release(Reader* reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  // After a failed read SQLite may have ended the transaction; the reader
  // then waits for the next renewal instead of starting one on its own.
  if (sqlite3_get_autocommit(reader->conn->handle()) != 0) {
    reader->epoch = 0;
  }
  reader->busy = false;
  --busy_;
  if (waiting_ != 0) {
    changed_.notify_all();
  }
}

void SharedSnapshot::Renew(std::unique_lock<std::mutex>& lock, bool grow) {
  renewing_ = true;
  while (busy_ != 0) {
    Await(lock);
  }
  // Whether every reader still holds the snapshot being renewed: then a
  // renewal that cannot take the write lock keeps it, and the walk reads on
  // from one snapshot a little past its bound rather than failing its notes.
  // Not when this process has committed since: its own write must be seen.
  bool whole = epoch_ != 0 && schema::CommitsOfProcess() == commits_;
  for (const auto& reader : readers_) {
    whole = whole && reader->epoch == epoch_;
  }
  try {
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
    } catch (const Error&) {
      if (!whole) {
        throw;
      }
      // The next try after another bound's worth of reads; until then the
      // threads share the readers there are.
      ++kept_;
      growthHeld_ = true;
      reads_ = 0;
      since_ = std::chrono::steady_clock::now();
      commits_ = commits;
      renewing_ = false;
      changed_.notify_all();
      return;
    }
    try {
      for (const auto& reader : readers_) {
        reader->conn->Rollback();
        reader->epoch = 0;
      }
      if (grow) {
        auto reader = std::make_unique<Reader>();
        reader->conn =
            schema::Connection::OpenExisting(path_, schema::Connection::Access::kReadOnly);
        // Its page cache holds the trees' inner pages; the notes' pages pass
        // through once. Each thread's reader adds this much to the process.
        reader->conn->Exec("PRAGMA cache_size = -512");
        readers_.push_back(std::move(reader));
      }
      for (const auto& reader : readers_) {
        BeginSnapshot(*reader->conn);
        reader->epoch = epoch_ + 1;
      }
    } catch (...) {
      gate_->Rollback();
      throw;
    }
    gate_->Rollback();  // nothing was written: no commit of this process
    ++epoch_;
    ++renewals_;
    growthHeld_ = false;
    reads_ = 0;
    since_ = since;
    commits_ = commits;
  } catch (...) {
    for (const auto& reader : readers_) {
      reader->conn->Rollback();
      reader->epoch = 0;
    }
    renewing_ = false;
    changed_.notify_all();
    throw;
  }
  renewing_ = false;
  changed_.notify_all();
}

}  // namespace notesrt::store
