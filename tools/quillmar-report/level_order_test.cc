/*
 * Checks CompareLevels on a table of pairs, each in both directions, and LevelLess by sorting a
 * short list with it.
 */
#include "tools/quillmar-report/level_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillmar_report {
namespace {

TEST(LevelOrder, NumbersCompareAsVersions) {
  struct Case {
    const char* a;
    const char* b;
    // Only the sign is compared, as CompareLevels promises no particular value.
    int sign;
  };
  // The pair of 20 and 21 digits does not fit 64 bits, so it would catch a change that converts
  // digit runs to integers.
  const Case cases[] = {
      {"Release 6.5.4", "Release 7.0.2", -1},
      {"Release 7.0.2", "Release 10.0", -1},
      {"Release 9.0.1", "Release 10.0.1", -1},
      {"Release 10.0", "Release 10.0.1", -1},  // a shorter version first
      {"Release 8.5.3 FP2", "Release 8.5.3 FP10", -1},
      {"Release 007", "Release 7", -1},  // equal values: byte order decides
      {"Release 7", "Release 7", 0},
      {"", "Release 1", -1},
      {"Release 99999999999999999999", "Release 100000000000000000000", -1},
      {"Release A", "Release B", -1},
      {"Release 10", "Release A", -1},  // a digit before a letter, as bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const int got = CompareLevels(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign);
    // Swapped arguments must give the opposite sign, or std::sort could not rely on the order.
    const int back = CompareLevels(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign);
  }
}

TEST(LevelOrder, SortsAListAsAPersonWould) {
  std::vector<std::string> levels = {"Release 10.0", "Release 6.5.4", "Release 7.0.2",
                                     "Release 6.5.10", "Release 6.5"};
  // As plain text "6.5.10" would come before "6.5.4", and "10.0" before both.
  std::sort(levels.begin(), levels.end(), LevelLess{});
  EXPECT_EQ(levels, (std::vector<std::string>{"Release 6.5", "Release 6.5.4", "Release 6.5.10",
                                              "Release 7.0.2", "Release 10.0"}));
}

}  // namespace
}  // namespace quillmar_report
