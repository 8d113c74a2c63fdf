// Views and collections: the log view is found by its title, its collection
// holds the "Events" documents in "StartTime" order, and ReadEntries hands
// every id out once, in batches, with the more-to-do flag set exactly while
// entries remain.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "notesrt/store/database.h"
#include "notesrt/store/read_bound.h"
#include "notesrt/store/reader_pool.h"
#include "tests/support/store.h"

namespace {

using notesrt::admin::Document;
using notesrt::admin::kTypeNumber;
using notesrt::admin::kTypeText;
using notesrt::admin::kTypeTextList;
using notesrt::admin::kTypeTime;
using storetest::Code;
using storetest::kHeldAge;
using storetest::kLogView;
using storetest::Status;

class CollectionTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = NewDatabase("log.db", true);
  }

  // Stores an "Events" document; `start` is an ISO instant or none.
  NoteId StoreEvent(const std::optional<std::string>& start, const char* form = "Events",
                    const std::string& events = "Opened session for CN=A (Release 1)") {
    NoteHandle note = 0;
    EXPECT_EQ(CreateNote(db_, &note), 0);
    if (form != nullptr) {
      EXPECT_EQ(SetTextItem(note, "Form", form, 0xffff), 0);
    }
    if (start) {
      NotesTime t{};
      EXPECT_TRUE(notesrt::admin::TimeFromIso(*start, &t)) << *start;
      EXPECT_EQ(SetTimeItem(note, "StartTime", &t), 0);
    }
    EXPECT_EQ(AppendItem(note, 0, "Events", 6, kTypeText, events.data(),
                         static_cast<std::uint32_t>(events.size())),
              0);
    EXPECT_EQ(UpdateNote(note, 0), 0);
    EXPECT_EQ(CloseNote(note), 0);
    return LastId("log.db");
  }

  CollectionHandle OpenView(const char* title = kLogView) {
    NoteId view = 0;
    EXPECT_EQ(FindDesignNote(db_, title, 8, "-G40n^", &view, 0), 0);
    CollectionHandle c = 0;
    EXPECT_EQ(OpenCollection(db_, db_, view, 0, 0, &c, nullptr, nullptr, nullptr, nullptr), 0);
    return c;
  }

  struct Walk {
    std::vector<NoteId> ids;
    int reads = 0;
    bool ok = true;
  };

  // Reads the whole collection the way the program does, checking each batch.
  Walk ReadAll(CollectionHandle c, std::uint32_t batch, std::size_t total) {
    Walk walk;
    CollectionPosition position{};
    for (;;) {
      MemHandle buffer = 0xdead;
      std::uint32_t count = 0xdead;
      std::uint16_t flags = 0xdead;
      const NotesStatus s = ReadEntries(c, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr,
                                        nullptr, &count, &flags);
      ++walk.reads;
      EXPECT_EQ(s, 0);
      if (s != 0 || walk.reads > 100) {
        walk.ok = false;
        return walk;
      }
      if (buffer == 0) {
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(flags & NOTES_SIGNAL_MORE_TO_DO, 0);
        return walk;
      }
      EXPECT_GE(count, 1u);
      EXPECT_LE(count, batch);
      const auto* ids = static_cast<const NoteId*>(LockMemory(buffer));
      EXPECT_NE(ids, nullptr);
      if (ids != nullptr) {
        walk.ids.insert(walk.ids.end(), ids, ids + count);
      }
      EXPECT_EQ(UnlockMemory(buffer), 0);
      EXPECT_EQ(FreeMemory(buffer), 0);
      const bool more = (flags & NOTES_SIGNAL_MORE_TO_DO) != 0;
      EXPECT_EQ(more, walk.ids.size() < total) << "after " << walk.ids.size();
      if (!more) {
        return walk;
      }
    }
  }

  // One read that must come back empty, as at the end of the view.
  void ExpectEmptyRead(CollectionHandle c, CollectionPosition* position) {
    MemHandle buffer = 5;
    std::uint32_t count = 5;
    std::uint16_t flags = 5;
    EXPECT_EQ(
        ReadEntries(c, position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count, &flags),
        0);
    EXPECT_EQ(buffer, 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(flags, 0);
  }

  // Whether note `id` of db_ opens.
  NotesStatus OpenAndClose(NoteId id) {
    NoteHandle note = 0;
    const NotesStatus s = OpenNote(db_, id, 0, &note);
    if (s == 0) {
      EXPECT_EQ(CloseNote(note), 0);
    }
    return s;
  }

  DbHandle db_ = 0;
};

// The held read of a walk ends at the latest after this many reads or at
// storetest::kHeldAge.
constexpr int kHeldReads = notesrt::store::kHeldReads;

// Another writer's statements on log.db: note `id` with one "Events" item,
// committed the way any other program would, past the runtime.
std::string InsertSql(NoteId id) {
  return "INSERT INTO notes(id, class) VALUES(" + std::to_string(id) +
         ", 1); INSERT INTO items VALUES(" + std::to_string(std::int64_t{id} * 65536) + ", " +
         std::to_string(id) + ", 0, 'Events', 1280, 0, x'6f6b');";
}

