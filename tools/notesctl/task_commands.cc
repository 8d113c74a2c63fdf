// tell, tasks and events: the running tasks and the event log.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "notesrt/admin.h"
#include "tools/notesctl/commands.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

constexpr auto kFollowPollInterval = std::chrono::milliseconds(100);
constexpr std::size_t kReadBlockSize = std::size_t{64} * 1024;

bool WriteOut(const char* data, std::size_t size) {
  return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// The offset in `file` (of `size` bytes) where its last `lines` lines begin.
// A last line without a line feed counts as a line.
off_t StartOfLastLines(std::FILE* file, off_t size, std::uint64_t lines) {
  if (lines == 0) {
    return size;
  }
  std::vector<char> block(kReadBlockSize);
  off_t end = size;
  std::uint64_t seen = 0;
  bool last = true;  // the byte at size-1 ends the last line, not a line before it
  while (end > 0) {
    off_t start =
        end > static_cast<off_t>(block.size()) ? end - static_cast<off_t>(block.size()) : 0;
    std::size_t count = static_cast<std::size_t>(end - start);
    if (fseeko(file, start, SEEK_SET) != 0 || std::fread(block.data(), 1, count, file) != count) {
      return 0;
    }
    for (std::size_t i = count; i-- > 0;) {
      if (block[i] == '\n' && !last && ++seen == lines) {
        return start + static_cast<off_t>(i) + 1;
      }
      last = false;
    }
    end = start;
  }
  return 0;
}

// Copies `file` from `offset` to its current end onto standard output.
bool CopyFrom(std::FILE* file, off_t* offset) {
  if (fseeko(file, *offset, SEEK_SET) != 0) {
    return false;
  }
  std::vector<char> block(kReadBlockSize);
  for (;;) {
    std::size_t count = std::fread(block.data(), 1, block.size(), file);
    if (count == 0) {
      break;
    }
    if (!WriteOut(block.data(), count)) {
      return false;
    }
    *offset += static_cast<off_t>(count);
  }
  std::clearerr(file);
  return true;
}

std::string EntriesText(const std::optional<std::uint64_t>& entries) {
  return entries ? std::to_string(*entries) : "-";
}

}  // namespace

int RunTell(int argc, char** argv) {
  CLI::App app{
      "Asks a running task to stop: posts a quit request to its queue \"MQ$\"\n"
      "followed by TASK (for quillmar, the name of its program file).",
      "notesctl tell"};
  std::string task, request;
  app.add_option("TASK", task, "the task's name")->required();
  app.add_option("REQUEST", request, "what to ask; only quit is known")
      ->required()
      ->check(CLI::IsMember({"quit"}));
  if (auto done = ParseArguments(app, "tell", argc, argv)) {
    return *done;
  }
  if (task.empty()) {
    return UsageError("tell", "the task name is empty");
  }

  admin::Result result = admin::PostQuit(task);
  if (!result.ok()) {
    return Fail("tell", "cannot tell %s to quit: %s", EscapeForDisplay(task).c_str(),
                result.message.c_str());
  }
  return ExitValue(Exit::kOk);
}

