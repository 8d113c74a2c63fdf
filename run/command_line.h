// The command-line grammar: switches, refusals, -h, -v, and the defaults.
#ifndef QUILLMAR_RUN_COMMAND_LINE_H_
#define QUILLMAR_RUN_COMMAND_LINE_H_

namespace quillmar::run {

// Reads the switches of argv[1..argc-1] into Options, opens the -f database,
// applies the defaults and returns; or ends the run through EndRun after the
// help or version text or a refusal.
void ParseCommandLine(int argc, char** argv);

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_COMMAND_LINE_H_
