// The program-wide state of one run and EndRun, the single way out of a run
// whose runtime has started. Everything here lives for the whole process; the
// stage flags tell EndRun exactly what has been acquired so far.
#include "run/run_state.h"

#include <cstdio>
#include <cstdlib>

#include "run/run_options.h"

namespace quillmar::run {
namespace {

template <std::size_t N>
constexpr std::array<char, QueueNameSize> QueueNameOf(const char (&prefix)[N]) {
  static_assert(N <= QueueNameSize);
  std::array<char, QueueNameSize> name{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    name[i] = prefix[i];
  }
  return name;
}

}  // namespace

RunOptions Options;

NotesStatus LastStatus = NOTES_NOERROR;
std::array<char, StatusTextSize> statusText{};
std::array<char, NOTES_USER_NAME_SIZE> userName{};
std::array<char, QueueNameSize> instanceQueueName = QueueNameOf(InstanceQueuePrefix);
std::array<char, QueueNameSize> taskQueueName = QueueNameOf(TaskQueuePrefix);
QueueHandle instanceQueueHandle = 0;
QueueHandle taskQueueHandle = 0;
StatusLineHandle statusLine = 0;
bool instanceQueueHeld = false;
bool taskQueueHeld = false;
std::array<char, ServerDisplayNameSize> serverDisplayName{};
const char* ProgramName = FallbackProgramName;

namespace {

void ReleaseRun() {
  // The results are deliberately not looked at: the run is over either way,
  // and LastStatus must keep the status that decided the exit value.
  if (Options.reportDbOpen) {
    (void)CloseDatabase(Options.reportDb);
    Options.reportDbOpen = false;
  }
  if (instanceQueueHeld) {
    (void)CloseQueue(instanceQueueHandle, 0);
    instanceQueueHeld = false;
  }
  if (taskQueueHeld) {
    (void)CloseQueue(taskQueueHandle, 0);
    DeleteStatusLine(statusLine);
    taskQueueHeld = false;
  }
  EndNotesRuntime();
}

}  // namespace

void EndRun(unsigned exitValue) {
  ReleaseRun();
  (void)std::fflush(stdout);
  (void)std::fflush(stderr);
  // The operating system keeps the low 8 bits; every failure status of the
  // runtime has them nonzero, so a failure never reads as success.
  std::exit(static_cast<int>(exitValue));
}

}  // namespace quillmar::run
