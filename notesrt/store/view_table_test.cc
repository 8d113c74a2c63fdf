// The kept view entries against the entries computed from the items: over
// random sequences of writes through every writer (UpdateNote, the
// administrator's writes, the sqlite3 shell as a runtime from before would
// write), in databases made now and made before the table, while another
// process writes, and after writes that fail or are killed. Wherever the
// database says its entries are kept, they are the computed ones, and
// OpenCollection hands out exactly those.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/store.h"

namespace {

using notesrt::admin::Document;
using notesrt::admin::Item;
using notesrt::admin::kTypeNumber;
using notesrt::admin::kTypeText;
using notesrt::admin::kTypeTextList;
using notesrt::admin::kTypeTime;

constexpr char kDb[] = "views.db";

// A view note's design as items: "$Forms" as a text, a list or missing,
// "$SortItem" or none.
struct ViewCase {
  const char* title;
  std::optional<std::vector<std::string>> forms;  // nullopt: no "$Forms"
  bool formsAsText;                               // one form as a text item
  const char* sortItem;                           // nullptr: no "$SortItem"
};

// The log view is made with the database; the others are stored by the
// test, the last one only after documents.
const ViewCase kViews[] = {
    {"All by id", std::nullopt, false, nullptr},
    {"Memos by size", std::vector<std::string>{"Memo"}, true, "Size"},
    {"Two forms by title", std::vector<std::string>{"Events", "Memo"}, false, "Title"},
    {"None", std::vector<std::string>{}, false, "StartTime"},
    {"Other by start, added late", std::vector<std::string>{"Other"}, false, "StartTime"},
};

Document ViewDocument(const ViewCase& v) {
  Document d;
  d.noteClass = 8;
  d.items.push_back({"$Title", kTypeText, 0, v.title});
  if (v.forms) {
    d.items.push_back(
        v.formsAsText ? Item{"$Forms", kTypeText, 0, v.forms->front()}
                      : Item{"$Forms", kTypeTextList, 0, notesrt::admin::EncodeTextList(*v.forms)});
  }
  if (v.sortItem != nullptr) {
    d.items.push_back({"$SortItem", kTypeText, 0, v.sortItem});
  }
  return d;
}

std::string Time(int minute) {
  NotesTime t{};
  const std::string iso = "2024-02-0" + std::to_string(1 + minute / 60) +
                          "T10:" + (minute % 60 < 10 ? "0" : "") + std::to_string(minute % 60) +
                          ":00Z";
  EXPECT_TRUE(notesrt::admin::TimeFromIso(iso, &t)) << iso;
  return notesrt::admin::EncodeTime(t);
}

// A random document: the forms, sort items and types the views meet, with
// few distinct values so that ties are common.
std::vector<Item> RandomItems(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Item> items;
  switch (pick(8)) {
    case 0:
      break;  // no "Form"
    case 1:
      items.push_back({"Form", kTypeText, 0, "Memo"});
      break;
    case 2:
      items.push_back({"Form", kTypeText, 0, "Other"});
      break;
    case 3:
      items.push_back(
          {"Form", kTypeTextList, 0, notesrt::admin::EncodeTextList({"Other", "Events"})});
      break;
    case 4:  // only the first "Form" counts
      items.push_back({"Form", kTypeText, 0, "Other"});
      items.push_back({"Form", kTypeText, 0, "Events"});
      break;
    default:
      items.push_back({"Form", kTypeText, 0, "Events"});
  }
  switch (pick(6)) {
    case 0:
      break;  // no "StartTime"
    case 1:   // another type groups apart
      items.push_back({"StartTime", kTypeText, 0, "late"});
      break;
    default:
      items.push_back({"StartTime", kTypeTime, 0, Time(pick(12))});
  }
  if (pick(3) != 0) {
    const double sizes[] = {-2.5, -0.0, 0.0, 1.0, 10.0, 1e9};
    items.push_back({"Size", kTypeNumber, 0, notesrt::admin::EncodeNumber(sizes[pick(6)])});
  }
  if (pick(3) != 0) {
    const char* titles[] = {"", "a", "ab", "b"};
    items.push_back({"Title", kTypeText, 0, titles[pick(4)]});
  }
  items.push_back({"Events", kTypeText, 0, "Opened session for CN=A (Release 1)"});
  return items;
}

class ViewTableTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = NewDatabase(kDb, true);
  }

  // Stores a document through UpdateNote; its id.
  NoteId Store(const std::vector<Item>& items) {
    NoteHandle note = 0;
    EXPECT_EQ(CreateNote(db_, &note), 0);
    for (const Item& item : items) {
      EXPECT_EQ(AppendItem(note, item.flags, item.name.c_str(),
                           static_cast<std::uint16_t>(item.name.size()), item.type,
                           item.value.data(), static_cast<std::uint32_t>(item.value.size())),
                0);
    }
    const NotesStatus s = UpdateNote(note, 0);
    EXPECT_EQ(CloseNote(note), 0);
    return s == 0 ? LastId(kDb) : 0;
  }

  // Stores documents through the administrator's writer, as notesctl does.
  void StoreAll(const std::vector<Document>& documents) {
    std::size_t at = 0;
    const notesrt::admin::Result r =
        notesrt::admin::WriteDocuments(Path(kDb), false, false, [&](Document* d) {
          if (at == documents.size()) {
            return false;
          }
          *d = documents[at++];
          return true;
        });
    EXPECT_TRUE(r.ok()) << r.message;
  }

  // Opens note `id`, lets `change` set its items and stores it again.
  NotesStatus Change(NoteId id, const std::function<void(NoteHandle)>& change) {
    NoteHandle note = 0;
    const NotesStatus opened = OpenNote(db_, id, 0, &note);
    if (opened != 0) {
      return opened;
    }
    change(note);
    const NotesStatus s = UpdateNote(note, 0);
    EXPECT_EQ(CloseNote(note), 0);
    return s;
  }

  std::string Mark() {
    const auto rows =
        storetest::SqlColumn(Path(kDb), "SELECT value FROM meta WHERE key = 'view_entries'");
    return rows.empty() ? "(none)" : rows[0];
  }

  // The entries OpenCollection hands out for view `view`.
  std::vector<NoteId> Walk(NoteId view) {
    CollectionHandle c = 0;
    std::vector<NoteId> ids;
    EXPECT_EQ(OpenCollection(db_, db_, view, 0, 0, &c, nullptr, nullptr, nullptr, nullptr), 0);
    CollectionPosition position{};
    for (std::uint16_t flags = NOTES_SIGNAL_MORE_TO_DO; (flags & NOTES_SIGNAL_MORE_TO_DO) != 0;) {
      MemHandle buffer = 0;
      std::uint32_t count = 0;
      flags = 0;
      EXPECT_EQ(ReadEntries(c, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count,
                            &flags),
                0);
      if (buffer != 0) {
        const auto* handed = static_cast<const NoteId*>(LockMemory(buffer));
        ids.insert(ids.end(), handed, handed + count);
        UnlockMemory(buffer);
        FreeMemory(buffer);
      }
    }
    EXPECT_EQ(CloseCollection(c), 0);
    return ids;
  }

  // Every view's kept entries against its computed ones, and the walks of
  // OpenCollection against both; whether the database said they are kept.
  bool ExpectViewsAgree(const std::string& step) {
    std::vector<notesrt::admin::ViewEntries> views;
    const notesrt::admin::Result r = notesrt::admin::ReadViewEntries(Path(kDb), &views);
    EXPECT_TRUE(r.ok()) << r.message;
    EXPECT_FALSE(views.empty()) << step;
    bool allKept = !views.empty();
    for (const auto& v : views) {
      if (v.kept) {
        EXPECT_EQ(v.keptIds, v.computed) << step << ", view " << v.view;
      }
      allKept = allKept && v.kept;
      EXPECT_EQ(Walk(v.view), v.computed) << step << ", view " << v.view;
    }
    return allKept;
  }

  // Makes the database as a runtime from before the table left it: the
  // tables, the triggers and the mark gone, the rest as it was.
  void AsMadeBefore() {
    storetest::Sql(
        Path(kDb),
        "DROP TRIGGER view_entries_note_inserted; DROP TRIGGER view_entries_note_updated;"
        "DROP TRIGGER view_entries_note_deleted; DROP TRIGGER view_entries_item_inserted;"
        "DROP TRIGGER view_entries_item_updated; DROP TRIGGER view_entries_item_deleted;"
        "DROP TABLE view_entries; DROP TABLE view_designs;"
        "DELETE FROM meta WHERE key = 'view_entries'");
    EXPECT_EQ(storetest::SqlColumn(Path(kDb),
                                   "SELECT name FROM sqlite_schema WHERE sql IS NOT NULL AND "
                                   "name NOT LIKE 'sqlite_%' AND "
                                   "name NOT IN ('import_sources', 'import_source_starts') "
                                   "ORDER BY rowid"),
              (std::vector<std::string>{"meta", "notes", "items", "items_by_name", "sessions",
                                        "session_arguments", "note_sessions", "session_dates",
                                        "session_stops"}));
  }

  NoteId LogView() {
    NoteId view = 0;
    EXPECT_EQ(FindDesignNote(db_, "Miscellaneous Events", 8, "-G40n^", &view, 0), 0);
    return view;
  }

  DbHandle db_ = 0;
};

