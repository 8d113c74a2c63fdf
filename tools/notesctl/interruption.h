// Ctrl-C (or SIGTERM, SIGHUP) during a long write. Dying there would leave
// the store's temporary file of a new database behind; instead the command
// notices the request at its next document and abandons the write, which the
// store then undoes. A second signal ends the process at once.
#ifndef QUILLMAR_TOOLS_NOTESCTL_INTERRUPTION_H_
#define QUILLMAR_TOOLS_NOTESCTL_INTERRUPTION_H_

#include <signal.h>

#include <stdexcept>

namespace notesctl {

// Thrown out of a document source to abandon the store's write.
struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Catches the signals for as long as it lives.
class InterruptionGuard {
 public:
  InterruptionGuard();
  ~InterruptionGuard();  // restores the previous handlers
  InterruptionGuard(const InterruptionGuard&) = delete;
  InterruptionGuard& operator=(const InterruptionGuard&) = delete;

  // True once a signal came while the guard lived.
  bool requested() const;
  // Throws Interrupted when requested().
  void Check() const;

 private:
  struct sigaction previous_[3];
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_INTERRUPTION_H_
