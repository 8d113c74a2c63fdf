// Opening databases: every kind of file that is not a usable database is
// refused with its own status and a text, and left exactly as it was; a file
// or folder this process cannot write is refused at open time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/store.h"

namespace {

using storetest::Code;
using storetest::FileExists;
using storetest::Status;
using testsupport::ReadFile;
using testsupport::WriteFile;

// Fixture for the open tests. MakeRealDatabase returns the bytes of a closed, valid file, which
// tests copy and then cut or alter to get a precise kind of damage.
class DatabaseTest : public storetest::StoreTest {
 protected:
  // A database of the runtime with one document, closed.
  std::string MakeRealDatabase(const std::string& name) {
    const DbHandle db = NewDatabase(name, true);
    // The 20000 byte value pushes the file past four pages of 4096 bytes (16384), which the
    // truncation cases need in order to have whole pages to cut away.
    StoreTexts(db, name, {{"Form", "Events"}, {"Events", std::string(20000, 'x')}});
    EXPECT_EQ(CloseDatabase(db), 0);
    return ReadFile(Path(name));
  }
};

TEST_F(DatabaseTest, OpensByRelativeAndAbsolutePath) {
  DbHandle db = NewDatabase("log.db", true);
  ASSERT_NE(db, 0u);
  DbHandle again = 0;
  // The same file is opened twice, by relative name and by absolute path. Each open must give its
  // own handle, and closing one must leave the other valid, which the two successful closes below
  // show.
  ASSERT_EQ(OpenDatabase(Path("log.db").c_str(), &again), 0);
  EXPECT_NE(again, db);
  NoteId view = 0;
  EXPECT_EQ(FindDesignNote(again, "Miscellaneous Events", 8, "-G40n^", &view, 0), 0);
  EXPECT_EQ(CloseDatabase(again), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
  EXPECT_EQ(CloseDatabase(db), Code(Status::kInvalidHandle));
  EXPECT_EQ(CloseDatabase(0), Code(Status::kInvalidHandle));
}

TEST_F(DatabaseTest, AMissingFileIsNotFoundAndNotCreated) {
  DbHandle db = 0;
  EXPECT_EQ(OpenDatabase("missing.db", &db), Code(Status::kFileNotFound));
  EXPECT_EQ(OpenDatabase(Path("no/such/folder.db").c_str(), &db), Code(Status::kFileNotFound));
  EXPECT_EQ(OpenDatabase("", &db), Code(Status::kFileNotFound));
  // One variable is passed to all the failing opens above, so a handle written by any of them
  // would show here.
  EXPECT_EQ(db, 0u);
  EXPECT_FALSE(FileExists(Path("missing.db")));
  EXPECT_NE(storetest::StatusText(Code(Status::kFileNotFound)), "");
  EXPECT_EQ(OpenDatabase(nullptr, &db), Code(Status::kNullArgument));
  EXPECT_EQ(OpenDatabase("missing.db", nullptr), Code(Status::kNullArgument));
}

TEST_F(DatabaseTest, FilesThatAreNotUsableDatabasesAreRefusedAndLeftUnchanged) {
  const std::string real = MakeRealDatabase("real.db");
  const std::size_t page = 4096;
  ASSERT_GT(real.size(), 4 * page);
  // A fixed seed gives the same noise in every run, so a failure can be repeated.
  std::mt19937 random(42);
  std::string noise(8192, '\0');
  for (char& c : noise) {
    c = static_cast<char>(random());
  }

  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    Status expected;
  };
  // The first three files lack a usable SQLite header and count as no database at all. The three
  // cut ones keep the real header but hold less than it promises, so they are corrupt. The last
  // two are whole SQLite files: one has foreign tables, the other is a copy of the real one with a
  // different schema version.
  std::vector<Case> cases = {
      {"text.db", [](const std::string& p) { WriteFile(p, "Form: Events\nnot a database\n"); },
       Status::kNotADatabase},
      {"empty.db", [](const std::string& p) { WriteFile(p, ""); }, Status::kNotADatabase},
      {"noise.db", [&](const std::string& p) { WriteFile(p, noise); }, Status::kNotADatabase},
      {"header-only.db", [&](const std::string& p) { WriteFile(p, real.substr(0, 100)); },
       Status::kCorrupt},
      {"cut-at-a-page.db", [&](const std::string& p) { WriteFile(p, real.substr(0, 2 * page)); },
       Status::kCorrupt},
      {"cut-mid-page.db",
       [&](const std::string& p) { WriteFile(p, real.substr(0, real.size() - 1000)); },
       Status::kCorrupt},
      {"foreign.db",
       [](const std::string& p) {
         storetest::Sql(p, "CREATE TABLE t(x); INSERT INTO t VALUES('someone else')", true);
       },
       Status::kNotADatabase},
      {"future.db",
       [&](const std::string& p) {
         WriteFile(p, real);
         storetest::Sql(p, "PRAGMA user_version = 2");
       },
       Status::kUnknownSchema},
  };
  // Files of this schema version whose tables lack what the store reads and
  // writes: refused at the open, not at a later read or write.
  struct Change {
    const char* name;
    const char* sql;
  };
  for (const Change& change : {
           Change{"column-renamed.db", "ALTER TABLE items RENAME COLUMN flags TO flag"},
           Change{"table-renamed.db", "ALTER TABLE items RENAME TO item"},
           Change{"notes-column-renamed.db", "ALTER TABLE notes RENAME COLUMN modified TO changed"},
           Change{"no-meta.db", "DROP TABLE meta"},
       }) {
    cases.push_back({change.name,
                     [&real, sql = change.sql](const std::string& p) {
                       // `sql` is captured by value because `change` is gone once the loop ends,
                       // while the lambda runs in the later loop. The text it points to is a
                       // literal and stays valid, and `real` lives as long as the test.
                       WriteFile(p, real);
                       storetest::Sql(p, sql);
                     },
                     Status::kCorrupt});
  }
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    c.make(path);
    // Bytes, times and mode are taken before the open, after the case has finished writing its
    // file, so that any difference afterwards comes from OpenDatabase.
    const std::string before = ReadFile(path);
    struct stat statBefore {};
    ASSERT_EQ(stat(path.c_str(), &statBefore), 0);
    DbHandle db = 0;
    const NotesStatus status = OpenDatabase(c.name, &db);
    EXPECT_EQ(status, Code(c.expected)) << c.name;
    EXPECT_EQ(db, 0u) << c.name;
    EXPECT_NE(storetest::StatusText(status), "") << c.name;
    EXPECT_NE(storetest::StatusText(status), storetest::StatusText(0)) << c.name;
    EXPECT_EQ(ReadFile(path), before) << c.name << " was changed";
    struct stat statAfter {};
    ASSERT_EQ(stat(path.c_str(), &statAfter), 0);
    // Equal bytes alone would not reveal a rewrite with the same content; the modification time,
    // compared down to nanoseconds, does.
    EXPECT_EQ(statAfter.st_mtim.tv_sec, statBefore.st_mtim.tv_sec) << c.name;
    EXPECT_EQ(statAfter.st_mtim.tv_nsec, statBefore.st_mtim.tv_nsec) << c.name;
    EXPECT_EQ(statAfter.st_mode, statBefore.st_mode) << c.name;
    // These are the suffixes SQLite gives its write-ahead log, shared memory and rollback journal.
    // One left behind would mean that the refused file had been worked on, even if its own bytes
    // are the same.
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
      EXPECT_FALSE(FileExists(path + companion)) << c.name << companion;
    }
  }
}

