// The bound on how long a walk's reads may share one read transaction, and
// the count of this process's commits that ends a shared read early, so that
// a process always reads its own writes.
#ifndef QUILLMAR_NOTESRT_STORE_READ_BOUND_H_
#define QUILLMAR_NOTESRT_STORE_READ_BOUND_H_

#include <chrono>
#include <cstdint>

namespace notesrt::store {

// How long the reads of a walk may share one read transaction: at most
// kHeldReads reads, and none once it is kHeldReadAge old. Past either bound
// the next read starts a new transaction, so a walk sees what other
// processes committed at most that late and, while it keeps reading, never
// holds their checkpoints back for longer.
constexpr std::uint32_t kHeldReads = 256;
constexpr std::chrono::milliseconds kHeldReadAge{20};

// The writes this process committed so far, on any connection.
std::uint64_t CommitsOfProcess();
// Whether what a read transaction begun at `since`, when the process had
// committed `commits` writes, saw may still be handed out: younger than
// kHeldReadAge and no write of this process since.
bool WithinReadBound(std::chrono::steady_clock::time_point since, std::uint64_t commits);

// Counts one more committed write of this process (Connection::Commit).
void CountCommit();

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_READ_BOUND_H_
