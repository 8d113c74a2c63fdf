// Reads of one walk from several threads: every thread gets the notes of the
// view whole and right while another process writes or holds the write lock,
// each note from one commit and every commit before the walk seen, no read
// takes the write lock, no transaction outlives its bound, the notes held at
// once stay within theirs, and nothing of it outlives the walk.
#include "notesrt/store/reader_pool.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notesrt/store/connection.h"
#include "notesrt/store/read_bound.h"
#include "tests/support/store.h"
#include "tests/support/view_entries.h"

namespace {

using storetest::Code;
using storetest::kHeldAge;
using storetest::kLogView;
using storetest::Status;

constexpr int kThreads = 8;

// Another process that writes to `path` with the sqlite3 shell, one
// transaction per statement, until it is stopped: the statements of the file
// `script`, or, with `generator`, those an awk program prints (for ever).
class Writer {
 public:
  Writer(const std::string& path, const std::string& script, const std::string& generator = "") {
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);  // stopped as a whole, the pipe's processes with it
      const std::string command =
          generator.empty()
              ? "{ echo 'PRAGMA synchronous = OFF;'; echo '.timeout 10000'; cat \"$1\"; } | "
                "exec sqlite3 \"$0\" > /dev/null"
              : "{ echo 'PRAGMA synchronous = OFF;'; echo '.timeout 10000'; awk \"$1\"; } | "
                "exec sqlite3 \"$0\" > /dev/null";
      const std::string& argument = generator.empty() ? script : generator;
      execl("/bin/sh", "sh", "-c", command.c_str(), path.c_str(), argument.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    if (pid_ > 0) {
      setpgid(pid_, pid_);
    }
  }
  ~Writer() { Stop(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
};

// A note of form "Events" with a "StartTime" and an "Events" text, as
// another program would store it.
std::string InsertEventSql(NoteId id, const std::string& events) {
  const std::string key = std::to_string(std::int64_t{id} * 65536);
  return "INSERT INTO notes(id, class) VALUES(" + std::to_string(id) +
         ", 1); INSERT INTO items VALUES(" + key + ", " + std::to_string(id) +
         ", 0, 'Form', 1280, 0, CAST('Events' AS BLOB)); INSERT INTO items VALUES(" + key +
         " + 1, " + std::to_string(id) + ", 1, 'Events', 1280, 0, CAST('" + events +
         "' AS BLOB));\n";
}

std::string EventsOf(NoteId id) {
  // Long enough for overflow pages: the reads of a real log.
  return "Opened session for CN=Client " + std::to_string(id) + " (Release 1) " +
         std::string(3000 + id % 5000, static_cast<char>('a' + id % 26));
}

class ReaderPoolTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = NewDatabase("log.db", true);
    NotesTime start{};
    ASSERT_TRUE(notesrt::admin::TimeFromIso("2024-01-01T00:00:00Z", &start));
    for (int i = 0; i < 300; ++i) {
      NoteHandle note = 0;
      ASSERT_EQ(CreateNote(db_, &note), 0);
      ASSERT_EQ(SetTextItem(note, "Form", "Events", 0xffff), 0);
      ASSERT_EQ(SetTimeItem(note, "StartTime", &start), 0);
      const NoteId id = static_cast<NoteId>(i + 2);  // the view note is 1
      const std::string events = EventsOf(id);
      ASSERT_EQ(AppendItem(note, 0, "Events", 6, NOTES_TYPE_TEXT, events.data(),
                           static_cast<std::uint32_t>(events.size())),
                0);
      ASSERT_EQ(UpdateNote(note, 0), 0);
      ASSERT_EQ(CloseNote(note), 0);
      ASSERT_EQ(LastId("log.db"), id);
    }
  }

  std::vector<NoteId> Entries(CollectionHandle* coll) {
    NoteId view = 0;
    EXPECT_EQ(FindDesignNote(db_, kLogView, 8, "-G40n^", &view, 0), 0);
    EXPECT_EQ(OpenCollection(db_, db_, view, 0, 0, coll, nullptr, nullptr, nullptr, nullptr), 0);
    std::vector<NoteId> ids;
    EXPECT_TRUE(storetest::AllEntries(*coll, &ids));
    return ids;
  }

