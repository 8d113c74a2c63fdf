// The value encodings of admin.h: numbers and text lists round-trip byte for
// byte, and a malformed value is refused rather than read past its end.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "notesrt/admin.h"

namespace {

using notesrt::admin::DecodeNumber;
using notesrt::admin::DecodeTextList;
using notesrt::admin::EncodeNumber;
using notesrt::admin::EncodeTextList;

// Exact byte strings pin the stored layout, and round trips then show that decoding undoes
// encoding. Outputs start with a recognisable value, so a test can tell an output that was
// replaced from one left alone. For malformed input the tests require both a false result and an
// untouched output, and for lists also that the visitor is never called.
TEST(NumberEncoding, IsEightLittleEndianIeeeBytes) {
  // 1.0 has the bits 0x3FF0000000000000, so its low-order zeros come first and f0 3f last; -2.5 is
  // 0xC004000000000000.
  EXPECT_EQ(EncodeNumber(1.0), std::string("\0\0\0\0\0\0\xf0\x3f", 8));
  EXPECT_EQ(EncodeNumber(-2.5), std::string("\0\0\0\0\0\0\x04\xc0", 8));
}

TEST(NumberEncoding, RoundTripsEveryKindOfValue) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           2500.0,
                           -1e-300,
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    // 12345.0 is not among the values, so a decode that wrote nothing would fail the comparison.
    double back = 12345.0;
    ASSERT_TRUE(DecodeNumber(EncodeNumber(v), &back)) << v;
    // 0.0 == -0.0 holds, so only the sign bit shows that a negative zero survived.
    EXPECT_EQ(std::signbit(back), std::signbit(v)) << v;
    EXPECT_EQ(back, v);
  }
  // NaN is unequal even to itself and can't go through the EXPECT_EQ of the loop.
  double nan = 0;
  ASSERT_TRUE(DecodeNumber(EncodeNumber(std::nan("")), &nan));
  EXPECT_TRUE(std::isnan(nan));
}

TEST(NumberEncoding, RefusesAnyOtherLength) {
  for (const std::string& bad : {std::string(), std::string(7, '\0'), std::string(9, '\0')}) {
    double out = 7.0;
    EXPECT_FALSE(DecodeNumber(bad, &out)) << bad.size();
    EXPECT_EQ(out, 7.0);
  }
  EXPECT_FALSE(DecodeNumber(EncodeNumber(1.0), nullptr));
}

TEST(TextListEncoding, IsCountThenLengthAndBytesPerEntry) {
  EXPECT_EQ(EncodeTextList({}), std::string(4, '\0'));
  // The explicit length of 14 is needed because the literal holds NULs, at which a plain
  // conversion would end.
  EXPECT_EQ(EncodeTextList({"ab", ""}), std::string("\x02\0\0\0"
                                                    "\x02\0\0\0"
                                                    "ab"
                                                    "\0\0\0\0",
                                                    14));
}

TEST(TextListEncoding, RoundTripsEntriesWithAnyBytes) {
  // The 70000-byte entry needs more than 16 bits of its length field, and the entry after it shows
  // that the walk resumes at the right place.
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"CN=Ann Lee/O=Acme"},
      {"a", "", "b"},
      {std::string("nul\0inside", 10), "cr\rlf\nff\f", "\xff\xfe not UTF-8"},
      {std::string(70000, 'x'), "after a long one"},
  };
  for (const auto& list : lists) {
    // "stale" must be gone afterwards: decoding replaces the vector's contents and doesn't add to
    // them.
    std::vector<std::string> back = {"stale"};
    ASSERT_TRUE(DecodeTextList(EncodeTextList(list), &back)) << list.size();
    EXPECT_EQ(back, list);
    // Visited in place, the same entries in the same order.
    std::vector<std::string> visited;
    ASSERT_TRUE(notesrt::admin::VisitTextList(EncodeTextList(list), [&](std::string_view e) {
      visited.emplace_back(e);
      return true;
    }));
    EXPECT_EQ(visited, list);
  }
  // A visit stopped early sees the entries up to the stop.
  std::vector<std::string> first;
  EXPECT_TRUE(
      notesrt::admin::VisitTextList(EncodeTextList({"a", "b", "c"}), [&](std::string_view e) {
        first.emplace_back(e);
        // After "a" the size is 1 and the walk goes on; after "b" it is 2 and the walk stops,
        // still with a true result.
        return first.size() < 2;
      }));
  EXPECT_EQ(first, (std::vector<std::string>{"a", "b"}));
}

TEST(TextListEncoding, RefusesMalformedValues) {
  // 17 bytes: the count, then 4 + 3 for "abc" and 4 + 2 for "de". Several cases below damage this
  // value in one place.
  const std::string good = EncodeTextList({"abc", "de"});
  struct Case {
    const char* what;
    std::string value;
  };
  // The raised count asks for a third entry where no bytes remain. The huge length claims
  // 0xffffffff bytes with 3 left, which must be refused without the position overflowing.
  const Case cases[] = {
      {"empty", ""},
      {"short count", std::string("\x01\0\0", 3)},
      {"count beyond the entries", std::string("\x03", 1) + good.substr(1)},
      {"length beyond the end", good.substr(0, good.size() - 1)},
      {"bytes after the last entry", good + "z"},
      {"huge length", std::string("\x01\0\0\0\xff\xff\xff\xff", 8) + "abc"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out = {"kept"};
    EXPECT_FALSE(DecodeTextList(c.value, &out)) << c.what;
    EXPECT_EQ(out, std::vector<std::string>{"kept"}) << c.what;
    int visits = 0;
    EXPECT_FALSE(notesrt::admin::VisitTextList(c.value, [&](std::string_view) {
      ++visits;
      return true;
    })) << c.what;
    EXPECT_EQ(visits, 0) << c.what;  // nothing of a malformed list is handed out
  }
}

}  // namespace
