// What lies under a folder, for tests that check that a run touched no file
// beyond the ones its job names: each entry's kind, size and modification
// time, compared before and after.
#ifndef QUILLMAR_TESTS_SUPPORT_FILE_TREE_H_
#define QUILLMAR_TESTS_SUPPORT_FILE_TREE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct FileState {
  char kind = '?';  // 'f' file, 'd' folder, 'l' symbolic link (not followed)
  std::uintmax_t size = 0;
  std::int64_t modifiedNs = 0;
  bool operator==(const FileState&) const = default;
};

// Every entry under `root`, by its path relative to `root`.
using FileTree = std::map<std::string, FileState>;
FileTree ListTree(const std::string& root);

// The entries added, removed or changed from `before` to `after`, as lines
// such as "added data/x.nsf", leaving out every path that equals one of
// `allowed` or lies under it.
std::vector<std::string> TreeChanges(const FileTree& before, const FileTree& after,
                                     const std::vector<std::string>& allowed);

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_FILE_TREE_H_