  // What one thread read of a note: the OpenNote status, and the "Events"
  // text when it opened.
  struct Read {
    NotesStatus status = 0;
    bool timed = false;
    std::string events;
  };

  Read ReadNote(NoteId id) {
    Read read;
    NoteHandle note = 0;
    read.status = OpenNote(db_, id, 0, &note);
    if (read.status != 0) {
      return read;
    }
    NotesTime start{};
    read.timed = GetTimeItem(note, "StartTime", &start) != 0;
    ItemValue value{};
    std::uint32_t length = 0;
    std::uint16_t type = 0;
    if (GetItemValue(note, "Events", 6, &type, nullptr, &value, &length) == 0) {
      const auto* bytes = static_cast<const char*>(LockMemory(value.memory));
      if (bytes != nullptr && length >= 2) {
        read.events.assign(bytes + value.offset + 2, length - 2);
      }
      EXPECT_EQ(UnlockMemory(value.memory), 0);
    }
    EXPECT_EQ(CloseNote(note), 0);
    return read;
  }

  DbHandle db_ = 0;
};

// Eight threads read every note of the view, each its share, several times
// over, while another process appends documents and deletes one of the
// view's: every note is read whole, the deleted one is "not found" on every
// thread as on one, and neither the idle walk nor its end keeps the log from
// being emptied.
TEST_F(ReaderPoolTest, ThreadsReadEveryNoteOfTheViewWhileAnotherProcessWrites) {
  CollectionHandle coll = 0;
  const std::vector<NoteId> ids = Entries(&coll);
  ASSERT_EQ(ids.size(), 300u);
  const NoteId deleted = ids[150];
  std::string script = "DELETE FROM items WHERE note_id = " + std::to_string(deleted) +
                       "; DELETE FROM notes WHERE id = " + std::to_string(deleted) + ";\n";
  for (NoteId id = 5000; id < 9000; ++id) {
    script += InsertEventSql(id, "appended " + std::to_string(id));
  }
  std::ofstream(Path("writer.sql")) << script;
  Writer writer(Path("log.db"), Path("writer.sql"));

  // The view's first note on this thread begins the walk as one thread would.
  ASSERT_EQ(ReadNote(ids[0]).status, 0);
  // The threads read for 300 ms, and on until a pass has begun a bound after
  // the writer had committed the deletion and its first append: on a loaded
  // machine the writer may take longer than that to start.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  std::atomic<bool> written{false};
  std::atomic<int> passes{0};
  std::vector<std::map<NoteId, Read>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      bool last = false;
      do {
        last = written.load() && std::chrono::steady_clock::now() >= until;
        for (std::size_t i = static_cast<std::size_t>(t); i < ids.size(); i += kThreads) {
          seen[t][ids[i]] = ReadNote(ids[i]);
          const Read& read = seen[t][ids[i]];
          if (ids[i] != deleted && read.status != 0) {
            return;
          }
        }
        ++passes;
      } while (!last);
    });
  }
  const std::string writtenSql =
      "SELECT (SELECT count(*) FROM notes WHERE id = " + std::to_string(deleted) +
      ") = 0 AND (SELECT count(*) FROM notes WHERE id = 5000) = 1";
  for (int look = 0; look < 3000; ++look) {
    if (storetest::SqlColumn(Path("log.db"), writtenSql) == std::vector<std::string>{"1"}) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(kHeldAge * 2);  // every snapshot begun before is past its bound
  written = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_GE(passes.load(), kThreads);
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = static_cast<std::size_t>(t); i < ids.size(); i += kThreads) {
      const NoteId id = ids[i];
      ASSERT_EQ(seen[t].count(id), 1u) << "thread " << t << " never read " << id;
      const Read& read = seen[t][id];
      if (id == deleted) {
        // Deleted before the threads began or while they read: by the last
        // pass it is gone, as for a single walk.
        EXPECT_EQ(read.status, Code(Status::kNoteNotFound)) << "thread " << t;
        continue;
      }
      EXPECT_EQ(read.status, 0) << "note " << id << " thread " << t;
      EXPECT_TRUE(read.timed) << id;
      EXPECT_EQ(read.events, EventsOf(id)) << id;
    }
  }
  // A note another process stored after the collection opened is read by a
  // thread once the bound has passed.
  std::this_thread::sleep_for(kHeldAge + std::chrono::milliseconds(5));
  Read appended;
  std::thread([&] { appended = ReadNote(5000); }).join();
  EXPECT_EQ(appended.status, 0);
  EXPECT_EQ(appended.events, "appended 5000");
  writer.Stop();

  // A commit after the threads' last reads: with the walk still open and its
  // threads idle, their transactions end past the bound, so the log can be
  // emptied (a loaded machine may delay the sweep that ends them).
  storetest::Sql(Path("log.db"), InsertEventSql(9500, "after"));
  int busy = 1;
  for (int look = 0; look < 2500 && busy != 0; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    busy = storetest::TruncatingCheckpointBusy(Path("log.db"));
  }
  EXPECT_EQ(busy, 0) << "the idle walk holds the log";
  EXPECT_EQ(CloseCollection(coll), 0);
  EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0) << "the walk is over";
}

