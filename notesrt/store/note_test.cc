// Notes and items through the program's operations: what is written is read
// back byte for byte, values are handed out without a copy and freed with the
// note, the replacing and appending calls keep their promises, wrong handles
// fail cleanly, and a stored note is whole even when its writer is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/store.h"
#include "tests/support/wal_stop.h"

namespace {

using notesrt::admin::Document;
using notesrt::admin::Item;
using notesrt::admin::kTypeNumber;
using notesrt::admin::kTypeText;
using notesrt::admin::kTypeTextList;
using notesrt::admin::kTypeTime;
using storetest::Code;
using storetest::Status;

class NoteTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    db_ = NewDatabase("notes.db");
  }

  NoteHandle Open(NoteId id) {
    NoteHandle note = 0;
    EXPECT_EQ(OpenNote(db_, id, 0, &note), 0);
    return note;
  }

  // Stores a new note made by `fill`; returns its id.
  NoteId Store(const std::function<void(NoteHandle)>& fill) {
    NoteHandle note = 0;
    EXPECT_EQ(CreateNote(db_, &note), 0);
    fill(note);
    EXPECT_EQ(UpdateNote(note, 1), 0);
    EXPECT_EQ(CloseNote(note), 0);
    return LastId("notes.db");
  }

  // Every stored document of the database, items as stored.
  std::vector<Document> Documents() {
    std::vector<Document> docs;
    const auto r =
        notesrt::admin::ReadDocuments(Path("notes.db"), std::nullopt, [&](const Document& d) {
          docs.push_back(d);
          return true;
        });
    EXPECT_TRUE(r.ok()) << r.message;
    return docs;
  }

  DbHandle db_ = 0;
};

void ExpectItems(const Document& doc, const std::vector<Item>& expected) {
  ASSERT_EQ(doc.items.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(doc.items[i].name, expected[i].name) << i;
    EXPECT_EQ(doc.items[i].type, expected[i].type) << i;
    EXPECT_EQ(doc.items[i].flags, expected[i].flags) << i;
    EXPECT_EQ(doc.items[i].value, expected[i].value) << i;
  }
}

const std::string kRaw("nul\0cr\rlf\nff\f\xff end", 18);

TEST_F(NoteTest, ItemsKeepOrderNameTypeFlagsAndBytes) {
  const std::vector<Item> items = {
      {"Form", kTypeText, 0, "Events"},
      {"Raw", kTypeText, 68, kRaw},
      {"Raw", 0x1234, 0xffff, "second of that name"},
      {"Empty", kTypeText, 2, ""},
      {std::string("odd\x01name", 8), 7, 1, std::string(1, '\0')},
      {"Big", kTypeText, 0, std::string(65536, 'e')},
  };
  const NoteId id = Store([&](NoteHandle note) {
    for (const Item& item : items) {
      ASSERT_EQ(AppendItem(note, item.flags, item.name.data(),
                           static_cast<std::uint16_t>(item.name.size()), item.type,
                           item.value.data(), static_cast<std::uint32_t>(item.value.size())),
                0);
    }
  });
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, id);
  ExpectItems(docs[0], items);

  // The program's read: the first item of the name, type word first.
  const NoteHandle note = Open(id);
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  EXPECT_EQ(storetest::ItemBytes(note, "Raw", &type, &flags), std::string("\x00\x05", 2) + kRaw);
  EXPECT_EQ(type, kTypeText);
  EXPECT_EQ(flags, 68);
  EXPECT_EQ(storetest::ItemBytes(note, "Empty"), std::string("\x00\x05", 2));
  EXPECT_EQ(storetest::ItemValueBytes(note, "Big"), items[5].value);
  EXPECT_EQ(CloseNote(note), 0);
}

TEST_F(NoteTest, GetItemValueMatchesTheNameByteForByteOverItsLength) {
  const NoteId id = StoreTexts(db_, "notes.db", {{"Events", "text"}, {"Ev", "short"}});
  const NoteHandle note = Open(id);
  struct Case {
    const char* name;
    std::uint16_t length;
    NotesStatus status;
    std::uint32_t valueLength;
  };
  const Case cases[] = {
      {"Events", 6, 0, 2 + 4},
      {"Events", 0xffff, 0, 2 + 4},
      {"EventsXYZ", 6, 0, 2 + 4},  // only the given length counts
      {"Events", 2, 0, 2 + 5},     // "Ev"
      {"events", 6, Code(Status::kItemNotFound), 0},
      {"Event", 5, Code(Status::kItemNotFound), 0},
      {"", 0, Code(Status::kBadArgument), 0},
  };
  for (const Case& c : cases) {
    ItemValue value{};
    std::uint32_t length = 0;
    EXPECT_EQ(GetItemValue(note, c.name, c.length, nullptr, nullptr, &value, &length), c.status)
        << c.name << "/" << c.length;
    EXPECT_EQ(length, c.valueLength) << c.name << "/" << c.length;
  }
  EXPECT_NE(storetest::StatusText(Code(Status::kItemNotFound)), "");
  EXPECT_EQ(CloseNote(note), 0);
}

TEST_F(NoteTest, ValuesAreViewsOwnedByTheNote) {
  const NoteId id = StoreTexts(db_, "notes.db", {{"Events", "line one\nline two"}});
  const NoteHandle note = Open(id);
  ItemValue first{};
  ItemValue again{};
  std::uint32_t length = 0;
  ASSERT_EQ(GetItemValue(note, "Events", 6, nullptr, nullptr, &first, &length), 0);
  ASSERT_EQ(GetItemValue(note, "Events", 6, nullptr, nullptr, &again, nullptr), 0);
  EXPECT_EQ(first.offset, 0);
  EXPECT_EQ(length, 2u + 17u);
  // The same bytes each time: a view of the note's buffer, not a copy.
  void* a = LockMemory(first.memory);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(LockMemory(again.memory), a);
  EXPECT_EQ(std::memcmp(static_cast<char*>(a) + 2, "line one\nline two", 17), 0);
  // The caller cannot free what the note owns.
  EXPECT_NE(FreeMemory(first.memory), 0);
  EXPECT_NE(LockMemory(first.memory), nullptr);
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(LockMemory(first.memory), nullptr);
  EXPECT_NE(UnlockMemory(first.memory), 0);
}