// A file whose header is whole but whose pages are damaged opens; every read
// of it then answers with a status (or with what it could still read), never
// a crash, and reading leaves the file as it was.
TEST_F(DatabaseTest, PagesDamagedBehindAWholeHeaderGiveFailuresNeverACrash) {
  const DbHandle made = NewDatabase("log.db", true);
  // Forty documents of 3000 bytes each spread the data over many pages, so that the damage below
  // reaches tables that the reads really visit.
  for (int i = 0; i < 40; ++i) {
    StoreTexts(made, "log.db", {{"Form", "Events"}, {"Events", std::string(3000, 'e')}});
  }
  ASSERT_EQ(CloseDatabase(made), 0);
  const std::string real = ReadFile(Path("log.db"));
  const std::size_t page = 4096;
  std::mt19937 random(7);
  struct Damage {
    const char* what;
    std::function<void(std::string*)> apply;
  };
  // Every kind of damage starts at the second page, at offset 4096. The first page, with the file
  // header, stays whole, so the header check alone cannot settle the matter and the reads have to
  // cope.
  const Damage damages[] = {
      {"every other byte after the first page",
       [&](std::string* b) {
         for (std::size_t i = page; i < b->size(); i += 2) (*b)[i] = static_cast<char>(random());
       }},
      {"one byte in sixteen",
       [&](std::string* b) {
         for (std::size_t i = page; i < b->size(); i += 16) (*b)[i] = static_cast<char>(random());
       }},
      {"zeroed pages", [&](std::string* b) { std::fill(b->begin() + page, b->end(), '\0'); }},
      {"pages in reverse order",
       [&](std::string* b) {
         const std::size_t pages = b->size() / page;
         // Swaps from both ends towards the middle and leaves page 0 in place. With 5 pages, 1
         // changes with 4 and 2 with 3; with 4 pages, 1 changes with 3 and page 2 stays.
         for (std::size_t p = 1, q = pages - 1; p < q; ++p, --q) {
           std::swap_ranges(b->begin() + p * page, b->begin() + (p + 1) * page,
                            b->begin() + q * page);
         }
       }},
  };
  // The not-found answers are allowed because damage can hide rows without SQLite noticing. Any
  // status outside this set, such as an I/O or handle error, fails the test.
  const std::set<NotesStatus> allowed = {0,
                                         Code(Status::kCorrupt),
                                         Code(Status::kNotADatabase),
                                         Code(Status::kNoteNotFound),
                                         Code(Status::kViewNotFound),
                                         Code(Status::kItemNotFound)};
  int detected = 0;
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes = real;
    d.apply(&bytes);
    WriteFile(Path("bad.db"), bytes);
    DbHandle db = 0;
    const NotesStatus opened = OpenDatabase("bad.db", &db);
    // A set keeps each status once per kind of damage, however many reads gave it. One kind
    // therefore adds at most 2 to `detected`, one for kCorrupt and one for kNotADatabase, so
    // reaching 3 takes at least two kinds.
    std::set<NotesStatus> seen = {opened};
    if (opened == 0) {
      NoteId view = 0;
      seen.insert(FindDesignNote(db, "Miscellaneous Events", 8, "", &view, 0));
      CollectionHandle collection = 0;
      const NotesStatus c =
          OpenCollection(db, db, view, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr);
      seen.insert(c);
      if (c == 0) {
        CollectionPosition position{};
        MemHandle buffer = 0;
        std::uint32_t count = 0;
        seen.insert(ReadEntries(collection, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr,
                                nullptr, &count, nullptr));
        // The result is not checked, since a ReadEntries that failed may have left `buffer` at 0.
        FreeMemory(buffer);
        EXPECT_EQ(CloseCollection(collection), 0);
      }
      // The range goes past the 40 documents, because the database also holds design notes. An id
      // without a note answers kNoteNotFound, which is allowed.
      for (NoteId id = 1; id <= 42; ++id) {
        NoteHandle note = 0;
        const NotesStatus o = OpenNote(db, id, 0, &note);
        seen.insert(o);
        if (o == 0) {
          ItemValue value{};
          seen.insert(GetItemValue(note, "Events", 6, nullptr, nullptr, &value, nullptr));
          EXPECT_EQ(CloseNote(note), 0);
        }
      }
      EXPECT_EQ(CloseDatabase(db), 0);
    }
    for (NotesStatus s : seen) {
      EXPECT_EQ(allowed.count(s), 1u) << s << " " << storetest::StatusText(s);
    }
    detected += seen.count(Code(Status::kCorrupt)) + seen.count(Code(Status::kNotADatabase));
    // Compared after the database is closed, so that a write made during the close would be caught
    // as well.
    EXPECT_EQ(ReadFile(Path("bad.db")), bytes) << "reading changed the file";
  }
  EXPECT_GE(detected, 3) << "the damage went unnoticed";
}

