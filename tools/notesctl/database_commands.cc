// create, show and generate: whole databases and their documents.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "notesrt/admin.h"
#include "tools/notesctl/commands.h"
#include "tools/notesctl/interruption.h"
#include "tools/notesctl/json_mapping.h"
#include "tools/notesctl/log_generator.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/progress.h"
#include "tools/notesctl/task_presence.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Three subcommands share one shape: parse the arguments, resolve the database path, check with
// Exists whether something is there, then let the store do the work and turn its result into an
// exit value. Creating and generating refuse a path that exists, while showing requires one.
// Documents pass through callbacks one at a time: showing prints each as the store reads it, and
// generating fills each as the store asks for it. Exists looks at the path itself, so a symlink
// whose target is gone still counts as present, and a path that cannot be examined counts as
// absent.
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// A type without a known name keeps its number, for example "type 7", so no item is shown without
// its type.
std::string TypeName(std::uint16_t type) {
  const std::string_view known = admin::ItemTypeName(type);
  return known.empty() ? "type " + std::to_string(type) : std::string(known);
}

// The value as a person reads it, on one line whatever it holds.
std::string DisplayValue(const admin::Item& item) {
  // A case returns only when its decoding succeeds. Otherwise it breaks out to the last line, so a
  // damaged number, list or time is still shown, as escaped bytes.
  switch (item.type) {
    case admin::kTypeNumber: {
      double number = 0;
      if (admin::DecodeNumber(item.value, &number)) {
        return FormatNumber(number);
      }
      break;
    }
    case admin::kTypeTextList: {
      std::vector<std::string> entries;
      if (!admin::DecodeTextList(item.value, &entries)) {
        break;
      }
      std::string shown;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // The entry is escaped first and its quotes afterwards, so the backslashes added for
        // quotes do not pass through EscapeForDisplay again.
        std::string entry = EscapeForDisplay(entries[i]);
        std::string quoted;
        for (char c : entry) {
          if (c == '"') {
            quoted += '\\';
          }
          quoted += c;
        }
        // Entries a and b"c come out as "a", "b\"c". The quotes keep a comma inside an entry apart
        // from the comma between entries. An empty list gives an empty string.
        shown += (i > 0 ? ", \"" : "\"") + quoted + "\"";
      }
      return shown;
    }
    case admin::kTypeTime: {
      NotesTime time{};
      if (admin::DecodeTime(item.value, &time)) {
        return admin::TimeToLocalIso(time);
      }
      break;
    }
    default:
      break;
  }
  return EscapeForDisplay(item.value);
}

// Goes through the items twice, because the name column must be as wide as the longest name before
// the first row is printed. A document without items prints just its note line.
void PrintTable(const admin::Document& document) {
  std::size_t nameWidth = 4;
  for (const admin::Item& item : document.items) {
    // Measures the escaped name, since that is what gets printed and escaping can change its
    // length. Both this size and printf's padding count bytes.
    nameWidth = std::max(nameWidth, EscapeForDisplay(item.name).size());
  }
  std::printf("note %u\n", static_cast<unsigned>(document.id));
  // The columns' names, in the widths of the columns: "name" is the
  // narrowest name column, "text list" the widest type, "flags" the widest
  // 16-bit number.
  if (!document.items.empty()) {
    std::printf("  %-*s  %-9s  %5s  %s\n", static_cast<int>(nameWidth), "name", "type", "flags",
                "value");
  }
  for (const admin::Item& item : document.items) {
    // The value comes last and is not padded, so its length cannot shift another column. The "*"
    // width takes an int, hence the cast.
    std::printf("  %-*s  %-9s  %5u  %s\n", static_cast<int>(nameWidth),
                EscapeForDisplay(item.name).c_str(), TypeName(item.type).c_str(),
                static_cast<unsigned>(item.flags), DisplayValue(item).c_str());
  }
}

}  // namespace

