// How notesctl ends and what it says on the way out: the exit values, and one
// printf-style helper per kind of message so that every message of the tool
// has the same shape ("notesctl COMMAND: what is wrong").
#ifndef QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_
#define QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_

#include <cstdint>
#include <string>
#include <string_view>

#if defined(__GNUC__)
#define NOTESCTL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define NOTESCTL_PRINTF(fmt, first)
#endif

namespace notesctl {

// The exit values, listed in `notesctl --help`.
enum class Exit : int {
  kOk = 0,       // the command did what it was asked
  kFailure = 1,  // it could not: a missing file, a bad line, a refusal of the runtime
  kUsage = 2,    // the command line itself is wrong
};

constexpr int ExitValue(Exit exit) { return static_cast<int>(exit); }

// Writes "notesctl COMMAND: MESSAGE\n" to standard error and returns
// ExitValue(Exit::kFailure), so that a handler can `return Fail(...)`.
int Fail(const char* command, const char* format, ...) NOTESCTL_PRINTF(2, 3);

// As Fail, followed by a hint to the command's --help; returns
// ExitValue(Exit::kUsage).
int UsageError(const char* command, const char* format, ...) NOTESCTL_PRINTF(2, 3);

// The words that follow a count in a message: `one` for exactly 1 ("1 line
// read"), `other` for every other count ("0 lines read", "2 lines read").
std::string_view ForCount(std::uint64_t count, std::string_view one, std::string_view other);

// The count and its words: Counted(1, "entry was", "entries were") is
// "1 entry was", Counted(3, ...) is "3 entries were".
std::string Counted(std::uint64_t count, std::string_view one, std::string_view other);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_
