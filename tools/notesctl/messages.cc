// The two message helpers of notesctl. Each message goes out in one write so
// that it never interleaves with the progress line or another process.
#include "tools/notesctl/messages.h"

#include <cstdarg>
#include <string>

#include "tools/notesctl/progress.h"

namespace notesctl {
namespace {

using tools_common::FormatMessage;

// The progress line is taken away first, so the message starts a line.
void Emit(const char* command, const std::string& message, const std::string& hint) {
  ClearProgressLine();
  tools_common::WriteMessage(std::string("notesctl ") + command + ": " + message, hint);
}

}  // namespace

int Fail(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatMessage(format, args);
  va_end(args);
  Emit(command, message, "");
  return ExitValue(Exit::kFailure);
}

int UsageError(const char* command, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatMessage(format, args);
  va_end(args);
  Emit(command, message, std::string("Run 'notesctl ") + command + " --help' for usage.\n");
  return ExitValue(Exit::kUsage);
}

}  // namespace notesctl
