// The nearest of a list of names to a mistyped one, for "did you mean".
#ifndef QUILLMAR_TOOLS_NOTESCTL_SPELLING_H_
#define QUILLMAR_TOOLS_NOTESCTL_SPELLING_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace notesctl {

// The number of single-byte insertions, deletions and replacements that turn
// `from` into `to`.
std::size_t EditDistance(std::string_view from, std::string_view to);

// The name of `names` nearest to `word`, or nullptr when even the nearest
// needs more than `maxDistance` edits. Of equally near names the first wins.
const char* NearestName(std::string_view word, std::span<const char* const> names,
                        std::size_t maxDistance = 3);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_SPELLING_H_
