// The progress line on a terminal.
#include "tools/notesctl/progress.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "tools/notesctl/messages.h"
#include "tools/notesctl/task_presence.h"

namespace notesctl {
namespace {

// Draws a counter in place on standard error and erases it again. All Progress objects share the
// flag lineDrawn: Update sets it, and Clear, reached from ClearProgressLine or the destructor,
// resets it, so a line already erased is not erased twice.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// Whether a progress line stands on the terminal now; one at a time.
bool lineDrawn = false;

void Clear() {
  (void)std::fputs("\r\033[K", stderr);
  (void)std::fflush(stderr);
  lineDrawn = false;
}

}  // namespace

Progress::Progress(std::string one, std::string other, TaskPresence* task)
    : one_(std::move(one)),
      other_(std::move(other)),
      task_(task),
      enabled_(isatty(STDERR_FILENO) == 1) {}

void ClearProgressLine() {
  if (lineDrawn) {
    Clear();
  }
}

Progress::~Progress() {
  if (drawn_ && lineDrawn) {
    Clear();
  }
}

void Progress::Update(std::uint64_t done, std::uint64_t total) {
  const std::string_view what = ForCount(total > 0 ? total : done, one_, other_);
  if (task_ != nullptr) {
    task_->Update(done, total, what);
  }
  if (!enabled_) {
    return;
  }
  auto now = std::chrono::steady_clock::now();
  // Drawn at once when a known total is reached; an unknown total (0) is
  // never reached.
  if (drawn_ && now - last_ < kRedrawInterval && (total == 0 || done != total)) {
    return;
  }
  last_ = now;
  drawn_ = true;
  lineDrawn = true;
  if (total > 0) {
    (void)std::fprintf(stderr, "\r\033[K%llu of %llu %.*s (%llu%%)",
                       static_cast<unsigned long long>(done),
                       static_cast<unsigned long long>(total), static_cast<int>(what.size()),
                       what.data(), static_cast<unsigned long long>(done * 100 / total));
  } else {
    (void)std::fprintf(stderr, "\r\033[K%llu %.*s", static_cast<unsigned long long>(done),
                       static_cast<int>(what.size()), what.data());
  }
  (void)std::fflush(stderr);
}

}  // namespace notesctl
