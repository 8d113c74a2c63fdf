/*
 * Joins a count to its words; no plural is derived from a singular, so callers pass both forms in
 * full.
 */
#include "tools/common/counted_words.h"

namespace tools_common {

std::string_view ForCount(std::uint64_t count, std::string_view one, std::string_view other) {
  return count == 1 ? one : other;
}

std::string Counted(std::uint64_t count, std::string_view one, std::string_view other) {
  std::string text = std::to_string(count);
  text += ' ';
  text += ForCount(count, one, other);
  return text;
}

}  // namespace tools_common