// A value handed out goes with its note at CloseNote however the item went
// meanwhile: kept, replaced, removed by a Set call of another type, or copied
// away by an append to its list. None stays a valid block, none is traced as
// a leak at the end.
TEST_F(NoteTest, EveryValueHandedOutIsFreedWithItsNote) {
  Restart({{"NOTESRT_TRACE", Path("trace.txt")}});
  ASSERT_EQ(OpenDatabase("notes.db", &db_), 0);
  const NoteId id = StoreTexts(db_, "notes.db", {{"Kept", "k"}, {"Replaced", "r"}, {"Typed", "t"}});
  const NoteHandle note = Open(id);
  ASSERT_EQ(AppendTextListEntry(note, "List", "one", 0xffff, 0), 0);
  const double number = 2;
  struct Way {
    const char* name;
    std::function<void()> change;  // what happens to the item after its value is handed out
  };
  const std::vector<Way> ways = {
      {"Kept", [] {}},
      {"Replaced", [&] { ASSERT_EQ(SetTextItem(note, "Replaced", "again", 0xffff), 0); }},
      {"Typed", [&] { ASSERT_EQ(SetNumberItem(note, "Typed", &number), 0); }},
      {"List", [&] { ASSERT_EQ(AppendTextListEntry(note, "List", "two", 0xffff, 0), 0); }},
  };
  std::vector<MemHandle> blocks;
  for (const Way& way : ways) {
    ItemValue value{};
    ASSERT_EQ(GetItemValue(note, way.name, static_cast<std::uint16_t>(std::strlen(way.name)),
                           nullptr, nullptr, &value, nullptr),
              0)
        << way.name;
    ASSERT_NE(LockMemory(value.memory), nullptr) << way.name;
    way.change();
    // Still the note's, and readable, until the note closes.
    EXPECT_NE(LockMemory(value.memory), nullptr) << way.name;
    blocks.push_back(value.memory);
  }
  // The replacing items hand out blocks of their own too.
  for (const char* name : {"Replaced", "Typed", "List"}) {
    ItemValue value{};
    ASSERT_EQ(GetItemValue(note, name, 0xffff, nullptr, nullptr, &value, nullptr), 0) << name;
    blocks.push_back(value.memory);
  }
  ASSERT_EQ(CloseNote(note), 0);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(LockMemory(blocks[i]), nullptr) << i;
    EXPECT_EQ(UnlockMemory(blocks[i]), Code(Status::kInvalidHandle)) << i;
    EXPECT_EQ(FreeMemory(blocks[i]), Code(Status::kInvalidHandle)) << i;
  }
  EXPECT_EQ(CloseDatabase(db_), 0);
  EndNotesRuntime();
  EXPECT_EQ(testsupport::ReadFile(Path("trace.txt")).find("LEAK"), std::string::npos);
}

// Eight threads open, read and close notes of one database at once, leaving
// some open: each handle is a note's and met once, a closed one is refused on
// any thread, and those left open are traced as LEAK lines in handle order
// at the end, with no line for their values.
TEST_F(NoteTest, NotesOfManyThreadsHaveHandlesOfTheirOwnAndThoseLeftAreTracedInOrder) {
  Restart({{"NOTESRT_TRACE", Path("trace.txt")}});
  ASSERT_EQ(OpenDatabase("notes.db", &db_), 0);
  std::vector<NoteId> ids;
  for (int i = 0; i < 4; ++i) {
    ids.push_back(StoreTexts(db_, "notes.db", {{"Events", "note " + std::to_string(i)}}));
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  struct Opened {
    NoteHandle note = 0;
    MemHandle value = 0;
    bool left = false;  // not closed
  };
  std::vector<std::vector<Opened>> opened(kThreads);
  std::atomic<int> wrongBytes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t which = static_cast<std::size_t>(t + round) % ids.size();
        Opened o;
        if (OpenNote(db_, ids[which], 0, &o.note) != 0) {
          return;
        }
        ItemValue value{};
        std::uint32_t length = 0;
        if (GetItemValue(o.note, "Events", 6, nullptr, nullptr, &value, &length) != 0) {
          return;
        }
        o.value = value.memory;
        const auto* bytes = static_cast<const char*>(LockMemory(value.memory));
        if (bytes == nullptr ||
            std::string(bytes + 2, length - 2) != "note " + std::to_string(which)) {
          ++wrongBytes;
        }
        (void)UnlockMemory(value.memory);
        o.left = round % 100 == 7;
        if (!o.left && CloseNote(o.note) != 0) {
          return;
        }
        opened[t].push_back(o);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrongBytes.load(), 0);
  std::set<NoteHandle> all;
  std::vector<NoteHandle> left;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(opened[t].size(), static_cast<std::size_t>(kRounds)) << "thread " << t;
    NoteHandle previous = 0;
    for (const Opened& o : opened[t]) {
      EXPECT_EQ(o.note >> 24, 0x03u) << o.note;
      EXPECT_GT(o.note, previous) << "a thread's handles follow each other";
      previous = o.note;
      all.insert(o.note);
      if (o.left) {
        left.push_back(o.note);
      }
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kRounds)) << "a handle met twice";
  // Closed notes, checked on another thread than their own.
  std::thread([&] {
    for (int t = 0; t < kThreads; ++t) {
      for (const Opened& o : opened[t]) {
        if (o.left) {
          EXPECT_NE(LockMemory(o.value), nullptr);
          EXPECT_EQ(UnlockMemory(o.value), 0);
          continue;
        }
        EXPECT_EQ(CloseNote(o.note), Code(Status::kInvalidHandle));
        EXPECT_EQ(GetItemValue(o.note, "Events", 6, nullptr, nullptr, nullptr, nullptr),
                  Code(Status::kInvalidHandle));
        EXPECT_EQ(LockMemory(o.value), nullptr);
      }
    }
  }).join();
  EXPECT_EQ(CloseDatabase(db_), 0);
  EndNotesRuntime();
  std::sort(left.begin(), left.end());
  std::string expected;
  for (NoteHandle h : left) {
    char line[40];
    std::snprintf(line, sizeof line, "LEAK NoteHandle 0x%08X\n", h);
    expected += line;
  }
  const std::string trace = testsupport::ReadFile(Path("trace.txt"));
  std::string leaks;
  for (std::size_t at = trace.find("LEAK "); at != std::string::npos;
       at = trace.find("LEAK ", at + 1)) {
    leaks += trace.substr(at, trace.find('\n', at) + 1 - at);
  }
  EXPECT_EQ(leaks, expected);
}

