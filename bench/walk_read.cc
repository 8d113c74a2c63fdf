// The runtime's read path alone: walks a log's view and reads every note
// through the runtime as a walk does (OpenNote, GetTimeItem "StartTime",
// GetItemValue "Events" locked and its newlines counted, CloseNote), on one
// thread or on several, each taking the next run of 256 entries.
//
//   bench_walk_read DB [THREADS]   prints "<notes> notes, <bytes> bytes, <lines> lines,
//                                   open <s>, close <s>" (the clocks of OpenNote and
//                                   CloseNote, summed over the threads)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/document_forms.h"
#include "tests/support/view_entries.h"

namespace {

// Runs start at multiples of this: 600 ids give runs at 0, 256 and 512, the last holding 88.
constexpr std::size_t kRun = 256;

// One thread's sums. Each thread writes a record of its own, so the fields need no lock or
// atomics; main adds them up after the joins.
struct Totals {
  std::uint64_t notes = 0;
  std::uint64_t bytes = 0;
  std::uint64_t lines = 0;
  bool failed = false;
  std::chrono::steady_clock::duration open{};
  std::chrono::steady_clock::duration close{};
};

void ReadNotes(DbHandle db, const std::vector<NoteId>& ids, std::atomic<std::size_t>* next,
               Totals* totals) {
  for (;;) {
    // The add returns the old value, so no two threads get the same run. The counter passes the
    // end of `ids`, since each thread stops only on a start beyond it.
    const std::size_t first = next->fetch_add(kRun);
    if (first >= ids.size()) {
      return;
    }
    for (std::size_t i = first; i < std::min(ids.size(), first + kRun); ++i) {
      NoteHandle note = 0;
      const auto opening = std::chrono::steady_clock::now();
      const NotesStatus opened = OpenNote(db, ids[i], 0, &note);
      totals->open += std::chrono::steady_clock::now() - opening;
      // A failed open still counts in the open time but not in `notes`; the walk goes on and the
      // failure surfaces in the exit code.
      if (opened != 0 || note == 0) {
        totals->failed = true;
        continue;
      }
      NotesTime start{};
      (void)GetTimeItem(note, notesrt::forms::kLogStartTime, &start);
      ItemValue value{};
      std::uint32_t length = 0;
      // `length` includes the 2-byte type word, so a text of 100 bytes adds 102 to `bytes`. A note
      // without the item adds no bytes or lines but is still counted.
      if (GetItemValue(note, notesrt::forms::kLogEvents,
                       notesrt::forms::NameLength(notesrt::forms::kLogEvents), nullptr, nullptr,
                       &value, &length) == 0) {
        const auto* bytes = static_cast<const char*>(LockMemory(value.memory));
        if (bytes != nullptr) {
          const char* at = bytes + value.offset;
          const char* end = at + length;
          // Each search resumes one past the last newline; at `end` the length is 0 and the loop
          // stops. Text after the final newline is not counted as a line.
          while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
            ++totals->lines;
            ++at;
          }
          totals->bytes += length;
          (void)UnlockMemory(value.memory);
        }
      }
      ++totals->notes;
      // The value block belongs to the note, so closing has to come after the scan.
      const auto closing = std::chrono::steady_clock::now();
      (void)CloseNote(note);
      totals->close += std::chrono::steady_clock::now() - closing;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s DB [THREADS]\n", argv[0]);
    return 2;
  }
  const unsigned threads = argc == 3 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  if (StartNotesRuntime(0, nullptr) != 0) {
    return 1;
  }
  DbHandle db = 0;
  NoteId view = 0;
  CollectionHandle coll = 0;
  // Each call needs the handle or id the one before it filled, and `||` stops at the first
  // failure. EndNotesRuntime then closes whatever was opened.
  if (OpenDatabase(argv[1], &db) != 0 ||
      FindDesignNote(db, notesrt::forms::kLogView, 8, "-G40n^", &view, 0) != 0 ||
      OpenCollection(db, db, view, 0, 0, &coll, nullptr, nullptr, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "%s: cannot open the log view of %s\n", argv[0], argv[1]);
    EndNotesRuntime();
    return 1;
  }
  std::vector<NoteId> ids;
  if (!storetest::AllEntries(coll, &ids)) {
    std::fprintf(stderr, "%s: cannot read the log view of %s\n", argv[0], argv[1]);
    EndNotesRuntime();
    return 1;
  }
  std::atomic<std::size_t> next{0};
  // Sized before any thread starts, so the pointers into it stay valid; at least one record exists
  // even for a THREADS of 0.
  std::vector<Totals> totals(std::max(1u, threads));
  if (threads <= 1) {
    ReadNotes(db, ids, &next, &totals[0]);
  } else {
    std::vector<std::thread> started;
    for (unsigned t = 0; t < threads; ++t) {
      // Without std::cref each thread would get its own copy of the id list.
      started.emplace_back(ReadNotes, db, std::cref(ids), &next, &totals[t]);
    }
    // The joins must precede the summing and the closing of `db`, which the threads still use.
    for (std::thread& thread : started) {
      thread.join();
    }
  }
  Totals all;
  for (const Totals& t : totals) {
    all.notes += t.notes;
    all.bytes += t.bytes;
    all.lines += t.lines;
    all.failed = all.failed || t.failed;
    all.open += t.open;
    all.close += t.close;
  }
  (void)CloseCollection(coll);
  (void)CloseDatabase(db);
  EndNotesRuntime();
  using Seconds = std::chrono::duration<double>;
  std::printf("%llu notes, %llu bytes, %llu lines, open %.3f s, close %.3f s\n",
              static_cast<unsigned long long>(all.notes),
              static_cast<unsigned long long>(all.bytes),
              static_cast<unsigned long long>(all.lines), Seconds(all.open).count(),
              Seconds(all.close).count());
  return all.failed ? 1 : 0;
}
