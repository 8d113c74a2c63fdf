// The read-ahead's thread and the list of the read-aheads of open walks.
#include "notesrt/store/read_ahead.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "notesrt/signals.h"
#include "notesrt/store/connection.h"
#include "notesrt/store/read_bound.h"

namespace notesrt::store {
namespace {

// How far into the entries handed out but not yet loaded OpenNote looks for
// the note it opens; one further away is read as if there were no read-ahead.
constexpr std::size_t kReadAheadSearch = 64;
// The most entries handed out and not yet loaded that are kept: two batches.
constexpr std::size_t kReadAheadPending = 32768;
// How long OpenNote spins for a note being loaded before it sleeps.
constexpr std::chrono::microseconds kReadAheadSpin{100};
// A buffer handed back that grew past this is freed rather than reused.
constexpr std::size_t kMostReused = std::size_t{1} << 20;

// The read-aheads of the open walks, in the order they were made.
// REQUIRES: Lock() held.
std::vector<ReadAhead*>& Walks() {
  static auto* walks = new std::vector<ReadAhead*>;
  return *walks;
}

}  // namespace

// The read-ahead of one walk. Its thread starts when the program opens a
// note of the entries handed out with more handed out after it (a walk that
// only reads entries never starts one, nor one that opens only the last
// entry handed out) and ends with the collection (or its database, or a stop
// signal), so no thread is left when no collection is open. The thread's
// connection reads within the same bound as the program's, and a note it
// loaded is handed over only while the snapshot it came from is within it.
class ReadAhead::Loader {
 public:
  explicit Loader(std::string path) : path_(std::move(path)) {}
  ~Loader() { Stop(); }
  Loader(const Loader&) = delete;
  Loader& operator=(const Loader&) = delete;

  // ReadEntries handed these entries out, in this order.
  void Hand(const NoteId* ids, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
      return;
    }
    pending_.insert(pending_.end(), ids, ids + count);
    // A program that reads entries without opening their notes leaves only
    // the latest behind.
    if (pending_.size() > kReadAheadPending) {
      pending_.erase(pending_.begin(),
                     pending_.end() - static_cast<std::ptrdiff_t>(kReadAheadPending));
    }
    changed_.notify_all();
  }

