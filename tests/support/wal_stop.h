// A process that stops itself (SIGSTOP) at a chosen point of its next commit
// to a write-ahead log, so that a test can kill it exactly there, however
// fast or loaded the machine is. SQLite's file layer for the whole process is
// replaced by one that passes every call on to it and watches the writes to
// "-wal" files: a frame of the log is a 24-byte header, written on its own,
// then its page; the header of the frame that commits holds the database's
// size in pages (bytes 4 to 7), every other frame's holds 0 there.
#ifndef QUILLMAR_TESTS_SUPPORT_WAL_STOP_H_
#define QUILLMAR_TESTS_SUPPORT_WAL_STOP_H_

namespace storetest {

enum class WalStop {
  kBeforeFrame,        // before the header of the `frame`-th frame (from 1)
  kBeforeCommitFrame,  // every frame but the committing one written
  kInsideCommitFrame,  // the committing frame's header written, its page not
  kAfterCommitFrame,   // the committing frame whole, the log not yet synced
  kAfterLogSync,       // the log synced after the committing frame
};

// Makes the watching file layer the process's default; databases opened from
// then on go through it. Returns false when SQLite refuses it.
bool InstallWalStop();

// Stops the process at `point` of the writes to any log from now on, once.
// `frame` counts the frames for kBeforeFrame only.
void ArmWalStop(WalStop point, int frame = 1);

// True when an armed stop has not happened yet.
bool WalStopPending();

}  // namespace storetest

#endif  // QUILLMAR_TESTS_SUPPORT_WAL_STOP_H_
