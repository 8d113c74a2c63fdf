// The words that follow a count in the tools' messages, in the singular for
// exactly one: "1 line read", "2 lines read", "0 clients".
#ifndef QUILLMAR_TOOLS_COMMON_COUNTED_WORDS_H_
#define QUILLMAR_TOOLS_COMMON_COUNTED_WORDS_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace tools_common {

// `one` for exactly 1, `other` for every other count.
std::string_view ForCount(std::uint64_t count, std::string_view one, std::string_view other);

// The count and its words: Counted(1, "entry was", "entries were") is
// "1 entry was", Counted(3, ...) is "3 entries were".
std::string Counted(std::uint64_t count, std::string_view one, std::string_view other);

}  // namespace tools_common

#endif  // QUILLMAR_TOOLS_COMMON_COUNTED_WORDS_H_
