// Line splitting of event text: which lines reach the session-line handler.
#include "analysis/log_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quillmar::analysis {
namespace {

std::vector<std::string> handed;

NotesStatus Capture(char* line) {
  handed.emplace_back(line);
  // The handler may change the buffer, as ParseSessionLine does.
  if (*line != '\0') line[std::strlen(line) - 1] = '\0';
  return 0;
}

std::vector<std::string> Scan(const std::string& text) {
  handed.clear();
  ScanEventText(text.data(), text.size(), Capture);
  return handed;
}

// The splitting rule in its plainest form, byte by byte: the yardstick for the
// scan, which skips ahead to the marker.
std::vector<std::string> ScanByteByByte(const std::string& text) {
  std::vector<std::string> lines;
  char buffer[LineBufferSize] = {};
  std::size_t pending = 0;
  auto test = [&] {
    buffer[pending] = '\0';
    const char* b = buffer;
    if (std::strstr(b, "Opened session for") && std::strchr(b, '(') && std::strchr(b, ')')) {
      lines.emplace_back(b);
    }
    pending = 0;
  };
  for (char c : text) {
    if (pending == LineMax) test();
    if (c == '\0' || c == '\n' || c == '\r' || c == '\f') {
      test();
    } else {
      buffer[pending++] = c;
    }
  }
  test();
  return lines;
}

const std::string Ann = "Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)";
const std::string Bo = "Opened session for CN=Bo Chen/O=Acme (Release 7.0.2)";

TEST(ScanEventTextTest, ExampleWithCarriageReturnLineFeedAndNoFinalTerminator) {
  EXPECT_EQ(Scan("Server started\r\n" + Ann + "\r\n" + Bo), (std::vector<std::string>{Ann, Bo}));
}

TEST(ScanEventTextTest, EveryTerminatorGivesTheSameSessionLines) {
  const std::vector<std::string> terminators = {"\r\n",    "\n", "\r", "\f", std::string(1, '\0'),
                                                "\n\n\r\f"};
  for (const std::string& t : terminators) {
    SCOPED_TRACE(::testing::PrintToString(t));
    const std::string text = "noise (x)" + t + Ann + t + "Opened session" + t + Bo + t + Ann + t;
    EXPECT_EQ(Scan(text), (std::vector<std::string>{Ann, Bo, Ann}));
  }
}

TEST(ScanEventTextTest, OnlyLinesWithMarkerAndBothParenthesesAreHandedOn) {
  struct Case {
    std::string line;
    bool handedOn;
  };
  const Case cases[] = {
      {"Opened session for CN=A (R1", false},
      {"Opened session for CN=A R1)", false},
      {"opened session for CN=A (R1)", false},
      {"Opened  session for CN=A (R1)", false},
      {"(R1) CN=A", false},
      {") CN=A ( Opened session for", true},  // the order does not matter
      {"x Opened session for CN=A (R1) y", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::vector<std::string> expected =
        c.handedOn ? std::vector<std::string>{c.line} : std::vector<std::string>{};
    EXPECT_EQ(Scan("a\n" + c.line + "\nb"), expected);
  }
}

TEST(ScanEventTextTest, RepeatedLinesAreEachHandedOn) {
  EXPECT_EQ(Scan(Ann + "\n" + Ann + "\n" + Ann), (std::vector<std::string>{Ann, Ann, Ann}));
}

TEST(ScanEventTextTest, EmptyTextHandsNothingOn) {
  EXPECT_EQ(Scan(""), std::vector<std::string>{});
  EXPECT_EQ(Scan("\n\r\n"), std::vector<std::string>{});
}

TEST(ScanEventTextTest, LongLinesAreCutIntoPiecesOfOneThousand) {
  const std::string fill(LineMax - Ann.size(), 'x');
  // 1001 characters: the first 1000 as one piece, the last alone.
  EXPECT_EQ(Scan(Ann + fill + ")"), (std::vector<std::string>{Ann + fill}));
  // The second piece of a long line is a line of its own.
  EXPECT_EQ(Scan(std::string(LineMax, 'y') + Ann), (std::vector<std::string>{Ann}));
  EXPECT_EQ(Scan(std::string(2 * LineMax, 'y') + Bo + "\n" + Ann),
            (std::vector<std::string>{Bo, Ann}));
  // A marker split by the cut is in neither piece, even with both
  // parentheses before the cut.
  EXPECT_EQ(Scan("(x)" + std::string(LineMax - 8, 'y') + Ann), std::vector<std::string>{});
  // A piece of exactly 1000 before a terminator, and one at the very end.
  EXPECT_EQ(Scan(Ann + fill + "\n" + Bo), (std::vector<std::string>{Ann + fill, Bo}));
  EXPECT_EQ(Scan(fill + Ann), (std::vector<std::string>{fill + Ann}));
  // The pieces of a line count from its own first character: a marker that
  // ends exactly at the cut belongs to the first piece.
  const std::string exact = "()" + std::string(LineMax - 20, 'y') + "Opened session for";
  EXPECT_EQ(Scan(Ann + "\n" + exact + "zzz"), (std::vector<std::string>{Ann, exact}));
  EXPECT_EQ(Scan(Ann + "\r\n" + exact), (std::vector<std::string>{Ann, exact}));
}

// Random texts made of the pieces that matter, with fillers of any length so
// that the cut at 1000 falls everywhere, compared with the plain rule; with
// the wide search where the processor has it, and with the narrow one that
// every other processor takes.
class ScanEventTextSearchTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override { before_ = UseWideSearchForTests(GetParam()); }
  void TearDown() override { UseWideSearchForTests(before_); }

 private:
  bool before_ = true;
};

INSTANTIATE_TEST_SUITE_P(WideAndNarrow, ScanEventTextSearchTest, testing::Bool());

TEST_P(ScanEventTextSearchTest, AgreesWithTheByteByByteRuleOnRandomTexts) {
  const std::vector<std::string> parts = {
      "Opened session for ", "Opened session fo", "(", ")", "\n", "\r\n", "\f",
      std::string(1, '\0'), "CN=Ann Lee/O=Acme ", "Release 6.5.4", Ann, Bo,
      // Near misses that share the first byte, or the "f", or both, with the
      // marker, for the search that tests those two bytes first.
      "O", "Opened session fxr", "Opened sessionXfor", "Xpened session for", "f"};
  std::mt19937 random(20240105);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      if (random() % 3 == 0) {
        // Short fillers as well, so that markers meet every place of a block.
        text += std::string(random() % 2 == 0 ? random() % 1200 : random() % 40, 'w');
      } else {
        text += parts[random() % parts.size()];
      }
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(Scan(text), ScanByteByByte(text));
  }
}

}  // namespace
}  // namespace quillmar::analysis
