// The run's stop check, polled by the walk and the report documents.
#ifndef QUILLMAR_RUN_STOP_CHECK_H_
#define QUILLMAR_RUN_STOP_CHECK_H_

namespace quillmar::run {

// The run's stop check: the task queue first, the task-stop signal only when
// the queue answered 0.
bool StopRequested();

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_STOP_CHECK_H_