// The bytes the calling thread has read from files so far (the kernel's
// "rchar" of /proc/thread-self/io).
std::uint64_t ThreadBytesRead() {
  const std::string io = testsupport::ReadFile("/proc/thread-self/io");
  const std::size_t at = io.find("rchar: ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + 7));
}

TEST_F(CollectionTest, BatchesEndExactlyWhenTheEntriesDo) {
  Restart({{"NOTESRT_BATCH", "2"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  struct Case {
    std::size_t entries;
    int reads;  // the reads a walk takes, the last one empty only for 0
  };
  const Case cases[] = {{0, 1}, {1, 1}, {2, 1}, {3, 2}};
  std::vector<NoteId> stored;
  for (const Case& c : cases) {
    // Stored in reverse time order, so that id order and view order differ.
    while (stored.size() < c.entries) {
      const int minute = 59 - static_cast<int>(stored.size());
      stored.insert(stored.begin(), StoreEvent("2024-01-31T10:" + std::to_string(minute) + ":00Z"));
    }
    const CollectionHandle coll = OpenView();
    const Walk walk = ReadAll(coll, 2, c.entries);
    EXPECT_TRUE(walk.ok) << c.entries;
    EXPECT_EQ(walk.ids, stored) << c.entries << " entries";
    EXPECT_EQ(walk.reads, c.reads) << c.entries << " entries";
    EXPECT_EQ(CloseCollection(coll), 0);
  }
}

TEST_F(CollectionTest, TheLogViewSelectsEventsSortedByStartTimeMissingFirstTiesById) {
  const NoteId late = StoreEvent("2024-03-01T08:00:00Z");
  const NoteId none = StoreEvent(std::nullopt);
  const NoteId early1 = StoreEvent("2023-12-31T23:59:59.99Z");
  StoreEvent("2024-01-01T00:00:00Z", "Other");
  StoreEvent("2024-01-01T00:00:00Z", nullptr);
  const NoteId early2 = StoreEvent("2023-12-31T23:59:59.99Z");
  const NoteId middle = StoreEvent("2024-01-15T12:00:00+05:00");
  const CollectionHandle coll = OpenView();
  const Walk walk = ReadAll(coll, 16384, 5);
  EXPECT_EQ(walk.ids, (std::vector<NoteId>{none, early1, early2, middle, late}));
  EXPECT_EQ(walk.reads, 1);
  EXPECT_EQ(CloseCollection(coll), 0);
}

// Stored in view order the entries come out as stored; a single document
// out of order, even the last one, still moves to its place.
TEST_F(CollectionTest, DocumentsStoredInViewOrderKeepItAndTheLastOneOutOfOrderMoves) {
  const NoteId none = StoreEvent(std::nullopt);
  const NoteId a = StoreEvent("2024-01-01T00:00:00Z");
  StoreEvent("2023-01-01T00:00:00Z", "Other");
  const NoteId b1 = StoreEvent("2024-01-02T00:00:00Z");
  const NoteId b2 = StoreEvent("2024-01-02T00:00:00Z");
  const NoteId c = StoreEvent("2024-01-03T00:00:00Z");
  std::vector<NoteId> expected = {none, a, b1, b2, c};
  CollectionHandle coll = OpenView();
  EXPECT_EQ(ReadAll(coll, 16384, expected.size()).ids, expected);
  EXPECT_EQ(CloseCollection(coll), 0);

  // Last, without "StartTime": it goes to the front, after the other one.
  const NoteId none2 = StoreEvent(std::nullopt);
  expected.insert(expected.begin() + 1, none2);
  coll = OpenView();
  EXPECT_EQ(ReadAll(coll, 16384, expected.size()).ids, expected);
  EXPECT_EQ(CloseCollection(coll), 0);

  // Last, with the earliest time: after the two without one.
  const NoteId early = StoreEvent("2023-06-01T00:00:00Z");
  expected.insert(expected.begin() + 2, early);
  coll = OpenView();
  EXPECT_EQ(ReadAll(coll, 16384, expected.size()).ids, expected);
  EXPECT_EQ(CloseCollection(coll), 0);
}

TEST_F(CollectionTest, ACollectionIsASnapshotOfItsOpening) {
  const NoteId first = StoreEvent("2024-01-01T00:00:00Z");
  const CollectionHandle coll = OpenView();
  StoreEvent("2024-01-02T00:00:00Z");
  const Walk walk = ReadAll(coll, 16384, 1);
  EXPECT_EQ(walk.ids, std::vector<NoteId>{first});
  // After the end it stays at the end.
  CollectionPosition position{};
  position.tumbler[0] = 1;
  ExpectEmptyRead(coll, &position);
  ExpectEmptyRead(coll, &position);
  EXPECT_EQ(position.tumbler[0], 1u);
  EXPECT_EQ(CloseCollection(coll), 0);
}

TEST_F(CollectionTest, AViewOfOtherFormsSortsNumbersNumerically) {
  ASSERT_EQ(CloseDatabase(db_), 0);
  // A design of the administrator's: two forms, sorted by a number.
  std::vector<Document> docs;
  Document view;
  view.noteClass = 8;
  view.items = {{"$Title", kTypeText, 0, "By size"},
                {"$Forms", kTypeTextList, 0, notesrt::admin::EncodeTextList({"A", "B"})},
                {"$SortItem", kTypeText, 0, "Size"}};
  docs.push_back(view);
  const double sizes[] = {10, -2.5, 3, -100, 0, 1e9};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    Document d;
    d.items = {{"Form", kTypeText, 0, i % 2 == 0 ? "A" : "B"},
               {"Size", kTypeNumber, 0, notesrt::admin::EncodeNumber(sizes[i])}};
    docs.push_back(d);
  }
  Document other;
  other.items = {{"Form", kTypeText, 0, "C"}};
  docs.push_back(other);
  std::size_t next = 0;
  const auto r = notesrt::admin::WriteDocuments(Path("sized.db"), true, false, [&](Document* d) {
    if (next == docs.size()) {
      return false;
    }
    *d = docs[next++];
    return true;
  });
  ASSERT_TRUE(r.ok()) << r.message;
  ASSERT_EQ(OpenDatabase("sized.db", &db_), 0);
  const CollectionHandle coll = OpenView("By size");
  const Walk walk = ReadAll(coll, 16384, 6);
  // Ids 2.. in storing order: 10, -2.5, 3, -100, 0, 1e9.
  EXPECT_EQ(walk.ids, (std::vector<NoteId>{5, 3, 6, 4, 2, 7}));
  EXPECT_EQ(CloseCollection(coll), 0);
}

TEST_F(CollectionTest, FindDesignNoteMatchesTitleAndClassExactly) {
  StoreEvent(std::nullopt, kLogView);  // a document whose "Form" is the title
  NoteId id = 0;
  struct Case {
    const char* title;
    std::uint16_t noteClass;
    NotesStatus status;
  };
  const Case cases[] = {
      {kLogView, 8, 0},
      {"miscellaneous events", 8, Code(Status::kViewNotFound)},
      {"Miscellaneous Events ", 8, Code(Status::kViewNotFound)},
      {"", 8, Code(Status::kViewNotFound)},
      {kLogView, 1, Code(Status::kNoteNotFound)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDesignNote(db_, c.title, c.noteClass, "-G40n^", &id, 0), c.status)
        << "\"" << c.title << "\" class " << c.noteClass;
  }
  EXPECT_NE(storetest::StatusText(Code(Status::kViewNotFound)), "");
  EXPECT_EQ(FindDesignNote(db_, nullptr, 8, "", &id, 0), Code(Status::kNullArgument));
  EXPECT_EQ(FindDesignNote(db_, kLogView, 8, "", nullptr, 0), Code(Status::kNullArgument));
  EXPECT_EQ(FindDesignNote(0, kLogView, 8, "", &id, 0), Code(Status::kInvalidHandle));
}

TEST_F(CollectionTest, OpenCollectionNeedsAViewAndOpenDatabases) {
  const NoteId doc = StoreEvent(std::nullopt);
  NoteId view = 0;
  ASSERT_EQ(FindDesignNote(db_, kLogView, 8, "", &view, 0), 0);
  CollectionHandle c = 0;
  struct Case {
    DbHandle views;
    DbHandle data;
    NoteId id;
    NotesStatus status;
  };
  const Case cases[] = {
      {db_, db_, doc, Code(Status::kViewNotFound)},
      {db_, db_, 0, Code(Status::kViewNotFound)},
      {db_, db_, 999999, Code(Status::kViewNotFound)},
      {0, db_, view, Code(Status::kInvalidHandle)},
      {db_, 0x03000001, view, Code(Status::kInvalidHandle)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(OpenCollection(k.views, k.data, k.id, 0, 0, &c, nullptr, nullptr, nullptr, nullptr),
              k.status)
        << k.id;
  }
  EXPECT_EQ(c, 0);
  EXPECT_EQ(OpenCollection(db_, db_, view, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr),
            Code(Status::kNullArgument));
  // The optional outputs: the view note, and no collapsed or selected list.
  NoteHandle viewNote = 0;
  MemHandle collapsed = 7;
  MemHandle selected = 7;
  ASSERT_EQ(OpenCollection(db_, db_, view, 0, 0, &c, &viewNote, nullptr, &collapsed, &selected), 0);
  EXPECT_EQ(storetest::ItemValueBytes(viewNote, "$Title"), kLogView);
  EXPECT_EQ(collapsed, 0u);
  EXPECT_EQ(selected, 0u);
  EXPECT_EQ(CloseNote(viewNote), 0);
  EXPECT_EQ(CloseCollection(c), 0);
}

TEST_F(CollectionTest, WrongCollectionHandlesFailWithoutHarm) {
  const CollectionHandle coll = OpenView();
  ASSERT_EQ(CloseCollection(coll), 0);
  CollectionPosition position{};
  MemHandle buffer = 5;
  std::uint32_t count = 5;
  for (CollectionHandle wrong : {coll, CollectionHandle{0}, CollectionHandle{0xffff}}) {
    EXPECT_EQ(CloseCollection(wrong), Code(Status::kInvalidHandle));
    EXPECT_EQ(ReadEntries(wrong, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr,
                          &count, nullptr),
              Code(Status::kInvalidHandle));
  }
  EXPECT_EQ(buffer, 5u);
  EXPECT_EQ(count, 5u);
  const CollectionHandle open = OpenView();
  EXPECT_EQ(ReadEntries(open, nullptr, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count,
                        nullptr),
            Code(Status::kNullArgument));
  EXPECT_EQ(CloseCollection(open), 0);
}

TEST_F(CollectionTest, FaultRulesGiveAnEmptyReadOrAFailure) {
  StoreEvent(std::nullopt);
  StoreEvent(std::nullopt);
  Restart({{"NOTESRT_FAIL", "ReadEntries#1=null,ReadEntries#2=0x0207,OpenCollection#2=0x0303"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  const CollectionHandle coll = OpenView();
  CollectionPosition position{};
  ExpectEmptyRead(coll, &position);  // the null rule, though two entries wait
  MemHandle buffer = 5;
  EXPECT_EQ(ReadEntries(coll, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, nullptr,
                        nullptr),
            0x0207);
  EXPECT_EQ(buffer, 5u);
  EXPECT_EQ(ReadAll(coll, 16384, 2).ids.size(), 2u);
  NoteId view = 0;
  ASSERT_EQ(FindDesignNote(db_, kLogView, 8, "", &view, 0), 0);
  CollectionHandle second = 0;
  EXPECT_EQ(OpenCollection(db_, db_, view, 0, 0, &second, nullptr, nullptr, nullptr, nullptr),
            0x0303);
  EXPECT_EQ(CloseCollection(coll), 0);
}

TEST_F(CollectionTest, TheWalkShowsHowManyEntriesWereRead) {
  for (int i = 0; i < 5; ++i) {
    StoreEvent(std::nullopt);
  }
  Restart({{"NOTESRT_BATCH", "3"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  const StatusLineHandle line = CreateStatusLine("walker");
  ASSERT_NE(line, 0u);
  const CollectionHandle coll = OpenView();
  CollectionPosition position{};
  MemHandle buffer = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(ReadEntries(coll, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count,
                        nullptr),
            0);
  ASSERT_EQ(count, 3u);
  EXPECT_EQ(position.tumbler[0], 3u);
  EXPECT_EQ(FreeMemory(buffer), 0);
  SetStatusText(line, "Processing log %s", "log.db");
  std::vector<notesrt::admin::TaskInfo> tasks;
  ASSERT_TRUE(notesrt::admin::ListTasks(&tasks).ok());
  std::optional<std::uint64_t> read;
  for (const auto& t : tasks) {
    if (t.pid == getpid()) {
      read = t.entriesRead;
    }
  }
  EXPECT_EQ(read, std::optional<std::uint64_t>(3));
  EXPECT_EQ(CloseCollection(coll), 0);
  DeleteStatusLine(line);
}

TEST_F(CollectionTest, HandlesLeftOpenAreClosedAtTheEndAndTraced) {
  StoreEvent(std::nullopt);
  Restart({{"NOTESRT_TRACE", Path("trace.txt")}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  const CollectionHandle coll = OpenView();
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db_, LastId("log.db"), 0, &note), 0);
  ASSERT_NE(storetest::ItemBytes(note, "Events"), "");
  EndNotesRuntime();
  const std::string trace = testsupport::ReadFile(Path("trace.txt"));
  for (const char* pattern :
       {"\nLEAK DbHandle 0x02[0-9A-F]{6}\n", "\nLEAK NoteHandle 0x03[0-9A-F]{6}\n",
        "\nLEAK CollectionHandle 0x[0-9A-F]{4}\n"}) {
    EXPECT_TRUE(std::regex_search(trace, std::regex(pattern))) << pattern << "\n" << trace;
  }
  EXPECT_NE(trace.find("OpenDatabase(\"log.db\", &) -> 0 [db 0x02"), std::string::npos) << trace;
  ASSERT_EQ(StartNotesRuntime(0, nullptr), 0);
  EXPECT_EQ(CloseCollection(coll), Code(Status::kInvalidHandle));
  EXPECT_EQ(CloseNote(note), Code(Status::kInvalidHandle));
}

TEST_F(CollectionTest, OutsideAWalkEveryOpenNoteSeesTheLatestCommit) {
  const NoteId e = StoreEvent(std::nullopt);
  ASSERT_EQ(OpenAndClose(e), 0);
  storetest::Sql(Path("log.db"), InsertSql(1000));
  EXPECT_EQ(OpenAndClose(1000), 0);
  EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0);
}

// The reads of a walk share a snapshot, but never past the bound: another
// writer's note shows up once the held read is old enough or has served its
// reads, whichever comes first.
TEST_F(CollectionTest, AWalkSeesAnotherWritersNoteOnceItsHeldReadReachedItsBound) {
  using Clock = std::chrono::steady_clock;
  const NoteId e = StoreEvent(std::nullopt);
  const CollectionHandle coll = OpenView();
  Clock::time_point began = Clock::now();
  ASSERT_EQ(OpenAndClose(e), 0);  // the held read begins
  storetest::Sql(Path("log.db"), InsertSql(1000));
  const NotesStatus early = OpenAndClose(1000);
  // The bound is checked against a start no earlier than `began`.
  if (Clock::now() - began < kHeldAge) {
    EXPECT_EQ(early, Code(Status::kNoteNotFound)) << "read inside the snapshot";
  }
  std::this_thread::sleep_for(kHeldAge + std::chrono::milliseconds(5));
  EXPECT_EQ(OpenAndClose(1000), 0);  // past the age

  // A second process commits: seen once the age has passed.
  const testsupport::ProcessResult other = testsupport::Run(
      {"/bin/sh", "-c", "exec sqlite3 \"$0\"", Path("log.db")}, {{}, InsertSql(1001), 30});
  ASSERT_EQ(other.exitCode, 0) << other.err;
  std::this_thread::sleep_for(kHeldAge + std::chrono::milliseconds(5));
  EXPECT_EQ(OpenAndClose(1001), 0);

  // The count: read 1 of a new held read, then reads 2 to kHeldReads.
  std::this_thread::sleep_for(kHeldAge + std::chrono::milliseconds(5));
  began = Clock::now();
  ASSERT_EQ(OpenAndClose(e), 0);
  storetest::Sql(Path("log.db"), InsertSql(1002));
  for (int read = 2; read < kHeldReads; ++read) {
    ASSERT_EQ(OpenAndClose(e), 0);
  }
  const NotesStatus last = OpenAndClose(1002);
  if (Clock::now() - began < kHeldAge) {
    EXPECT_EQ(last, Code(Status::kNoteNotFound)) << "read " << kHeldReads << " of the snapshot";
  }
  EXPECT_EQ(OpenAndClose(1002), 0);  // past the count at the latest
  EXPECT_EQ(CloseCollection(coll), 0);
}

TEST_F(CollectionTest, AWriteThroughTheWalkedDatabaseSucceedsAndTheNextReadIsCurrent) {
  const NoteId e = StoreEvent(std::nullopt);
  const CollectionHandle coll = OpenView();
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db_, e, 0, &note), 0);
  storetest::Sql(Path("log.db"), InsertSql(1000));
  ASSERT_EQ(SetTextItem(note, "Events", "changed", 0xffff), 0);
  EXPECT_EQ(UpdateNote(note, 0), 0);
  EXPECT_EQ(CloseNote(note), 0);
  // The write ended the held read: the other writer's note is there at once.
  EXPECT_EQ(OpenAndClose(1000), 0);
  ASSERT_EQ(OpenNote(db_, e, 0, &note), 0);
  EXPECT_EQ(storetest::ItemValueBytes(note, "Events"), "changed");
  EXPECT_EQ(CloseNote(note), 0);
  // A note of this process's own, stored through a second handle of the file.
  DbHandle second = 0;
  ASSERT_EQ(OpenDatabase("log.db", &second), 0);
  ASSERT_EQ(OpenAndClose(e), 0);
  ASSERT_EQ(CreateNote(second, &note), 0);
  ASSERT_EQ(UpdateNote(note, 0), 0);
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(OpenAndClose(LastId("log.db")), 0);
  EXPECT_EQ(CloseDatabase(second), 0);
  EXPECT_EQ(CloseCollection(coll), 0);
}

// While a walk reads, another writer's checkpoint cannot empty the log; each
// way of ending the walk lets it.
TEST_F(CollectionTest, EveryEndOfAWalkEndsItsHeldRead) {
  const NoteId e = StoreEvent(std::nullopt);
  enum class End { kCloseCollections, kCloseDatabase, kEndRuntime };
  NoteId next = 1000;
  for (const End end : {End::kCloseCollections, End::kCloseDatabase, End::kEndRuntime}) {
    const CollectionHandle first = OpenView();
    const CollectionHandle second = OpenView();
    ASSERT_EQ(OpenAndClose(e), 0);
    storetest::Sql(Path("log.db"), InsertSql(next++));
    EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 1) << static_cast<int>(end);
    switch (end) {
      case End::kCloseCollections:
        EXPECT_EQ(CloseCollection(first), 0);
        EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 1)
            << "one collection still open";
        EXPECT_EQ(CloseCollection(second), 0);
        break;
      case End::kCloseDatabase:
        EXPECT_EQ(CloseDatabase(db_), 0);
        break;
      case End::kEndRuntime:
        EndNotesRuntime();
        break;
    }
    EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0) << static_cast<int>(end);
    if (end == End::kCloseDatabase) {
      EXPECT_EQ(CloseCollection(first), 0);
      EXPECT_EQ(CloseCollection(second), 0);
      ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
    }
  }
  ASSERT_EQ(StartNotesRuntime(0, nullptr), 0);
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  EXPECT_EQ(OpenAndClose(next - 1), 0);
}

// A value too large for its row's page is read from the file straight into
// the note: outside a walk that read leaves no transaction behind once the
// note is open, and within one it ends with the walk's held read. Sizes on
// both sides of the page, with every byte value in them.
TEST_F(CollectionTest, LargeValuesAreReadWholeAndHoldNoReadPastTheirOwn) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{4095}, std::size_t{4096},
                                 std::size_t{4097}, std::size_t{300000}}) {
    std::string events(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      events[i] = static_cast<char>((i * 7 + size) % 256);
    }
    const NoteId e = StoreEvent(std::nullopt, "Events", events);

    NoteHandle note = 0;
    ASSERT_EQ(OpenNote(db_, e, 0, &note), 0);
    EXPECT_EQ(storetest::ItemValueBytes(note, "Events"), events) << size;
    storetest::Sql(Path("log.db"), InsertSql(storetest::LargestId(Path("log.db")) + 1));
    EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0) << size << ", no walk";
    EXPECT_EQ(CloseNote(note), 0);

    const CollectionHandle coll = OpenView();
    ASSERT_EQ(OpenNote(db_, e, 0, &note), 0);
    EXPECT_EQ(storetest::ItemValueBytes(note, "Events"), events) << size;
    EXPECT_EQ(CloseNote(note), 0);
    storetest::Sql(Path("log.db"), InsertSql(storetest::LargestId(Path("log.db")) + 1));
    EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 1) << size << ", walking";
    EXPECT_EQ(CloseCollection(coll), 0);
    EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0) << size << ", walk over";
  }
}

