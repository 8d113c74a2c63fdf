// The command-line grammar: switches, refusals, -h, -v, and the defaults.
#ifndef QUILLMAR_RUN_COMMAND_LINE_H_
#define QUILLMAR_RUN_COMMAND_LINE_H_

#include <cstdint>
#include <cstdio>

namespace quillmar::run {

// Reads the switches of argv[1..argc-1] into Options, opens the -f database,
// applies the defaults and returns; or ends the run through EndRun after the
// help or version text or a refusal.
void ParseCommandLine(int argc, char** argv);

// The two halves of ParseCommandLine, apart so that they can be tested
// without ending the process.
enum class SwitchesOutcome { Accepted, EndTheRun };
// The option loop: fills Options from the switches, writing the help and
// version texts to `out` and every refusal to `err`. EndTheRun after help,
// version or the first refusal; a database that an -f opened stays open
// (Options.reportDbOpen) for EndRun to close.
// REQUIRES: argc >= 1 and argv[0] to argv[argc - 1] are NUL-terminated texts.
SwitchesOutcome ReadSwitches(int argc, char** argv, std::FILE* out, std::FILE* err);
// The defaults, applied once after the loop accepted every switch.
void ApplyDefaults();

// The value of -p: leading white space skipped, an optional sign, then the
// digits up to the first other character; 0 when there are none. Values
// beyond the 32-bit range saturate at its ends.
std::int32_t PreviousDaysValue(const char* text);

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_COMMAND_LINE_H_
