// SameBytes on texts of every length to past its word path, equal or apart in
// one byte at one place, read from buffers that end where the texts do.
#include "analysis/same_bytes.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillmar::analysis {
namespace {

TEST(SameBytesTest, FindsADifferenceInAnyOneByteOfAnyLength) {
  for (std::size_t length = 0; length <= 48; ++length) {
    SCOPED_TRACE(length);
    // Heap copies of exactly `length` bytes, so that a read past the end
    // shows under the address sanitizer.
    const auto a = std::make_unique<char[]>(length);
    const auto b = std::make_unique<char[]>(length);
    for (std::size_t i = 0; i < length; ++i) a[i] = b[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(SameBytes(a.get(), b.get(), length));
    for (std::size_t at = 0; at < length; ++at) {
      SCOPED_TRACE(at);
      for (const char other : {'\0', '#', '\xff'}) {
        const char kept = b[at];
        b[at] = other;
        EXPECT_FALSE(SameBytes(a.get(), b.get(), length));
        b[at] = kept;
      }
    }
  }
}

}  // namespace
}  // namespace quillmar::analysis
