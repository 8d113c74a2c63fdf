// The progress line of the long commands: shown on standard error while it
// is a terminal, rewritten in place at most a few times a second, and absent
// when standard error goes to a file or a pipe, so that scripts and tests see
// only the command's own messages.
#ifndef QUILLMAR_TOOLS_NOTESCTL_PROGRESS_H_
#define QUILLMAR_TOOLS_NOTESCTL_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <string>

namespace notesctl {

class TaskPresence;

// Clears the progress line that is drawn, if any, so that a message starts on
// a line of its own; the line comes back with the next update.
void ClearProgressLine();

class Progress {
 public:
  // `one` and `other` name the things counted, for a count of 1 and for
  // any other ("document", "documents"); the count that decides is the
  // total when it is known ("1 of 2 documents"), else the count so far
  // ("1 line read"). With `task`, every update also goes to the task's
  // status line (`notesctl tasks`), wherever standard error goes.
  Progress(std::string one, std::string other, TaskPresence* task = nullptr);
  ~Progress();  // clears the line
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // `done` so far, out of `total` when it is known (0: unknown).
  void Update(std::uint64_t done, std::uint64_t total = 0);
  bool shown() const { return enabled_; }

 private:
  std::string one_;
  std::string other_;
  TaskPresence* task_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_PROGRESS_H_
