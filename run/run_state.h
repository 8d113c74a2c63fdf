// Program-wide state of one run, owned by the run sequence, and EndRun, the one
// way out of a run whose runtime has started. The text helpers of its fixed
// buffers are in fixed_text.h, the rules of its names in name_rules.h, the
// stop check in stop_check.h and its event-log messages in event_message.h.
#ifndef QUILLMAR_RUN_RUN_STATE_H_
#define QUILLMAR_RUN_RUN_STATE_H_

#include <array>
#include <cstddef>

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

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_RUN_STATE_H_
