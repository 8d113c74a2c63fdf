/*
 * Checks the list wording and the command table lookups on small fixed tables, without running a
 * tool.
 */
#include "tools/common/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tools_common {
namespace {

TEST(JoinNames, CommasThenAndBeforeTheLast) {
  struct Case {
    std::vector<const char*> names;
    std::string joined;
  };
  // No names, one, two and three cover each branch of the separator choice.
  for (const Case& c : std::vector<Case>{{{}, ""},
                                         {{"runs"}, "runs"},
                                         {{"runs", "html"}, "runs and html"},
                                         {{"runs", "levels", "html"}, "runs, levels and html"}}) {
    EXPECT_EQ(JoinNames(c.names), c.joined);
  }
}

struct Entry {
  const char* name;
  int value;
};
// "show" is a prefix of "shows", so a lookup that compared only beginnings would return the wrong
// value.
constexpr std::array kTable = {Entry{"show", 1}, Entry{"shows", 2}, Entry{"tell", 3}};

TEST(CommandTable, FindsTheWholeNameOnly) {
  ASSERT_NE(FindCommand(kTable, "shows"), nullptr);
  EXPECT_EQ(FindCommand(kTable, "shows")->value, 2);
  EXPECT_EQ(FindCommand(kTable, "show")->value, 1);
  EXPECT_EQ(FindCommand(kTable, "sho"), nullptr);
  EXPECT_EQ(FindCommand(kTable, ""), nullptr);
  // A trailing space counts as part of the name; nothing is trimmed.
  EXPECT_EQ(FindCommand(kTable, "tell "), nullptr);
}

TEST(CommandTable, NamesInTableOrder) {
  // Being constexpr, this also proves at compile time that CommandNames works in constant
  // expressions.
  constexpr auto names = CommandNames(kTable);
  EXPECT_EQ(JoinNames(names), "show, shows and tell");
}

}  // namespace
}  // namespace tools_common
