// Reads of one walk from several threads at once: a pool of read-only
// connections to the walk's file whose read transactions all stand on one
// snapshot of the log, renewed for all of them together once it reaches the
// held-read bound (schema::kHeldReadAge, a write of this process).
//
// Why they share one snapshot: this SQLite is built without the snapshot
// interface (SQLITE_ENABLE_SNAPSHOT), so a reader cannot be pointed at the
// snapshot of another. Instead, every renewal takes the file's write lock
// (BEGIN IMMEDIATE on a connection of its own) and, while it holds it, every
// reader ends its read transaction and begins another, with a read, so each
// fixes its snapshot then. No other connection can commit while the write
// lock is held, nor restart the write-ahead log (that needs the same lock),
// so every reader joins the same last commit: one snapshot. A checkpoint
// meanwhile only copies committed pages into the file, which changes nothing
// a reader sees.
//
// The lock is held from the renewal until the last reader has joined (the
// renewal's window): the readers that no thread uses join at once, on the
// thread that renews and on any thread that takes one meanwhile, each on its
// own connection; a reader busy with a note finishes it on the snapshot
// before and joins as it is released. So no thread waits for the others'
// notes to end, and writers wait at most for one note's read. A read that
// began before the renewal stands on the snapshot before, as it would had it
// ended first: the reads of a walk still see one snapshot after the other. A
// renewal waits for a writer's transaction in progress to end as a writer
// would.
//
// A reader made for a thread that found every reader busy joins in a window
// too (one is opened for it when none is): a reader never begins a snapshot
// on its own.
//
// When the write lock cannot be had within about a second (another process
// holds it), a renewal keeps the snapshot every reader holds. When there is
// none to keep (the walk's first, or one that a failed read ended), the
// window opens without the lock and each reader joins the last commit at
// its own join: the notes are read, as one thread would have read them,
// only not from one snapshot until the next renewal that has the lock.
//
// Each thread goes back to the reader it used last while that one is free,
// so that a reader's page cache (the trees' inner pages) stays with one core,
// and a release wakes other threads only when one of them waits. Taking and
// freeing that reader between renewals takes no lock: on twelve threads the
// pool's lock, taken twice a note, cost more than a third of OpenNote. Each
// reader's `busy` is taken by exchange, so the thread and a renewal never
// both have it; a take that finds a renewal begun gives the reader back
// through the locked release, which joins it to the new snapshot, as does a
// free that finds one begun.
#ifndef QUILLMAR_NOTESRT_STORE_SHARED_SNAPSHOT_H_
#define QUILLMAR_NOTESRT_STORE_SHARED_SNAPSHOT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/store/note_object.h"
#include "notesrt/store/schema.h"

namespace notesrt::store {

// The most readers one walk keeps: threads beyond that wait for a free one.
// Each costs about 0.45 MiB (its page cache and connection), so 16 of them
// stay well inside the run's memory on a machine of any size.
constexpr std::size_t kMostSharedReaders = 16;

// Seen from outside the library (NOTESRT_ADMIN) so that its tests can drive
// it alone.
class NOTESRT_ADMIN SharedSnapshot {
 public:
  // Opens nothing yet: the first Load makes the readers it needs.
  explicit SharedSnapshot(std::string path);
  ~SharedSnapshot();
  SharedSnapshot(const SharedSnapshot&) = delete;
  SharedSnapshot& operator=(const SharedSnapshot&) = delete;

  // Note `id` as the current shared snapshot holds it, read on the calling
  // thread. Throws what LoadNote throws (kNoteNotFound, a damaged page, ...)
  // and what opening a reader or renewing throws. Safe from any thread.
  std::unique_ptr<Note> Load(NoteId id);

  // Renewals so far: for the tests.
  std::uint64_t renewals() const;
  // How often a renewal could not take the write lock and kept the snapshot.
  std::uint64_t kept() const;
  // How often a renewal with no snapshot to keep could not take the write
  // lock, so that each reader began its own.
  std::uint64_t unshared() const;

