// import: documents from JSON lines or from a server's console log. The whole
// input is read and checked first, into a private spool, and only then stored
// in one transaction, so that a bad line anywhere stores nothing.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "notesrt/admin.h"
#include "tools/notesctl/commands.h"
#include "tools/notesctl/console_log.h"
#include "tools/notesctl/document_spool.h"
#include "tools/notesctl/interruption.h"
#include "tools/notesctl/json_mapping.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/progress.h"
#include "tools/notesctl/task_presence.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

constexpr std::int64_t kDefaultEntriesPerDocument = 100;
constexpr std::int64_t kMaxEntriesPerDocument = 10'000'000;

// Lines of a stream, NUL bytes and all, numbered from 1.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}
  ~LineReader() { std::free(buffer_); }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line feed; false at the end or on an error.
  bool Next(std::string_view* line) {
    ssize_t length = getline(&buffer_, &capacity_, file_);
    if (length < 0) {
      return false;
    }
    ++number_;
    std::size_t size = static_cast<std::size_t>(length);
    if (size > 0 && buffer_[size - 1] == '\n') {
      --size;
    }
    *line = std::string_view(buffer_, size);
    return true;
  }
  std::size_t number() const { return number_; }
  bool failed() const { return std::ferror(file_) != 0; }

 private:
  std::FILE* file_;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t number_ = 0;
};

bool IsBlankLine(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Reads JSON lines into the spool; false after the message for a bad line.
// False after the message when the command is asked to stop.
bool Stopped(TaskPresence& task) {
  if (const char* why = task.StopReason()) {
    Fail("import", "%s; nothing was stored", why);
    return true;
  }
  return false;
}

bool SpoolJsonLines(LineReader& reader, const std::string& inputName, DocumentSpool& spool,
                    Progress& progress, TaskPresence& task) {
  std::string_view line;
  std::string error;
  admin::Document document;
  while (reader.Next(&line)) {
    progress.Update(reader.number());
    if (Stopped(task)) {
      return false;
    }
    if (IsBlankLine(line)) {
      continue;
    }
    if (!DocumentFromJson(line, &document, &error)) {
      Fail("import", "%s:%zu: %s", inputName.c_str(), reader.number(), error.c_str());
      return false;
    }
    if (!spool.Append(document, &error)) {
      Fail("import", "%s", error.c_str());
      return false;
    }
  }
  return true;
}

bool SpoolConsoleLines(LineReader& reader, const std::string& inputName, DateOrder order,
                       const std::string& separator, std::size_t entriesPerDocument,
                       DocumentSpool& spool, Progress& progress, TaskPresence& task) {
  ConsoleGrouper grouper(order, separator, entriesPerDocument,
                         [&spool](admin::Document&& document, std::string* error) {
                           return spool.Append(document, error);
                         });
  std::string_view line;
  std::string error;
  while (reader.Next(&line)) {
    progress.Update(reader.number());
    if (Stopped(task)) {
      return false;
    }
    if (!grouper.AddLine(line, &error)) {
      Fail("import", "%s:%zu: %s", inputName.c_str(), reader.number(), error.c_str());
      return false;
    }
  }
  if (!grouper.Finish(&error)) {
    Fail("import", "%s", error.c_str());
    return false;
  }
  return true;
}

// Thrown out of the store's document source when the spool cannot be read
// back: the store then abandons its transaction and reports the failure.
struct SpoolReadFailure : std::runtime_error {
  SpoolReadFailure() : std::runtime_error("the temporary copy of the input cannot be read back") {}
};

}  // namespace

int RunImport(int argc, char** argv) {
  CLI::App app{
      "Stores documents read from FILE (or standard input) in an existing database,\n"
      "all of them or, when any line is bad, none. Without --console each line is\n"
      "one JSON object, one document; with --console the input is a server's\n"
      "console log, read in the installation's date order and separator. See\n"
      "docs/notesctl.md for both forms.",
      "notesctl import"};
  std::string database, input;
  bool console = false;
  std::int64_t entriesPerDocument = kDefaultEntriesPerDocument;
  app.add_option("DB", database, "the database (make it with 'notesctl create')")->required();
  app.add_option("FILE", input, "the input; standard input when missing or -");
  app.add_flag("--console", console, "read a console log instead of JSON lines");
  CLI::Option* perDocument =
      app.add_option("--lines-per-document", entriesPerDocument,
                     "console entries per document (default 100); continuation lines stay "
                     "with their entry")
          ->check(CLI::Range(std::int64_t{1}, kMaxEntriesPerDocument));
  if (auto done = ParseArguments(app, "import", argc, argv)) {
    return *done;
  }
  if (perDocument->count() > 0 && !console) {
    return UsageError("import", "--lines-per-document goes with --console");
  }

  std::string path = DatabasePath(database);
  std::error_code exists;
  if (!std::filesystem::exists(path, exists)) {
    return Fail("import", "%s does not exist (make it with 'notesctl create')",
                EscapeForDisplay(path).c_str());
  }
  DateOrder order = DateOrder::kMonthDayYear;
  admin::Settings settings;
  if (console) {
    admin::Result read = admin::ReadSettings(&settings);
    if (!read.ok()) {
      return Fail("import", "%s", read.message.c_str());
    }
    if (!DateOrderFromName(settings.dateOrder, &order)) {
      return Fail("import",
                  "the installation has no date order, so console dates cannot be read; "
                  "set one with 'notesctl init --date-order mdy|dmy|ymd'");
    }
  }

  bool fromStdin = input.empty() || input == "-";
  std::string inputName = fromStdin ? "stdin" : EscapeForDisplay(input);
  std::FILE* file = fromStdin ? stdin : std::fopen(input.c_str(), "rb");
  if (file == nullptr) {
    return Fail("import", "cannot open %s: %s", inputName.c_str(), std::strerror(errno));
  }
  DocumentSpool spool;
  bool read = false;
  bool readFailed = false;
  int readError = 0;
  TaskPresence task("Importing " + inputName + " into " + EscapeForDisplay(database));
  {
    LineReader reader(file);
    Progress progress("lines read", &task);
    read = console ? SpoolConsoleLines(reader, inputName, order, settings.dateSeparator,
                                       static_cast<std::size_t>(entriesPerDocument), spool,
                                       progress, task)
                   : SpoolJsonLines(reader, inputName, spool, progress, task);
    readFailed = read && reader.failed();
    readError = errno;  // before anything else can change it
  }
  if (!fromStdin) {
    std::fclose(file);
  }
  if (!read) {
    return ExitValue(Exit::kFailure);
  }
  if (Stopped(task)) {  // a signal also cuts a read short
    return ExitValue(Exit::kFailure);
  }
  if (readFailed) {
    return Fail("import", "cannot read %s: %s", inputName.c_str(), std::strerror(readError));
  }

  std::string error;
  if (!spool.Rewind(&error)) {
    return Fail("import", "%s", error.c_str());
  }
  Progress progress("documents stored", &task);
  std::uint64_t stored = 0;
  admin::Result result = admin::WriteDocuments(path, false, false, [&](admin::Document* document) {
    task.Check();
    if (!spool.Next(document)) {
      // Returning false would store what came before; throwing abandons it all.
      if (spool.failed()) {
        throw SpoolReadFailure();
      }
      return false;
    }
    progress.Update(++stored, spool.count());
    return true;
  });
  if (!result.ok()) {
    const char* why = task.StopReason();
    return Fail("import", "%s; nothing was stored", why != nullptr ? why : result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