TEST_F(NoteTest, SetCallsReplaceEveryItemOfTheNameAndAppendAtTheEnd) {
  const double count = 3;
  NotesTime when{};
  ASSERT_TRUE(notesrt::admin::TimeFromIso("2024-01-31T23:59:00Z", &when));
  const NoteId id = Store([&](NoteHandle note) {
    ASSERT_EQ(AppendItem(note, 0, "A", 1, kTypeText, "old 1", 5), 0);
    ASSERT_EQ(AppendItem(note, 0, "B", 1, kTypeText, "keep", 4), 0);
    ASSERT_EQ(AppendItem(note, 4, "A", 1, kTypeNumber, "12345678", 8), 0);
    ASSERT_EQ(AppendItem(note, 0, "C", 1, kTypeText, "x", 1), 0);
    ASSERT_EQ(AppendItem(note, 0, "D", 1, kTypeText, "y", 1), 0);
    ASSERT_EQ(SetTextItem(note, "A", "new", 0xffff), 0);
    ASSERT_EQ(SetNumberItem(note, "C", &count), 0);
    ASSERT_EQ(SetTimeItem(note, "D", &when), 0);
    ASSERT_EQ(SetTextItem(note, "E", "abcdef", 3), 0);
  });
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, id);
  ExpectItems(docs[0], {{"B", kTypeText, 0, "keep"},
                        {"A", kTypeText, 0, "new"},
                        {"C", kTypeNumber, 0, notesrt::admin::EncodeNumber(3)},
                        {"D", kTypeTime, 0, notesrt::admin::EncodeTime(when)},
                        {"E", kTypeText, 0, "abc"}});
}

TEST_F(NoteTest, AppendTextListEntryBuildsOneListInOrder) {
  const NoteId id = Store([&](NoteHandle note) {
    ASSERT_EQ(AppendTextListEntry(note, "ClientList", "CN=Ann Lee/O=Acme", 0xffff, 0), 0);
    ASSERT_EQ(AppendTextListEntry(note, "ClientList", "CN=Ann Lee/O=Acme", 0xffff, 0), 0);
    ASSERT_EQ(AppendTextListEntry(note, "ClientList", "a\0b", 3, 1), 0);
    ASSERT_EQ(AppendTextListEntry(note, "ClientList", "", 0xffff, 0), 0);
    ASSERT_EQ(SetTextItem(note, "Form", "Quillmar", 0xffff), 0);
    EXPECT_EQ(AppendTextListEntry(note, "Form", "not a list", 0xffff, 0),
              Code(Status::kWrongItemType));
  });
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, id);
  ASSERT_EQ(docs[0].items.size(), 2u);
  EXPECT_EQ(docs[0].items[0].name, "ClientList");
  EXPECT_EQ(docs[0].items[0].type, kTypeTextList);
  std::vector<std::string> entries;
  ASSERT_TRUE(notesrt::admin::DecodeTextList(docs[0].items[0].value, &entries));
  EXPECT_EQ(entries, (std::vector<std::string>{"CN=Ann Lee/O=Acme", "CN=Ann Lee/O=Acme",
                                               std::string("a\0b", 3), ""}));
  EXPECT_EQ(docs[0].items[1].value, "Quillmar");
}

TEST_F(NoteTest, AppendingToAListLeavesAHandedOutValueAsItWas) {
  NoteHandle note = 0;
  ASSERT_EQ(CreateNote(db_, &note), 0);
  ASSERT_EQ(AppendTextListEntry(note, "L", "one", 0xffff, 0), 0);
  ItemValue before{};
  std::uint32_t beforeLength = 0;
  ASSERT_EQ(GetItemValue(note, "L", 1, nullptr, nullptr, &before, &beforeLength), 0);
  const std::string snapshot(static_cast<char*>(LockMemory(before.memory)), beforeLength);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(AppendTextListEntry(note, "L", "more", 0xffff, 0), 0);
  }
  EXPECT_EQ(std::string(static_cast<char*>(LockMemory(before.memory)), beforeLength), snapshot);
  std::vector<std::string> entries;
  ASSERT_TRUE(notesrt::admin::DecodeTextList(storetest::ItemValueBytes(note, "L"), &entries));
  EXPECT_EQ(entries.size(), 201u);
  EXPECT_EQ(entries.front(), "one");
  EXPECT_EQ(CloseNote(note), 0);
}

TEST_F(NoteTest, GetTimeItemIsTrueOnlyForATimeItem) {
  NotesTime when{};
  ASSERT_TRUE(notesrt::admin::TimeFromIso("2024-02-29T12:00:00.25Z", &when));
  const NoteId id = Store([&](NoteHandle note) {
    ASSERT_EQ(SetTimeItem(note, "StartTime", &when), 0);
    ASSERT_EQ(SetTextItem(note, "FinishTime", "2024-02-29", 0xffff), 0);
  });
  const NoteHandle note = Open(id);
  NotesTime got{};
  EXPECT_EQ(GetTimeItem(note, "StartTime", &got), 1);
  EXPECT_EQ(std::memcmp(&got, &when, sizeof got), 0);
  NotesTime untouched{{7, 7}};
  EXPECT_EQ(GetTimeItem(note, "FinishTime", &untouched), 0);
  EXPECT_EQ(GetTimeItem(note, "Missing", &untouched), 0);
  EXPECT_EQ(GetTimeItem(note, nullptr, &untouched), 0);
  EXPECT_EQ(untouched.innards[0], 7u);
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_EQ(GetTimeItem(note, "StartTime", &untouched), 0);
}

