// Bounded waits for flocks: a non-blocking try, then tries at growing
// intervals (1 ms up to 50 ms) until the lock is had, the time is up or a
// stop signal has arrived.
#include "notesrt/file_lock.h"

#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "notesrt/signals.h"

namespace notesrt {
namespace {

// Polls for a flock, since a blocking call has no time limit of its own. WaitForLock reports the
// outcome as a LockWait, and TakeLockOrThrow turns each outcome but kTaken into an Error. The lock
// stays with the caller's descriptor.
constexpr std::chrono::milliseconds kFirstPause{1};
constexpr std::chrono::milliseconds kLongestPause{50};

}  // namespace

LockWait WaitForLock(int fd, int operation, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause = kFirstPause;
  for (;;) {
    // Trying comes before the other checks, so a free lock is taken even with a limit of 0 or a
    // stop signal pending.
    if (::flock(fd, operation | LOCK_NB) == 0) {
      return LockWait::kTaken;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return LockWait::kFailed;
    }
    if (StopSignalReceived()) {
      return LockWait::kStopped;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return LockWait::kTimedOut;
    }
    // Pauses run 1, 2, 4, 8, 16, 32, then 50 ms, cut to the time left so that one last try falls
    // at the deadline.
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, kLongestPause);
  }
}

void TakeLockOrThrow(int fd, int operation, const std::string& path, Status failure) {
  const LockWait result = WaitForLock(fd, operation);
  // Saved at once, because building the messages may change errno.
  const int error = errno;
  switch (result) {
    case LockWait::kTaken:
      return;
    case LockWait::kTimedOut:
      throw Error(Status::kLockTimeout, path + ": locked by another process for more than " +
                                            std::to_string(kLockWait.count() / 1000) + " s");
    case LockWait::kStopped:
      throw Error(Status::kLockWaitStopped,
                  path + ": a stop signal arrived while waiting for its lock");
    case LockWait::kFailed:
      break;
  }
  throw Error(failure, "cannot lock " + path + ": " + std::strerror(error));
}

}  // namespace notesrt