TEST_F(DatabaseTest, AFolderIsNotADatabase) {
  ASSERT_EQ(mkdir(Path("folder.db").c_str(), 0755), 0);
  DbHandle db = 0;
  EXPECT_EQ(OpenDatabase("folder.db", &db), Code(Status::kNotADatabase));
}

TEST_F(DatabaseTest, EveryOperationOnADatabaseRefusesAWrongHandle) {
  const DbHandle db = NewDatabase("log.db", true);
  const NoteId doc = StoreTexts(db, "log.db", {{"Form", "Events"}});
  NoteId view = 0;
  ASSERT_EQ(FindDesignNote(db, "Miscellaneous Events", 8, "", &view, 0), 0);
  const DbHandle closed = NewDatabase("closed.db", true);
  ASSERT_EQ(CloseDatabase(closed), 0);
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db, doc, 0, &note), 0);
  QueueHandle queue = 0;
  // The queue serves only to supply a live handle of another kind, as the open note does.
  ASSERT_EQ(CreateQueue("MQ$wrong", 0, 0), 0);
  ASSERT_EQ(OpenQueue("MQ$wrong", 0, &queue), 0);
  NoteHandle noteOut = 0;
  NoteId idOut = 0;
  CollectionHandle collectionOut = 0;
  // Each entry takes the handle under test as its argument. OpenCollection appears twice because
  // it takes two databases, one for the view and one for the documents, and each must be checked
  // while the other is valid.
  const std::vector<std::pair<const char*, std::function<NotesStatus(DbHandle)>>> ops = {
      {"CloseDatabase", [](DbHandle d) { return CloseDatabase(d); }},
      {"OpenNote", [&](DbHandle d) { return OpenNote(d, doc, 0, &noteOut); }},
      {"CreateNote", [&](DbHandle d) { return CreateNote(d, &noteOut); }},
      {"FindDesignNote",
       [&](DbHandle d) { return FindDesignNote(d, "Miscellaneous Events", 8, "", &idOut, 0); }},
      {"OpenCollection of its views",
       [&](DbHandle d) {
         return OpenCollection(d, db, view, 0, 0, &collectionOut, nullptr, nullptr, nullptr,
                               nullptr);
       }},
      {"OpenCollection of its documents",
       [&](DbHandle d) {
         return OpenCollection(db, d, view, 0, 0, &collectionOut, nullptr, nullptr, nullptr,
                               nullptr);
       }},
  };
  // Closed, never given, given with the tag of databases but never made, and
  // handles of other kinds.
  const DbHandle wrongs[] = {closed, 0, 0xffffffff, (db & 0xff000000u) | 0x00ffffffu, note, queue};
  for (const DbHandle wrong : wrongs) {
    for (const auto& [name, op] : ops) {
      EXPECT_EQ(op(wrong), Code(Status::kInvalidHandle)) << name << " " << wrong;
    }
  }
  // No refused call may have written to its output, whichever wrong handle it was given.
  EXPECT_EQ(noteOut, 0u);
  EXPECT_EQ(idOut, 0u);
  EXPECT_EQ(collectionOut, 0);
  // The handles that were passed wrongly still work as what they are.
  EXPECT_EQ(storetest::ItemValueBytes(note, "Form"), "Events");
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(CloseQueue(queue, 0), 0);
  EXPECT_EQ(FindDesignNote(db, "Miscellaneous Events", 8, "", &idOut, 0), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
}

