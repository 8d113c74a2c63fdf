// The terminal's escaping that notesctl and quillmar-report share.
#include <gtest/gtest.h>

#include <string>

#include "notesrt/admin.h"

namespace notesrt::admin {
namespace {

using namespace std::string_literals;

TEST(EscapeForDisplay, KeepsEveryValueOnOneSafeLine) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"plain", "plain"},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"back\\slash", "back\\\\slash"},
      {"\0\f\x1b\x7f"s, "\\x00\\x0c\\x1b\\x7f"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad \xff\xc3 bytes", "bad \\xff\\xc3 bytes"},
      // A sequence that would set the terminal's title.
      {"no\x1b]0;pwned\x07such.nsf", "no\\x1b]0;pwned\\x07such.nsf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(EscapeForDisplay(c.text), c.shown);
  }
}

// For whole messages: what an earlier escape wrote stays as it is.
TEST(EscapeControls, EscapesControlsButNotBackslashes) {
  EXPECT_EQ(EscapeControls("a\\x1b is \x1b[2J\n"), "a\\x1b is \\x1b[2J\\n");
  EXPECT_EQ(EscapeControls("bad \xff, caf\xc3\xa9"), "bad \\xff, caf\xc3\xa9");
  EXPECT_EQ(EscapeControls(EscapeForDisplay("\x07\\")), EscapeForDisplay("\x07\\"));
}

}  // namespace
}  // namespace notesrt::admin
