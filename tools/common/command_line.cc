// The tools' shared message writing and command-name lists.
#include "tools/common/command_line.h"

#include <cstdio>

#include "notesrt/admin.h"

namespace tools_common {

// Formats twice, first only to measure. The first pass uses a copy because vsnprintf consumes the
// list it reads. An empty result or a format error gives an empty string.
std::string FormatMessage(const char* format, std::va_list args) {
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) return {};
  // One byte more for the terminator vsnprintf writes, cut off again below.
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

void WriteMessage(std::string_view message, std::string_view hint) {
  // The newline and hint are added after escaping, so they keep their line breaks.
  std::string line = notesrt::admin::EscapeControls(message);
  line += '\n';
  line += hint;
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

std::string JoinNames(std::span<const char* const> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Two names get only " and "; with three, i = 1 adds ", " and i = 2 adds " and ".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

int PrintNames(std::span<const char* const> names) {
  std::string text;
  for (const char* name : names) {
    text += name;
    text += '\n';
  }
  // A full disk may show only when the buffer is flushed, so both results count.
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return ExitValue(written ? Exit::kOk : Exit::kFailure);
}

}  // namespace tools_common