TEST_F(DatabaseTest, WhatWasOpenedFromADatabaseOutlivesItsCloseWithoutHarm) {
  const DbHandle db = NewDatabase("log.db", true);
  const NoteId doc = StoreTexts(db, "log.db", {{"Form", "Events"}, {"Events", "line one"}});
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db, doc, 0, &note), 0);
  ItemValue value{};
  std::uint32_t length = 0;
  ASSERT_EQ(GetItemValue(note, "Events", 6, nullptr, nullptr, &value, &length), 0);
  NoteId view = 0;
  ASSERT_EQ(FindDesignNote(db, "Miscellaneous Events", 8, "", &view, 0), 0);
  CollectionHandle collection = 0;
  ASSERT_EQ(OpenCollection(db, db, view, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(CloseDatabase(db), 0);

  // The collection's snapshot and the note's values were taken before the close.
  CollectionPosition position{};
  MemHandle buffer = 0;
  std::uint32_t count = 0;
  // Starts with all bits set, so that the check of the more-to-do bit below passes only if
  // ReadEntries really wrote the flags.
  std::uint16_t flags = 0xffff;
  ASSERT_EQ(ReadEntries(collection, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr,
                        &count, &flags),
            0);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(flags & NOTES_SIGNAL_MORE_TO_DO, 0);
  EXPECT_EQ(*static_cast<const NoteId*>(LockMemory(buffer)), doc);
  EXPECT_EQ(FreeMemory(buffer), 0);
  const char* bytes = static_cast<const char*>(LockMemory(value.memory));
  ASSERT_NE(bytes, nullptr);
  // The text begins two bytes into the value, and `length` counts those two bytes: "line one" has
  // 8 characters, so the length is 10.
  EXPECT_EQ(std::string(bytes + value.offset + 2, length - 2), "line one");
  EXPECT_EQ(UnlockMemory(value.memory), 0);
  EXPECT_EQ(storetest::ItemValueBytes(note, "Form"), "Events");
  // Storing needs the database.
  EXPECT_EQ(SetTextItem(note, "Form", "Changed", 0xffff), 0);
  EXPECT_EQ(UpdateNote(note, 0), Code(Status::kInvalidHandle));
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(CloseCollection(collection), 0);
  EXPECT_EQ(storetest::SqlColumn(Path("log.db"), "SELECT value FROM items WHERE name = 'Form'"),
            std::vector<std::string>{"Events"});
}

// Runs `body` in a child process as the user nobody; returns its status, or
// nothing when this process cannot change its user.
std::optional<NotesStatus> AsNobody(const std::function<NotesStatus()>& body) {
  int fds[2];
  if (pipe(fds) != 0) {
    return std::nullopt;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    return std::nullopt;
  }
  if (pid == 0) {
    close(fds[0]);
    // The group is changed first, since a process that has given up root may no longer change it.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      _exit(2);
    }
    const NotesStatus s = body();
    // _exit ends the child without running the exit handlers or flushing the output buffers it
    // inherited from the test process.
    _exit(write(fds[1], &s, sizeof s) == sizeof s ? 0 : 3);
  }
  // The parent must close its own writing end. Otherwise the read below would wait forever when
  // the child exits without having written a status.
  close(fds[1]);
  NotesStatus s = 0;
  const bool got = read(fds[0], &s, sizeof s) == sizeof s;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!got) {
    return std::nullopt;
  }
  return s;
}

