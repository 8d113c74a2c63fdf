// The status line and quit queue of a task of the administration's tools,
// made of the same parts as those of a run of the program.
#include <string>

#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/queue.h"
#include "notesrt/status_line.h"

namespace notesrt::admin {

Result StartTask(const std::string& name, TaskPresence* task) {
  if (task == nullptr) {
    return Result{Status::kNullArgument, "no task to fill"};
  }
  if (name.empty()) {
    return Result{Status::kNullArgument, "the task name is empty"};
  }
  *task = TaskPresence{};
  return AdminCall([&] {
    QueueHandle queue = 0;
    if (Status held = queue::HoldQueue("MQ$" + name, &queue); held != Status::kOk) {
      return Result{held, "cannot hold the queue of task " + name};
    }
    task->queue = queue;
    task->line = statusline::Create(name);
    return Result{};
  });
}

void SetTaskStatus(const TaskPresence& task, const std::string& text) {
  AdminCall([&] { statusline::SetText(task.line, text); });
}

bool TaskQuitRequested(const TaskPresence& task) {
  bool requested = false;
  AdminCall([&] { requested = task.queue != 0 && queue::QuitPostedTo(task.queue); });
  return requested;
}

void EndTask(TaskPresence* task) {
  if (task == nullptr) {
    return;
  }
  AdminCall([&] {
    if (task->line != 0) {
      statusline::Delete(task->line);
      statusline::ReleaseIfUnused();
    }
    if (task->queue != 0) {
      queue::Release(task->queue);
    }
  });
  *task = TaskPresence{};
}

}  // namespace notesrt::admin