// Once a second thread opens a note of the walk, the notes are read by a
// pool that knows the view's order (a note earlier in it never waits for
// room held by a later one): each entry at its place, whatever its id.
TEST_F(CollectionTest, TheWalksReaderPoolKnowsEachEntrysPlaceInTheView) {
  std::vector<NoteId> stored;
  for (int minute = 50; minute >= 10; minute -= 10) {
    stored.push_back(StoreEvent("2024-01-31T10:" + std::to_string(minute) + ":00Z"));
  }
  const CollectionHandle c = OpenView();
  const Walk walk = ReadAll(c, 16384, stored.size());
  ASSERT_EQ(walk.ids, std::vector<NoteId>(stored.rbegin(), stored.rend()));
  ASSERT_EQ(OpenAndClose(walk.ids[0]), 0);
  std::thread second([&] { EXPECT_EQ(OpenAndClose(walk.ids[1]), 0); });
  second.join();
  {
    const std::lock_guard<std::mutex> lock(notesrt::store::Lock());
    const std::shared_ptr<notesrt::store::ReaderPool> pool =
        notesrt::store::GetDatabase(db_).shared;
    ASSERT_NE(pool, nullptr) << "no pool after a second thread's note";
    for (std::size_t i = 0; i < walk.ids.size(); ++i) {
      EXPECT_EQ(pool->PositionOf(walk.ids[i]), i) << walk.ids[i];
    }
    EXPECT_EQ(pool->PositionOf(999999), notesrt::store::kNoPosition);
  }
  EXPECT_EQ(CloseCollection(c), 0);
}

