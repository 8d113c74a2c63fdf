// Memory blocks as the program meets them: the id buffers of ReadEntries,
// which the caller frees, and the item values of a note, which the note keeps.
// Wrong handles of every kind fail and never crash.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

using testsupport::kInvalidHandle;
using testsupport::kNotStarted;

// Exercises the exported memory calls on blocks the runtime itself hands out, an id buffer and an
// item value, instead of calling Allocate or View. SetUp writes log.nsf without starting the
// runtime; a test then calls Start, and ReadView to fill db_, collection_ and ids_. CloseView
// closes the collection and the database but leaves ids_ allocated, so a test has to free that
// buffer itself or, as the leak test does, leave it for EndNotesRuntime to report.
constexpr NotesStatus kNotLocked = 0x010b;
constexpr NotesStatus kOwnedByNote = 0x010c;

// A log database of two documents, opened with its view read into one batch.
class MemoryTest : public testsupport::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = data_;
    int left = 2;
    auto next = [&](notesrt::admin::Document* doc) {
      if (left == 0) return false;
      doc->items = {{"Form", notesrt::admin::kTypeText, 0, "Events"},
                    {"Events", notesrt::admin::kTypeText, 0, "line " + std::to_string(left)}};
      --left;
      return true;
    };
    ASSERT_TRUE(notesrt::admin::WriteDocuments(dir_ + "/log.nsf", true, true, next).ok());
  }
  void Start(bool trace = false) {
    // The variable has to be in the environment before StartRuntime, so that the run is traced
    // from its beginning.
    if (trace) setenv("NOTESRT_TRACE", (dir_ + "/trace.txt").c_str(), 1);
    ASSERT_EQ(StartRuntime(), 0);
  }

  // Opens the log and reads its view: the buffer of ids, which the caller owns.
  void ReadView() {
    ASSERT_EQ(OpenDatabase("log.nsf", &db_), 0);
    NoteId view = 0;
    ASSERT_EQ(FindDesignNote(db_, "Miscellaneous Events", 8, "", &view, 0), 0);
    ASSERT_EQ(
        OpenCollection(db_, db_, view, 0, 0, &collection_, nullptr, nullptr, nullptr, nullptr), 0);
    CollectionPosition position{};
    std::uint32_t count = 0;
    std::uint16_t flags = 0;
    ASSERT_EQ(ReadEntries(collection_, &position, 1, 1, 1, 0xffffffff, 1, &ids_, nullptr, nullptr,
                          &count, &flags),
              0);
    // Two ids of four bytes each make the buffer 8 bytes long, the size the leak line reports.
    ASSERT_EQ(count, 2u);
    ASSERT_NE(ids_, 0u);
  }

  void CloseView() {
    EXPECT_EQ(CloseCollection(collection_), 0);
    EXPECT_EQ(CloseDatabase(db_), 0);
  }

  std::string dir_;
  DbHandle db_ = 0;
  CollectionHandle collection_ = 0;
  MemHandle ids_ = 0;
};

TEST_F(MemoryTest, CallerBlockLocksToItsBytesUntilFreed) {
  Start();
  ReadView();
  auto* ids = static_cast<const NoteId*>(LockMemory(ids_));
  ASSERT_NE(ids, nullptr);
  EXPECT_NE(ids[0], 0u);
  EXPECT_LT(ids[0], ids[1]);
  // Locks are counted on the block. Two locks allow two unlocks, and the third finds the count at
  // zero.
  EXPECT_EQ(LockMemory(ids_), ids);  // a second lock, the same bytes
  EXPECT_EQ(UnlockMemory(ids_), 0);
  EXPECT_EQ(UnlockMemory(ids_), 0);
  EXPECT_EQ(UnlockMemory(ids_), kNotLocked);
  EXPECT_EQ(FreeMemory(ids_), 0);
  // FreeMemory took the handle out of the table, so each later call fails at the lookup and never
  // reaches the block's bytes.
  EXPECT_EQ(LockMemory(ids_), nullptr);
  EXPECT_EQ(UnlockMemory(ids_), kInvalidHandle);
  EXPECT_EQ(FreeMemory(ids_), kInvalidHandle);
  CloseView();
}