TEST_F(NoteTest, UpdatingAgainReplacesTheStoredItemsUnderTheSameId) {
  NoteHandle note = 0;
  ASSERT_EQ(CreateNote(db_, &note), 0);
  ASSERT_EQ(SetTextItem(note, "Form", "One", 0xffff), 0);
  ASSERT_EQ(UpdateNote(note, 0), 0);
  const NoteId id = LastId("notes.db");
  ASSERT_EQ(SetTextItem(note, "Form", "Two", 0xffff), 0);
  ASSERT_EQ(AppendItem(note, 0, "X", 1, kTypeText, "x", 1), 0);
  ASSERT_EQ(UpdateNote(note, 0), 0);
  ASSERT_EQ(CloseNote(note), 0);
  // An opened note, changed and stored, stays the same note too.
  note = Open(id);
  ASSERT_EQ(SetTextItem(note, "X", "changed", 0xffff), 0);
  ASSERT_EQ(UpdateNote(note, 0), 0);
  ASSERT_EQ(CloseNote(note), 0);
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, id);
  ExpectItems(docs[0], {{"Form", kTypeText, 0, "Two"}, {"X", kTypeText, 0, "changed"}});
  // When it was stored, in UTC, for a person reading the file.
  const auto modified = storetest::SqlColumn(Path("notes.db"), "SELECT modified FROM notes");
  ASSERT_EQ(modified.size(), 1u);
  const std::regex iso(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(modified[0], iso)) << modified[0];
}

TEST_F(NoteTest, NoteIdsIncreaseAndAreNeverReused) {
  const NoteId first = StoreTexts(db_, "notes.db", {{"Form", "a"}});
  const NoteId second = StoreTexts(db_, "notes.db", {{"Form", "b"}});
  EXPECT_LT(first, second);
  ASSERT_EQ(CloseDatabase(db_), 0);
  storetest::Sql(Path("notes.db"), "DELETE FROM items WHERE note_id = " + std::to_string(second) +
                                       "; DELETE FROM notes WHERE id = " + std::to_string(second));
  ASSERT_EQ(OpenDatabase("notes.db", &db_), 0);
  const NoteId third = StoreTexts(db_, "notes.db", {{"Form", "c"}});
  EXPECT_GT(third, second);
  NoteHandle gone = 0;
  EXPECT_EQ(OpenNote(db_, second, 0, &gone), Code(Status::kNoteNotFound));
  EXPECT_EQ(OpenNote(db_, 0, 0, &gone), Code(Status::kNoteNotFound));
  EXPECT_EQ(gone, 0u);
}

TEST_F(NoteTest, EveryOperationRefusesAWrongHandle) {
  const NoteId id = StoreTexts(db_, "notes.db", {{"Form", "a"}});
  NoteHandle closed = Open(id);
  ASSERT_EQ(CloseNote(closed), 0);
  const double number = 1;
  const NotesTime time{};
  ItemValue value{};
  NoteHandle out = 0;
  const std::vector<std::pair<const char*, std::function<NotesStatus(NoteHandle)>>> ops = {
      {"CloseNote", [](NoteHandle n) { return CloseNote(n); }},
      {"GetItemValue",
       [&](NoteHandle n) { return GetItemValue(n, "Form", 4, nullptr, nullptr, &value, nullptr); }},
      {"SetTextItem", [](NoteHandle n) { return SetTextItem(n, "A", "b", 0xffff); }},
      {"AppendItem", [](NoteHandle n) { return AppendItem(n, 0, "A", 1, kTypeText, "b", 1); }},
      {"SetNumberItem", [&](NoteHandle n) { return SetNumberItem(n, "A", &number); }},
      {"AppendTextListEntry",
       [](NoteHandle n) { return AppendTextListEntry(n, "A", "b", 0xffff, 0); }},
      {"SetTimeItem", [&](NoteHandle n) { return SetTimeItem(n, "A", &time); }},
      {"UpdateNote", [](NoteHandle n) { return UpdateNote(n, 0); }},
  };
  // Closed, never given, and a handle of another kind (the database's).
  for (NoteHandle wrong : {closed, NoteHandle{0}, NoteHandle{0xffffffff}, NoteHandle{db_}}) {
    for (const auto& [name, op] : ops) {
      EXPECT_EQ(op(wrong), Code(Status::kInvalidHandle)) << name << " " << wrong;
    }
  }
  EXPECT_EQ(OpenNote(0, id, 0, &out), Code(Status::kInvalidHandle));
  EXPECT_EQ(CreateNote(0x03000001, &out), Code(Status::kInvalidHandle));
  EXPECT_EQ(out, 0u);
  EXPECT_EQ(OpenNote(db_, id, 0, nullptr), Code(Status::kNullArgument));
  EXPECT_EQ(CreateNote(db_, nullptr), Code(Status::kNullArgument));
}

TEST_F(NoteTest, BadItemArgumentsAreRefusedAndChangeNothing) {
  NoteHandle note = 0;
  ASSERT_EQ(CreateNote(db_, &note), 0);
  const struct {
    const char* what;
    NotesStatus status;
    NotesStatus expected;
  } cases[] = {
      {"null name", SetTextItem(note, nullptr, "x", 1), Code(Status::kNullArgument)},
      {"empty name", SetTextItem(note, "", "x", 1), Code(Status::kBadArgument)},
      {"null text", SetTextItem(note, "A", nullptr, 3), Code(Status::kNullArgument)},
      {"null value", AppendItem(note, 0, "A", 1, kTypeText, nullptr, 4),
       Code(Status::kNullArgument)},
      {"null number", SetNumberItem(note, "A", nullptr), Code(Status::kNullArgument)},
      {"null time", SetTimeItem(note, "A", nullptr), Code(Status::kNullArgument)},
      {"null entry", AppendTextListEntry(note, "A", nullptr, 2, 0), Code(Status::kNullArgument)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, c.expected) << c.what;
  }
  ASSERT_EQ(UpdateNote(note, 0), 0);
  ASSERT_EQ(CloseNote(note), 0);
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_TRUE(docs[0].items.empty());
}

