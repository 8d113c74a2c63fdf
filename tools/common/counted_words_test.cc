/*
 * Checks the choice of words around one: zero takes the plural, and so do 11 and 21, though they
 * end in 1.
 */
#include "tools/common/counted_words.h"

#include <gtest/gtest.h>

namespace {

TEST(CountedWords, TheSingularIsForExactlyOne) {
  struct Case {
    std::uint64_t count;
    const char* want;
  };
  for (const Case& c :
       {Case{0, "0 entries were"}, Case{1, "1 entry was"}, Case{2, "2 entries were"},
        Case{11, "11 entries were"}, Case{21, "21 entries were"}}) {
    EXPECT_EQ(tools_common::Counted(c.count, "entry was", "entries were"), c.want) << c.count;
  }
}

}  // namespace
