// init, settings and server: the installation, its settings and its servers.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "notesrt/admin.h"
#include "tools/notesctl/commands.h"
#include "tools/notesctl/json_output.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/spelling.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// The runtime decides what the installation may hold (admin::Check...);
// notesctl refuses a value with its words before anything is touched.
CLI::Validator Rule(std::string (*check)(const std::string&), const char* what,
                    const char* description) {
  // CLI11 takes an empty result for acceptance and any other text for the error to show, so the
  // empty answer of a passing check goes back as it is and a refusal gets `what` in front. The
  // lambda keeps the two pointers, not copies of the text: `what` has to live as long as the
  // validator, as a string literal does.
  return CLI::Validator(
      [check, what](std::string& value) {
        std::string why = check(value);
        return why.empty() ? why : std::string(what) + " " + why;
      },
      description);
}

// Labels are padded to 16 columns: "date separator" has 14 characters and leaves two spaces, while
// a label of 16 or more would run into its value.
void PrintRow(const char* label, const std::string& value) {
  std::printf("%-16s%s\n", label, EscapeForDisplay(value).c_str());
}

// Reads the settings afresh from the installation and prints them as rows or as JSON. `command`
// only names the command in failure messages, because init ends here as well as settings.
int PrintSettings(const char* command, bool json) {
  admin::Settings settings;
  admin::Result result = admin::ReadSettings(&settings);
  // Tested ahead of the general failure below, which would report the same result without the
  // hint.
  if (result.status == notesrt::Status::kBadSettings) {
    return Fail(command, "%s (make the installation with 'notesctl init')", result.message.c_str());
  }
  if (!result.ok()) {
    // A missing installation's message says to run notesctl init already;
    // for anything else init would not help.
    return Fail(command, "%s", result.message.c_str());
  }
  if (json) {
    // The JSON is built from the values as they are stored; only the rows below go through
    // EscapeForDisplay.
    return PrintJsonLine({{"user", settings.user},
                          {"dateOrder", settings.dateOrder},
                          {"dateSeparator", settings.dateSeparator},
                          {"dataDirectory", admin::DataDirectory()}})
               ? ExitValue(Exit::kOk)
               : Fail(command, "cannot write: %s", std::strerror(errno));
  }
  PrintRow("user", settings.user);
  PrintRow("date order", settings.dateOrder);
  PrintRow("date separator", settings.dateSeparator);
  PrintRow("data directory", admin::DataDirectory());
  return ExitValue(Exit::kOk);
}