TEST_F(MemoryTest, ItemValueBelongsToItsNote) {
  Start();
  ReadView();
  NoteId first = static_cast<const NoteId*>(LockMemory(ids_))[0];
  NoteHandle note = 0;
  ASSERT_EQ(OpenNote(db_, first, 0, &note), 0);
  ItemValue value{};
  std::uint32_t length = 0;
  ASSERT_EQ(GetItemValue(note, "Events", 6, nullptr, nullptr, &value, &length), 0);
  auto* bytes = static_cast<const char*>(LockMemory(value.memory));
  ASSERT_NE(bytes, nullptr);
  // The value is six characters of text behind a two-byte prefix, so the text is read at offset +
  // 2.
  ASSERT_EQ(length, 2u + 6u);
  EXPECT_EQ(std::string(bytes + value.offset + 2, 6), "line 2");
  EXPECT_EQ(UnlockMemory(value.memory), 0);
  EXPECT_EQ(FreeMemory(value.memory), kOwnedByNote);
  // This lock is never undone. CloseNote still succeeds and the block still goes, because its
  // release depends on the owner and not on the lock count.
  EXPECT_NE(LockMemory(value.memory), nullptr);  // still there
  ASSERT_EQ(CloseNote(note), 0);
  EXPECT_EQ(LockMemory(value.memory), nullptr);
  EXPECT_EQ(FreeMemory(value.memory), kInvalidHandle);
  EXPECT_EQ(FreeMemory(ids_), 0);
  CloseView();
}

TEST_F(MemoryTest, LeftOverBlockIsFreedAndTracedAtTheEnd) {
  Start(true);
  ReadView();
  CloseView();
  EndNotesRuntime();
  std::string trace = testsupport::ReadFile(dir_ + "/trace.txt");
  // The runtime's last call is traced before its leaks, so the two lines are compared together as
  // the end of the trace.
  std::string tail =
      "EndNotesRuntime() -> void\nLEAK MemHandle " + std::to_string(ids_) + " (8 bytes)\n";
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
  // The table of blocks outlives a run of the runtime, but ending the run emptied it, so a handle
  // from the first run means nothing in the second.
  Start();
  EXPECT_EQ(FreeMemory(ids_), kInvalidHandle);
}

TEST_F(MemoryTest, WrongHandles) {
  Start();
  ReadView();
  // The same number with another kind's tag is a handle of another table.
  MemHandle foreign = (ids_ & 0x00ffffffu) | (db_ & 0xff000000u);
  // Covers zero, all bits set, a number next to a live one, a live number under the database tag,
  // and a live database handle.
  for (MemHandle wrong :
       {MemHandle{0}, MemHandle{0xffffffffu}, ids_ + 1, foreign, MemHandle{db_}}) {
    EXPECT_EQ(LockMemory(wrong), nullptr) << wrong;
    EXPECT_EQ(UnlockMemory(wrong), kInvalidHandle) << wrong;
    EXPECT_EQ(FreeMemory(wrong), kInvalidHandle) << wrong;
  }
  EXPECT_NE(LockMemory(ids_), nullptr);
  // Succeeds although the block is locked: FreeMemory looks at the owner alone.
  EXPECT_EQ(FreeMemory(ids_), 0);
  CloseView();
}

// The started check comes before the handle lookup, so even a meaningless handle gives kNotStarted
// and not kInvalidHandle.
TEST_F(MemoryTest, NothingBeforeStart) {
  EXPECT_EQ(LockMemory(1), nullptr);
  EXPECT_EQ(UnlockMemory(1), kNotStarted);
  EXPECT_EQ(FreeMemory(1), kNotStarted);
}

}  // namespace