 private:
  struct Reader {
    std::unique_ptr<schema::Connection> conn;  // nullptr while Grow opens it
    // The snapshot its transaction stands on; 0: none. Written under mutex_.
    std::atomic<std::uint64_t> epoch{0};
    // Taken by a thread, or joining: set only by TakeBusy.
    std::atomic<bool> busy{false};
  };

  // Sets `reader` busy unless it is: whether this call took it.
  static bool TakeBusy(Reader& reader);
  // The calling thread's last reader, taken without the lock while no
  // renewal is under way and the snapshot is within its bound; else nullptr.
  Reader* TakeLastUnlocked();
  // Frees `reader` without the lock when nothing is to be done for it.
  bool ReleaseUnlocked(Reader* reader);
  // Frees `reader` (busy, taken by the caller), joining it to the snapshot
  // of an open window first. REQUIRES: `lock` holds mutex_.
  void ReleaseLocked(std::unique_lock<std::mutex>& lock, Reader* reader);

  // A reader of the current snapshot for the calling thread, renewing first
  // when the snapshot is past its bound or a reader is missing; the calling
  // thread's last reader when it is free. REQUIRES: `lock` holds mutex_.
  Reader* Acquire(std::unique_lock<std::mutex>& lock);
  void Release(Reader* reader);
  // Whether `reader` may be taken now: free, and current or able to join.
  bool Takes(const Reader& reader) const;
  // The reader Acquire takes: the thread's last, one of the current
  // snapshot, or one to join it; nullptr when none may be taken.
  Reader* Pick() const;
  // The calling thread's last reader of this pool, or nullptr.
  Reader* LastOfThisThread() const;
  // Takes the write lock and opens the window in which every reader joins
  // the new snapshot, joining the idle ones; or keeps the snapshot when the
  // lock is not had and every reader still stands on it. REQUIRES: `lock`
  // holds mutex_ and no window is open.
  void Open(std::unique_lock<std::mutex>& lock);
  // `reader` (busy) ends its transaction and begins one on the window's
  // snapshot, outside the lock. On a failure it has no snapshot, is freed
  // when `mine`, and the error is thrown. REQUIRES: `lock` holds mutex_, the
  // window is open.
  void Join(std::unique_lock<std::mutex>& lock, Reader* reader, bool mine);
  // One reader fewer to join; the last closes the window.
  void Joined();
  // A reader made and joined in the open window, busy for the caller.
  // REQUIRES: `lock` holds mutex_, the window is open.
  Reader* Grow(std::unique_lock<std::mutex>& lock);
  bool WithinBound() const;
  // Starts the bound of a new or kept snapshot. REQUIRES: mutex_ held.
  void RestartBound(std::chrono::steady_clock::time_point since, std::uint64_t commits);

  const std::string path_;
  // Tells this pool from one made later at the same address, for the
  // threads' memory of their last reader.
  const std::uint64_t serial_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a reader freed or joined, a window closed
  // Threads in Acquire, counted before they look for a free reader, so that
  // an unlocked release that sees none has freed its reader before any of
  // them looked.
  std::atomic<std::size_t> waiting_{0};
  std::unique_ptr<schema::Connection> gate_;  // takes the write lock for renewals
  std::vector<std::unique_ptr<Reader>> readers_;
  std::atomic<std::size_t> readerCount_{0};  // readers_.size(), for the unlocked bound
  std::uint64_t epoch_ = 0;                  // 0: no snapshot yet
  // epoch_ while no window is open, else 0: the snapshot a thread may take
  // its reader for without the lock.
  std::atomic<std::uint64_t> open_{0};
  bool window_ = false;      // readers are to join the newest snapshot
  bool gateHeld_ = false;    // gate_ holds the write lock while they do
  std::size_t pending_ = 0;  // readers still to join in the window
  // The bound of the current snapshot: written under mutex_, read also by
  // the unlocked take.
  std::atomic<std::uint64_t> reads_{0};
  std::atomic<std::chrono::steady_clock::rep> since_{0};
  std::atomic<std::uint64_t> commits_{0};
  std::uint64_t renewals_ = 0;
  std::uint64_t kept_ = 0;
  std::uint64_t unshared_ = 0;
  // A renewal kept the snapshot: no reader is added until the next renewal.
  bool growthHeld_ = false;
};

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_SHARED_SNAPSHOT_H_
