// Texts in fixed buffers: whole or not at all.
#include "run/fixed_text.h"

#include <gtest/gtest.h>

#include <array>

namespace quillmar::run {
namespace {

TEST(BoundedText, CopiesAndAppendsOnlyWhatFitsAndNeverCutsShort) {
  struct Step {
    bool append;
    const char* text;
    bool fits;
    const char* after;
  };
  // A buffer of 6 holds five characters and the NUL; a refused step leaves
  // the buffer as it was.
  const Step steps[] = {
      {false, "abc", true, "abc"}, {true, "de", true, "abcde"},
      {true, "f", false, "abcde"}, {false, "abcdef", false, "abcde"},
      {false, "", true, ""},       {true, "vwxyz", true, "vwxyz"},
      {true, "", true, "vwxyz"},
  };
  std::array<char, 6> buffer{};
  for (const Step& step : steps) {
    const bool fits = step.append ? AppendText(buffer, step.text) : CopyText(buffer, step.text);
    EXPECT_EQ(fits, step.fits) << step.text;
    EXPECT_STREQ(buffer.data(), step.after) << step.text;
  }
}

}  // namespace
}  // namespace quillmar::run
