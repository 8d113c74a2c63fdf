// Reads of one walk from several threads at once: a pool of read-only
// connections to the walk's file, each taken by one thread at a time, each
// with a read transaction of its own that follows the held-read bound of a
// single walk (store::kHeldReads, store::kHeldReadAge, a write of this
// process) on its own.
//
// No reader ever takes the file's write lock or waits for it: in the
// write-ahead log a reader stands on the last commit at the moment its
// transaction begins, whatever writers do meanwhile, and a writer never waits
// for a reader. So a writer of another process neither holds a walk up nor is
// held up by one, also by one that is stopped (SIGSTOP) at any moment: a
// stopped walk holds at most read transactions, which keep only checkpoints
// from going past them.
//
// What the walk promises is what a single walk promises, not one snapshot
// for all threads: every note committed before the walk began is read, since
// each transaction begins after it (a walk that begins ends every older one,
// WalkBegan); each note is read whole, in one statement of one transaction;
// a note deleted since is not found, as a single walk does not find it
// either (both pass it over). Two threads
// may read two notes from different commits, as a single walk reads notes of
// one bound and of the next.
//
// No read transaction outlives its bound: a reader past it begins a new one
// before its next read, and a thread of the pool ends those of readers that
// lie idle past it (a thread of the walk done with its part, or busy with a
// note it read), so that a walk never holds back the checkpoints of a
// server for longer than a single walk does.
//
// The notes the pool's threads hold loaded at once are bounded by
// kPoolNoteBytes, counted from before a note's buffer takes its bytes until
// the note is destroyed: a thread whose note would pass the bound waits, in
// the order threads came, until others have closed theirs (see
// kPoolNoteWait), and a note larger than the bound is read while no other is
// held. So the walk's memory does not grow with its threads: at most the
// bound (and a value of at most a page as SQLite hands it over) beyond what
// one thread reading its largest note takes.
//
// A note that comes before every other being read or held, in the order of
// the walk's entries, is counted whatever the bound: a thread may wait,
// holding its note, for the thread that reads an earlier one (a threaded
// scan merges its chunks in view order), which must then not wait for it.
// So the bound is passed by at most that one note, and by the notes of the
// thread that began the walk's reads (see Load).
//
// Each thread goes back to the reader it used last while that one is free,
// so that a reader's page cache (the trees' inner pages) stays with one
// core; taking and freeing it takes no lock, only an exchange of its `busy`.
#ifndef QUILLMAR_NOTESRT_STORE_READER_POOL_H_
#define QUILLMAR_NOTESRT_STORE_READER_POOL_H_

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/store/connection.h"
#include "notesrt/store/note_object.h"
#include "notesrt/store/read_bound.h"

namespace notesrt::store {

// The most readers one walk keeps: threads beyond that wait for a free one.
// Each costs about 0.45 MiB (its page cache and connection), so 16 of them
// stay well inside the run's memory on a machine of any size.
constexpr std::size_t kMostPoolReaders = 16;
// The bytes of notes that the threads of one walk hold loaded at once.
constexpr std::size_t kPoolNoteBytes = std::size_t{32} << 20;
// The buffers a reader keeps for its next notes, and the largest it keeps:
// a thread reads one note at a time, and a note larger than that is rare.
// They are not counted in kPoolNoteBytes, so they stay small.
constexpr std::size_t kReaderBuffersKept = 2;
constexpr std::size_t kMostReusedPoolBuffer = std::size_t{256} << 10;
// How long the first thread in line for that room waits while no note is
// given back before it reads its note all the same: the notes held may wait
// for something else than time (a program that keeps them open while its
// other threads open more, or notes read out of the walk's order), and
// would otherwise wait for good. One note more each time it runs out.
constexpr std::chrono::seconds kPoolNoteWait{2};
// The place in the walk's order of a note that the order does not hold.
constexpr std::uint32_t kNoPosition = UINT32_MAX;

// Seen from outside the library (NOTESRT_ADMIN) so that its tests can drive
// it alone.
class NOTESRT_ADMIN ReaderPool {
 public:
  // Opens nothing yet: the first Load makes the reader it needs. Starts the
  // thread that ends idle readers' transactions. `order` holds the walk's
  // entries as (note id, place in the view), sorted by note id.
  explicit ReaderPool(std::string path, std::vector<std::pair<NoteId, std::uint32_t>> order = {});
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Note `id` as a read transaction begun after the last WalkBegan holds
  // it, read on the calling thread. Throws what LoadNote throws
  // (kNoteNotFound, a damaged page, ...) and what opening a reader throws.
  // Safe from any thread. Without `mayWait` the note is counted beyond the
  // bound rather than waited for: for the thread that began the walk's
  // reads, which the others may be waiting for while they hold their notes
  // (a threaded scan's merge), so that a wait for room never becomes a wait
  // for each other that only kPoolNoteWait ends.
  std::unique_ptr<Note> Load(NoteId id, bool mayWait = true);

