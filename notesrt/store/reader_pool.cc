// The pool of readers behind a threaded walk, the sweep of their idle
// transactions, and the bound on the bytes of the notes they hold.
#include "notesrt/store/reader_pool.h"

#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <deque>
#include <set>
#include <system_error>
#include <utility>

namespace notesrt::store {
namespace {

std::atomic<std::uint64_t> g_pools{0};

// The reader this thread used last, and the pool it belongs to.
struct LastReader {
  std::uint64_t pool = 0;
  void* reader = nullptr;
};
thread_local LastReader t_last;

// How often the sweep looks at the idle readers: an idle transaction ends at
// most this long after its bound.
constexpr std::chrono::milliseconds kSweepEvery = store::kHeldReadAge / 4;

}  // namespace

// The bytes of the notes held, and the threads that wait for room, served
// in the order they came: a note larger than the rest waits for nothing
// held, and would otherwise wait for as long as smaller ones keep coming.
//
// The threads of a walk may also wait for each other: a thread of a threaded
// scan whose slot is full waits, holding its note, for the merge of the
// chunks before its own, and so for the thread of the first of them. That
// thread must never wait for room, or both wait until kPoolNoteWait ends it.
// So the note that comes first in the walk's order, of all those being read
// or held, is counted whatever the bound: the bound is passed by at most
// that one note.
class ReaderPool::Room {
 public:
  // A note at `position` in the walk's order (kNoPosition: not in it) is
  // being read; until Leave, no later note is first.
  void Enter(std::uint32_t position) {
    const std::lock_guard<std::mutex> lock(mutex_);
    positions_.insert(position);
  }
  void Leave(std::uint32_t position) {
    const std::lock_guard<std::mutex> lock(mutex_);
    positions_.erase(positions_.find(position));
    if (waiting_ != 0) {
      ++givenCount_;
      given_.notify_all();  // the first of those left may be a waiting one
    }
  }
  // Whether the note at `position` comes first of those being read or held.
  bool First(std::uint32_t position) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return FirstLocked(position);
  }

  // Counts `bytes` more when they fit in the bound now (or nothing is held)
  // and no thread waits for room.
  bool TryReserve(std::size_t bytes) { return waiting_ == 0 && Fits(bytes); }

  // Counts `bytes` more once they fit and the threads that came first have
  // theirs. While notes are given back it waits on. The first in line that
  // has seen none given back for kPoolNoteWait counts them all the same
  // (the holders wait for something else: a program that keeps its notes
  // open while it reads more, or reads notes out of the walk's order); the
  // others then wait on. The note at `position` that comes first of those
  // being read or held stops waiting at once.
  void Reserve(std::size_t bytes, std::uint32_t position) {
    std::unique_lock<std::mutex> lock(mutex_);
    const std::uint64_t ticket = next_++;
    queue_.push_back(ticket);
    ++waiting_;
    std::uint64_t given = givenCount_;
    auto until = std::chrono::steady_clock::now() + kPoolNoteWait;
    while (!(queue_.front() == ticket && Fits(bytes))) {
      if (FirstLocked(position)) {
        Add(bytes);
        break;
      }
      if (given_.wait_until(lock, until) != std::cv_status::timeout) {
        continue;
      }
      if (givenCount_ == given && queue_.front() == ticket) {
        Add(bytes);
        ++givenCount_;  // the next in line waits a whole while again
        break;
      }
      given = givenCount_;
      until = std::chrono::steady_clock::now() + kPoolNoteWait;
    }
    queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
    --waiting_;
    given_.notify_all();  // the next in line may fit too
  }

  // Counts `bytes` more, whatever is held: a note that proved larger than
  // its rows said.
  void Add(std::size_t bytes) { Raised(held_ += bytes); }

  void Unreserve(std::size_t bytes) {
    held_ -= bytes;
    if (waiting_ != 0) {
      const std::lock_guard<std::mutex> lock(mutex_);
      ++givenCount_;
      given_.notify_all();
    }
  }

  std::size_t held() const { return held_; }
  std::size_t most() const { return most_; }

 private:
  bool FirstLocked(std::uint32_t position) const {
    return position != kNoPosition && *positions_.begin() == position;
  }

