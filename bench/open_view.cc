// Times OpenCollection of a database's log view, as a walk begins it: the
// database and the view found once, then the collection opened and closed
// again and again. Prints one line,
//
//   entries <n> median <s> min <s> max <s>
//
//   bench_open_view DB [RUNS]
//
// DB is a path as OpenDatabase takes it (relative to NOTESRT_DATA, or
// absolute). The first opening is a warm-up and is not counted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/document_forms.h"

namespace {

constexpr int kDefaultRuns = 21;

int Fail(const char* what, NotesStatus status) {
  (void)std::fprintf(stderr, "bench_open_view: %s failed with status %u\n", what,
                     static_cast<unsigned>(status));
  EndNotesRuntime();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    (void)std::fprintf(stderr, "usage: bench_open_view DB [RUNS]\n");
    return 2;
  }
  const int runs = argc == 3 ? std::atoi(argv[2]) : kDefaultRuns;
  if (runs < 1) {
    (void)std::fprintf(stderr, "bench_open_view: RUNS must be at least 1\n");
    return 2;
  }
  if (const NotesStatus s = StartNotesRuntime(1, argv); s != 0) {
    (void)std::fprintf(stderr, "bench_open_view: the runtime did not start (%u)\n",
                       static_cast<unsigned>(s));
    return 1;
  }
  DbHandle db = 0;
  if (const NotesStatus s = OpenDatabase(argv[1], &db); s != 0) {
    return Fail("OpenDatabase", s);
  }
  NoteId view = 0;
  if (const NotesStatus s = FindDesignNote(db, notesrt::forms::kLogView, 8, "-G40n^", &view, 0);
      s != 0) {
    return Fail("FindDesignNote", s);
  }
  std::vector<double> seconds;
  std::uint32_t entries = 0;
  for (int run = 0; run <= runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    CollectionHandle c = 0;
    if (const NotesStatus s =
            OpenCollection(db, db, view, 0, 0, &c, nullptr, nullptr, nullptr, nullptr);
        s != 0) {
      return Fail("OpenCollection", s);
    }
    const auto opened = std::chrono::steady_clock::now();
    if (run == 0) {
      // The entries counted once, outside the timing.
      CollectionPosition position{};
      MemHandle buffer = 0;
      std::uint32_t count = 0;
      std::uint16_t flags = NOTES_SIGNAL_MORE_TO_DO;
      while ((flags & NOTES_SIGNAL_MORE_TO_DO) != 0) {
        if (const NotesStatus s = ReadEntries(c, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer,
                                              nullptr, nullptr, &count, &flags);
            s != 0) {
          return Fail("ReadEntries", s);
        }
        entries += count;
        if (buffer != 0) {
          FreeMemory(buffer);
        }
      }
    } else {
      seconds.push_back(std::chrono::duration<double>(opened - start).count());
    }
    CloseCollection(c);
  }
  std::sort(seconds.begin(), seconds.end());
  (void)std::printf("entries %u median %.6f min %.6f max %.6f\n", entries,
                    seconds[seconds.size() / 2], seconds.front(), seconds.back());
  CloseDatabase(db);
  EndNotesRuntime();
  return 0;
}
