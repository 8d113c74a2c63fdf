// The nearest command name to a mistyped one.
#include "tools/notesctl/spelling.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace notesctl {
namespace {

// Checks distances on fixed pairs, each in both directions, since swapping the arguments turns
// insertions into deletions and leaves the count unchanged, and then the choice of a name under
// the default and an explicit limit.
TEST(EditDistance, CountsInsertionsDeletionsAndReplacements) {
  struct Case {
    const char* from;
    const char* to;
    std::size_t distance;
  } cases[] = {
      {"", "", 0},         {"show", "show", 0},  {"", "init", 4},         {"creat", "create", 1},
      {"shwo", "show", 2}, {"tasks", "task", 1}, {"import", "export", 2}, {"kitten", "sitting", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    EXPECT_EQ(EditDistance(c.from, c.to), c.distance);
    EXPECT_EQ(EditDistance(c.to, c.from), c.distance);
  }
}

TEST(NearestName, PicksTheClosestWithinTheLimit) {
  constexpr std::array<const char*, 5> names = {"init", "settings", "show", "tasks", "tell"};
  EXPECT_STREQ(NearestName("sho", names), "show");
  EXPECT_STREQ(NearestName("task", names), "tasks");
  EXPECT_STREQ(NearestName("setings", names), "settings");
  EXPECT_STREQ(NearestName("tel", names), "tell");
  // The nine bytes of this word put init, show, tasks and tell at least four edits away by length
  // alone, above the default limit of 3.
  EXPECT_EQ(NearestName("replicate", names), nullptr);
  EXPECT_EQ(NearestName("xyzzy", names, 1), nullptr);
}

}  // namespace
}  // namespace notesctl
