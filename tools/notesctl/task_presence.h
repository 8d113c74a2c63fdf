// A long command of notesctl as a task that `notesctl tasks` lists and
// `notesctl tell notesctl quit` stops: a status line under the task name
// "notesctl" that says what the command does and how far it is, and a hold
// of the queue "MQ$notesctl". It also catches Ctrl-C, SIGTERM and SIGHUP
// (InterruptionGuard), so that either way of asking stops the command at its
// next line or document, with nothing stored.
#ifndef QUILLMAR_TOOLS_NOTESCTL_TASK_PRESENCE_H_
#define QUILLMAR_TOOLS_NOTESCTL_TASK_PRESENCE_H_

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "notesrt/admin.h"
#include "tools/notesctl/interruption.h"

namespace notesctl {

// The task name of notesctl's long commands: `notesctl tell notesctl quit`.
inline constexpr char kTaskName[] = "notesctl";

class TaskPresence {
 public:
  // `doing` heads the status line: "Importing docs.jsonl into log.nsf".
  // Without a usable installation the command runs on unlisted.
  explicit TaskPresence(std::string doing);
  ~TaskPresence();
  TaskPresence(const TaskPresence&) = delete;
  TaskPresence& operator=(const TaskPresence&) = delete;

  // "<doing>: <done> of <total> <what>" (without " of <total>" for a total of
  // 0: unknown), written at most five times a second, and always when done
  // reaches a known total; not written again while it says the same.
  void Update(std::uint64_t done, std::uint64_t total, std::string_view what);

  // Why the command is to stop: "interrupted" (a signal), "told to quit"
  // (a quit request), or nullptr to go on. Looks at the queue at most twenty
  // times a second; once asked, the answer stays.
  const char* StopReason();
  // Update and StopReason may be called from any thread (one that reads the
  // input, one that stores).
  // Throws Interrupted when StopReason() is not null: for the store's
  // document sources, whose throw abandons the write.
  void Check();

  // The signals alone, for a thread other than the one that owns the task.
  const InterruptionGuard& interruption() const { return interruption_; }

 private:
  InterruptionGuard interruption_;
  notesrt::admin::TaskPresence task_;
  std::mutex calls_;  // the task's runtime calls and the members below
  bool shown_ = false;
  std::string doing_;
  std::string lastText_;  // the status shown last
  bool told_ = false;
  std::chrono::steady_clock::time_point lastShown_{};
  std::chrono::steady_clock::time_point lastAsked_{};
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_TASK_PRESENCE_H_
