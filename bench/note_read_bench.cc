// What one log document costs the program: OpenNote, GetItemValue of its
// "Events" value, LockMemory, UnlockMemory and CloseNote, over a database of
// log documents; and the walk of the log view that gives their ids.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/document_forms.h"

namespace {

// Used twice: it ends the writer's callback in Path, and it wraps the note id in
// BM_OpenNoteAndGetEvents, which keeps that id at 513 or below.
constexpr int kDocuments = 512;

// A data directory with one log database per value size, made once.
class LogDatabases {
 public:
  LogDatabases() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/note-read-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::abort();
    }
    dir_ = pattern;
    // Set before StartNotesRuntime, so that the runtime already finds the fresh directory in its
    // environment.
    setenv("NOTESRT_DATA", dir_.c_str(), 1);
    if (StartNotesRuntime(0, nullptr) != 0) {
      std::abort();
    }
  }
  // Runs at normal exit, since the one instance is a static. The runtime is ended first, so that
  // it is no longer at work on the files when they are removed. An abort skips this and leaves the
  // directory behind.
  ~LogDatabases() {
    EndNotesRuntime();
    const std::string command = "rm -rf '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) {
      (void)std::fprintf(stderr, "cannot remove %s\n", dir_.c_str());
    }
  }

  // The database of kDocuments "Events" documents of `valueSize` bytes each.
  std::string Path(std::int64_t valueSize) {
    std::string path = dir_ + "/log-" + std::to_string(valueSize) + ".db";
    // The library may call a benchmark function several times while it settles the iteration
    // count; a size already written is reused, so each database is made only once.
    if (made_.count(path) != 0) {
      return path;
    }
    NotesTime start{};
    notesrt::admin::TimeFromIso("2024-01-31T08:00:00Z", &start);
    const std::string events(static_cast<std::size_t>(valueSize), 'e');
    int n = 0;
    const auto r =
        notesrt::admin::WriteDocuments(path, true, true, [&](notesrt::admin::Document* d) {
          // Calls 1 to 512 see n from 0 to 511 and fill a document; call 513 sees 512 and ends the
          // writing with nothing filled in.
          if (n++ == kDocuments) {
            return false;
          }
          d->items = {
              {notesrt::forms::kFormItem, notesrt::admin::kTypeText, 0, notesrt::forms::kLogForm},
              {notesrt::forms::kLogStartTime, notesrt::admin::kTypeTime, 0,
               notesrt::admin::EncodeTime(start)},
              {notesrt::forms::kLogFinishTime, notesrt::admin::kTypeTime, 0,
               notesrt::admin::EncodeTime(start)},
              {notesrt::forms::kLogEvents, notesrt::admin::kTypeText, 0, events}};
          return true;
        });
    if (!r.ok()) {
      (void)std::fprintf(stderr, "%s\n", r.message.c_str());
      std::abort();
    }
    made_.insert(path);
    return path;
  }

 private:
  std::string dir_;
  std::set<std::string> made_;
};

// Built on first use, so the runtime starts when a benchmark first asks for a path, and both
// benchmarks share one runtime and one set of files.
LogDatabases& Databases() {
  static LogDatabases databases;
  return databases;
}

// range(0): bytes of the "Events" value.
void BM_OpenNoteAndGetEvents(benchmark::State& state) {
  DbHandle db = 0;
  if (OpenDatabase(Databases().Path(state.range(0)).c_str(), &db) != 0) {
    state.SkipWithError("cannot open the log database");
    return;
  }
  NoteId id = 1;  // the view is note 1; the documents follow it
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    id = id % kDocuments + 2;
    NoteHandle note = 0;
    ItemValue value{};
    std::uint32_t length = 0;
    if (OpenNote(db, id, 0, &note) != 0 ||
        GetItemValue(note, notesrt::forms::kLogEvents,
                     notesrt::forms::NameLength(notesrt::forms::kLogEvents), nullptr, nullptr,
                     &value, &length) != 0) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop.
      state.SkipWithError("cannot read a log document");
      break;
    }
    const auto* text = static_cast<const char*>(LockMemory(value.memory));
    // Reading the last byte makes the locked text really used. The index needs a length of at
    // least 1, which the registered sizes give.
    benchmark::DoNotOptimize(text[value.offset + length - 1]);
    UnlockMemory(value.memory);
    CloseNote(note);
    bytes += length;
  }
  CloseDatabase(db);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenNoteAndGetEvents)->Arg(1024)->Arg(65536);

// The view opened and read to its end: the cost per entry.
void BM_WalkLogView(benchmark::State& state) {
  DbHandle db = 0;
  if (OpenDatabase(Databases().Path(1024).c_str(), &db) != 0) {
    state.SkipWithError("cannot open the log database");
    return;
  }
  NoteId view = 0;
  FindDesignNote(db, notesrt::forms::kLogView, 8, "-G40n^", &view, 0);
  std::int64_t entries = 0;
  for (auto _ : state) {
    CollectionHandle c = 0;
    if (OpenCollection(db, db, view, 0, 0, &c, nullptr, nullptr, nullptr, nullptr) != 0) {
      state.SkipWithError("cannot open the view");
      break;
    }
    CollectionPosition position{};
    // Set by hand so that the first read takes place; after that ReadEntries decides through the
    // same variable.
    std::uint16_t flags = NOTES_SIGNAL_MORE_TO_DO;
    while ((flags & NOTES_SIGNAL_MORE_TO_DO) != 0) {
      MemHandle buffer = 0;
      std::uint32_t count = 0;
      ReadEntries(c, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count, &flags);
      // Without a buffer there is nothing to count or free, and leaving here keeps the loop from
      // spinning if the flag is still set.
      if (buffer == 0) {
        break;
      }
      entries += count;
      FreeMemory(buffer);
    }
    CloseCollection(c);
  }
  CloseDatabase(db);
  // Counts entries, not walks, so the cost of opening and closing the collection is spread over
  // the entries read.
  state.SetItemsProcessed(entries);
}
BENCHMARK(BM_WalkLogView);

}  // namespace

BENCHMARK_MAIN();