  // A walk began: every read from now on stands on a transaction begun
  // after this call, so it sees every commit before it.
  void WalkBegan();

  // For the tests: readers made so far, and those holding a read transaction
  // now (taken ones counted as holding); the bytes of notes held now, and
  // the most held at once so far.
  std::size_t readers() const;
  std::size_t holding() const;
  std::size_t heldBytes() const;
  std::size_t mostHeldBytes() const;
  // The place of note `id` in the walk's order, or kNoPosition.
  std::uint32_t PositionOf(NoteId id) const;

 private:
  struct Reader {
    std::unique_ptr<store::Connection> conn;
    // The walks begun when its transaction may have begun: one more since
    // ends that transaction first.
    std::uint64_t walks = 0;
    // Taken by a thread or by the sweep: set only by TakeBusy.
    std::atomic<bool> busy{false};
    // Where the buffers of the notes it read come back to when they close,
    // for its next notes: a note's buffer is then neither allocated, nor
    // faulted in, nor filled anew each time.
    std::shared_ptr<BufferHome> home =
        std::make_shared<BufferHome>(kReaderBuffersKept, kMostReusedPoolBuffer);
  };
  class Room;

  // Sets `reader` busy unless it is: whether this call took it.
  static bool TakeBusy(Reader& reader);
  // A reader for the calling thread: its last one when free, else any free
  // one, else a new one while there are fewer than the most, else the first
  // one freed.
  Reader* Take();
  // A free reader other than the calling thread's last, taken; nullptr when
  // none is free.
  Reader* TakeAnyFree();
  void Give(Reader* reader);
  // The calling thread's last reader of this pool, or nullptr.
  Reader* LastOfThisThread() const;
  // Makes the next read on `reader`, taken by the caller, one of a
  // transaction begun after the last WalkBegan.
  void BeginOn(Reader& reader);
  // The sweep's thread: ends the transactions of idle readers past their
  // bound until the pool ends.
  void Sweep();

  const std::string path_;
  // Tells this pool from one made later at the same address, for the
  // threads' memory of their last reader.
  const std::uint64_t serial_;
  const std::vector<std::pair<NoteId, std::uint32_t>> order_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;  // a reader freed, or the pool ending
  // Threads waiting in Take: a free wakes them.
  std::atomic<std::size_t> waiting_{0};
  // readers_[0, readerCount_) are made; a slot is written once, under
  // mutex_, before the count grows past it, and never again while the pool
  // lives.
  std::array<std::unique_ptr<Reader>, kMostPoolReaders> readers_;
  std::atomic<std::size_t> readerCount_{0};
  std::atomic<std::uint64_t> walks_{0};
  // Shared with the notes, which give their bytes back when destroyed, also
  // after the pool has ended.
  std::shared_ptr<Room> room_;
  bool stopping_ = false;  // under mutex_
  std::thread sweeper_;
};

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_READER_POOL_H_
