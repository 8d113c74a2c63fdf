// quillmar-report's command line: runs, levels, trend, diff and html over
// report databases, with the exit values listed in its --help.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_

namespace quillmar_report {

enum class Exit : int {
  kOk = 0,       // the command did what it was asked
  kFailure = 1,  // a file that cannot be read or holds bad documents, an unknown run
  kUsage = 2,    // the command line itself is wrong
};

int Main(int argc, char** argv);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_