// --- random sequences -----------------------------------------------------------

class RandomWrites : public ViewTableTest, public ::testing::WithParamInterface<bool> {};

// Each step is one writer's change; after each, every view is compared. The
// runtime's writes leave the entries kept (a database from before gets its
// table at the first one), the shell's leave them stale until the next.
TEST_P(RandomWrites, KeptEntriesAreTheComputedOnesAfterEveryWrite) {
  const bool madeBefore = GetParam();
  std::mt19937 rng(madeBefore ? 7 : 3);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<Document> early;
  for (std::size_t v = 0; v + 1 < std::size(kViews); ++v) {
    early.push_back(ViewDocument(kViews[v]));
  }
  StoreAll(early);
  // The log view of the database and the four just stored.
  const std::vector<NoteId> firstViews = {1, 2, 3, 4, 5};
  ASSERT_EQ(LastId(kDb), 5u);
  std::vector<NoteId> views = firstViews;
  std::vector<NoteId> docs;
  for (int i = 0; i < 10; ++i) {
    docs.push_back(Store(RandomItems(rng)));
  }
  if (madeBefore) {
    AsMadeBefore();
    ExpectViewsAgree("made before");
    EXPECT_EQ(Mark(), "(none)") << "opening and walking wrote";
  }
  bool lateViewAdded = false;
  int kept = 0;
  int stale = 0;
  for (int step = 0; step < 160; ++step) {
    const int kind = pick(20);
    bool byShell = false;
    std::string what;
    if (kind < 8) {
      what = "new document";
      docs.push_back(Store(RandomItems(rng)));
    } else if (kind < 10) {
      what = "documents through the administrator's writer";
      std::vector<Document> batch(3);
      for (Document& d : batch) {
        d.items = RandomItems(rng);
      }
      StoreAll(batch);
    } else if (kind < 14) {
      const NoteId id = docs[static_cast<std::size_t>(pick(static_cast<int>(docs.size())))];
      const int change = pick(4);
      what = "document " + std::to_string(id) + " changed, " + std::to_string(change);
      const NotesStatus s = Change(id, [&](NoteHandle n) {
        if (change == 0) {
          const char* forms[] = {"Events", "Memo", "Other"};
          EXPECT_EQ(SetTextItem(n, "Form", forms[pick(3)], 0xffff), 0);
        } else if (change == 1) {
          NotesTime t{};
          notesrt::admin::TimeFromIso("2024-01-01T00:0" + std::to_string(pick(10)) + ":00Z", &t);
          EXPECT_EQ(SetTimeItem(n, "StartTime", &t), 0);
        } else if (change == 2) {
          const double size = pick(5) - 2;
          EXPECT_EQ(SetNumberItem(n, "Size", &size), 0);
        } else if (AppendTextListEntry(n, "Form", "Memo", 0xffff, 1) != 0) {
          EXPECT_EQ(SetTextItem(n, "Form", "Memo", 0xffff), 0);  // "Form" was a text
        }
      });
      EXPECT_EQ(s, 0) << what;
    } else if (kind < 16 && docs.size() > 3) {
      byShell = true;
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(docs.size())));
      what = "document " + std::to_string(docs[at]) + " deleted by the shell";
      storetest::Sql(Path(kDb), "DELETE FROM notes WHERE id = " + std::to_string(docs[at]));
      docs.erase(docs.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (kind < 17) {
      byShell = true;
      what = "a start time moved by the shell, as a runtime from before would write";
      storetest::Sql(Path(kDb),
                     "UPDATE items SET value = x'0000000100000000' WHERE key = (SELECT max(key) "
                     "FROM items WHERE name IN ('StartTime', 'Events'))");
    } else if (kind < 19) {
      const NoteId view = views[static_cast<std::size_t>(pick(static_cast<int>(views.size())))];
      const char* sorts[] = {"StartTime", "Size", "Title", "Form"};
      const char* sort = sorts[pick(4)];
      what = "view " + std::to_string(view) + " sorted by " + sort;
      EXPECT_EQ(
          Change(view,
                 [&](NoteHandle n) { EXPECT_EQ(SetTextItem(n, "$SortItem", sort, 0xffff), 0); }),
          0);
    } else if (!lateViewAdded) {
      what = "a view added after documents";
      StoreAll({ViewDocument(kViews[std::size(kViews) - 1])});
      views.push_back(LastId(kDb));
      lateViewAdded = true;
    } else {
      continue;
    }
    const bool allKept = ExpectViewsAgree("step " + std::to_string(step) + ": " + what);
    EXPECT_EQ(allKept, !byShell) << "step " << step << ": " << what << ", mark " << Mark();
    (allKept ? kept : stale) += 1;
  }
  EXPECT_TRUE(lateViewAdded);
  EXPECT_GT(kept, 80);
  EXPECT_GT(stale, 5);
}

