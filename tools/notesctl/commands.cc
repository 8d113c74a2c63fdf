// The command table, the top-level help and the dispatch to a command.
#include "tools/notesctl/commands.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "notesrt/admin.h"
#include "tools/common/command_line.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/spelling.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

// One row of the table: `name` is matched against the word typed, `help` is its line in the usage
// text, and `run` is called with the command's name as argv[0].
struct Command {
  const char* name;
  const char* help;
  int (*run)(int argc, char** argv);
};

// Declared ahead because the table names it, while its body searches that same table.
int RunHelp(int argc, char** argv);

// The usage text lists the commands in this order and pads names to ten characters, so a longer
// name would push its help out of line.
constexpr std::array kCommands = {
    Command{"init", "create or update the installation and its settings", RunInit},
    Command{"settings", "print the user, date order, date separator and data directory",
            RunSettings},
    Command{"server", "add, list or remove the known servers", RunServer},
    Command{"create", "make a new, empty database (--log: a log database)", RunCreate},
    Command{"import", "store documents from JSON lines or a server's console log", RunImport},
    Command{"show", "print the documents of a database, as a table or JSON lines", RunShow},
    Command{"generate", "make a synthetic log database for demonstrations and benchmarks",
            RunGenerate},
    Command{"tell", "ask a running task to stop: tell TASK quit", RunTell},
    Command{"tasks", "list the live tasks and what they are doing", RunTasks},
    Command{"events", "print the event log (-n: the last lines, --follow: keep printing)",
            RunEvents},
    Command{"help", "show this help, or a command's help: help COMMAND", RunHelp},
};

// Derived from the table, so a new row also reaches the suggestions for a mistyped name and the
// list Main prints for kListCommands.
constexpr auto kCommandNames = tools_common::CommandNames(kCommands);

const Command* FindCommand(std::string_view name) {
  return tools_common::FindCommand(kCommands, name);
}

void PrintUsage(std::FILE* stream) {
  (void)std::fprintf(stream,
                     "usage: notesctl COMMAND [ARGUMENTS...]\n"
                     "\n"
                     "The administrator's tool of the notes runtime: the installation and its\n"
                     "servers, databases and their documents, running tasks and the event log.\n"
                     "\n"
                     "commands:\n");
  for (const Command& command : kCommands) {
    (void)std::fprintf(stream, "  %-10s %s\n", command.name, command.help);
  }
  (void)std::fprintf(stream,
                     "\n"
                     "Run 'notesctl COMMAND --help' for the arguments of a command.\n"
                     "\n"
                     "The installation is the folder named by NOTESRT_DATA, else\n"
                     "${XDG_DATA_HOME:-$HOME/.local/share}/notesrt. A relative database path\n"
                     "is taken inside it.\n"
                     "\n"
                     "exit values:\n"
                     "  %d  success\n"
                     "  %d  failure: the message on standard error says what went wrong\n"
                     "  %d  a wrong command line\n",
                     ExitValue(Exit::kOk), ExitValue(Exit::kFailure), ExitValue(Exit::kUsage));
}

// The near name is sought with the word as typed; the escaped copy is only for display. `name`
// points into `shown`, which therefore has to live until the message is printed.
int UnknownCommand(const char* given) {
  std::string shown = EscapeForDisplay(given);
  const char* name = shown.c_str();
  const char* nearest = NearestName(given, kCommandNames);
  if (nearest != nullptr) {
    (void)std::fprintf(stderr, "notesctl: unknown command '%s', did you mean '%s'?\n", name,
                       nearest);
  } else {
    (void)std::fprintf(
        stderr, "notesctl: unknown command '%s'\nRun 'notesctl --help' for the commands.\n", name);
  }
  return ExitValue(Exit::kUsage);
}

int RunHelp(int argc, char** argv) {
  // The count is tested first, so argv[1] is read only when there is an argument.
  if (argc <= 1 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(stdout);
    return ExitValue(Exit::kOk);
  }
  if (argc > 2) {
    return UsageError("help", "give one command name at most");
  }
  const Command* command = FindCommand(argv[1]);
  // `help help` calls this function again with argc 1, which takes the first branch and prints the
  // general usage.
  if (command == nullptr || command->run == RunHelp) {
    return command == nullptr ? UnknownCommand(argv[1]) : RunHelp(1, argv);
  }
  // `help show` becomes the call `show --help`, with argc 2. The cast is there because `run` takes
  // char**, so a command must not write to this argument. No null pointer follows the two, so a
  // command has to go by argc.
  std::array<char*, 2> helpArgs = {argv[1], const_cast<char*>("--help")};
  return command->run(static_cast<int>(helpArgs.size()), helpArgs.data());
}

}  // namespace

int Main(int argc, char** argv) {
  // With no command the usage text goes to standard error with the usage exit value; when asked
  // for with --help, the same text goes to standard output and counts as success.
  if (argc < 2) {
    PrintUsage(stderr);
    return ExitValue(Exit::kUsage);
  }
  std::string_view first = argv[1];
  if (first == "--help" || first == "-h") {
    PrintUsage(stdout);
    return ExitValue(Exit::kOk);
  }
  if (first == "--version") {
    std::printf("notesctl 1.0\n");
    return ExitValue(Exit::kOk);
  }
  if (first == tools_common::kListCommands) {
    return tools_common::PrintNames(kCommandNames);
  }
  // Looked up before the folder is examined, so a mistyped command gets only its own message.
  const Command* command = FindCommand(first);
  if (command == nullptr) {
    return UnknownCommand(argv[1]);
  }
  // A relative folder depends on where notesctl happens to run: say which
  // one it stands for, so that a wrong working directory does not go unseen.
  if (const char* data = std::getenv("NOTESRT_DATA");
      data != nullptr && *data != '\0' && *data != '/') {
    (void)std::fprintf(
        stderr, "notesctl: NOTESRT_DATA is the relative path %s: the installation is %s\n",
        EscapeForDisplay(data).c_str(), EscapeForDisplay(notesrt::admin::DataDirectory()).c_str());
  }
  // Drops the program's name: `notesctl show x` has argc 3 here, and the command sees argc 2 with
  // "show" as argv[0].
  return command->run(argc - 1, argv + 1);
}

// CLI11 reports a request for help as an exception derived from ParseError, so CallForHelp has to
// be caught first; in the other order --help would end as a usage error.
std::optional<int> ParseArguments(CLI::App& app, const char* command, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    (void)std::fputs(app.help().c_str(), stdout);
    return ExitValue(Exit::kOk);
  } catch (const CLI::ParseError& error) {
    // The error text can quote the user's arguments, so it is passed through "%s": a percent sign
    // in it must not be read as a format.
    return UsageError(command, "%s", error.what());
  }
  return std::nullopt;
}

std::string DatabasePath(const std::string& argument) {
  return notesrt::admin::ResolveLocalPath(argument);
}

}  // namespace notesctl