// A write of this process is read by every thread at its next read, also by
// more threads than the walk keeps readers, and the threads' notes stay
// valid handles after it.
TEST_F(ReaderPoolTest, AWriteOfThisProcessIsSeenByEveryThreadAtItsNextRead) {
  CollectionHandle coll = 0;
  const std::vector<NoteId> ids = Entries(&coll);
  ASSERT_EQ(ReadNote(ids[0]).status, 0);
  NoteHandle kept = 0;
  std::thread([&] { EXPECT_EQ(OpenNote(db_, ids[1], 0, &kept), 0); }).join();
  NoteHandle changed = 0;
  ASSERT_EQ(OpenNote(db_, ids[2], 0, &changed), 0);
  ASSERT_EQ(SetTextItem(changed, "Events", "changed", 0xffff), 0);
  ASSERT_EQ(UpdateNote(changed, 0), 0);
  ASSERT_EQ(CloseNote(changed), 0);
  // More threads than readers: some wait for a reader to be free.
  constexpr std::size_t kMany = notesrt::store::kMostPoolReaders + 4;
  std::vector<std::thread> threads;
  std::vector<Read> reads(kMany);
  for (std::size_t t = 0; t < kMany; ++t) {
    threads.emplace_back([&, t] { reads[t] = ReadNote(ids[2]); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Read& read : reads) {
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.events, "changed");
  }
  EXPECT_EQ(storetest::ItemValueBytes(kept, "Events"), EventsOf(ids[1]));
  EXPECT_EQ(CloseNote(kept), 0);
  EXPECT_EQ(CloseCollection(coll), 0);
}

// The fault rules count the calls of the whole process, whichever thread
// makes them, and the trace gets one whole line per call.
TEST_F(ReaderPoolTest, FaultRulesAndTheTraceApplyToEachCallOnAnyThread) {
  Restart({{"NOTESRT_FAIL", "OpenNote#40=0x0207,GetItemValue#70=0x0302"},
           {"NOTESRT_TRACE", Path("trace.txt")}});
  ASSERT_EQ(OpenDatabase("log.db", &db_), 0);
  CollectionHandle coll = 0;
  const std::vector<NoteId> ids = Entries(&coll);
  ASSERT_EQ(ids.size(), 300u);
  std::vector<std::vector<Read>> reads(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < ids.size(); i += kThreads) {
        reads[t].push_back(ReadNote(ids[i]));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  int failedOpens = 0;
  int missingValues = 0;
  for (const std::vector<Read>& some : reads) {
    for (const Read& read : some) {
      if (read.status != 0) {
        EXPECT_EQ(read.status, 0x0207);
        ++failedOpens;
      } else if (read.events.empty()) {
        ++missingValues;
      }
    }
  }
  EXPECT_EQ(failedOpens, 1);
  EXPECT_EQ(missingValues, 1);
  EXPECT_EQ(CloseCollection(coll), 0);
  EndNotesRuntime();
  std::istringstream trace(testsupport::ReadFile(Path("trace.txt")));
  const std::regex openLine(
      R"(OpenNote\([0-9]+, [0-9]+, 0, &\) -> ([0-9]+)( \[note 0x03[0-9A-F]{6}\])?)");
  int opens = 0;
  int failedInTrace = 0;
  for (std::string line; std::getline(trace, line);) {
    if (line.rfind("OpenNote", 0) != 0) {
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, openLine)) << line;
    ++opens;
    if (match[1] != "0") {
      EXPECT_EQ(match[1], "519");
      EXPECT_FALSE(match[2].matched) << line;
      ++failedInTrace;
    }
  }
  EXPECT_EQ(opens, 300);
  EXPECT_EQ(failedInTrace, 1);
}

// Whether another connection takes the log's write lock at once, without
// waiting for it.
bool WriteLockFree(const std::string& path) {
  sqlite3* db = nullptr;
  bool free = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    free = sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  sqlite3_close(db);
  return free;
}

// Each note is read whole from one commit: another process rewrites two
// items of note 2 to the same count in each of its transactions, in a tight
// loop, and every read of it on every thread holds one count in both.
TEST_F(ReaderPoolTest, EachNoteIsReadWholeFromOneCommit) {
  Writer writer(Path("log.db"), "",
                "BEGIN { for (i = 0; ; i++) printf \"BEGIN; UPDATE items SET value = CAST(%d AS "
                "BLOB) WHERE key = 2 * 65536 + 2; UPDATE items SET value = CAST(%d AS BLOB) "
                "WHERE key = 2 * 65536; COMMIT;\\n\", i, i }");
  const std::string original = EventsOf(2);
  for (int look = 0; look < 5000; ++look) {
    const std::vector<std::string> now =
        storetest::SqlColumn(Path("log.db"), "SELECT value FROM items WHERE key = 2 * 65536 + 2");
    if (!now.empty() && now[0] != original) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  notesrt::store::ReaderPool pool(Path("log.db"));
  std::atomic<int> torn{0};
  std::mutex mutex;
  std::set<std::string> distinct;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 1500; ++round) {
        std::unique_ptr<notesrt::store::Note> note = pool.Load(2);
        std::string first;
        std::string events;
        for (const notesrt::store::NoteItem& item : note->items) {
          if (note->Name(item) == "Form") {
            first = std::string(note->Value(item));
          } else if (note->Name(item) == "Events") {
            events = std::string(note->Value(item));
          }
        }
        if (first != events) {
          ++torn;
        }
        if (round % 50 == 0) {
          const std::lock_guard<std::mutex> lock(mutex);
          distinct.insert(events);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  writer.Stop();
  EXPECT_EQ(torn.load(), 0) << "reads that mixed two commits";
  EXPECT_GT(distinct.size(), 2u) << "the other process wrote while the threads read";
}

// Every note committed before a walk begins is read by every thread of it,
// also by a reader whose transaction began just before the commit and is
// still within its bound.
TEST_F(ReaderPoolTest, EveryCommitBeforeAWalkBeganIsSeenByEveryThread) {
  notesrt::store::ReaderPool pool(Path("log.db"));
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path("log.db").c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  constexpr int kRounds = 30;
  std::atomic<int> missed{0};
  std::atomic<int> round{0};
  std::barrier sync(kThreads + 1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        // Every reader holds a fresh transaction when the commit comes.
        (void)pool.Load(2);
        sync.arrive_and_wait();  // the commit, then the walk begins
        sync.arrive_and_wait();
        try {
          (void)pool.Load(static_cast<NoteId>(20000 + round.load()));
        } catch (const notesrt::Error&) {
          ++missed;
        }
        sync.arrive_and_wait();
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    sync.arrive_and_wait();
    const NoteId id = static_cast<NoteId>(20000 + r);
    ASSERT_EQ(sqlite3_exec(writer, InsertEventSql(id, "new " + std::to_string(id)).c_str(), nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    round = r;
    pool.WalkBegan();
    sync.arrive_and_wait();
    sync.arrive_and_wait();
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  sqlite3_close(writer);
  EXPECT_EQ(missed.load(), 0) << "of " << kRounds * kThreads << " reads after a commit";
}

// While threads read, and while another process writes beside them, another
// connection that waits for no lock at all takes the write lock at every
// try: no read takes it.
TEST_F(ReaderPoolTest, NoReadTakesTheWriteLock) {
  std::string script;
  for (NoteId id = 5000; id < 7000; ++id) {
    script += InsertEventSql(id, "appended " + std::to_string(id));
  }
  std::ofstream(Path("writer.sql")) << script;
  Writer other(Path("log.db"), Path("writer.sql"));
  notesrt::store::ReaderPool pool(Path("log.db"));
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> loads{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = t; !done.load(); i += kThreads) {
        const NoteId id = static_cast<NoteId>(2 + i % 300);
        std::unique_ptr<notesrt::store::Note> note = pool.Load(id);
        ++loads;
        bool whole = false;
        for (const notesrt::store::NoteItem& item : note->items) {
          whole = whole || (note->Name(item) == "Events" && note->Value(item) == EventsOf(id));
        }
        if (!whole) {
          ++wrong;
        }
      }
    });
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(Path("log.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  sqlite3_busy_timeout(db, 0);
  // The other process's own commits may hold the lock at a try: its tries
  // wait for them alone, which a try at once cannot tell from a reader's.
  int tries = 0;
  int refused = 0;
  const auto until = std::chrono::steady_clock::now() + kHeldAge * 25;
  while (std::chrono::steady_clock::now() < until || loads.load() < 2000) {
    ++tries;
    refused +=
        sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0
                                                                                               : 1;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  other.Stop();
  // Once the other process's last commit is gone (its processes die after
  // the shell that waitpid reaps), every try must get the lock at once.
  for (int look = 0; look < 5000; ++look) {
    if (sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int refusedAlone = 0;
  for (int i = 0; i < 200; ++i) {
    refusedAlone +=
        sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK ? 0
                                                                                               : 1;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  done = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  sqlite3_close(db);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(refusedAlone, 0) << "tries refused while only the threads read";
  EXPECT_LT(refused, tries) << "the other process wrote, and tries got the lock between";
}

// A transaction of a reader that lies idle ends within a few sweeps of its
// bound, while the pool lives on: a truncating checkpoint then finds no
// reader in its way.
TEST_F(ReaderPoolTest, IdleReadersEndTheirTransactionsPastTheBound) {
  notesrt::store::ReaderPool pool(Path("log.db"));
  // On a loaded machine the threads may take turns and share one reader;
  // they read again until their reads overlapped and the pool holds several.
  const auto overlapBy = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (NoteId id = static_cast<NoteId>(2 + t); id < 302; id += kThreads) {
          (void)pool.Load(id);
        }
      });
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
  } while (pool.readers() < 2 && std::chrono::steady_clock::now() < overlapBy);
  ASSERT_GT(pool.readers(), 1u);
  storetest::Sql(Path("log.db"), InsertEventSql(9500, "after"));
  // The sweep comes every few milliseconds; a loaded machine may delay it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pool.holding() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(pool.holding(), 0u);
  EXPECT_EQ(storetest::TruncatingCheckpointBusy(Path("log.db")), 0) << "no reader holds it back";
  // The readers read again afterwards, and see the commit.
  std::unique_ptr<notesrt::store::Note> after = pool.Load(9500);
  EXPECT_NE(after, nullptr);
}

// The notes that the threads hold at once stay within the bound, counted
// before their buffers take them: eight threads that each keep notes of 5 MiB for
// a while never hold more than the bound between them, and a note larger
// than the bound is read while no other is held.
TEST_F(ReaderPoolTest, NotesHeldAtOnceStayWithinTheBound) {
  constexpr std::size_t kLarge = std::size_t{5} << 20;
  constexpr std::size_t kLargest = notesrt::store::kPoolNoteBytes + (std::size_t{1} << 20);
  std::vector<NoteId> large;
  std::string sql = "PRAGMA synchronous = OFF;\n";
  for (int i = 0; i < 9; ++i) {
    const NoteId id = static_cast<NoteId>(30000 + i);
    sql += "INSERT INTO notes(id, class) VALUES(" + std::to_string(id) +
           ", 1); INSERT INTO items VALUES(" + std::to_string(std::int64_t{id} * 65536) + ", " +
           std::to_string(id) + ", 0, 'Events', 1280, 0, zeroblob(" +
           std::to_string(i == 4 ? kLargest : kLarge) + "));\n";
    large.push_back(id);
  }
  storetest::Sql(Path("log.db"), sql);
  notesrt::store::ReaderPool pool(Path("log.db"));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Four notes each, every note read by some threads at once.
      for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = (i + static_cast<std::size_t>(t)) % large.size();
        std::unique_ptr<notesrt::store::Note> note = pool.Load(large[at]);
        if (note->items.size() != 1 ||
            note->Value(note->items[0]).size() != (at == 4 ? kLargest : kLarge)) {
          ++wrong;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(pool.heldBytes(), 0u) << "every note gave its bytes back";
  // What a note's buffer holds beyond its values: its names, type words and
  // the spare room of its one allocation.
  constexpr std::size_t kOverhead = 64 * 1024;
  EXPECT_LE(pool.mostHeldBytes(), kLargest + kOverhead);
  EXPECT_GE(pool.mostHeldBytes(), kLargest) << "the largest note was held";
  EXPECT_LT(pool.mostHeldBytes(), kThreads * kLarge);
}

// Note `id`, read on a thread of its own, waits while the notes `held` are
// held, and is read once they are given back.
void ExpectWaitUntilGiven(notesrt::store::ReaderPool& pool, NoteId id,
                          std::initializer_list<std::unique_ptr<notesrt::store::Note>*> held) {
  std::atomic<bool> read{false};
  std::thread waiter([&] {
    std::unique_ptr<notesrt::store::Note> note = pool.Load(id);
    read = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(read.load()) << "read beside a full bound";
  for (std::unique_ptr<notesrt::store::Note>* note : held) note->reset();
  waiter.join();
  EXPECT_TRUE(read.load());
  EXPECT_EQ(pool.heldBytes(), 0u);
}

// A thread that may not wait (the one that began the walk's reads, which
// the others may wait for) reads its note at once beside another that
// fills the bound, and counts it beyond the bound; a thread that may wait
// still waits until the other note is given back.
TEST_F(ReaderPoolTest, AThreadThatMayNotWaitReadsBesideAFullBound) {
  constexpr std::size_t kLarge = std::size_t{20} << 20;  // two pass the bound
  std::string sql = "PRAGMA synchronous = OFF;\n";
  for (const NoteId id : {NoteId{40000}, NoteId{40001}}) {
    sql += "INSERT INTO notes(id, class) VALUES(" + std::to_string(id) +
           ", 1); INSERT INTO items VALUES(" + std::to_string(std::int64_t{id} * 65536) + ", " +
           std::to_string(id) + ", 0, 'Events', 1280, 0, zeroblob(" + std::to_string(kLarge) +
           "));\n";
  }
  storetest::Sql(Path("log.db"), sql);
  notesrt::store::ReaderPool pool(Path("log.db"));
  std::unique_ptr<notesrt::store::Note> held = pool.Load(40000);
  ASSERT_GE(pool.heldBytes(), kLarge);

  const auto began = std::chrono::steady_clock::now();
  std::unique_ptr<notesrt::store::Note> beside = pool.Load(40001, /*mayWait=*/false);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_EQ(beside->items.size(), 1u);
  EXPECT_EQ(beside->Value(beside->items[0]).size(), kLarge);
  EXPECT_LT(took, notesrt::store::kPoolNoteWait / 2) << "it waited for room";
  EXPECT_GE(pool.heldBytes(), 2 * kLarge) << "both notes are counted";
  beside.reset();

  // One that may wait does so until the held note goes.
  ExpectWaitUntilGiven(pool, 40001, {&held});
}

// A note that comes first in the walk's order, of all being read or held,
// is read at once beside a later one that fills the bound (whose thread
// may be waiting for it), and counted beyond the bound; a note later than
// both still waits until room is given back.
TEST_F(ReaderPoolTest, TheFirstNoteInTheWalksOrderNeverWaitsForALaterOne) {
  constexpr std::size_t kLarge = std::size_t{20} << 20;  // two pass the bound
  std::string sql = "PRAGMA synchronous = OFF;\n";
  for (const NoteId id : {NoteId{40000}, NoteId{40001}, NoteId{40002}}) {
    sql += "INSERT INTO notes(id, class) VALUES(" + std::to_string(id) +
           ", 1); INSERT INTO items VALUES(" + std::to_string(std::int64_t{id} * 65536) + ", " +
           std::to_string(id) + ", 0, 'Events', 1280, 0, zeroblob(" + std::to_string(kLarge) +
           "));\n";
  }
  storetest::Sql(Path("log.db"), sql);
  // The view's order: 40001, then 40000, then 40002.
  notesrt::store::ReaderPool pool(Path("log.db"), {{40000, 1}, {40001, 0}, {40002, 2}});
  std::unique_ptr<notesrt::store::Note> later = pool.Load(40000);
  ASSERT_GE(pool.heldBytes(), kLarge);

  std::unique_ptr<notesrt::store::Note> first;
  std::chrono::steady_clock::duration took{};
  std::thread reader([&] {
    const auto began = std::chrono::steady_clock::now();
    first = pool.Load(40001);
    took = std::chrono::steady_clock::now() - began;
  });
  reader.join();
  ASSERT_EQ(first->items.size(), 1u);
  EXPECT_EQ(first->Value(first->items[0]).size(), kLarge);
  EXPECT_LT(took, notesrt::store::kPoolNoteWait / 2) << "it waited for room";
  EXPECT_GE(pool.heldBytes(), 2 * kLarge) << "both notes are counted";

  // 40002 comes after both: it waits until they are given back.
  ExpectWaitUntilGiven(pool, 40002, {&first, &later});
}

// The statements with which another process takes the file's write lock and
// keeps it while it sleeps for `seconds`.
void WriteLockHolder(const std::string& script, int seconds) {
  std::ofstream(script) << "BEGIN IMMEDIATE;\n"
                           "UPDATE items SET value = CAST('changed' AS BLOB) "
                           "WHERE key = 2 * 65536 + 2;\n"
                           ".shell sleep "
                        << seconds << "\nROLLBACK;\n";
}

// Returns once another process holds the write lock of `path`.
void AwaitWriteLockHeld(const std::string& path) {
  for (int look = 0; look < 5000; ++look) {
    if (system(("sqlite3 " + path + " 'BEGIN IMMEDIATE; ROLLBACK;' 2>/dev/null").c_str()) != 0) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Four threads that read notes 2 to 301 between them, counting the reads
// that failed and the "Events" values that are not as stored.
struct FourReaders {
  std::atomic<int> failed{0};
  std::atomic<int> wrong{0};
  std::atomic<int> read{0};
  std::vector<std::thread> threads;

  explicit FourReaders(notesrt::store::ReaderPool& shared) {
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([this, &shared, t] {
        for (NoteId id = 2 + t; id < 302; id += 4) {
          try {
            std::unique_ptr<notesrt::store::Note> note = shared.Load(id);
            ++read;
            for (const notesrt::store::NoteItem& item : note->items) {
              if (note->Name(item) == "Events" && note->Value(item) != EventsOf(id)) {
                ++wrong;
              }
            }
          } catch (const notesrt::Error&) {
            ++failed;
          }
        }
      });
    }
  }
  void Join() {
    for (std::thread& thread : threads) {
      thread.join();
    }
  }
};

// Another process holds the log's write lock (with a change of note 2 not
// committed) the whole time four threads read every note, taken after the
// pool's first read or before it: none of the reads fails or waits for the
// lock, and none sees the change.
TEST_F(ReaderPoolTest, AWriteLockHeldElsewhereNeitherFailsNorHoldsUpTheReads) {
  for (const bool readFirst : {true, false}) {
    SCOPED_TRACE(readFirst ? "taken after the first read" : "taken before the first read");
    notesrt::store::ReaderPool shared(Path("log.db"));
    if (readFirst) {
      ASSERT_NE(shared.Load(2), nullptr);
    }
    // The shell takes the lock and keeps it while it sleeps, then ends.
    WriteLockHolder(Path("hold.sql"), 120);
    Writer holder(Path("log.db"), Path("hold.sql"));
    AwaitWriteLockHeld(Path("log.db"));
    std::this_thread::sleep_for(kHeldAge * 2);  // past the bound of the first read
    FourReaders readers(shared);
    readers.Join();
    // Still held: the reads did not wait for it to go.
    EXPECT_FALSE(WriteLockFree(Path("log.db")));
    holder.Stop();
    // Its processes die after the shell that Stop reaps: the next case
    // begins once the lock is free.
    for (int look = 0; look < 5000 && !WriteLockFree(Path("log.db")); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(readers.failed.load(), 0);
    EXPECT_EQ(readers.wrong.load(), 0);
    EXPECT_EQ(readers.read.load(), 300);
  }
}

}  // namespace