INSTANTIATE_TEST_SUITE_P(MadeNowAndMadeBefore, RandomWrites, ::testing::Values(false, true));

// --- what OpenCollection reads ------------------------------------------------------

// Kept entries are read from the table, not computed: rows taken out of it
// behind the runtime's back (no trigger watches the table itself) show in
// the walk. Marked stale, or with one of the triggers gone, the table is no
// longer trusted and the walk is computed again; opening writes nothing.
TEST_F(ViewTableTest, OpenCollectionReadsTheKeptEntriesOnlyWhileTheyCanBeTrusted) {
  std::vector<NoteId> ids;
  for (int minute : {5, 3, 4}) {
    ids.push_back(
        Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(minute)}}));
  }
  std::vector<NoteId> inOrder = {ids[1], ids[2], ids[0]};
  std::size_t earliest = 0;  // documents stored below, all of the earliest time
  const NoteId view = LogView();
  ASSERT_EQ(Walk(view), inOrder);
  storetest::Sql(Path(kDb), "DELETE FROM view_entries WHERE note_id = " + std::to_string(ids[2]));
  EXPECT_EQ(Walk(view), (std::vector<NoteId>{ids[1], ids[0]}));
  struct Untrusted {
    const char* what;
    const char* sql;
  };
  const Untrusted cases[] = {
      {"marked stale", "UPDATE meta SET value = 'stale' WHERE key = 'view_entries'"},
      {"of another form", "UPDATE meta SET value = 'kept 2' WHERE key = 'view_entries'"},
      {"without its mark", "DELETE FROM meta WHERE key = 'view_entries'"},
      {"with a trigger gone", "DROP TRIGGER view_entries_item_updated"},
  };
  for (const Untrusted& c : cases) {
    SCOPED_TRACE(c.what);
    storetest::Sql(Path(kDb), "BEGIN; SAVEPOINT s; " + std::string(c.sql) + "; RELEASE s; COMMIT");
    const std::string before = testsupport::ReadFile(Path(kDb));
    EXPECT_EQ(Walk(view), inOrder);
    EXPECT_EQ(testsupport::ReadFile(Path(kDb)), before) << "opening wrote";
    // The next write of the runtime makes the table whole again.
    ids.push_back(Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(1)}}));
    inOrder.insert(inOrder.begin() + static_cast<std::ptrdiff_t>(earliest++), ids.back());
    EXPECT_EQ(Mark(), "kept 1");
    EXPECT_EQ(storetest::SqlColumn(Path(kDb),
                                   "SELECT count(*) FROM sqlite_schema WHERE name "
                                   "LIKE 'view_entries_%' AND type = 'trigger'"),
              std::vector<std::string>{"6"});
    EXPECT_EQ(Walk(view), inOrder);
    EXPECT_TRUE(ExpectViewsAgree(c.what));
    storetest::Sql(Path(kDb), "DELETE FROM view_entries WHERE note_id = " + std::to_string(ids[2]));
  }
}