int RunCreate(int argc, char** argv) {
  CLI::App app{
      "Makes a new, empty database; an existing file is refused. A relative path\n"
      "is taken in the data directory.",
      "notesctl create"};
  std::string database;
  bool logView = false;
  app.add_option("DB", database, "the database file to make")->required();
  app.add_flag("--log", logView,
               "add the view \"Miscellaneous Events\" (form \"Events\", sorted by \"StartTime\")");
  // A value here is the exit code of a run that ends with the parsing; without one the command
  // goes on.
  if (auto done = ParseArguments(app, "create", argc, argv)) {
    return *done;
  }

  std::string path = DatabasePath(database);
  if (Exists(path)) {
    return Fail("create", "%s already exists", EscapeForDisplay(path).c_str());
  }
  admin::Result result = admin::CreateDatabase(path, logView);
  if (!result.ok()) {
    return Fail("create", "%s", result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

int RunShow(int argc, char** argv) {
  CLI::App app{
      "Prints the documents of a database in note-id order: for each its note id and\n"
      "its items (name, type, flags, value), or with --json one JSON line per\n"
      "document in the form that 'notesctl import' reads.",
      "notesctl show"};
  std::string database;
  std::optional<std::string> form;
  bool json = false;
  app.add_option("DB", database, "the database")->required();
  app.add_option("--form", form, "only the documents whose \"Form\" is NAME");
  app.add_flag("--json", json, "JSON lines instead of a table");
  if (auto done = ParseArguments(app, "show", argc, argv)) {
    return *done;
  }

  std::string path = DatabasePath(database);
  if (!Exists(path)) {
    return Fail("show", "%s does not exist", EscapeForDisplay(path).c_str());
  }
  // Set when a document cannot be turned into JSON. It is kept apart from the store's result and
  // looked at only after that result is ok, so an error of the store is the one reported.
  std::string failure;
  std::uint64_t shown = 0;
  admin::Result result = admin::ReadDocuments(path, form, [&](const admin::Document& document) {
    ++shown;
    if (!json) {
      PrintTable(document);
      return true;
    }
    std::string line;
    if (!DocumentToJson(document, &line, &failure)) {
      return false;
    }
    line += '\n';
    // A failed write leaves the stream's error, which the end checks.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    return true;
  });
  if (!result.ok()) {
    return Fail("show", "%s", result.message.c_str());
  }
  if (!failure.empty()) {
    return Fail("show", "%s", failure.c_str());
  }
  // Said for the table only: with --json an empty database, or a form that matches nothing, gives
  // empty output that a program can still read line by line. Both count as success.
  if (!json && shown == 0) {
    std::printf("No documents.\n");
  }
  // The flush brings out a failure of bytes still buffered, and ferror one from an earlier write,
  // which a successful last flush would not show. Without both, output cut short by a full disk
  // could end with success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    return Fail("show", "cannot write the output");
  }
  return ExitValue(Exit::kOk);
}

int RunGenerate(int argc, char** argv) {
  CLI::App app{
      "Makes a new log database of synthetic documents of form \"Events\": the same\n"
      "options always give the same documents. Document n starts at\n"
      "2024-01-01T00:00:00Z plus n minutes; its lines are console lines, some of\n"
      "them session lines \"Opened session for CN=User NNN/O=Org (Release X.Y.Z)\".",
      "notesctl generate"};
  std::string database;
  // Read as signed numbers, so that "-1" is refused as below the range
  // instead of wrapping round to a huge count.
  std::int64_t documents = 0, clients = 50, levels = 5, lines = 100;
  std::uint64_t seed = 1;
  constexpr std::int64_t kMaxDistinct = 1'000'000'000;
  app.add_option("DB", database, "the database file to make (it must not exist)")->required();
  // Zero is allowed here, unlike for the other three counts, which start at 1.
  app.add_option("--documents", documents, "the number of documents")
      ->required()
      ->check(CLI::Range(std::int64_t{0}, static_cast<std::int64_t>(kMaxGeneratedDocuments)));
  app.add_option("--clients", clients, "distinct client names (default 50)")
      ->check(CLI::Range(std::int64_t{1}, kMaxDistinct));
  app.add_option("--levels", levels, "distinct release levels (default 5)")
      ->check(CLI::Range(std::int64_t{1}, kMaxDistinct));
  app.add_option("--lines", lines, "lines of event text per document (default 100)")
      ->check(CLI::Range(std::int64_t{1}, static_cast<std::int64_t>(kMaxGeneratedLines)));
  app.add_option("--seed", seed, "the seed of the choices (default 1)");
  if (auto done = ParseArguments(app, "generate", argc, argv)) {
    return *done;
  }
  GeneratorOptions options;
  // These casts lose nothing, because the range checks above have already refused negative
  // numbers.
  options.documents = static_cast<std::uint64_t>(documents);
  options.clients = static_cast<std::uint64_t>(clients);
  options.levels = static_cast<std::uint64_t>(levels);
  options.lines = static_cast<std::uint64_t>(lines);
  options.seed = seed;

  std::string path = DatabasePath(database);
  if (Exists(path)) {
    return Fail("generate", "%s already exists", EscapeForDisplay(path).c_str());
  }
  LogGenerator generator(options);
  // Must come before the progress, which holds a pointer to it; locals are destroyed in reverse
  // order, so the pointer stays valid for the progress's whole life.
  TaskPresence task("Generating " + EscapeForDisplay(database));
  Progress progress("document", "documents", &task);
  admin::Result result = admin::WriteDocuments(path, true, true, [&](admin::Document* document) {
    // Asked before each document is made, so a stop takes effect between documents and not only at
    // the end.
    task.Check();
    if (!generator.Next(document)) {
      return false;
    }
    progress.Update(generator.made(), options.documents);
    return true;
  });
  // The stop reason counts only when the write failed: a stop that arrives after the database is
  // complete does not turn success into failure. When there is a reason, it replaces the store's
  // own message.
  if (const char* why = task.StopReason(); !result.ok() && why != nullptr) {
    return Fail("generate", "%s; %s was not made", why, EscapeForDisplay(path).c_str());
  }
  if (!result.ok()) {
    return Fail("generate", "%s", result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
