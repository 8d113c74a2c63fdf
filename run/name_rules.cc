// The server word and the program file name.
#include "run/name_rules.h"

#include <cstddef>

namespace quillmar::run {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsLocalServerName(const char* name) {
  const std::string_view word = LocalServerWord;
  std::size_t i = 0;
  for (; i < word.size(); ++i) {
    if (name[i] == '\0' || LowerAscii(name[i]) != word[i]) {
      return false;
    }
  }
  return name[i] == '\0';
}

std::string_view ProgramFileName(const char* argv0) {
  std::string_view name = argv0;
  // Either separator may appear: a path typed on this platform, or one that
  // came from elsewhere. Keeping '/' would leave "" for ./quillmar and make
  // every program started as ./something share one stop queue.
  const std::size_t lastSeparator = name.find_last_of("/\\");
  if (lastSeparator != std::string_view::npos) {
    name.remove_prefix(lastSeparator + 1);
  }
  const std::size_t firstDot = name.find('.');
  if (firstDot != std::string_view::npos) {
    name = name.substr(0, firstDot);
  }
  return name;
}

}  // namespace quillmar::run
