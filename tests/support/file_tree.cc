// Listings of folders for the checks that runs stay within their files.
#include "tests/support/file_tree.h"

#include <sys/stat.h>

#include <filesystem>

namespace testsupport {
namespace {

bool IsAllowed(const std::string& path, const std::vector<std::string>& allowed) {
  for (const std::string& a : allowed) {
    // The size test keeps `path[a.size()]` within the string, and the slash test ends the match at
    // a folder boundary. With "data" allowed, "data/x" passes, but "database" has 'b' at index 4
    // and does not.
    if (path == a ||
        (path.size() > a.size() && path.compare(0, a.size(), a) == 0 && path[a.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

FileTree ListTree(const std::string& root) {
  namespace fs = std::filesystem;
  FileTree tree;
  std::error_code ec;
  // Errors land in `ec` and end the walk instead of throwing, so a root that does not exist gives
  // an empty tree.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    // lstat describes a link itself, so one whose target is missing still gets a state.
    if (::lstat(it->path().c_str(), &st) != 0) {
      continue;  // gone between the listing and the look at it
    }
    FileState state;
    state.kind = S_ISDIR(st.st_mode)   ? 'd'
                 : S_ISLNK(st.st_mode) ? 'l'
                 : S_ISREG(st.st_mode) ? 'f'
                                       : '?';
    // A folder's size and time change with its entries, which are listed themselves.
    if (state.kind != 'd') {
      state.size = static_cast<std::uintmax_t>(st.st_size);
      // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give
      // 2000000005.
      state.modifiedNs =
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    tree[fs::relative(it->path(), root).string()] = state;
  }
  return tree;
}

std::vector<std::string> TreeChanges(const FileTree& before, const FileTree& after,
                                     const std::vector<std::string>& allowed) {
  std::vector<std::string> changes;
  for (const auto& [path, state] : before) {
    if (IsAllowed(path, allowed)) {
      continue;
    }
    const auto now = after.find(path);
    if (now == after.end()) {
      changes.push_back("removed " + path);
    } else if (!(now->second == state)) {
      // A file replaced by a folder of the same name differs in kind and gives this one line, not
      // a removal and an addition.
      changes.push_back("changed " + path);
    }
  }
  for (const auto& [path, state] : after) {
    if (!IsAllowed(path, allowed) && before.count(path) == 0) {
      changes.push_back("added " + path);
    }
  }
  return changes;
}

}  // namespace testsupport
