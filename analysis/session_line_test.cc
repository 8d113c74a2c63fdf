// Cutting session lines into level and name, checked through what they leave
// in the level table.
#include "analysis/session_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "analysis/level_table.h"

namespace quillmar::analysis {
namespace {

class SessionLineTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLevelTableForTests(); }

  // Hands a copy of `text` in, as the scan does with its line buffer.
  static void Parse(const std::string& text) {
    std::array<char, 1001> line{};
    ASSERT_LE(text.size(), 1000u);
    text.copy(line.data(), text.size());
    EXPECT_EQ(ParseSessionLine(line.data()), 0);
  }
};

struct CutCase {
  const char* line;
  bool recorded;
  const char* level;
  const char* name;
};

TEST_F(SessionLineTest, CutsLevelAndNameAtTheirPositions) {
  const CutCase cases[] = {
      {"Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)", true, "Release 6.5.4",
       "CN=Ann Lee/O=Acme"},
      // Text before the marker is ignored.
      {"xyz Opened session for CN=Bo Chen/O=Acme (Release 7.0.2)", true, "Release 7.0.2",
       "CN=Bo Chen/O=Acme"},
      // The last "(" is the one: a name with parentheses comes through whole.
      {"Opened session for CN=Cy Diaz (Test)/O=Acme (Release 6.5.4)", true, "Release 6.5.4",
       "CN=Cy Diaz (Test)/O=Acme"},
      // A trailing blank goes instead of the ")".
      {"Opened session for CN=Di Park/O=Acme (Release 7.0.2) ", true, "Release 7.0.2)",
       "CN=Di Park/O=Acme"},
      // A level holding "(" is cut after its last "(".
      {"Opened session for CN=Ed (Rel (beta) 1)", true, "beta) 1", "CN=Ed (Rel"},
      // The last "(" before the marker: empty name, the level is all after it.
      {"a (b) Opened session for CN=X)", true, "b) Opened session for CN=X", ""},
      // The name would begin right at the "(".
      {"Opened session for (x)", true, "x", ""},
      {"Opened session for CN=G ()", true, "", "CN=G"},
      // A one-character name.
      {"Opened session for Z (R1)", true, "R1", "Z"},
      // Separators are any character, not only blanks.
      {"Opened session for_CN=H_(R2)", true, "R2", "CN=H"},
      // Printed later only as arguments: kept byte for byte.
      {"Opened session for CN=%s%n\\x (Rel %d)", true, "Rel %d", "CN=%s%n\\x"},
      // The only "(" was the last character: counted, nothing recorded.
      {"Opened session for CN=F) (", false, "", ""},
      // The cut took the marker's last letter: counted, nothing recorded.
      {"(R) Opened session for", false, "", ""},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetLevelTableForTests();
    Parse(c.line);
    EXPECT_EQ(SessionCount, 1);
    if (!c.recorded) {
      EXPECT_EQ(LevelCount, 0);
      EXPECT_EQ(LongestNameLength, 0);
      continue;
    }
    ASSERT_EQ(LevelCount, 1);
    EXPECT_STREQ(LevelTable[0].releaseLevel.data(), c.level);
    EXPECT_EQ(LevelTable[0].lastNameIndex, 0);
    EXPECT_STREQ(LevelTable[0].clientNames[0].data(), c.name);
    EXPECT_EQ(LongestNameLength, static_cast<std::int32_t>(std::string(c.name).size()));
  }
}

TEST_F(SessionLineTest, WorkedExampleOfFourLines) {
  Parse("Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)");
  Parse("xyz Opened session for CN=Bo Chen/O=Acme (Release 7.0.2)");
  Parse("Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)");
  Parse("Opened session for CN=Cy Diaz (Test)/O=Acme (Release 6.5.4)");

  EXPECT_EQ(SessionCount, 4);
  ASSERT_EQ(LevelCount, 2);
  EXPECT_EQ(LongestNameLength, 24);
  EXPECT_STREQ(LevelTable[0].releaseLevel.data(), "Release 6.5.4");
  ASSERT_EQ(LevelTable[0].lastNameIndex, 1);
  EXPECT_STREQ(LevelTable[0].clientNames[0].data(), "CN=Ann Lee/O=Acme");
  EXPECT_STREQ(LevelTable[0].clientNames[1].data(), "CN=Cy Diaz (Test)/O=Acme");
  EXPECT_STREQ(LevelTable[1].releaseLevel.data(), "Release 7.0.2");
  ASSERT_EQ(LevelTable[1].lastNameIndex, 0);
  EXPECT_STREQ(LevelTable[1].clientNames[0].data(), "CN=Bo Chen/O=Acme");
}

TEST_F(SessionLineTest, ShortensTheLineInPlace) {
  std::array<char, 1001> line{};
  const std::string text = "Opened session for CN=A (R1)";
  text.copy(line.data(), text.size());
  ParseSessionLine(line.data());
  // The last character is gone; nothing beyond the line was touched.
  EXPECT_EQ(line[text.size() - 1], '\0');
  EXPECT_EQ(line[text.size()], '\0');
  EXPECT_EQ(std::string(line.data() + text.size() - 3), "R1");
}

TEST_F(SessionLineTest, OverlongLevelAndNameAreCutToTheirFields) {
  const std::string level50(50, 'L');
  const std::string name256(256, 'n');
  // Exactly the widths of the fields: whole.
  Parse("Opened session for " + name256 + " (" + level50 + ")");
  ASSERT_EQ(LevelCount, 1);
  EXPECT_EQ(std::string(LevelTable[0].releaseLevel.data()), level50);
  EXPECT_EQ(std::string(LevelTable[0].clientNames[0].data()), name256);
  EXPECT_EQ(LongestNameLength, 256);

  // One more character each: cut to the field, so it is the same level and
  // the same name again.
  Parse("Opened session for " + name256 + "x (" + level50 + "y)");
  EXPECT_EQ(SessionCount, 2);
  EXPECT_EQ(LevelCount, 1);
  EXPECT_EQ(LevelTable[0].lastNameIndex, 0);
  EXPECT_EQ(LongestNameLength, 256);

  // A line of 1000 characters carrying a name of 900: cut, never overrun.
  const std::string longName = std::string(899, 'm') + "z";
  Parse("Opened session for " + longName + " (" + std::string(76, 'V') + ")");
  ASSERT_EQ(LevelCount, 2);
  EXPECT_EQ(std::string(LevelTable[1].releaseLevel.data()), std::string(50, 'V'));
  EXPECT_EQ(std::string(LevelTable[1].clientNames[0].data()), std::string(256, 'm'));
  EXPECT_EQ(LongestNameLength, 256);
}

}  // namespace
}  // namespace quillmar::analysis