// A view whose note lies in another database than its documents is always
// computed: the kept entries belong to the views of their own file.
TEST_F(ViewTableTest, AViewOfAnotherDatabaseIsComputed) {
  const NoteId a = Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(9)}});
  const NoteId b = Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(2)}});
  DbHandle views = NewDatabase("views-only.db", true);
  storetest::Sql(Path(kDb), "DELETE FROM view_entries");  // would show as an empty walk
  CollectionHandle c = 0;
  ASSERT_EQ(OpenCollection(views, db_, LogView(), 0, 0, &c, nullptr, nullptr, nullptr, nullptr), 0);
  CollectionPosition position{};
  MemHandle buffer = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(
      ReadEntries(c, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr, &count, nullptr),
      0);
  ASSERT_EQ(count, 2u);
  const auto* handed = static_cast<const NoteId*>(LockMemory(buffer));
  EXPECT_EQ(std::vector<NoteId>(handed, handed + 2), (std::vector<NoteId>{b, a}));
  UnlockMemory(buffer);
  FreeMemory(buffer);
  EXPECT_EQ(CloseCollection(c), 0);
  EXPECT_EQ(CloseDatabase(views), 0);
}

// --- another process, failures ------------------------------------------------------

// In a child: stores `count` random documents through UpdateNote, every
// fifth one changing an earlier one instead; exits with the first failure.
[[noreturn]] void WriteRandomly(const std::string& name, unsigned seed, int count) {
  std::mt19937 rng(seed);
  DbHandle db = 0;
  NotesStatus s = OpenDatabase(name.c_str(), &db);
  for (int i = 0; s == 0 && i < count; ++i) {
    NoteHandle note = 0;
    s = CreateNote(db, &note);
    for (const Item& item : RandomItems(rng)) {
      if (s == 0) {
        s = AppendItem(note, 0, item.name.c_str(), static_cast<std::uint16_t>(item.name.size()),
                       item.type, item.value.data(), static_cast<std::uint32_t>(item.value.size()));
      }
    }
    if (s == 0) {
      s = UpdateNote(note, 0);
    }
    CloseNote(note);
  }
  _exit(s & 0xff);
}