TEST_F(NoteTest, ANoteHoldsAtMost65536ItemsAndValuesOfAtMostAGigabyte) {
  NoteHandle note = 0;
  ASSERT_EQ(CreateNote(db_, &note), 0);
  for (std::uint32_t i = 0; i < 65536; ++i) {
    ASSERT_EQ(AppendItem(note, 0, "N", 1, kTypeText, &i, sizeof i), 0) << i;
  }
  EXPECT_EQ(AppendItem(note, 0, "N", 1, kTypeText, "x", 1), Code(Status::kTooManyItems));
  EXPECT_EQ(SetTextItem(note, "Other", "x", 1), Code(Status::kTooManyItems));
  ASSERT_EQ(UpdateNote(note, 0), 0);
  ASSERT_EQ(CloseNote(note), 0);
  // A neighbour right after it: the last item key of one note is just below
  // the first of the next.
  const NoteId full = LastId("notes.db");
  const NoteId next = StoreTexts(db_, "notes.db", {{"N", "next"}});
  EXPECT_EQ(storetest::SqlColumn(Path("notes.db"),
                                 "SELECT count(*) || ' ' || min(seq) || ' ' || max(seq) FROM items "
                                 "WHERE note_id = " +
                                     std::to_string(full)),
            std::vector<std::string>{"65536 0 65535"});
  note = Open(full);
  std::uint32_t first = 99;
  const std::string bytes = storetest::ItemValueBytes(note, "N");
  ASSERT_EQ(bytes.size(), sizeof first);
  std::memcpy(&first, bytes.data(), sizeof first);
  EXPECT_EQ(first, 0u);
  EXPECT_EQ(CloseNote(note), 0);
  note = Open(next);
  EXPECT_EQ(storetest::ItemValueBytes(note, "N"), "next");

  // Lengths beyond what is stored are refused before a byte is read.
  const char one = 'x';
  EXPECT_EQ(AppendItem(note, 0, "Huge", 4, kTypeText, &one, 1000000001u),
            Code(Status::kValueTooLarge));
  const std::string longName(70000, 'n');
  EXPECT_EQ(SetTextItem(note, longName.c_str(), "x", 1), Code(Status::kTooLong));
  EXPECT_EQ(CloseNote(note), 0);
}

TEST_F(NoteTest, UpdateNoteOfAClosedDatabaseFailsAndStoresNothing) {
  NoteHandle note = 0;
  ASSERT_EQ(CreateNote(db_, &note), 0);
  ASSERT_EQ(SetTextItem(note, "Form", "x", 0xffff), 0);
  ASSERT_EQ(CloseDatabase(db_), 0);
  EXPECT_EQ(UpdateNote(note, 0), Code(Status::kInvalidHandle));
  EXPECT_EQ(CloseNote(note), 0);
  EXPECT_TRUE(Documents().empty());
}

TEST_F(NoteTest, UpdateNoteOfANoteDeletedSinceItsOpeningFailsAndStoresNothing) {
  const NoteId gone = StoreTexts(db_, "notes.db", {{"Form", "a"}});
  const NoteId kept = StoreTexts(db_, "notes.db", {{"Form", "b"}});
  const NoteHandle note = Open(gone);
  ASSERT_EQ(SetTextItem(note, "Form", "changed", 0xffff), 0);
  // Another process deletes it meanwhile.
  storetest::Sql(Path("notes.db"), "DELETE FROM items WHERE note_id = " + std::to_string(gone) +
                                       "; DELETE FROM notes WHERE id = " + std::to_string(gone));
  const NotesStatus status = UpdateNote(note, 0);
  EXPECT_EQ(status, Code(Status::kNoteDeleted));
  EXPECT_EQ(storetest::StatusText(status), "Note has been deleted");
  EXPECT_EQ(CloseNote(note), 0);
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].id, kept);
  ExpectItems(docs[0], {{"Form", kTypeText, 0, "b"}});
}

// A count of the kernel's for a process ("self" or a pid): "rchar", the
// bytes it has read so far, or "wchar", the bytes it has written.
std::uint64_t IoCount(const std::string& process, const std::string& field) {
  const std::string io = testsupport::ReadFile("/proc/" + process + "/io");
  const std::size_t at = io.find(field + ": ");
  return at == std::string::npos ? 0 : std::stoull(io.substr(at + field.size() + 2));
}

// The program opens each log document and reads its "Events" text. That
// read takes the note's own items from the file and nothing of the other
// notes: here 256 notes of 16 short texts and 64 KiB of "Events", of which
// one is read. A walk over the items of every note would read more than ten
// times the pages that one note needs.
TEST_F(NoteTest, OpeningANoteAndItsValueReadsThatNoteAlone) {
  constexpr int kNotes = 256;
  constexpr std::size_t kValueSize = 64 * 1024;
  constexpr std::size_t kPage = 4096;
  std::vector<NoteId> ids;
  for (int n = 0; n < kNotes; ++n) {
    std::vector<std::pair<std::string, std::string>> items = {{"Form", "Events"}};
    for (int i = 0; i < 16; ++i) {
      items.emplace_back("Line" + std::to_string(i), std::string(200, 'l'));
    }
    items.emplace_back("Events", std::string(kValueSize, static_cast<char>('a' + n % 26)));
    ids.push_back(StoreTexts(db_, "notes.db", items));
  }
  ASSERT_EQ(CloseDatabase(db_), 0);  // a cold connection, its log folded into the file
  ASSERT_EQ(OpenDatabase("notes.db", &db_), 0);
  const NoteId wanted = ids[kNotes / 2];
  const std::uint64_t before = IoCount("self", "rchar");
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db_, wanted, 0, &note), 0);
  ItemValue value{};
  std::uint32_t length = 0;
  ASSERT_EQ(GetItemValue(note, "Events", 6, nullptr, nullptr, &value, &length), 0);
  const std::uint64_t read = IoCount("self", "rchar") - before;
  ASSERT_EQ(length, 2 + kValueSize);
  const char* bytes = static_cast<const char*>(LockMemory(value.memory));
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(std::string(bytes + value.offset + 2, kValueSize),
            std::string(kValueSize, static_cast<char>('a' + (kNotes / 2) % 26)));
  EXPECT_EQ(UnlockMemory(value.memory), 0);
  EXPECT_EQ(CloseNote(note), 0);
  if (read < kValueSize) {
    GTEST_SKIP() << "the file was read through a memory map: " << read << " bytes by read calls";
  }
  // The value's overflow pages, the note's leaf pages and the trees' inner pages.
  EXPECT_LT(read, kValueSize + 12 * kPage) << "bytes read for one note of " << kValueSize;
}