TEST_F(DatabaseTest, AFileOrFolderThatCannotBeWrittenIsRefusedAtOpen) {
  for (const char* folder : {"sealed", "open"}) {
    ASSERT_EQ(mkdir(Path(folder).c_str(), 0755), 0);
  }
  MakeRealDatabase("locked.db");
  MakeRealDatabase("sealed/inside.db");
  MakeRealDatabase("open/inside.db");
  // Another user needs search permission on the test folder to reach the files in it; without it
  // every case would fail for the wrong reason.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("locked.db").c_str(), 0444), 0);
  ASSERT_EQ(chmod(Path("sealed/inside.db").c_str(), 0666), 0);
  // Sealed only after the database inside was made, since making a file needs a writable folder.
  // The file itself is open to all with 0666, so this case is refused because of its folder alone,
  // while locked.db is refused because of its own mode.
  ASSERT_EQ(chmod(Path("sealed").c_str(), 0555), 0);
  ASSERT_EQ(chmod(Path("open/inside.db").c_str(), 0666), 0);
  ASSERT_EQ(chmod(Path("open").c_str(), 0777), 0);
  const struct {
    const char* name;
    NotesStatus expected;
  } cases[] = {
      {"locked.db", Code(Status::kReadOnly)},
      {"sealed/inside.db", Code(Status::kReadOnly)},
      {"open/inside.db", 0},  // the same user can open what it may write
  };
  for (const auto& c : cases) {
    const std::string before = ReadFile(Path(c.name));
    // The child opens the file and ends without closing it, so the handle never exists in the test
    // process.
    const std::optional<NotesStatus> status = AsNobody([&] {
      DbHandle db = 0;
      return OpenDatabase(c.name, &db);
    });
    if (!status) {
      GTEST_SKIP() << "cannot run a process as another user here";
    }
    EXPECT_EQ(*status, c.expected) << c.name;
    // Only refused files must keep their bytes; a successful open for writing is not held to that
    // here.
    if (c.expected != 0) {
      EXPECT_EQ(ReadFile(Path(c.name)), before) << c.name;
    }
  }
}

}  // namespace
