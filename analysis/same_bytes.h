// Comparing two short runs of bytes without a call.
#ifndef QUILLMAR_ANALYSIS_SAME_BYTES_H_
#define QUILLMAR_ANALYSIS_SAME_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmar::analysis {

// Whether the `length` bytes at `a` and at `b` are the same, reading no byte
// outside them. Levels and names are mostly under 32 bytes and every session
// line compares one of each: a few overlapping words are cheaper than a call
// to memcmp for them.
inline bool SameBytes(const char* a, const char* b, std::size_t length) {
  const auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  if (length >= 8 && length <= 32) {
    // A word at each end, and for over 16 bytes the two next to them, cover
    // the text.
    std::uint64_t differ = (word(a) ^ word(b)) | (word(a + length - 8) ^ word(b + length - 8));
    if (length > 16) {
      differ |= (word(a + 8) ^ word(b + 8)) | (word(a + length - 16) ^ word(b + length - 16));
    }
    return differ == 0;
  }
  return std::memcmp(a, b, length) == 0;
}

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_SAME_BYTES_H_
