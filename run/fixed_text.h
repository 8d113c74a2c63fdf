// Texts in the program's fixed-size buffers: NUL-terminated, copied and
// appended only whole, never cut short.
#ifndef QUILLMAR_RUN_FIXED_TEXT_H_
#define QUILLMAR_RUN_FIXED_TEXT_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace quillmar::run {

// Appends `text` and a NUL to the NUL-terminated text in `buffer`. Returns
// false, leaving `buffer` as it was, when the result would not fit.
template <std::size_t N>
bool AppendText(std::array<char, N>& buffer, std::string_view text) {
  const std::size_t used = strnlen(buffer.data(), N);
  if (used >= N || text.size() >= N - used) return false;
  std::memcpy(buffer.data() + used, text.data(), text.size());
  buffer[used + text.size()] = '\0';
  return true;
}

// Replaces the text in `buffer` by `text`; false, and `buffer` as it was,
// when `text` does not fit.
template <std::size_t N>
bool CopyText(std::array<char, N>& buffer, std::string_view text) {
  if (text.size() >= N) return false;
  buffer[0] = '\0';
  return AppendText(buffer, text);
}

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_FIXED_TEXT_H_
