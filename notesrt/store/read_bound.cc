// The count of this process's commits and the bound of a shared read.
#include "notesrt/store/read_bound.h"

#include <atomic>

namespace notesrt::store {

namespace {

// Writes this process committed on any connection: a held read that began
// before the last of them ends at the next read.
std::atomic<std::uint64_t> g_commits{0};

}  // namespace

void CountCommit() { g_commits.fetch_add(1, std::memory_order_release); }

std::uint64_t CommitsOfProcess() { return g_commits.load(std::memory_order_acquire); }

bool WithinReadBound(std::chrono::steady_clock::time_point since, std::uint64_t commits) {
  return std::chrono::steady_clock::now() - since < kHeldReadAge && commits == CommitsOfProcess();
}

}  // namespace notesrt::store
