/*
 * Runs HtmlText over markup, quotes, control characters and both valid and broken UTF-8, and
 * checks the width of one accented word.
 */
#include "tools/quillmar-report/safe_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmar_report {
namespace {

TEST(SafeText, Html) {
  struct Case {
    std::string in;
    std::string html;
  };
  // Each byte that starts no valid sequence gets its own U+FFFD, so the three bytes of the
  // surrogate give three.
  const Case cases[] = {
      {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
      {"A&B \"q\"", "A&amp;B &quot;q&quot;"},
      {"ctl\x01\x1b[0m\x7f", "ctl\\x01\\x1b[0m\\x7f"},
      {"tab\tline\n", "tab\\x09line\\x0a"},
      {"Zo\xc3\xab", "Zo\xc3\xab"},                              // UTF-8 stays
      {"bad\xc3(\xff", "bad\xef\xbf\xbd(\xef\xbf\xbd"},          // not UTF-8
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HtmlText(c.in), c.html);
  }
  EXPECT_EQ(DisplayWidth("Zo\xc3\xab"), 3u);
}

}  // namespace
}  // namespace quillmar_report
