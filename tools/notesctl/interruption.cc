// The signal handlers of InterruptionGuard: they only set a flag.
#include "tools/notesctl/interruption.h"

namespace notesctl {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t interruptRequested = 0;

void OnSignal(int) { interruptRequested = 1; }

static_assert(sizeof kSignals / sizeof kSignals[0] == 3, "one saved handler per signal");

}  // namespace

InterruptionGuard::InterruptionGuard() {
  interruptRequested = 0;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;  // a second signal is not caught
  for (int i = 0; i < 3; ++i) {
    sigaction(kSignals[i], &action, &previous_[i]);
  }
}

InterruptionGuard::~InterruptionGuard() {
  for (int i = 0; i < 3; ++i) {
    sigaction(kSignals[i], &previous_[i], nullptr);
  }
}

bool InterruptionGuard::requested() const { return interruptRequested != 0; }

void InterruptionGuard::Check() const {
  if (requested()) {
    throw Interrupted();
  }
}

}  // namespace notesctl
