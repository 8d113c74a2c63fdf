// How notesctl ends and what it says on the way out: the exit values, and one
// printf-style helper per kind of message so that every message of the tool
// has the same shape ("notesctl COMMAND: what is wrong").
#ifndef QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_
#define QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_

#include <string>

#include "tools/common/command_line.h"
#include "tools/common/counted_words.h"

#if defined(__GNUC__)
#define NOTESCTL_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
#else
#define NOTESCTL_PRINTF(fmt, first)
#endif

namespace notesctl {

// The exit values, listed in `notesctl --help`: those of both tools.
using tools_common::Exit;
using tools_common::ExitValue;

// Writes "notesctl COMMAND: MESSAGE\n" to standard error and returns
// ExitValue(Exit::kFailure), so that a handler can `return Fail(...)`.
int Fail(const char* command, const char* format, ...) NOTESCTL_PRINTF(2, 3);

// As Fail, followed by a hint to the command's --help; returns
// ExitValue(Exit::kUsage).
int UsageError(const char* command, const char* format, ...) NOTESCTL_PRINTF(2, 3);

// The words that follow a count: "1 line read", "2 lines read".
using tools_common::Counted;
using tools_common::ForCount;

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_MESSAGES_H_
