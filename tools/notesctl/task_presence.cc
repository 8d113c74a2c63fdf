// The status line and quit queue of notesctl's long commands.
#include "tools/notesctl/task_presence.h"

#include <utility>

namespace notesctl {
namespace {

// Bounds only the writing of the status; a count dropped in between is made up for by a later
// update.
constexpr auto kShowInterval = std::chrono::milliseconds(200);
constexpr auto kAskInterval = std::chrono::milliseconds(50);

}  // namespace

TaskPresence::TaskPresence(std::string doing) : doing_(std::move(doing)) {
  // A failed start only leaves shown_ false: Update and the destructor then do nothing, while
  // StopReason still answers to signals.
  shown_ = notesrt::admin::StartTask(kTaskName, &task_).ok();
  if (shown_) {
    notesrt::admin::SetTaskStatus(task_, doing_);
  }
}

TaskPresence::~TaskPresence() {
  if (shown_) {
    notesrt::admin::EndTask(&task_);
  }
}

void TaskPresence::Update(std::uint64_t done, std::uint64_t total, std::string_view what) {
  if (!shown_) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  const std::lock_guard<std::mutex> lock(calls_);
  if (now - lastShown_ < kShowInterval && (total == 0 || done != total)) {
    return;
  }
  std::string text = doing_ + ": " + std::to_string(done);
  if (total > 0) {
    text += " of " + std::to_string(total);
  }
  text += ' ';
  text += what;
  // Returns before lastShown_ is set, so a repeated text does not hold back the next different
  // one.
  if (text == lastText_) {
    return;
  }
  lastShown_ = now;
  notesrt::admin::SetTaskStatus(task_, text);
  lastText_ = std::move(text);
}

const char* TaskPresence::StopReason() {
  // Asked before the lock, so a signal waits for no other thread's runtime call and wins over a
  // quit request.
  if (interruption_.requested()) {
    return "interrupted";
  }
  const std::lock_guard<std::mutex> lock(calls_);
  if (!told_ && shown_) {
    const auto now = std::chrono::steady_clock::now();
    // Between two looks the answer is still nullptr, so a request may be noticed up to 50 ms late.
    if (now - lastAsked_ >= kAskInterval) {
      lastAsked_ = now;
      told_ = notesrt::admin::TaskQuitRequested(task_);
    }
  }
  return told_ ? "told to quit" : nullptr;
}

void TaskPresence::Check() {
  if (StopReason() != nullptr) {
    throw Interrupted();
  }
}

}  // namespace notesctl
