// import: documents from JSON lines or from a server's console log, read as
// they stream into one transaction, so that a bad line anywhere stores
// nothing and memory does not grow with the input.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "notesrt/admin.h"
#include "tools/notesctl/commands.h"
#include "tools/notesctl/console_import.h"
#include "tools/notesctl/console_log.h"
#include "tools/notesctl/input_text.h"
#include "tools/notesctl/interruption.h"
#include "tools/notesctl/json_mapping.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/progress.h"
#include "tools/notesctl/task_presence.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Import checks its options and the database, then takes one of two ways: JSON lines are handled
// here, console logs go to ImportConsoleInputs with the date format settled beforehand. For JSON,
// all inputs are opened first, and the store then pulls one document per call from a callback that
// walks through the inputs in order. The callback returns false at the end of the last input and
// throws at a bad line, leaving the reason in a variable that the final message reads.
constexpr std::int64_t kDefaultEntriesPerDocument = 100;
constexpr std::int64_t kMaxEntriesPerDocument = 10'000'000;

// Also true for an empty view, so a line that passes this test has at least one byte. The carriage
// return is in the set so that an empty line of a CRLF file counts as blank.
bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// What `notesctl tasks` says an import does: "Importing a.log into log.nsf".
std::string ImportDoing(const std::vector<std::string>& inputs, const std::string& database) {
  // Inputs a.log and - with database log.nsf give "Importing a.log, standard input into log.nsf".
  // The database appears as the user typed it, not as the resolved path.
  std::string names;
  for (const std::string& input : inputs) {
    names += names.empty() ? "" : ", ";
    names += input == "-" || input.empty() ? "standard input" : EscapeForDisplay(input);
  }
  return "Importing " + names + " into " + EscapeForDisplay(database);
}

// Thrown out of the store's document source at a bad line: the store then
// abandons its transaction, and the message was kept for the user.
struct RefusedInput : std::runtime_error {
  // The text is fixed and is not what the user sees; the reason travels in the caller's refusal
  // string.
  RefusedInput() : std::runtime_error("refused input") {}
};

