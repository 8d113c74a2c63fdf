// The two message helpers of notesctl. Each message goes out in one write so
// that it never interleaves with the progress line or another process.
#include "tools/notesctl/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "tools/notesctl/progress.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

NOTESCTL_PRINTF(1, 0) std::string Format(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  (void)std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Messages echo paths, names and lines of the input: whatever control
// characters those hold are shown escaped, never sent to the terminal.
void Emit(const char* command, const std::string& message, const std::string& hint) {
  ClearProgressLine();
  std::string line =
      std::string("notesctl ") + command + ": " + EscapeControls(message) + "\n" + hint;
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

}  // namespace

int Fail(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  Emit(command, message, "");
  return ExitValue(Exit::kFailure);
}

int UsageError(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = Format(format, args);
  va_end(args);
  Emit(command, message, std::string("Run 'notesctl ") + command + " --help' for usage.\n");
  return ExitValue(Exit::kUsage);
}

std::string_view ForCount(std::uint64_t count, std::string_view one, std::string_view other) {
  return count == 1 ? one : other;
}

std::string Counted(std::uint64_t count, std::string_view one, std::string_view other) {
  std::string text = std::to_string(count);
  text += ' ';
  text += ForCount(count, one, other);
  return text;
}

}  // namespace notesctl