// --- read-ahead --------------------------------------------------------------

// The threads of this process.
int Threads() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) {
    return -1;
  }
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  closedir(dir);
  return count;
}

// Waits up to a second for the process to have `count` threads. The tests
// count with it after a walk's end too, where the thread has just been
// joined: pthread_join returns at the thread's exit wake-up, a moment before
// the kernel takes it out of /proc/self/task, so a count taken at once
// after a join sees the joined thread about once in 50 times on a machine of
// several cores. A thread that is left running is still counted when the
// second is up, so the check fails for it.
bool ThreadsBecome(int count) {
  for (int i = 0; i < 1000 && Threads() != count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return Threads() == count;
}

// One batch of entries of `c` from `position`; empty at the end.
std::vector<NoteId> NextBatch(CollectionHandle c, CollectionPosition* position) {
  MemHandle buffer = 0;
  std::uint32_t count = 0;
  std::vector<NoteId> ids;
  if (ReadEntries(c, position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count,
                  nullptr) != 0 ||
      buffer == 0) {
    return ids;
  }
  const auto* handed = static_cast<const NoteId*>(LockMemory(buffer));
  ids.assign(handed, handed + count);
  UnlockMemory(buffer);
  FreeMemory(buffer);
  return ids;
}

// "Events" of note `id` of `db` as OpenNote reads it, or "status N".
std::string EventsOf(DbHandle db, NoteId id) {
  NoteHandle note = 0;
  const NotesStatus s = OpenNote(db, id, 0, &note);
  if (s != 0) {
    return "status " + std::to_string(s);
  }
  if (note == 0) {
    return "no note";
  }
  std::string bytes = storetest::ItemValueBytes(note, "Events");
  EXPECT_EQ(CloseNote(note), 0);
  return bytes;
}

// NOTESRT_READAHEAD for one scope: set, or removed for nullptr.
class ReadAheadSetting {
 public:
  explicit ReadAheadSetting(const char* value) {
    if (value == nullptr) {
      unsetenv("NOTESRT_READAHEAD");
    } else {
      setenv("NOTESRT_READAHEAD", value, 1);
    }
  }
  ~ReadAheadSetting() { unsetenv("NOTESRT_READAHEAD"); }
  ReadAheadSetting(const ReadAheadSetting&) = delete;
  ReadAheadSetting& operator=(const ReadAheadSetting&) = delete;
};

// The processors the process may run on.
int ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : -1;
}