int RunTasks(int argc, char** argv) {
  CLI::App app{
      "Lists the live tasks: name, process id, status text, when it was set, and\n"
      "how many view entries the task has read (- when it walks no view).",
      "notesctl tasks"};
  if (auto done = ParseArguments(app, "tasks", argc, argv)) {
    return *done;
  }

  std::vector<admin::TaskInfo> tasks;
  admin::Result result = admin::ListTasks(&tasks);
  if (!result.ok()) {
    return Fail("tasks", "%s", result.message.c_str());
  }
  if (tasks.empty()) {
    std::printf("No live tasks.\n");
    return ExitValue(Exit::kOk);
  }
  std::size_t nameWidth = 4, statusWidth = 6, sinceWidth = 5;  // the headings' widths
  for (const admin::TaskInfo& task : tasks) {
    nameWidth = std::max(nameWidth, EscapeForDisplay(task.name).size());
    statusWidth = std::max(statusWidth, EscapeForDisplay(task.status).size());
    sinceWidth = std::max(sinceWidth, task.since.size());
  }
  auto row = [&](const std::string& name, const std::string& pid, const std::string& status,
                 const std::string& since, const std::string& entries) {
    std::printf("%-*s  %7s  %-*s  %-*s  %s\n", static_cast<int>(nameWidth), name.c_str(),
                pid.c_str(), static_cast<int>(statusWidth), status.c_str(),
                static_cast<int>(sinceWidth), since.c_str(), entries.c_str());
  };
  row("TASK", "PID", "STATUS", "SINCE", "ENTRIES");
  for (const admin::TaskInfo& task : tasks) {
    row(EscapeForDisplay(task.name), std::to_string(task.pid), EscapeForDisplay(task.status),
        EscapeForDisplay(task.since), EntriesText(task.entriesRead));
  }
  return ExitValue(Exit::kOk);
}

int RunEvents(int argc, char** argv) {
  CLI::App app{
      "Prints the event log of the installation: one line per event, the local\n"
      "time, a tab, the level, a tab and the text.",
      "notesctl events"};
  std::int64_t lines = 0;  // signed, so that a negative count is refused, not wrapped
  bool follow = false;
  // The count is checked as the whole number it is read into, and the
  // refusal says the bound as a person writes it.
  const CLI::Validator notNegative(
      [](std::string& text) -> std::string {
        std::int64_t n = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (end != text.data() + text.size()) {
          return "";  // not a whole number: the conversion says so
        }
        if (error == std::errc::result_out_of_range) {
          return text[0] == '-' ? text + " is below 0: give 0 or more"
                                : text + " is too large: give at most " +
                                      std::to_string(std::numeric_limits<std::int64_t>::max());
        }
        return error == std::errc() && n < 0 ? text + " is below 0: give 0 or more" : "";
      },
      "N>=0");
  CLI::Option* last =
      app.add_option("-n,--lines", lines, "only the last N lines")->check(notNegative);
  app.add_flag("-f,--follow", follow, "keep printing new lines as they come, until interrupted");
  if (auto done = ParseArguments(app, "events", argc, argv)) {
    return *done;
  }

  std::string path = admin::EventLogPath();
  std::FILE* file = nullptr;
  struct stat opened {};
  off_t offset = 0;
  for (bool first = true;; first = false) {
    if (file == nullptr) {
      file = std::fopen(path.c_str(), "rb");
      if (file == nullptr && errno != ENOENT) {
        return Fail("events", "cannot open %s: %s", EscapeForDisplay(path).c_str(),
                    std::strerror(errno));
      }
      offset = 0;
      if (file != nullptr && fstat(fileno(file), &opened) == 0 && first && last->count() > 0) {
        offset = StartOfLastLines(file, opened.st_size, static_cast<std::uint64_t>(lines));
      }
    }
    if (file != nullptr) {
      struct stat now {};
      // A log that was emptied starts over from its beginning.
      if (fstat(fileno(file), &now) == 0 && now.st_size < offset) {
        offset = 0;
      }
      if (!CopyFrom(file, &offset)) {
        int error = errno;
        std::fclose(file);
        return Fail("events", "cannot copy %s: %s", EscapeForDisplay(path).c_str(),
                    std::strerror(error));
      }
    }
    if (!follow) {
      break;
    }
    std::this_thread::sleep_for(kFollowPollInterval);
    struct stat named {};
    // A log that was replaced by a new file is read anew from the new one.
    if (file != nullptr && (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
                            named.st_dev != opened.st_dev)) {
      CopyFrom(file, &offset);  // what the old file got before it was replaced
      std::fclose(file);
      file = nullptr;
    }
  }
  if (file != nullptr) {
    std::fclose(file);
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
