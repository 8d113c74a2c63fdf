// The stop check: a quit request to the task queue, or a stop signal.
#include "run/stop_check.h"

#include "notesapi/notesapi.h"
#include "run/run_state.h"

namespace quillmar::run {

bool StopRequested() {
  if (QueueStopRequested(taskQueueHandle) != 0) return true;
  return TaskStopRequested() != 0;
}

}  // namespace quillmar::run