// Every note of the walk as the program reads it, with and without the
// read-ahead: the same bytes. Values of a few MiB fill the window by size
// before they fill it by count. The thread lives exactly while a walk has
// opened a note of the entries handed out and its collection is open.
// Without the setting there is one only where the process may run on more
// than one processor: the walk is run as given and pinned to one of them.
TEST_F(CollectionTest, ReadAheadHandsOutTheSameNotesAndItsThreadEndsWithTheWalk) {
  std::vector<std::string> stored;
  for (int i = 0; i < 30; ++i) {
    const std::size_t size = i % 10 == 3 ? (std::size_t{3} << 20) + i : 50 + 97 * i;
    std::string text(size, static_cast<char>('a' + i % 26));
    text += "Opened session for CN=N" + std::to_string(i) + " (Release 9)";
    stored.push_back(text);
    StoreEvent("2024-01-01T00:00:" + std::to_string(10 + i) + "Z", "Events", text);
  }
  const int before = Threads();
  ASSERT_GT(before, 0);
  cpu_set_t given;
  CPU_ZERO(&given);
  ASSERT_EQ(sched_getaffinity(0, sizeof given, &given), 0);
  // The process's own processors again, however the test ends.
  struct Restore {
    const cpu_set_t& set;
    ~Restore() { sched_setaffinity(0, sizeof set, &set); }
  } restore{given};
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &given)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  for (const cpu_set_t* affinity : {&given, &one}) {
    ASSERT_EQ(sched_setaffinity(0, sizeof *affinity, affinity), 0);
    const int processors = ProcessorsAvailable();
    for (const char* setting : {"0", static_cast<const char*>(nullptr), "1"}) {
      SCOPED_TRACE(std::string(setting ? setting : "unset") + " on " + std::to_string(processors) +
                   " processors");
      const ReadAheadSetting readAhead(setting);
      Restart({{"NOTESRT_BATCH", "7"}});
      ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
      const CollectionHandle coll = OpenView();
      CollectionPosition position{};
      // Entries read without a note opened start no thread. No thread has
      // been joined since the last count, so this one is taken at once.
      ASSERT_EQ(NextBatch(coll, &position).size(), 7u);
      EXPECT_EQ(Threads(), before);
      position = CollectionPosition{};
      const bool on = setting == nullptr ? processors > 1 : std::string(setting) != "0";
      std::vector<std::string> read;
      for (std::vector<NoteId> batch; !(batch = NextBatch(coll, &position)).empty();) {
        for (NoteId id : batch) {
          read.push_back(EventsOf(db_, id));
          EXPECT_EQ(Threads(), before + (on ? 1 : 0)) << (setting ? setting : "unset");
        }
      }
      EXPECT_TRUE(read == stored) << (setting ? setting : "unset");
      EXPECT_EQ(CloseCollection(coll), 0);
      EXPECT_TRUE(ThreadsBecome(before));
    }
  }
}

