// The level table's tally and its limits of 25 levels and 2500 names.
#include "analysis/level_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar::analysis {
namespace {

// Feeds level and name pairs to RecordClient and checks what they leave in the program-wide
// LevelTable, LevelCount and LongestNameLength. Each test starts from a reset table, fills it
// through Record or FillLevels, then compares whole vectors from Levels and Names, so order,
// repeats and extra entries are checked together. The tests at the limits also capture stderr,
// since a refused level writes a message there while a refused name does not.
class LevelTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLevelTableForTests(); }

  static void Record(const std::string& level, const std::string& name) {
    // The limit tests come through here as well, so 0 is expected even for a refused entry; a
    // refusal shows only in the table or on stderr.
    EXPECT_EQ(RecordClient(level.c_str(), name.c_str()), 0);
  }

  static std::vector<std::string> Levels() {
    std::vector<std::string> levels;
    for (std::int32_t r = 0; r < LevelCount; ++r)
      levels.emplace_back(LevelTable[r].releaseLevel.data());
    return levels;
  }

  static std::vector<std::string> Names(std::int32_t record) {
    std::vector<std::string> names;
    const LevelRecord& r = LevelTable[record];
    // lastNameIndex is the index of the last used slot, not a count, hence the <=: a level with
    // one name has 0 here.
    for (std::int32_t slot = 0; slot <= r.lastNameIndex; ++slot) {
      names.emplace_back(r.clientNames[slot].data());
    }
    return names;
  }

  static void FillLevels(int count) {
    // On an empty table level "R" + i lands in record i - 1, so R3 is record 2 and R25 is record
    // 24.
    for (int i = 1; i <= count; ++i) Record("R" + std::to_string(i), "CN=First");
  }
};

TEST_F(LevelTableTest, KeepsLevelsAndNamesInFirstMetOrderWithoutRepeats) {
  Record("R7", "CN=B");
  Record("R6", "CN=A");
  Record("R7", "CN=C");
  Record("R7", "CN=B");
  Record("R6", "CN=B");   // the same name under another level is its own entry
  Record("r7", "CN=D");   // levels differ by case
  Record("R7 ", "CN=E");  // and by a trailing character
  Record("R6", "cn=a");   // names differ by case

  EXPECT_EQ(Levels(), (std::vector<std::string>{"R7", "R6", "r7", "R7 "}));
  EXPECT_EQ(Names(0), (std::vector<std::string>{"CN=B", "CN=C"}));
  EXPECT_EQ(Names(1), (std::vector<std::string>{"CN=A", "CN=B", "cn=a"}));
  EXPECT_EQ(Names(2), (std::vector<std::string>{"CN=D"}));
  EXPECT_EQ(Names(3), (std::vector<std::string>{"CN=E"}));
  // Only ParseSessionLine counts sessions.
  EXPECT_EQ(SessionCount, 0);
}

TEST_F(LevelTableTest, EmptyLevelAndEmptyNameAreRecordedLikeAnyOther) {
  Record("", "");
  Record("", "CN=A");
  Record("", "");
  ASSERT_EQ(LevelCount, 1);
  // The third call repeats the first pair, so the empty name keeps slot 0 and is not added again.
  EXPECT_EQ(Names(0), (std::vector<std::string>{"", "CN=A"}));
}

TEST_F(LevelTableTest, TwentySixthLevelIsRefusedOncePerLineAndChangesNothing) {
  FillLevels(25);
  ASSERT_EQ(LevelCount, 25);
  // Taken before the refusals, so that the later comparison would show a stored level being
  // overwritten or moved.
  const std::vector<std::string> before = Levels();

  ::testing::internal::CaptureStderr();
  Record("R26", "CN=A much longer name than any other");
  // A refused level is not remembered, so the same pair is refused again with a message of its
  // own.
  Record("R26", "CN=A much longer name than any other");
  Record("R27", "CN=X");
  Record("R3", "CN=Second");  // a level already in the table is still recorded
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(err,
            "Could not add entry for R26.  More than 25 client levels found!\n"
            "Could not add entry for R26.  More than 25 client levels found!\n"
            "Could not add entry for R27.  More than 25 client levels found!\n");
  EXPECT_EQ(LevelCount, 25);
  EXPECT_EQ(Levels(), before);
  EXPECT_EQ(Names(2), (std::vector<std::string>{"CN=First", "CN=Second"}));
  EXPECT_EQ(Names(24), (std::vector<std::string>{"CN=First"}));
  // The refused name still counts for the width of the per-client columns.
  EXPECT_EQ(LongestNameLength, 36);
}

TEST_F(LevelTableTest, RefusedLevelIsNamedAsCutToItsField) {
  FillLevels(25);
  // 54 characters, of which the level field keeps 50, so "tail" must be absent from the message.
  const std::string longLevel = std::string(50, 'Q') + "tail";
  ::testing::internal::CaptureStderr();
  Record(longLevel, "CN=A");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Could not add entry for " + std::string(50, 'Q') + ".  More than 25 client levels found!\n");
}

TEST_F(LevelTableTest, FullLevelTakesNoFurtherName) {
  // The 2500 names all differ, so each takes a slot of its own, 0 to 2499.
  for (int i = 0; i < 2500; ++i) Record("R1", "CN=" + std::to_string(i));
  ASSERT_EQ(LevelTable[0].lastNameIndex, 2499);

  ::testing::internal::CaptureStderr();
  Record("R1", "CN=the 2501st name, longer than all");
  // Already stored in slot 17, so it needs no room.
  Record("R1", "CN=17");
  // The name limit holds per level: a full R1 does not keep R2 from opening the second record.
  Record("R2", "CN=Other");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // refused silently

  EXPECT_EQ(LevelTable[0].lastNameIndex, 2499);
  EXPECT_STREQ(LevelTable[0].clientNames[0].data(), "CN=0");
  EXPECT_STREQ(LevelTable[0].clientNames[2499].data(), "CN=2499");
  EXPECT_EQ(LevelCount, 2);
  // The refused name has 35 characters and still sets the width.
  EXPECT_EQ(LongestNameLength, 35);
}

TEST_F(LevelTableTest, LongestNameLengthCountsRepeatsAndNeverShrinks) {
  Record("R1", "CN=Medium");
  Record("R1", "CN=A");
  EXPECT_EQ(LongestNameLength, 9);
  Record("R1", "CN=Medium");
  EXPECT_EQ(LongestNameLength, 9);
  Record("R2", "CN=Medium!");
  EXPECT_EQ(LongestNameLength, 10);
}

TEST_F(LevelTableTest, TextsBeyondTheirFieldsAreCutAndCompareCut) {
  const std::string level = std::string(50, 'L');
  const std::string name = std::string(256, 'n');
  // Level and name are each one character too long, and differ from the next call's only in that
  // character; once cut, both calls give the same entry.
  Record(level + "A", name + "A");
  Record(level + "B", name + "B");
  ASSERT_EQ(LevelCount, 1);
  EXPECT_EQ(std::string(LevelTable[0].releaseLevel.data()), level);
  EXPECT_EQ(Names(0), (std::vector<std::string>{name}));
  // Measured after the cut: 256, not the 257 characters passed in.
  EXPECT_EQ(LongestNameLength, 256);
  // A shorter text that is a prefix of a stored one is a different text.
  Record(level.substr(0, 49), name.substr(0, 255));
  // 49 characters against the stored 50, so a second record is opened.
  EXPECT_EQ(LevelCount, 2);
}

}  // namespace
}  // namespace quillmar::analysis
