// Base64, the UTF-8 check and the escapes of notesctl's texts.
#include "tools/notesctl/text.h"

#include <gtest/gtest.h>

#include <string>

namespace notesctl {
namespace {

using namespace std::string_literals;

TEST(Base64, EncodesAndDecodesEveryPaddingLength) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"\0\r\n\f"s, "AA0KDA=="},
      {"\xff\xfe\xfd"s, "//79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    std::string decoded = "left over";
    ASSERT_TRUE(Base64Decode(c.text, &decoded));
    EXPECT_EQ(decoded, c.bytes);
  }
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string decoded;
  ASSERT_TRUE(Base64Decode(Base64Encode(all), &decoded));
  EXPECT_EQ(decoded, all);
}

TEST(Base64, RefusesAllButTheCanonicalForm) {
  const char* bad[] = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Zh==",      // unused bits set: would decode to "f" like Zg==
      "Zm9=",      // unused bits set
      "Z===",      // three padding characters
      "Zg==Zg==",  // padding before the end
      "Zm 9v",     // a blank
      "Zm9v\n",    // a line end
      "Zm-v",      // the URL alphabet
      "====",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    std::string decoded;
    EXPECT_FALSE(Base64Decode(text, &decoded));
  }
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII", true},
      {"\0"s, true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},      // euro sign
      {"\xf0\x9f\x98\x80", true},  // U+1F600
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xff", false},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong "/"
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"a\x80z", false},            // a lone continuation byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EscapeForDisplay(c.text));
    EXPECT_EQ(IsValidUtf8(c.text), c.valid);
  }
}

TEST(JsonString, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(JsonString("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
  EXPECT_EQ(JsonString("\n\r\t\b\f\x01"), "\"\\n\\r\\t\\b\\f\\u0001\"");
  EXPECT_EQ(JsonString("\0"s), "\"\\u0000\"");
  EXPECT_EQ(JsonString("caf\xc3\xa9 \x7f"), "\"caf\xc3\xa9 \x7f\"");
}

}  // namespace
}  // namespace notesctl