// A walk that opens only the last entry handed out, as a view of one entry
// does, starts no thread: there is nothing to read ahead of it. Entries
// handed out after it start one at the next note opened.
TEST_F(CollectionTest, ReadAheadStartsNoThreadForTheLastEntryHandedOut) {
  for (int i = 0; i < 4; ++i) {
    StoreEvent("2024-01-01T00:00:1" + std::to_string(i) + "Z", "Events",
               "text " + std::to_string(i));
  }
  const int before = Threads();
  ASSERT_GT(before, 0);
  const ReadAheadSetting readAhead("1");
  Restart({{"NOTESRT_BATCH", "1"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  CollectionHandle coll = OpenView();
  CollectionPosition position{};
  for (int i = 0; i < 4; ++i) {
    const std::vector<NoteId> batch = NextBatch(coll, &position);
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(EventsOf(db_, batch[0]), "text " + std::to_string(i));
    EXPECT_EQ(Threads(), before);
  }
  EXPECT_EQ(CloseCollection(coll), 0);

  Restart({{"NOTESRT_BATCH", "3"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  coll = OpenView();
  position = CollectionPosition{};
  const std::vector<NoteId> first = NextBatch(coll, &position);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(EventsOf(db_, first[0]), "text 0");
  EXPECT_EQ(Threads(), before + 1);
  EXPECT_EQ(CloseCollection(coll), 0);
  EXPECT_TRUE(ThreadsBecome(before));
}

// A note loaded ahead is handed over only while its snapshot is within the
// bound: another writer's change shows once the bound has passed, and a
// write of this process at once. Each in a walk of its own, so that only
// the one rule can make the note come out current.
TEST_F(CollectionTest, AReadAheadNoteIsNeverOlderThanTheReadBound) {
  const NoteId first = StoreEvent("2024-01-01T00:00:01Z", "Events", "one");
  const NoteId second = StoreEvent("2024-01-01T00:00:02Z", "Events", "two");
  const NoteId third = StoreEvent("2024-01-01T00:00:03Z", "Events", "three");
  const std::vector<NoteId> all = {first, second, third};
  // Opening the first note starts the thread, which then loads the others.
  const auto startWalk = [&](CollectionPosition* position) {
    const CollectionHandle coll = OpenView();
    EXPECT_EQ(NextBatch(coll, position), all);
    EXPECT_EQ(EventsOf(db_, first), "one");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // loaded ahead by now
    return coll;
  };

  CollectionPosition position{};
  CollectionHandle coll = startWalk(&position);
  storetest::Sql(Path("log.db"), "UPDATE items SET value = CAST('TWO' AS BLOB) WHERE note_id = " +
                                     std::to_string(second) + " AND name = 'Events'");
  std::this_thread::sleep_for(kHeldAge + std::chrono::milliseconds(5));
  EXPECT_EQ(EventsOf(db_, second), "TWO");
  EXPECT_EQ(CloseCollection(coll), 0);

  position = CollectionPosition{};
  coll = startWalk(&position);
  DbHandle other = 0;
  ASSERT_EQ(OpenDatabase("log.db", &other), 0);
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(other, third, 0, &note), 0);
  ASSERT_EQ(SetTextItem(note, "Events", "THREE", 0xffff), 0);
  ASSERT_EQ(UpdateNote(note, 0), 0);
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(EventsOf(db_, second), "TWO");
  EXPECT_EQ(EventsOf(db_, third), "THREE");
  EXPECT_EQ(CloseDatabase(other), 0);
  EXPECT_EQ(CloseCollection(coll), 0);
}

// While the notes of a walk come from the read-ahead, neither connection
// keeps a snapshot past the bound: the program's own one ends at the first
// note it takes once it is too old, the thread's when it idles, so another
// writer's checkpoint can empty the log with the collection still open.
TEST_F(CollectionTest, AWalkServedByTheReadAheadHoldsNoSnapshotPastTheBound) {
  using Clock = std::chrono::steady_clock;
  for (int i = 0; i < 6; ++i) {
    StoreEvent("2024-01-01T00:00:0" + std::to_string(i) + "Z");
  }
  Restart({{"NOTESRT_BATCH", "3"}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  const CollectionHandle coll = OpenView();
  CollectionPosition position{};
  for (NoteId id : NextBatch(coll, &position)) {
    ASSERT_NE(EventsOf(db_, id), "");  // the first read by the program, its held read begins
  }
  storetest::Sql(Path("log.db"), InsertSql(1000));
  // The program's held read grows old; the idle thread ends its own.
  std::this_thread::sleep_for(2 * kHeldAge);
  const Clock::time_point handed = Clock::now();
  const std::vector<NoteId> second = NextBatch(coll, &position);
  ASSERT_EQ(second.size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(2));  // loaded ahead by now, mostly
  // A note the read-ahead did not load in time (a busy machine) is read by
  // this thread, and a walk's own read then rightly holds its snapshot until
  // its next read; only a note handed over from memory, with no read by this
  // thread, shows the read-ahead's bound.
  const std::uint64_t readBefore = ThreadBytesRead();
  ASSERT_NE(EventsOf(db_, second[0]), "");
  // (Reading the count reads a few hundred bytes; a note read from the file
  // reads at least a page of it.)
  const bool fromReadAhead = ThreadBytesRead() - readBefore < 4096;
  // Taken from the read-ahead only while its snapshot was young enough.
  if (fromReadAhead && Clock::now() - handed < kHeldAge - std::chrono::milliseconds(5)) {
    // The idle thread ends its snapshot as soon as it runs again; on a loaded
    // machine that may take a while, but a snapshot kept until the walk ends
    // never lets the checkpoint through.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(2);
    int busy = 1;
    do {
      std::this_thread::sleep_for(2 * kHeldAge);
      busy = storetest::TruncatingCheckpointBusy(Path("log.db"));
    } while (busy != 0 && Clock::now() < deadline);
    EXPECT_EQ(busy, 0);
  }
  EXPECT_EQ(CloseCollection(coll), 0);
}

// The fault rules act on the calls and the trace shows the same lines, with
// and without the read-ahead: two processes started from one state, each
// walking with one note failed, one missing, one read failed, and a note
// and the collection left open for the end to close.
TEST_F(CollectionTest, FaultsTraceAndLeftOversAreTheSameWithReadAhead) {
  for (int i = 0; i < 10; ++i) {
    StoreEvent("2024-01-01T00:00:" + std::to_string(10 + i) + "Z", "Events",
               "text " + std::to_string(i));
  }
  EndNotesRuntime();  // no connection may cross the fork
  const char* settings[] = {"0", "1"};
  for (const char* setting : settings) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("NOTESRT_READAHEAD", setting, 1);
      setenv("NOTESRT_BATCH", "3", 1);
      setenv("NOTESRT_TRACE", Path(std::string("trace-") + setting).c_str(), 1);
      setenv("NOTESRT_FAIL", "OpenNote#2=null,OpenNote#5=0x0206,ReadEntries#3=0x0207", 1);
      const int threads = Threads();
      if (StartNotesRuntime(0, nullptr) != 0 || OpenDatabase("log.db", &db_) != 0) {
        _exit(10);
      }
      NoteId view = 0;
      CollectionHandle coll = 0;
      if (FindDesignNote(db_, kLogView, 8, "-G40n^", &view, 0) != 0 ||
          OpenCollection(db_, db_, view, 0, 0, &coll, nullptr, nullptr, nullptr, nullptr) != 0) {
        _exit(11);
      }
      std::ofstream out(Path(std::string("read-") + setting));
      CollectionPosition position{};
      for (int reads = 0; reads < 10; ++reads) {
        for (NoteId id : NextBatch(coll, &position)) {
          out << id << " " << EventsOf(db_, id) << "\n";
        }
      }
      NoteHandle left = 0;
      if (OpenNote(db_, 1, 0, &left) != 0) {
        _exit(12);
      }
      out.close();
      EndNotesRuntime();
      _exit(ThreadsBecome(threads) ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << setting << ": " << status;
  }
  ASSERT_EQ(StartNotesRuntime(0, nullptr), 0);
  const std::string read = testsupport::ReadFile(Path("read-0"));
  EXPECT_EQ(read, testsupport::ReadFile(Path("read-1")));
  EXPECT_NE(read.find(" status 518\n"), std::string::npos) << read;
  EXPECT_NE(read.find(" no note\n"), std::string::npos) << read;
  const std::string trace = testsupport::ReadFile(Path("trace-0"));
  EXPECT_EQ(trace, testsupport::ReadFile(Path("trace-1")));
  EXPECT_NE(trace.find("ReadEntries("), std::string::npos);
  EXPECT_NE(trace.find("-> 519\n"), std::string::npos) << trace;
  std::size_t leaks = 0;
  for (std::size_t at = trace.find("\nLEAK NoteHandle"); at != std::string::npos;
       at = trace.find("\nLEAK NoteHandle", at + 1)) {
    ++leaks;
  }
  EXPECT_EQ(leaks, 1u) << trace;
  EXPECT_NE(trace.find("\nLEAK CollectionHandle"), std::string::npos) << trace;
}

// Every end of a walk joins the thread: closing the collection, closing
// its database first, ending the runtime, and a stop signal, after which
// OpenNote reads every note itself.
TEST_F(CollectionTest, EveryEndOfAWalkJoinsTheReadAheadThread) {
  for (int i = 0; i < 9; ++i) {
    StoreEvent("2024-01-01T00:00:" + std::to_string(10 + i) + "Z");
  }
  const int before = Threads();
  enum class End { kCloseCollection, kCloseDatabase, kEndRuntime, kStopSignal };
  for (const End end :
       {End::kCloseCollection, End::kCloseDatabase, End::kEndRuntime, End::kStopSignal}) {
    Restart({{"NOTESRT_BATCH", "3"}});
    ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
    const CollectionHandle coll = OpenView();
    CollectionPosition position{};
    const std::vector<NoteId> batch = NextBatch(coll, &position);
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(EventsOf(db_, batch[0]), "Opened session for CN=A (Release 1)");
    EXPECT_EQ(Threads(), before + 1);
    const int label = static_cast<int>(end);
    switch (end) {
      case End::kCloseCollection:
        EXPECT_EQ(CloseCollection(coll), 0);
        EXPECT_TRUE(ThreadsBecome(before)) << label;
        break;
      case End::kCloseDatabase:
        EXPECT_EQ(CloseDatabase(db_), 0);
        EXPECT_TRUE(ThreadsBecome(before)) << label;
        EXPECT_EQ(NextBatch(coll, &position).size(), 3u);
        EXPECT_EQ(EventsOf(db_, batch[1]),
                  "status " + std::to_string(Code(Status::kInvalidHandle)));
        EXPECT_EQ(Threads(), before) << "no new thread for a closed database";
        EXPECT_EQ(CloseCollection(coll), 0);
        break;
      case End::kEndRuntime:
        EndNotesRuntime();
        EXPECT_TRUE(ThreadsBecome(before)) << label;
        ASSERT_EQ(StartNotesRuntime(0, nullptr), 0);
        break;
      case End::kStopSignal: {
        ASSERT_EQ(raise(SIGTERM), 0);
        std::vector<NoteId> rest = NextBatch(coll, &position);
        EXPECT_TRUE(ThreadsBecome(before)) << label;
        for (NoteId id : rest) {
          EXPECT_EQ(EventsOf(db_, id), "Opened session for CN=A (Release 1)");
        }
        EXPECT_EQ(CloseCollection(coll), 0);
        break;
      }
    }
  }
}

}  // namespace
