// Waiting for a flock of the runtime's own files (the queue folder's lock, a
// queue's file, the event log): never without end, since any process that
// can open such a file can hold its lock for as long as it likes, and never
// past a stop signal, so that Ctrl-C ends a run that waits.
#ifndef QUILLMAR_NOTESRT_FILE_LOCK_H_
#define QUILLMAR_NOTESRT_FILE_LOCK_H_

#include <chrono>
#include <string>

#include "notesrt/status.h"

namespace notesrt {

// How long a wait for one of the runtime's locks lasts at most.
constexpr std::chrono::milliseconds kLockWait{3000};

enum class LockWait {
  kTaken,     // the lock is held through the descriptor
  kTimedOut,  // someone else held it for the whole wait
  kStopped,   // a stop signal arrived while waiting
  kFailed,    // flock itself failed (errno says why)
};

// Takes the flock `operation` (LOCK_EX or LOCK_SH) on `fd`, trying again
// every few milliseconds for at most `limit`.
LockWait WaitForLock(int fd, int operation, std::chrono::milliseconds limit = kLockWait);

// As WaitForLock, throwing Error unless the lock was taken: kLockTimeout,
// kLockWaitStopped, or `failure` when flock itself fails; the text names
// `path` and the cause.
void TakeLockOrThrow(int fd, int operation, const std::string& path, Status failure);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_FILE_LOCK_H_
