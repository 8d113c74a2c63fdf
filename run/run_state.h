// Program-wide state of one run, owned by the run sequence, and EndRun, the one
// way out of a run whose runtime has started.
#ifndef QUILLMAR_RUN_RUN_STATE_H_
#define QUILLMAR_RUN_RUN_STATE_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "notesapi/notesapi.h"
#include "run/run_options.h"

namespace quillmar::run {

constexpr char ProgramVersion[] = "1.0";

constexpr std::size_t StatusTextSize = 256;
// LoadStatusText is always given this length.
constexpr std::uint16_t StatusTextLength = 255;
constexpr std::size_t QueueNameSize = 500;
constexpr std::size_t QueueNameMax = QueueNameSize - 1;
constexpr char InstanceQueuePrefix[] = "MQ$QUILLMAR";
constexpr char TaskQueuePrefix[] = "MQ$";
// "local machine", or a server name.
constexpr std::size_t ServerDisplayNameSize = PositionalNameSize;
constexpr char LocalServerWord[] = "local";
constexpr char LocalMachineName[] = "local machine";
// "MQ$" leaves this much of the task queue name for the program file name.
constexpr std::size_t ProgramFileNameMax = QueueNameMax - (sizeof TaskQueuePrefix - 1);
// Stands in for argv[0] when the process was started without one.
constexpr char FallbackProgramName[] = "quillmar";

// Result of the most recent Notes call whose result the program tests.
extern NotesStatus LastStatus;
extern std::array<char, StatusTextSize> statusText;
extern std::array<char, NOTES_USER_NAME_SIZE> userName;
extern std::array<char, QueueNameSize> instanceQueueName;
extern std::array<char, QueueNameSize> taskQueueName;
extern QueueHandle instanceQueueHandle;
extern QueueHandle taskQueueHandle;
extern StatusLineHandle statusLine;
// Which of the run's stages are held, for EndRun.
extern bool instanceQueueHeld;
extern bool taskQueueHeld;  // the status line is created right after
extern std::array<char, ServerDisplayNameSize> serverDisplayName;
// argv[0], the first value of every event-log message.
extern const char* ProgramName;

// Releases what the run holds, as far as it is held (the report database, the
// instance queue, the task queue, the status line), ends the runtime and ends
// the process with `exitValue`. Never returns.
[[noreturn]] void EndRun(unsigned exitValue);

// Appends `text` and a NUL to the NUL-terminated text in `buffer`. Returns
// false, leaving `buffer` as it was, when the result would not fit.
template <std::size_t N>
bool AppendText(std::array<char, N>& buffer, std::string_view text) {
  const std::size_t used = strnlen(buffer.data(), N);
  if (used >= N || text.size() >= N - used) return false;
  std::memcpy(buffer.data() + used, text.data(), text.size());
  buffer[used + text.size()] = '\0';
  return true;
}

// Replaces the text in `buffer` by `text`; false, and `buffer` as it was,
// when `text` does not fit.
template <std::size_t N>
bool CopyText(std::array<char, N>& buffer, std::string_view text) {
  if (text.size() >= N) return false;
  buffer[0] = '\0';
  return AppendText(buffer, text);
}

// The run's stop check: the task queue first, the task-stop signal only when
// the queue answered 0.
bool StopRequested();

// True when `name` is the word "local" in any mix of upper and lower case.
bool IsLocalServerName(const char* name);

// The program file name that names the task queue: the text of `argv0` after
// its last '/' or '\\', cut just before its first '.'. A view into `argv0`.
std::string_view ProgramFileName(const char* argv0);

}  // namespace quillmar::run

// One event-log message in the run's convention: type 1, the run's event
// level, category "Events", two zeros, and argv[0] as the first value. The
// format must begin with "Notes API %s - ". A macro, so that the compiler
// checks every format against its values.
#define QUILLMAR_LOG_EVENT(format, ...)                                           \
  ((void)LogEvent(1, ::quillmar::run::Options.eventLevel, "Events", 0, 0, format, \
                  ::quillmar::run::ProgramName __VA_OPT__(, ) __VA_ARGS__))

#endif  // QUILLMAR_RUN_RUN_STATE_H_
