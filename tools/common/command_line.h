// What notesctl and quillmar-report share on their command lines: the exit
// values, the one-write message with its echoed arguments escaped, and the
// table of commands that the help, the dispatch and the bash completion all
// read (the completion through the hidden --list-commands).
#ifndef QUILLMAR_TOOLS_COMMON_COMMAND_LINE_H_
#define QUILLMAR_TOOLS_COMMON_COMMAND_LINE_H_

#include <array>
#include <cstdarg>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tools_common {

// The exit values, listed in each tool's --help.
enum class Exit : int {
  kOk = 0,       // the command did what it was asked
  kFailure = 1,  // it could not: a missing file, bad input, a refusal of the runtime
  kUsage = 2,    // the command line itself is wrong
};

constexpr int ExitValue(Exit exit) { return static_cast<int>(exit); }

// The printf-style text of `format` and `args`.
[[gnu::format(printf, 1, 0)]] std::string FormatMessage(const char* format, std::va_list args);

// Writes `message` and a newline, then `hint` as it is, to standard error in
// one write, so that it never interleaves with another process's output.
// Messages echo paths, names and lines of the input: whatever control
// characters `message` holds are shown escaped, never sent to the terminal.
void WriteMessage(std::string_view message, std::string_view hint = {});

// The hidden option that prints a tool's command names, one a line, for its
// bash completion.
inline constexpr char kListCommands[] = "--list-commands";

// The names of a table of commands (any entries with a `name`), in its order.
template <typename Entry, std::size_t N>
constexpr std::array<const char*, N> CommandNames(const std::array<Entry, N>& table) {
  std::array<const char*, N> names{};
  for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
  return names;
}

// The entry of `table` named `name`, or nullptr.
template <typename Entry, std::size_t N>
const Entry* FindCommand(const std::array<Entry, N>& table, std::string_view name) {
  for (const Entry& entry : table) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

// "a, b and c".
std::string JoinNames(std::span<const char* const> names);

// Writes the names to standard output, one a line; the exit value.
int PrintNames(std::span<const char* const> names);

}  // namespace tools_common

#endif  // QUILLMAR_TOOLS_COMMON_COMMAND_LINE_H_