  bool Fits(std::size_t bytes) {
    std::size_t now = held_;
    do {
      if (now != 0 && now + bytes > kPoolNoteBytes) {
        return false;
      }
    } while (!held_.compare_exchange_weak(now, now + bytes));
    Raised(now + bytes);
    return true;
  }

  void Raised(std::size_t now) {
    std::size_t most = most_;
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
  }

  std::mutex mutex_;
  std::condition_variable given_;
  std::deque<std::uint64_t> queue_;         // the tickets of the waiting threads, in order
  std::multiset<std::uint32_t> positions_;  // of the notes being read or held
  std::uint64_t next_ = 0;
  std::uint64_t givenCount_ = 0;  // give-backs seen by a waiter; under mutex_
  std::atomic<std::size_t> waiting_{0};
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> most_{0};
};

ReaderPool::ReaderPool(std::string path, std::vector<std::pair<NoteId, std::uint32_t>> order)
    : path_(std::move(path)),
      serial_(g_pools.fetch_add(1, std::memory_order_relaxed) + 1),
      order_(std::move(order)),
      room_(std::make_shared<Room>()) {
  // The sweep takes no signal: they reach the program's thread.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  try {
    sweeper_ = std::thread([this] { Sweep(); });
  } catch (const std::system_error&) {
    // No thread: a transaction still ends at its reader's next read past
    // the bound, and with the walk.
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReaderPool::~ReaderPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_all();
  if (sweeper_.joinable()) {
    sweeper_.join();
  }
  for (std::size_t i = 0; i < readerCount_; ++i) {
    readers_[i]->conn->EndHeldRead();
    readers_[i]->conn.reset();
    readers_[i]->home->Close();  // notes still open free their own
  }
}

void ReaderPool::WalkBegan() { ++walks_; }

std::size_t ReaderPool::readers() const { return readerCount_; }

std::uint32_t ReaderPool::PositionOf(NoteId id) const {
  const auto at = std::lower_bound(
      order_.begin(), order_.end(), id,
      [](const std::pair<NoteId, std::uint32_t>& entry, NoteId key) { return entry.first < key; });
  return at != order_.end() && at->first == id ? at->second : kNoPosition;
}

std::size_t ReaderPool::holding() const {
  std::size_t holding = 0;
  for (std::size_t i = 0; i < readerCount_; ++i) {
    Reader& reader = *readers_[i];
    if (!TakeBusy(reader)) {
      ++holding;
      continue;
    }
    holding += sqlite3_get_autocommit(reader.conn->handle()) == 0 ? 1 : 0;
    reader.busy = false;
  }
  return holding;
}

std::size_t ReaderPool::heldBytes() const { return room_->held(); }
std::size_t ReaderPool::mostHeldBytes() const { return room_->most(); }

bool ReaderPool::TakeBusy(Reader& reader) {
  bool free = false;
  return reader.busy.compare_exchange_strong(free, true);
}

ReaderPool::Reader* ReaderPool::LastOfThisThread() const {
  return t_last.pool == serial_ ? static_cast<Reader*>(t_last.reader) : nullptr;
}

ReaderPool::Reader* ReaderPool::TakeAnyFree() {
  const std::size_t count = readerCount_;
  for (std::size_t i = 0; i < count; ++i) {
    if (TakeBusy(*readers_[i])) {
      return readers_[i].get();
    }
  }
  return nullptr;
}

ReaderPool::Reader* ReaderPool::Take() {
  if (Reader* last = LastOfThisThread(); last != nullptr && TakeBusy(*last)) {
    return last;
  }
  Reader* taken = TakeAnyFree();
  if (taken == nullptr) {
    // Counted before looking again, so that a free that sees no one waiting
    // came before that look.
    ++waiting_;
    struct Done {
      std::atomic<std::size_t>& count;
      ~Done() { --count; }
    } done{waiting_};
    std::unique_lock<std::mutex> lock(mutex_);
    while ((taken = TakeAnyFree()) == nullptr) {
      const std::size_t count = readerCount_;
      if (count < kMostPoolReaders) {
        auto made = std::make_unique<Reader>();
        made->conn = store::Connection::OpenExisting(path_, store::Connection::Access::kReadOnly);
        // Its page cache holds the trees' inner pages; the notes' pages pass
        // through once. Each thread's reader adds this much to the process:
        // 256 KiB reads as fast as 512 did.
        made->conn->Exec("PRAGMA cache_size = -256");
        made->conn->WalkBegan();  // its reads share a held read transaction
        made->busy = true;
        taken = made.get();
        readers_[count] = std::move(made);
        readerCount_ = count + 1;
        break;
      }
      freed_.wait(lock);
    }
  }
  t_last = {serial_, taken};
  return taken;
}