// While another process stores and changes documents, every snapshot that
// says its entries are kept has exactly the computed ones, and the walks of
// OpenCollection stay in the view's order.
TEST_F(ViewTableTest, AnotherProcessWritingDuringWalksNeverShowsOtherEntries) {
  std::mt19937 rng(11);
  for (int i = 0; i < 20; ++i) {
    Store(RandomItems(rng));
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WriteRandomly(kDb, 12, 300);
  }
  int compared = 0;
  int keptSeen = 0;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    std::vector<notesrt::admin::ViewEntries> views;
    ASSERT_TRUE(notesrt::admin::ReadViewEntries(Path(kDb), &views).ok());
    for (const auto& v : views) {
      if (v.kept) {
        EXPECT_EQ(v.keptIds, v.computed) << "view " << v.view << ", comparison " << compared;
        ++keptSeen;
      }
    }
    const std::vector<NoteId> walked = Walk(LogView());
    EXPECT_GE(walked.size(), 10u);
    ++compared;
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(compared, 3);
  EXPECT_GT(keptSeen, 0);
  EXPECT_TRUE(ExpectViewsAgree("after the other process"));
}

// A write that fails leaves the notes and the entries as they were, kept:
// a fault rule on UpdateNote, a constraint that the entries' own insert
// breaks (the note's rows went in before it), a rebuild that fails, and a
// writer killed in the middle of its transaction.
TEST_F(ViewTableTest, FailedWritesLeaveNotesAndEntriesAgreeing) {
  std::mt19937 rng(5);
  for (int i = 0; i < 8; ++i) {
    Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(i)}});
  }
  const auto notes = [&] { return storetest::SqlColumn(Path(kDb), "SELECT count(*) FROM notes"); };

  Restart({{"NOTESRT_FAIL", "UpdateNote#2=0x0206"}});
  ASSERT_EQ(OpenDatabase(kDb, &db_), 0);
  EXPECT_NE(Store({{"Form", kTypeText, 0, "Events"}}), 0u);
  const auto before = notes();
  EXPECT_EQ(Store({{"Form", kTypeText, 0, "Events"}}), 0u);
  EXPECT_EQ(notes(), before);
  EXPECT_TRUE(ExpectViewsAgree("after a fault rule"));

  // Two entries of one sort key cannot both go in: the note's own rows are
  // written by then, and go with the failed transaction.
  storetest::Sql(Path(kDb), "CREATE UNIQUE INDEX one_per_key ON view_entries(view_id, sort_key)");
  EXPECT_EQ(Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(3)}}), 0u);
  EXPECT_EQ(notes(), before);
  EXPECT_EQ(Mark(), "kept 1");
  EXPECT_TRUE(ExpectViewsAgree("after a failed insert of an entry"));

  // Stale, the rebuild of the next write fails on the same constraint once
  // the shell stored a second document of that key.
  storetest::Sql(Path(kDb), "DROP INDEX one_per_key");
  Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(3)}});
  storetest::Sql(Path(kDb),
                 "DELETE FROM view_entries; "
                 "CREATE UNIQUE INDEX one_per_key ON view_entries(view_id, sort_key); "
                 "UPDATE notes SET modified = 'x' WHERE id = 2");
  const auto stale = notes();
  EXPECT_EQ(Mark(), "stale");
  EXPECT_EQ(Store({{"Form", kTypeText, 0, "Memo"}}), 0u);
  EXPECT_EQ(notes(), stale);
  EXPECT_EQ(Mark(), "stale");
  EXPECT_FALSE(ExpectViewsAgree("after a failed rebuild"));
  storetest::Sql(Path(kDb), "DROP INDEX one_per_key");
  EXPECT_NE(Store({{"Form", kTypeText, 0, "Memo"}}), 0u);
  EXPECT_TRUE(ExpectViewsAgree("after the rebuild"));

  // Killed while it writes, many times over: what committed agrees.
  for (int round = 0; round < 5; ++round) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      WriteRandomly(kDb, 100 + static_cast<unsigned>(round), 100000);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30 + 20 * round));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(ExpectViewsAgree("after a writer was killed, round " + std::to_string(round)));
  }
  (void)rng;
}

