// The commands of notesctl. Each takes the arguments from its own name on
// (argv[0] is the command's name) and returns the process's exit value
// (messages.h). Main picks the command from the table in commands.cc.
#ifndef QUILLMAR_TOOLS_NOTESCTL_COMMANDS_H_
#define QUILLMAR_TOOLS_NOTESCTL_COMMANDS_H_

#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace notesctl {

int Main(int argc, char** argv);

int RunInit(int argc, char** argv);
int RunSettings(int argc, char** argv);
int RunServer(int argc, char** argv);
int RunCreate(int argc, char** argv);
int RunImport(int argc, char** argv);
int RunShow(int argc, char** argv);
int RunGenerate(int argc, char** argv);
int RunTell(int argc, char** argv);
int RunTasks(int argc, char** argv);
int RunEvents(int argc, char** argv);

// Parses the command's arguments with `app`. Returns nothing when the command
// goes on; otherwise the exit value to end with: 0 after --help (printed on
// standard output), 2 after a usage message on standard error.
std::optional<int> ParseArguments(CLI::App& app, const char* command, int argc, char** argv);

// The path a database argument stands for (relative ones in the data directory).
std::string DatabasePath(const std::string& argument);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_COMMANDS_H_
