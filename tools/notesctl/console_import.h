// import --console: console logs read as they stream into one write
// transaction of the database, once only. The database remembers what it
// took from each source (notesrt's import_sources), so a text that begins
// with what was taken before stores only what follows it.
#ifndef QUILLMAR_TOOLS_NOTESCTL_CONSOLE_IMPORT_H_
#define QUILLMAR_TOOLS_NOTESCTL_CONSOLE_IMPORT_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "tools/notesctl/console_log.h"
#include "tools/notesctl/input_text.h"
#include "tools/notesctl/task_presence.h"

namespace notesctl {

struct ConsoleImportOptions {
  ConsoleFormat format;
  std::size_t entriesPerDocument = 100;
  bool skipBad = false;  // skip refused lines instead of refusing the input
  bool quiet = false;    // no summary line
};

// Opens `inputs` for the import that `task` stands for; false after the
// message that says why not (a stop asked for while opening waited, or the
// first input that failed).
bool OpenImportInputs(TaskPresence& task, const std::vector<std::string>& inputs,
                      std::vector<std::unique_ptr<InputText>>* texts);

// Imports `inputs` (file names; "-" or "" for standard input) into the
// database `path`, all in one transaction. Writes its messages and returns
// the exit value. `doing` is what `notesctl tasks` shows of the import.
int ImportConsoleInputs(const std::string& doing, const std::string& path,
                        const std::vector<std::string>& inputs,
                        const ConsoleImportOptions& options);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_CONSOLE_IMPORT_H_