void ReaderPool::Give(Reader* reader) {
  reader->busy = false;
  if (waiting_ != 0) {
    const std::lock_guard<std::mutex> lock(mutex_);
    freed_.notify_all();
  }
}

void ReaderPool::BeginOn(Reader& reader) {
  const std::uint64_t walks = walks_;
  if (reader.walks != walks) {
    // Begun, perhaps, before the newest walk: it might not see a note
    // committed before that walk began.
    reader.conn->EndHeldRead();
    reader.walks = walks;
  }
}

std::unique_ptr<Note> ReaderPool::Load(NoteId id, bool mayWait) {
  // The bytes the note's buffer was let have, counted in the bound before
  // it takes them, and those it asked for when the bound had no room.
  struct Admission final : NoteRoom {
    Admission(Room& bound, bool wait, std::uint32_t at)
        : room(bound), mayWait(wait), position(at) {}
    bool Admit(std::size_t bytes) override {
      if (bytes <= reserved) {
        return true;
      }
      if (!room.TryReserve(bytes - reserved)) {
        if (mayWait && !room.First(position)) {
          wanted = bytes;
          return false;
        }
        room.Add(bytes - reserved);
      }
      reserved = bytes;
      return true;
    }
    Room& room;
    const bool mayWait;
    const std::uint32_t position;
    std::size_t reserved = 0;
    std::size_t wanted = 0;
  };
  const std::uint32_t position = PositionOf(id);
  Admission admission(*room_, mayWait, position);
  room_->Enter(position);
  std::unique_ptr<Note> note;
  try {
    for (;;) {
      Reader* reader = Take();
      try {
        BeginOn(*reader);
        note = LoadNote(*reader->conn, id, reader->home->Take(), &admission);
      } catch (...) {
        Give(reader);
        throw;
      }
      if (note != nullptr) {
        note->home = reader->home;
        Give(reader);
        break;
      }
      // No room now: the reader goes to other threads while this one
      // waits, and its transaction to the sweep. What the note had is given
      // back meanwhile, so that a note larger than the bound waits only for
      // the others.
      Give(reader);
      if (admission.reserved != 0) {
        room_->Unreserve(std::exchange(admission.reserved, 0));
      }
      room_->Reserve(admission.wanted, position);
      admission.reserved = admission.wanted;
    }
  } catch (...) {
    room_->Unreserve(admission.reserved);
    room_->Leave(position);
    throw;
  }
  // What the note holds, which may differ from what it was let have: the
  // room its buffer came with is counted now, and a capacity may be larger
  // than asked for.
  const std::size_t reserved = admission.reserved;
  std::size_t bytes = 0;
  for (const auto& chunk : note->chunks) {
    bytes += chunk->capacity();
  }
  if (bytes > reserved) {
    room_->Add(bytes - reserved);
  } else {
    room_->Unreserve(reserved - bytes);
  }
  // Should the charge's own allocation fail, its deleter has already given
  // the bytes back.
  note->charge = std::shared_ptr<void>(nullptr, [room = room_, bytes, position](void*) {
    room->Unreserve(bytes);
    room->Leave(position);
  });
  return note;
}

void ReaderPool::Sweep() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    freed_.wait_for(lock, kSweepEvery);
    if (stopping_) {
      return;
    }
    const std::size_t count = readerCount_;
    for (std::size_t i = 0; i < count; ++i) {
      Reader& reader = *readers_[i];
      if (TakeBusy(reader)) {
        reader.conn->EndHeldReadPastBound();
        reader.busy = false;
      }
    }
    if (waiting_ != 0) {
      freed_.notify_all();
    }
  }
}

}  // namespace notesrt::store