int ServerAdd(const std::string& name, const std::string& directory) {
  std::error_code error;
  // With an error_code this overload does not throw: a path that is missing or cannot be examined
  // gives false and ends in the same message as a plain file.
  if (!std::filesystem::is_directory(directory, error)) {
    return Fail("server add", "%s is not a folder", EscapeForDisplay(directory).c_str());
  }
  // Stored absolute, so that the server means the same folder from anywhere.
  std::filesystem::path folder = std::filesystem::canonical(directory, error);
  // The folder can still vanish after the test above. On an error canonical returns an empty path,
  // which must not reach AddServer. It also resolves symbolic links, so the link's target is what
  // gets stored.
  if (error) {
    return Fail("server add", "cannot resolve %s: %s", EscapeForDisplay(directory).c_str(),
                error.message().c_str());
  }
  admin::Result result = admin::AddServer(name, folder.string());
  if (!result.ok()) {
    return Fail("server add", "%s", result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

int ServerList(bool json) {
  std::vector<std::pair<std::string, std::string>> servers;
  admin::Result result = admin::ListServers(&servers);
  if (!result.ok()) {
    return Fail("server list", "%s", result.message.c_str());
  }
  // Pairs compare by name first and then by directory, byte by byte, so "B" comes before "a".
  // Sorting here gives both output forms the same order.
  std::sort(servers.begin(), servers.end());
  // Handled before the test for an empty list, so that a script gets [] and not the sentence meant
  // for people.
  if (json) {
    // A default-constructed json value is null and would be printed so when there are no servers.
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [name, directory] : servers) {
      list.push_back({{"name", name}, {"directory", directory}});
    }
    return PrintJsonLine(list) ? ExitValue(Exit::kOk)
                               : Fail("server list", "cannot write: %s", std::strerror(errno));
  }
  if (servers.empty()) {
    std::printf("No servers are known; add one with 'notesctl server add NAME DIR'.\n");
    return ExitValue(Exit::kOk);
  }
  // The width starts at the heading's length and grows to the longest name, measured after
  // escaping because that is the form printed. With the names A and CN=Srv/O=Org it becomes 12,
  // and the directories start two spaces after that.
  std::size_t width = 6;  // "SERVER"
  for (const auto& server : servers) {
    width = std::max(width, EscapeForDisplay(server.first).size());
  }
  std::printf("%-*s  %s\n", static_cast<int>(width), "SERVER", "DIRECTORY");
  for (const auto& [name, directory] : servers) {
    std::printf("%-*s  %s\n", static_cast<int>(width), EscapeForDisplay(name).c_str(),
                EscapeForDisplay(directory).c_str());
  }
  return ExitValue(Exit::kOk);
}

}  // namespace

int RunInit(int argc, char** argv) {
  CLI::App app{
      "Creates the installation, or updates the settings given; what exists is kept.\n"
      "Without options a new installation takes the login name (as CN=NAME) and\n"
      "the date format of the locale (else mdy and /).",
      "notesctl init"};
  // An option left out stays nullopt, which lets Init tell it from a value that was given.
  std::optional<std::string> user, order, separator;
  app.add_option("--user", user, "the user name, for example CN=Ann Lee/O=Acme")
      ->check(Rule(admin::CheckUserName, "the user name", "NAME"));
  app.add_option("--date-order", order, "the order of dates: mdy, dmy, ymd, or none")
      ->check(CLI::IsMember({"mdy", "dmy", "ymd", "none"}));
  app.add_option("--date-separator", separator, "the text between the parts of a date, e.g. / or .")
      ->check(Rule(admin::CheckDateSeparator, "the date separator", "TEXT"));
  // A value here means the command is already finished, with that exit value; returning now keeps
  // Init from running.
  if (auto done = ParseArguments(app, "init", argc, argv)) {
    return *done;
  }

  admin::Result result = admin::Init(user, order, separator);
  if (!result.ok()) {
    return Fail("init", "%s", result.message.c_str());
  }
  // Reads the installation back instead of echoing the options, so settings that were not given on
  // the command line are shown too.
  return PrintSettings("init", false);
}

int RunSettings(int argc, char** argv) {
  CLI::App app{"Prints the installation's user, date order, date separator and data directory.",
               "notesctl settings"};
  bool json = false;
  app.add_flag("--json", json, "one JSON object: user, dateOrder, dateSeparator, dataDirectory");
  if (auto done = ParseArguments(app, "settings", argc, argv)) {
    return *done;
  }
  return PrintSettings("settings", json);
}

int RunServer(int argc, char** argv) {
  // CLI11 would take an unknown subcommand for a stray argument; name it instead.
  constexpr std::array<const char*, 3> kSubcommands = {"add", "list", "remove"};
  // Options such as --help are left to CLI11, and so is a call without arguments. An empty
  // argument starts with its terminating NUL, not with '-', and is reported as unknown.
  if (argc >= 2 && argv[1][0] != '-' &&
      std::find_if(kSubcommands.begin(), kSubcommands.end(), [&](const char* known) {
        return std::strcmp(known, argv[1]) == 0;
      }) == kSubcommands.end()) {
    const char* nearest = NearestName(argv[1], kSubcommands);
    std::string given = EscapeForDisplay(argv[1]);
    if (nearest != nullptr) {
      return UsageError("server", "unknown subcommand '%s', did you mean '%s'?", given.c_str(),
                        nearest);
    }
    return UsageError("server", "unknown subcommand '%s'; the subcommands are add, list and remove",
                      given.c_str());
  }
  CLI::App app{
      "The servers the installation knows: a name (it may hold /, as in\n"
      "CN=Srv/O=Org) and the folder that holds the server's databases.",
      "notesctl server"};
  // Exactly one subcommand must be present. The final return relies on this: whatever is neither
  // add nor remove is list.
  app.require_subcommand(1);
  // add and remove share `name`, which works because only one subcommand can be parsed in a run.
  std::string name, directory;
  CLI::App* add = app.add_subcommand("add", "add a server and the folder of its databases");
  add->add_option("NAME", name, "the server's name")
      ->required()
      ->check(Rule(admin::CheckServerName, "the server name", "NAME"));
  add->add_option("DIR", directory, "the folder of the server's databases")->required();
  bool json = false;
  app.add_subcommand("list", "list the known servers")
      ->add_flag("--json", json, "a JSON array of objects: name, directory");
  CLI::App* remove = app.add_subcommand("remove", "forget a server (its folder is left alone)");
  // Unlike in add, the name is not held against CheckServerName; RemoveServer alone decides about
  // it.
  remove->add_option("NAME", name, "the server's name")->required();
  if (auto done = ParseArguments(app, "server", argc, argv)) {
    return *done;
  }

  if (add->parsed()) {
    return ServerAdd(name, directory);
  }
  if (remove->parsed()) {
    admin::Result result = admin::RemoveServer(name);
    if (!result.ok()) {
      return Fail("server remove", "%s", result.message.c_str());
    }
    return ExitValue(Exit::kOk);
  }
  return ServerList(json);
}

}  // namespace notesctl