// JSON lines, one document each, straight into one transaction.
int ImportJsonLines(const std::string& doing, const std::string& path,
                    const std::vector<std::string>& inputs) {
  // Listed by `notesctl tasks` and stopped by a quit request or a signal;
  // opening may wait for a pipe's writer already.
  TaskPresence task(doing);
  std::vector<std::unique_ptr<InputText>> texts;
  // Every input is opened before the store is called, so a second file that cannot be opened ends
  // the command before any writing starts.
  if (!OpenImportInputs(task, inputs, &texts)) {
    return ExitValue(Exit::kFailure);
  }
  std::string error;
  // Kept apart from error, which each call of Next clears. It stays empty unless reading or
  // parsing the input failed, which is how the final message tells such a failure from one of the
  // store.
  std::string refusal;
  admin::Result result;
  {
    // The block ends the progress before any failure message is printed. The functions given to
    // the texts below refer to progress and lines, so nothing may be read from the texts after the
    // block.
    Progress progress("line read", "lines read", &task);
    std::size_t current = 0;
    std::uint64_t lines = 0;
    // Asked at every fill and every wait of the reader: a stop acts, and the
    // count moves on, also while the input keeps it waiting.
    for (std::unique_ptr<InputText>& text : texts) {
      // Takes the place of the function used while opening. When it returns false, Next fails with
      // a "stopped reading" error, so a stop leaves the callback the same way as a bad line.
      text->SetGoOn([&] {
        progress.Update(lines);
        return task.StopReason() == nullptr;
      });
    }
    result = admin::WriteDocuments(path, false, false, [&](admin::Document* document) {
      task.Check();
      std::string_view line;
      // The position outlives each call, so every call resumes in the input where the previous one
      // stopped. Blank lines and finished inputs are passed over within a single call.
      while (current < texts.size()) {
        InputText& text = *texts[current];
        if (!text.Next(&line, &error)) {
          // Next returns false both at the end and on failure; only the error text tells them
          // apart. Treating a failure as an end would store the documents read so far.
          if (!error.empty()) {
            refusal = error;
            if (text.lineTooLong()) {
              refusal += "; a document is one line, and one this large cannot be imported";
            }
            throw RefusedInput();
          }
          // A last line without a line feed was already handed out as a line of its own, so it is
          // not joined to the first line of the next input.
          ++current;
          continue;
        }
        progress.Update(++lines);
        if (IsBlankLine(line)) {
          continue;
        }
        // Calling back() needs a non-empty line, which the blank test above ensures. The last line
        // of an input may have no line feed to remove.
        if (line.back() == '\n') {
          line.remove_suffix(1);
        }
        if (!DocumentFromJson(line, document, &error)) {
          refusal = text.where() + ": " + error;
          throw RefusedInput();
        }
        return true;
      }
      return false;
    });
  }
  if (!result.ok()) {
    const char* why = task.StopReason();
    // The order matters: a stop also fills refusal with "stopped reading", so the stop reason is
    // looked at first, then the input's fault, then the store's message.
    return Fail("import", "%s; nothing was stored",
                why != nullptr     ? why
                : !refusal.empty() ? refusal.c_str()
                                   : result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

}  // namespace

// Checks run from cheap to costly: option combinations, then the database, then the date format.
// All of them are done before any input is opened, so a mistake is reported without waiting on
// standard input.
int RunImport(int argc, char** argv) {
  CLI::App app{
      "Stores documents read from the FILEs (or standard input) in an existing\n"
      "database, all of them or, when any line is bad, none. Without --console each\n"
      "line is one JSON object, one document; with --console the input is a server's\n"
      "console log, read in the installation's date order and separator unless\n"
      "--date-order and --date-separator say otherwise, and stored once only: text\n"
      "imported before is not stored again. Gzip-compressed input is read as it\n"
      "stands. See docs/notesctl.md for both forms.",
      "notesctl import"};
  std::string database;
  std::vector<std::string> inputs;
  bool console = false;
  bool skipBad = false;
  bool quiet = false;
  std::string orderName, separator;
  std::int64_t entriesPerDocument = kDefaultEntriesPerDocument;
  app.add_option("DB", database, "the database (make it with 'notesctl create')")->required();
  app.add_option("FILE", inputs, "the inputs; standard input when missing or -");
  app.add_flag("--console", console, "read a console log instead of JSON lines");
  CLI::Option* perDocument =
      app.add_option("--lines-per-document", entriesPerDocument,
                     "console entries per document (default 100); continuation lines stay "
                     "with their entry")
          ->check(CLI::Range(std::int64_t{1}, kMaxEntriesPerDocument));
  CLI::Option* orderOption = app.add_option("--date-order", orderName,
                                            "mdy, dmy, ymd or iso (default: the installation's)");
  CLI::Option* separatorOption = app.add_option(
      "--date-separator", separator, "between the parts of a date (default: the installation's)");
  CLI::Option* skipOption =
      app.add_flag("--skip-bad", skipBad, "skip lines that are no entry instead of refusing");
  CLI::Option* quietOption = app.add_flag("-q,--quiet", quiet, "no summary line");
  if (auto done = ParseArguments(app, "import", argc, argv)) {
    return *done;
  }
  if (!console) {
    for (const CLI::Option* option :
         {perDocument, orderOption, separatorOption, skipOption, quietOption}) {
      // Tests whether the option was given, not its value, so even --lines-per-document 100, which
      // equals the default, is refused without --console.
      if (option->count() > 0) {
        return UsageError("import", "%s goes with --console", option->get_name().c_str());
      }
    }
  }
  if (inputs.empty()) {
    inputs.push_back("-");
  }

  std::string path = DatabasePath(database);
  std::error_code exists;
  // Follows symlinks, so a link whose target is gone counts as missing. The error code is there to
  // prevent an exception; a path that cannot be examined is reported as missing too.
  if (!std::filesystem::exists(path, exists)) {
    return Fail("import", "%s does not exist (make it with 'notesctl create')",
                EscapeForDisplay(path).c_str());
  }
  if (!console) {
    return ImportJsonLines(ImportDoing(inputs, database), path, inputs);
  }

  ConsoleImportOptions options;
  options.entriesPerDocument = static_cast<std::size_t>(entriesPerDocument);
  options.skipBad = skipBad;
  options.quiet = quiet;
  if (orderOption->count() > 0) {
    if (!DateOrderFromName(orderName, &options.format.order)) {
      return UsageError("import", "--date-order: %s is not mdy, dmy, ymd or iso",
                        EscapeForDisplay(orderName).c_str());
    }
  }
  if (separatorOption->count() > 0) {
    // The second test limits this to an iso the user asked for, since without --date-order the
    // order still holds its initial value here.
    if (options.format.order == DateOrder::kIso && orderOption->count() > 0) {
      return UsageError("import", "--date-separator does not go with --date-order iso");
    }
    if (!admin::CheckDateSeparator(separator).empty()) {
      return UsageError("import",
                        "--date-separator: %s is not 1 to 3 bytes without digits or control "
                        "characters",
                        EscapeForDisplay(separator).c_str());
    }
    options.format.separator = separator;
  }
  // The installation's settings are read only when they are needed: with both options given,
  // import works even if the settings cannot be read. With just one given, only the other is
  // filled in from them.
  if (orderOption->count() == 0 || separatorOption->count() == 0) {
    admin::Settings settings;
    admin::Result read = admin::ReadSettings(&settings);
    if (!read.ok()) {
      return Fail("import", "%s", read.message.c_str());
    }
    // An order the installation lacks or that has no known name is refused rather than guessed,
    // since 01/02 is a different day in mdy and in dmy.
    if (orderOption->count() == 0 &&
        !DateOrderFromName(settings.dateOrder, &options.format.order)) {
      return Fail("import",
                  "the installation has no date order, so console dates cannot be read; "
                  "give one with --date-order, or set one with "
                  "'notesctl init --date-order mdy|dmy|ymd'");
    }
    if (separatorOption->count() == 0) {
      options.format.separator = settings.dateSeparator;
    }
  }
  return ImportConsoleInputs(ImportDoing(inputs, database), path, inputs, options);
}

}  // namespace notesctl