// The console import undoes part of its transaction to a mark: the entries
// go back with the notes, also where the undone write was the one that made
// the table of a database from before it.
TEST_F(ViewTableTest, UndoingToAMarkTakesTheEntriesBackWithTheNotes) {
  for (const bool madeBefore : {false, true}) {
    SCOPED_TRACE(madeBefore ? "made before the table" : "made now");
    if (madeBefore) {
      AsMadeBefore();
    }
    const NoteId kept =
        Store({{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(7)}});
    if (madeBefore) {
      AsMadeBefore();  // the table made by that write goes again
    }
    const auto event = [](int minute) {
      Document d;
      d.items = {{"Form", kTypeText, 0, "Events"}, {"StartTime", kTypeTime, 0, Time(minute)}};
      return d;
    };
    NoteId undone = 0;
    NoteId stored = 0;
    const notesrt::admin::Result r = notesrt::admin::ImportConsoleLog(
        Path(kDb), [&](notesrt::admin::ImportTransaction& t, std::string*) {
          t.Mark();
          undone = t.Store(event(2));
          t.UndoToMark();
          stored = t.Store(event(4));
          t.ReleaseMark();
          return true;
        });
    ASSERT_TRUE(r.ok()) << r.message;
    EXPECT_EQ(Mark(), "kept 1");
    EXPECT_TRUE(ExpectViewsAgree("after the undo"));
    const std::vector<NoteId> walked = Walk(LogView());
    EXPECT_EQ(std::count(walked.begin(), walked.end(), undone), undone == stored ? 1 : 0);
    EXPECT_EQ(std::count(walked.begin(), walked.end(), stored), 1);
    EXPECT_EQ(std::count(walked.begin(), walked.end(), kept), 1);
  }
}

}  // namespace