TEST_F(NoteTest, FaultRulesActOnTheCallsTheyName) {
  const NoteId id = Store([&](NoteHandle note) {
    NotesTime when{};
    ASSERT_TRUE(notesrt::admin::TimeFromIso("2024-01-01T00:00:00Z", &when));
    ASSERT_EQ(SetTimeItem(note, "StartTime", &when), 0);
  });
  Restart(
      {{"NOTESRT_FAIL", "OpenNote#1=null,OpenNote#3=0x0301,GetTimeItem#1=0,UpdateNote=0x0205"}});
  ASSERT_EQ(OpenDatabase("notes.db", &db_), 0);
  NoteHandle note = 0xdead;
  EXPECT_EQ(OpenNote(db_, id, 0, &note), 0);
  EXPECT_EQ(note, 0u);
  ASSERT_EQ(OpenNote(db_, id, 0, &note), 0);
  ASSERT_NE(note, 0u);
  NoteHandle third = 0;
  EXPECT_EQ(OpenNote(db_, id, 0, &third), 0x0301);
  NotesTime got{};
  EXPECT_EQ(GetTimeItem(note, "StartTime", &got), 0);
  EXPECT_EQ(GetTimeItem(note, "StartTime", &got), 1);
  ASSERT_EQ(SetTextItem(note, "Extra", "x", 0xffff), 0);
  EXPECT_EQ(UpdateNote(note, 0), 0x0205);
  EXPECT_EQ(CloseNote(note), 0);
  ASSERT_EQ(Documents().size(), 1u);
  EXPECT_EQ(Documents()[0].items.size(), 1u);
}

TEST_F(NoteTest, NothingWorksBeforeTheRuntimeStarts) {
  EndNotesRuntime();
  NoteHandle note = 0;
  EXPECT_EQ(CreateNote(db_, &note), Code(Status::kNotStarted));
  EXPECT_EQ(OpenNote(db_, 1, 0, &note), Code(Status::kNotStarted));
  DbHandle db = 0;
  EXPECT_EQ(OpenDatabase("notes.db", &db), Code(Status::kNotStarted));
  char path[NOTES_NET_PATH_SIZE];
  EXPECT_EQ(BuildNetPath(nullptr, "", "notes.db", path), Code(Status::kNotStarted));
  NoteId view = 0;
  EXPECT_EQ(FindDesignNote(db_, "x", 8, "", &view, 0), Code(Status::kNotStarted));
  EXPECT_EQ(note, 0u);
  EXPECT_EQ(db, 0u);
  ASSERT_EQ(StartNotesRuntime(0, nullptr), 0);
  // Ending the runtime closed the database.
  EXPECT_EQ(CreateNote(db_, &note), Code(Status::kInvalidHandle));
}

// --- processes ---------------------------------------------------------------

constexpr int kBigItems = 100;
constexpr std::size_t kBigItemSize = 16384;

std::string BigValue(int note, int item) {
  std::string v(kBigItemSize, static_cast<char>('a' + (note + item) % 26));
  std::memcpy(v.data(), &item, sizeof item);
  return v;
}

// Every note holds all of its big items, each in its place.
void ExpectWholeBigNotes(const std::vector<Document>& docs) {
  for (const Document& doc : docs) {
    ASSERT_EQ(doc.items.size(), static_cast<std::size_t>(kBigItems)) << "note " << doc.id;
    for (int i = 0; i < kBigItems; ++i) {
      int index = -1;
      std::memcpy(&index, doc.items[i].value.data(), sizeof index);
      ASSERT_EQ(index, i) << "note " << doc.id;
      ASSERT_EQ(doc.items[i].value.size(), kBigItemSize);
    }
  }
}

// What a writer of big notes tells its parent through a pipe: kUpdating just
// before each UpdateNote, kReturned and the note's id once it has returned.
constexpr char kUpdating = 'u';
constexpr char kReturned = 'd';

// A new note of database `db` holding the big items of note `n`, or 0.
NoteHandle BigNote(DbHandle db, int n) {
  NoteHandle note = 0;
  if (CreateNote(db, &note) != 0) {
    return 0;
  }
  for (int i = 0; i < kBigItems; ++i) {
    const std::string v = BigValue(n, i);
    if (AppendItem(note, 0, "Events", 6, kTypeText, v.data(), kBigItemSize) != 0) {
      CloseNote(note);
      return 0;
    }
  }
  return note;
}

// Sends kReturned and the id of the note that UpdateNote has just stored in
// `path`, whose only writer the caller is.
bool ReportReturned(const std::string& path, int out) {
  char report[1 + sizeof(NoteId)] = {kReturned};
  const NoteId id = storetest::LargestId(path);
  std::memcpy(report + 1, &id, sizeof id);
  return id != 0 && write(out, report, sizeof report) == static_cast<ssize_t>(sizeof report);
}

// Reads one report of a writer: kUpdating, or kReturned with its id added to
// `returned`; 0 at the end of the pipe.
char ReadReport(int in, std::set<NoteId>* returned) {
  char kind = 0;
  if (read(in, &kind, 1) != 1) {
    return 0;
  }
  if (kind == kReturned) {
    NoteId id = 0;
    if (read(in, &id, sizeof id) != static_cast<ssize_t>(sizeof id)) {
      return 0;
    }
    returned->insert(id);
  }
  return kind;
}