  std::unique_ptr<Note> Take(NoteId id) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      for (std::size_t i = 0; i < ready_.size(); ++i) {
        if (ready_[i].id != id) {
          continue;
        }
        Ready taken = std::move(ready_[i]);
        DropReady(i + 1);
        changed_.notify_all();
        if (taken.note == nullptr || !store::WithinReadBound(taken.since, taken.commits)) {
          return nullptr;
        }
        return std::move(taken.note);
      }
      if (id != 0 && loading_.load(std::memory_order_relaxed) == id) {
        // The program caught up with the thread: it reads the entry after
        // this one itself while the thread goes on with the one after that.
        if (!pending_.empty()) {
          pending_.pop_front();
        }
        AwaitLoaded(id, lock);
        continue;
      }
      const std::size_t search = std::min(pending_.size(), kReadAheadSearch);
      for (std::size_t i = 0; i < search; ++i) {
        if (pending_[i] == id) {
          // Everything loaded comes before it: the walk passed those by.
          pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(i + 1));
          DropReady(ready_.size());
          // The walk opens its entries: from now on the thread reads ahead,
          // once there is something to read ahead of it. For the last entry
          // handed out (a view of one entry) its thread and connection would
          // cost more than the one read.
          if (!thread_.joinable() && !stopped_ && !pending_.empty()) {
            Start();
          }
          changed_.notify_all();
          break;
        }
      }
      return nullptr;
    }
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
      pending_.clear();
      changed_.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
    ready_.clear();
    readyBytes_ = 0;
  }

 private:
  struct Ready {
    NoteId id = 0;
    std::unique_ptr<Note> note;  // nullptr: it could not be read
    std::size_t bytes = 0;
    std::chrono::steady_clock::time_point since;
    std::uint64_t commits = 0;
  };

  // REQUIRES: mutex_ held.
  void Start() {
    // The thread takes no stop signal: they reach the program's thread,
    // whose stop checks see them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      stopped_ = true;  // no thread: every note is read by OpenNote
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  // Waits until the thread is done loading `id`. A load takes microseconds
  // and waking a sleeping thread about as long again, so it spins a little
  // before it sleeps. REQUIRES: `lock` holds mutex_.
  void AwaitLoaded(NoteId id, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kReadAheadSpin;
    while (loading_.load(std::memory_order_acquire) == id &&
           std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    lock.lock();
    changed_.wait(lock, [&] { return loading_.load(std::memory_order_relaxed) != id; });
  }

  // Drops ready_[0, end). REQUIRES: mutex_ held.
  void DropReady(std::size_t end) {
    for (std::size_t i = 0; i < end; ++i) {
      readyBytes_ -= ready_.front().bytes;
      ready_.pop_front();
    }
  }

  bool RoomToLoad() const {
    return stopped_ ||
           (!pending_.empty() && ready_.size() < kReadAheadNotes && readyBytes_ < kReadAheadBytes);
  }

  void Run() {
    std::unique_ptr<store::Connection> conn;
    try {
      conn = store::Connection::OpenExisting(path_, store::Connection::Access::kReadOnly);
      conn->WalkBegan();
    } catch (...) {
      conn.reset();
    }
    std::unique_lock<std::mutex> lock(mutex_);
    try {
      if (conn != nullptr) {
        Load(*conn, lock);
      }
    } catch (...) {
      // Out of memory: what is left is read by OpenNote.
    }
    if (!lock.owns_lock()) {
      lock.lock();
    }
    stopped_ = true;
    loading_ = 0;
    pending_.clear();
    changed_.notify_all();
    lock.unlock();
    conn.reset();    // on this thread, which used it
    home_->Close();  // the buffers handed back, freed where they were made
  }

  // Loads the entries handed out, in order, while there is room, until
  // stopped. REQUIRES: `lock` holds mutex_.
  void Load(store::Connection& conn, std::unique_lock<std::mutex>& lock) {
    for (;;) {
      if (!RoomToLoad() &&
          !changed_.wait_for(lock, store::kHeldReadAge, [&] { return RoomToLoad(); })) {
        // Idle: its snapshot must not hold other writers' checkpoints back.
        conn.EndHeldRead();
        changed_.wait(lock, [&] { return RoomToLoad(); });
      }
      if (stopped_ || StopSignalReceived()) {
        return;
      }
      Ready loaded;
      loaded.id = pending_.front();
      pending_.pop_front();
      loading_ = loaded.id;
      lock.unlock();
      try {
        std::unique_ptr<std::string> buffer = home_->Take();
        if (buffer != nullptr && buffer->capacity() > kMostReused) {
          buffer.reset();  // a large value's: not kept for small ones
        }
        loaded.note = LoadNote(conn, loaded.id, std::move(buffer));
        loaded.note->home = home_;
        loaded.since = conn.heldSince();
        loaded.commits = conn.heldCommits();
        for (const auto& chunk : loaded.note->chunks) {
          loaded.bytes += chunk->capacity();
        }
      } catch (...) {
        loaded.note.reset();  // OpenNote reads it again and reports why
      }
      lock.lock();
      loading_ = 0;
      readyBytes_ += loaded.bytes;
      ready_.push_back(std::move(loaded));
      changed_.notify_all();
    }
  }

  const std::string path_;
  // The buffers of the notes this thread loaded come back here when the
  // program closes them; the thread reuses them or frees them itself.
  const std::shared_ptr<BufferHome> home_ = std::make_shared<BufferHome>();
  std::mutex mutex_;
  std::condition_variable changed_;  // any change of the fields below
  std::deque<NoteId> pending_;       // handed out, not yet loaded
  std::deque<Ready> ready_;          // loaded, in the order handed out
  std::size_t readyBytes_ = 0;
  std::atomic<NoteId> loading_{0};  // being loaded now; set with mutex_ held
  bool stopped_ = false;
  std::thread thread_;
};

ReadAhead::ReadAhead(DbHandle db, std::string path)
    : db_(db), loader_(std::make_unique<Loader>(std::move(path))) {
  Walks().push_back(this);
}

ReadAhead::~ReadAhead() {
  auto& walks = Walks();
  walks.erase(std::remove(walks.begin(), walks.end(), this), walks.end());
}

void ReadAhead::Hand(const NoteId* ids, std::size_t count) { loader_->Hand(ids, count); }

std::unique_ptr<Note> TakeReadAhead(DbHandle db, NoteId id) {
  for (ReadAhead* walk : Walks()) {
    if (walk->db_ == db) {
      if (std::unique_ptr<Note> taken = walk->loader_->Take(id)) {
        return taken;
      }
    }
  }
  return nullptr;
}

void StopReadAhead(DbHandle db) {
  for (ReadAhead* walk : Walks()) {
    if (walk->db_ == db) {
      walk->loader_->Stop();
    }
  }
}

}  // namespace notesrt::store
