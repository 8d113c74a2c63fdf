// quillmar-report's command line: its commands over report databases, with
// the exit values listed in its --help.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_

#include "tools/common/command_line.h"

namespace quillmar_report {

// 0 done, 1 a file that cannot be read or holds bad documents, an unknown
// run; 2 a wrong command line (check has its own: CheckState).
using tools_common::Exit;

int Main(int argc, char** argv);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_COMMANDS_H_
