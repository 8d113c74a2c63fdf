// Cutting session lines into level and name, checked through what they leave
// in the level table.
#include "analysis/session_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/level_table.h"
#include "analysis/log_document.h"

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
    // The cut in place, which the threaded scan uses, finds the same parts
    // and leaves the line as it was.
    const std::string_view text(c.line);
    SessionPieceParts piece{};
    EXPECT_EQ(CutSessionPiece(text, text.find(SessionMarker), &piece), c.recorded);
    if (c.recorded) {
      EXPECT_EQ(piece.level, c.level);
      EXPECT_EQ(piece.name, c.name);
      EXPECT_GE(piece.name.data(), text.data());
      EXPECT_LE(piece.name.data(), text.data() + text.size());
    }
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

// Everything the table holds, as text.
std::string TableText() {
  std::string text = std::to_string(SessionCount) + " " + std::to_string(LevelCount) + " " +
                     std::to_string(LongestNameLength) + "\n";
  for (std::int32_t level = 0; level < LevelCount; ++level) {
    text += std::string("[") + LevelTable[level].releaseLevel.data() + "]";
    for (std::int32_t name = 0; name <= LevelTable[level].lastNameIndex; ++name) {
      text += std::string(" <") + LevelTable[level].clientNames[name].data() + ">";
    }
    text += "\n";
  }
  return text;
}

// The lines of CutsLevelAndNameAtTheirPositions and their neighbours, each
// through both entries: the same table and the same bytes left in the line.
TEST_F(SessionLineTest, TheEntryWithLengthAndMarkerLeavesWhatTheOtherLeaves) {
  const std::string lines[] = {
      "Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)",
      "xyz Opened session for CN=Bo Chen/O=Acme (Release 7.0.2)",
      "Opened session for CN=Cy Diaz (Test)/O=Acme (Release 6.5.4)",
      "Opened session for CN=Ed (Rel (beta) 1)",
      "a (b) Opened session for CN=X)",
      "Opened session for (x)",
      "Opened session for CN=G ()",
      "Opened session for CN=F) (",
      "(R) Opened session for",
      "(R) Opened session forX",
      "(R) Opened session for Opened session for",
      "Opened session for Opened session for A (B)",
      "Opened session for(",
      "(Opened session for",
  };
  for (const std::string& text : lines) {
    SCOPED_TRACE(text);
    std::array<char, 1001> plain{};
    std::array<char, 1001> at{};
    text.copy(plain.data(), text.size());
    text.copy(at.data(), text.size());
    ResetLevelTableForTests();
    EXPECT_EQ(ParseSessionLine(plain.data()), 0);
    const std::string expected = TableText();
    ResetLevelTableForTests();
    EXPECT_EQ(ParseSessionLineAt(at.data(), text.size(), text.find(SessionMarker)), 0);
    EXPECT_EQ(TableText(), expected);
    EXPECT_EQ(plain, at);
  }
}

// What the scan hands the entry is what it requires: the line's length and
// its first marker, on random texts where lines are cut at 1000 everywhere
// and markers stand at every place, near the ends included. Both scans
// leave the same table.
TEST_F(SessionLineTest, TheScanPassesTheLengthAndTheFirstMarkerOfEachLine) {
  static std::vector<std::string> seen;
  static bool agreed = true;
  const auto check = [](char* line, std::size_t length, std::size_t marker) -> NotesStatus {
    const std::string_view text(line);
    agreed = agreed && length == text.size() && marker == text.find(SessionMarker);
    seen.emplace_back(text);
    return ParseSessionLineAt(line, length, marker);
  };
  const std::vector<std::string> parts = {"Opened session for ",
                                          "Opened session for",
                                          "Opened session fo",
                                          "(",
                                          ")",
                                          "\n",
                                          "\r\n",
                                          "\f",
                                          std::string(1, '\0'),
                                          "CN=Ann Lee/O=Acme ",
                                          "(Release 6.5.4)",
                                          "O",
                                          "x"};
  std::mt19937 random(20241222);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) {
      if (random() % 3 == 0) {
        text += std::string(random() % 2 == 0 ? random() % 1100 : random() % 30, 'w');
      } else {
        text += parts[random() % parts.size()];
      }
    }
    SCOPED_TRACE(round);
    seen.clear();
    ResetLevelTableForTests();
    ScanEventText(text.data(), text.size(), check);
    ASSERT_TRUE(agreed);
    const std::string viaAt = TableText();
    const std::size_t lines = seen.size();
    ResetLevelTableForTests();
    ScanEventText(text.data(), text.size(), ParseSessionLine);
    ASSERT_EQ(TableText(), viaAt);
    ASSERT_EQ(SessionCount, static_cast<std::int32_t>(lines));
  }
}

}  // namespace
}  // namespace quillmar::analysis