// In a child process: stores big note `n` in `db`, the database of `path`,
// sending kUpdating through `out` before its UpdateNote and kReturned after
// it; exits on a failure.
void StoreReportedBigNote(DbHandle db, const std::string& path, int n, int out) {
  const NoteHandle note = BigNote(db, n);
  if (note == 0) {
    _exit(11);
  }
  if (write(out, &kUpdating, 1) != 1) {
    _exit(13);
  }
  if (UpdateNote(note, 0) != 0) {
    _exit(14);
  }
  if (!ReportReturned(path, out)) {
    _exit(13);
  }
  CloseNote(note);
}

// In a child process: stores big notes one after another, reporting each
// through `out`, until killed.
[[noreturn]] void WriteBigNotesForever(const std::string& path, int out) {
  DbHandle db = 0;
  if (OpenDatabase(path.c_str(), &db) != 0) {
    _exit(10);
  }
  for (int n = 0;; ++n) {
    StoreReportedBigNote(db, path, n, out);
  }
}

// Forks `writer` with the write end of a new pipe; `pipeFds[0]` is left open
// to read its reports from. Returns its pid, or -1.
pid_t StartWriter(const std::function<void(int)>& writer, int pipeFds[2]) {
  if (pipe(pipeFds) != 0) {
    return -1;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    writer(pipeFds[1]);
    _exit(16);
  }
  close(pipeFds[1]);
  return pid;
}

std::set<NoteId> Ids(const std::vector<Document>& docs) {
  std::set<NoteId> ids;
  for (const Document& doc : docs) {
    ids.insert(doc.id);
  }
  return ids;
}

// Killed at moments that the machine's speed decides: whatever they are, the
// file keeps every note whose UpdateNote returned, whole, and of each
// killed writer at most the one note it was storing, whole.
TEST_F(NoteTest, AKilledWriterLeavesNoHalfDocument) {
  ASSERT_EQ(CloseDatabase(db_), 0);  // no connection may cross the fork
  constexpr int kRounds = 3;
  std::set<NoteId> returned;
  for (int round = 0; round < kRounds; ++round) {
    int pipeFds[2];
    const pid_t pid =
        StartWriter([&](int out) { WriteBigNotesForever(Path("notes.db"), out); }, pipeFds);
    ASSERT_GT(pid, 0);
    for (int started = 0; started < 2 + round;) {
      const char kind = ReadReport(pipeFds[0], &returned);
      ASSERT_NE(kind, 0) << "the writer ended early";
      started += kind == kUpdating ? 1 : 0;
    }
    // Into the middle of the transaction of the last note announced.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 2000 * round));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    while (ReadReport(pipeFds[0], &returned) != 0) {
    }
    close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed with " << WEXITSTATUS(status);
  }
  EXPECT_EQ(storetest::SqlColumn(Path("notes.db"), "PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});
  const std::vector<Document> docs = Documents();
  const std::set<NoteId> stored = Ids(docs);
  EXPECT_TRUE(std::includes(stored.begin(), stored.end(), returned.begin(), returned.end()))
      << "a note whose UpdateNote returned is missing";
  EXPECT_LE(stored.size(), returned.size() + kRounds);
  EXPECT_GE(docs.size(), 3u);
  ExpectWholeBigNotes(docs);
}

// In a child process: stores a small note, then a big one while files may
// not grow past 256 KiB, then the same big note again without the limit.
// Sends the three statuses through `out`.
[[noreturn]] void WriteWithAFileSizeLimit(const std::string& path, int out) {
  signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
  DbHandle db = 0;
  NoteHandle small = 0;
  NotesStatus s[3] = {};
  if (OpenDatabase(path.c_str(), &db) != 0 || CreateNote(db, &small) != 0 ||
      SetTextItem(small, "Form", "small", 0xffff) != 0) {
    _exit(10);
  }
  const NoteHandle big = BigNote(db, 0);
  if (big == 0) {
    _exit(11);
  }
  s[0] = UpdateNote(small, 0);
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  const rlim_t unlimited = limit.rlim_cur;
  limit.rlim_cur = 256 * 1024;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    _exit(12);
  }
  s[1] = UpdateNote(big, 0);
  limit.rlim_cur = unlimited;
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
    _exit(13);
  }
  s[2] = UpdateNote(big, 0);
  _exit(write(out, s, sizeof s) == sizeof s ? 0 : 14);
}

TEST_F(NoteTest, AWriteThatTheFileSystemRefusesFailsWholeAndCanBeRepeated) {
  ASSERT_EQ(CloseDatabase(db_), 0);  // no connection may cross the fork
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipeFds[0]);
    WriteWithAFileSizeLimit(Path("notes.db"), pipeFds[1]);
  }
  close(pipeFds[1]);
  NotesStatus s[3] = {1, 1, 1};
  ASSERT_EQ(read(pipeFds[0], s, sizeof s), static_cast<ssize_t>(sizeof s));
  close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(s[0], 0);
  EXPECT_EQ(s[1], Code(Status::kIoError));
  EXPECT_EQ(storetest::StatusText(s[1]), "Input/output error on a database file");
  EXPECT_EQ(s[2], 0);
  EXPECT_EQ(storetest::SqlColumn(Path("notes.db"), "PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});
  // The small note, and the big one once: the refused store left nothing.
  const std::vector<Document> docs = Documents();
  ASSERT_EQ(docs.size(), 2u);
  ExpectItems(docs[0], {{"Form", kTypeText, 0, "small"}});
  ASSERT_EQ(docs[1].items.size(), static_cast<std::size_t>(kBigItems));
  for (int i = 0; i < kBigItems; ++i) {
    ASSERT_EQ(docs[1].items[i].value, BigValue(0, i)) << i;
  }
}

// In a child process: stores one big note, then a second with a stop armed
// at `point` of its commit (`frame` counting for WalStop::kBeforeFrame), or
// without a point stops once the second UpdateNote has returned. Reports
// through `out` as WriteBigNotesForever does and waits, stopped, to be
// killed; exits with 15 when the point never came.
[[noreturn]] void StoreBigNotesStoppingInTheSecond(const std::string& path,
                                                   std::optional<storetest::WalStop> point,
                                                   int frame, int out) {
  if (!storetest::InstallWalStop()) {
    _exit(9);
  }
  DbHandle db = 0;
  if (OpenDatabase(path.c_str(), &db) != 0) {
    _exit(10);
  }
  StoreReportedBigNote(db, path, 0, out);
  if (point) {
    storetest::ArmWalStop(*point, frame);
  }
  StoreReportedBigNote(db, path, 1, out);
  if (storetest::WalStopPending()) {
    _exit(15);
  }
  raise(SIGSTOP);
  _exit(15);
}

// A writer killed inside UpdateNote leaves either nothing of that note or all
// of it, and every note whose UpdateNote returned stays. The writer stops
// itself at a chosen point of the note's commit to the write-ahead log and is
// killed there, so each kill lands where it is meant to on any machine: up to
// the committing frame's last byte nothing of the note may be stored, from
// then on all of it (a killed process's writes are in the kernel's cache;
// only a power cut could still take an unsynced log, which the store's sync
// at each commit answers). One file throughout: each writer after the first
// also opens a log that a killed one left.
TEST_F(NoteTest, AWriterKilledInsideUpdateNoteLeavesNothingOrAllOfThatNote) {
  ASSERT_EQ(CloseDatabase(db_), 0);  // no connection may cross the fork
  using storetest::WalStop;
  constexpr int kNotePages = static_cast<int>(kBigItems * kBigItemSize / 4096);
  struct Case {
    const char* where;
    std::optional<WalStop> point;
    int frame;
    bool whole;  // the second note is stored whole, else not at all
  };
  const Case cases[] = {
      {"before its first frame", WalStop::kBeforeFrame, 1, false},
      {"a quarter into its frames", WalStop::kBeforeFrame, kNotePages / 4, false},
      {"three quarters into its frames", WalStop::kBeforeFrame, kNotePages * 3 / 4, false},
      {"before its committing frame", WalStop::kBeforeCommitFrame, 0, false},
      {"between the committing frame's header and its page", WalStop::kInsideCommitFrame, 0, false},
      {"after its committing frame, the log not synced", WalStop::kAfterCommitFrame, 0, true},
      {"after the log's sync", WalStop::kAfterLogSync, 0, true},
      {"after its UpdateNote returned", std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    const std::set<NoteId> before = Ids(Documents());
    int pipeFds[2];
    const pid_t pid = StartWriter(
        [&](int out) { StoreBigNotesStoppingInTheSecond(Path("notes.db"), c.point, c.frame, out); },
        pipeFds);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
    if (!WIFSTOPPED(status)) {
      kill(pid, SIGKILL);
    }
    ASSERT_TRUE(WIFSTOPPED(status)) << c.where << ": the writer did not stop there but ended with "
                                    << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    kill(pid, SIGKILL);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.where << ": " << status;
    std::set<NoteId> returned;
    while (ReadReport(pipeFds[0], &returned) != 0) {
    }
    close(pipeFds[0]);
    ASSERT_EQ(returned.size(), c.point ? 1u : 2u) << c.where;

    const std::set<NoteId> after = Ids(Documents());
    EXPECT_TRUE(std::includes(after.begin(), after.end(), before.begin(), before.end()))
        << c.where << ": an earlier note is missing";
    std::set<NoteId> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::inserter(added, added.end()));
    EXPECT_TRUE(std::includes(added.begin(), added.end(), returned.begin(), returned.end()))
        << c.where << ": a note whose UpdateNote returned is missing";
    EXPECT_EQ(added.size(), c.whole ? 2u : 1u)
        << c.where << ": " << (c.whole ? "the committed note is missing" : "the note was stored");
  }
  EXPECT_EQ(storetest::SqlColumn(Path("notes.db"), "PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});
  ExpectWholeBigNotes(Documents());
}

// In a child process: waits for `start` to close, then stores `count`
// documents of form `form`; exits with the low byte of the first failure.
[[noreturn]] void WriteDocuments(const std::string& path, int start, const char* form, int count) {
  char byte;
  if (read(start, &byte, 1) != 0) {
    _exit(20);
  }
  DbHandle db = 0;
  NotesStatus s = OpenDatabase(path.c_str(), &db);
  const std::string body(4096, 'b');
  for (int i = 0; s == 0 && i < count; ++i) {
    NoteHandle note = 0;
    s = CreateNote(db, &note);
    if (s == 0) {
      s = SetTextItem(note, "Form", form, 0xffff);
    }
    if (s == 0) {
      s = AppendItem(note, 0, "Body", 4, kTypeText, body.data(), 4096);
    }
    if (s == 0) {
      s = UpdateNote(note, 0);
    }
    CloseNote(note);
  }
  _exit(s & 0xff);
}

TEST_F(NoteTest, TwoProcessesWritingAtOnceBothStoreEverything) {
  ASSERT_EQ(CloseDatabase(db_), 0);
  constexpr int kEach = 60;
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  pid_t pids[2];
  const char* forms[2] = {"First", "Second"};
  for (int k = 0; k < 2; ++k) {
    pids[k] = fork();
    ASSERT_GE(pids[k], 0);
    if (pids[k] == 0) {
      close(start[1]);
      WriteDocuments(Path("notes.db"), start[0], forms[k], kEach);
    }
  }
  close(start[0]);
  close(start[1]);  // both begin now
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  const auto counts = storetest::SqlColumn(
      Path("notes.db"),
      "SELECT value || ' ' || count(*) FROM items WHERE name = 'Form' GROUP BY value ORDER BY 1");
  EXPECT_EQ(counts, (std::vector<std::string>{"First 60", "Second 60"}));
  EXPECT_EQ(storetest::SqlColumn(Path("notes.db"),
                                 "SELECT count(*) FROM items WHERE name = 'Body' AND "
                                 "length(value) = 4096"),
            std::vector<std::string>{"120"});
}

}  // namespace
