// tell, tasks and events: the running tasks and the event log.
#include <poll.h>
#include <sys/inotify.h>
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
#include "tools/notesctl/event_log_reading.h"
#include "tools/notesctl/json_output.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

bool WriteOut(const char* data, std::size_t size) {
  return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

// Where the lines of the event log go: standard output as they are, or as
// JSON lines, each once it is complete.
class EventSink {
 public:
  explicit EventSink(bool json)
      : json_(json),
        lines_([](std::string_view line) { return PrintJsonLine(EventLineToJson(line)); }) {}
  bool Write(const char* data, std::size_t size) {
    return json_ ? lines_.Write(data, size) : WriteOut(data, size);
  }
  // The last line, also without its line feed.
  bool Finish() { return !json_ || lines_.Finish(); }

 private:
  bool json_;
  EventLines lines_;
};

// Waits for a change of the event log: inotify on its folder, which also
// sees the log made, replaced or removed. Without a folder to watch (none
// yet, or inotify refused) it looks again every second.
class LogWatch {
 public:
  explicit LogWatch(const std::string& path)
      : folder_(path.substr(0, path.rfind('/'))),
        name_(path.substr(path.rfind('/') + 1)),
        fd_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    AddWatch();
  }
  ~LogWatch() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  LogWatch(const LogWatch&) = delete;
  LogWatch& operator=(const LogWatch&) = delete;

  void Wait() {
    if (watch_ < 0) {
      // Once the folder is watched, the caller looks at once: the log may
      // have come before the watch.
      if (!AddWatch()) {
        std::this_thread::sleep_for(kUnwatchedInterval);
      }
      return;
    }
    for (;;) {
      struct pollfd ready {
        fd_, POLLIN, 0
      };
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
        std::this_thread::sleep_for(kUnwatchedInterval);
        return;
      }
      if (Drain()) {
        return;
      }
    }
  }

 private:
  static constexpr auto kUnwatchedInterval = std::chrono::seconds(1);

  bool AddWatch() {
    if (fd_ >= 0) {
      watch_ = inotify_add_watch(fd_, folder_.c_str(),
                                 IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE |
                                     IN_DELETE_SELF | IN_MOVE_SELF);
    }
    return watch_ >= 0;
  }

  // Reads the queued events; true when one may concern the log.
  bool Drain() {
    alignas(struct inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
      ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        return relevant || (got < 0 && errno != EAGAIN && errno != EINTR);
      }
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
          watch_ = -1;  // the folder went away: watch it again once it is back
          relevant = true;
        } else if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && name_ == event->name)) {
          relevant = true;  // an overflow may have dropped the log's own events
        }
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
  }

  std::string folder_;
  std::string name_;
  int fd_;
  int watch_ = -1;
};

// Copies `file` from `offset` to its current end into `sink`.
bool CopyFrom(std::FILE* file, off_t* offset, EventSink& sink) {
  if (fseeko(file, *offset, SEEK_SET) != 0) {
    return false;
  }
  std::vector<char> block(kEventLogReadBlock);
  for (;;) {
    std::size_t count = std::fread(block.data(), 1, block.size(), file);
    if (count == 0) {
      break;
    }
    if (!sink.Write(block.data(), count)) {
      return false;
    }
    *offset += static_cast<off_t>(count);
  }
  std::clearerr(file);
  return true;
}

std::string EntriesText(const admin::TaskInfo& task) {
  if (!task.entriesRead) {
    return "-";
  }
  std::string text = std::to_string(*task.entriesRead);
  return task.entriesTotal ? text + " of " + std::to_string(*task.entriesTotal) : text;
}

nlohmann::json OptionalNumber(const std::optional<std::uint64_t>& number) {
  return number ? nlohmann::json(*number) : nlohmann::json(nullptr);
}

nlohmann::json TasksToJson(const std::vector<admin::TaskInfo>& tasks) {
  nlohmann::json list = nlohmann::json::array();
  for (const admin::TaskInfo& task : tasks) {
    list.push_back({{"task", task.name},
                    {"pid", task.pid},
                    {"status", task.status},
                    {"since", task.since},
                    {"entries", OptionalNumber(task.entriesRead)},
                    {"total", OptionalNumber(task.entriesTotal)}});
  }
  return list;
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
      "how many view entries the task has read of the view's total (- when it\n"
      "walks no view). With --json one JSON array of the tasks.",
      "notesctl tasks"};
  bool json = false;
  app.add_flag("--json", json, "a JSON array of objects: task, pid, status, since, entries, total");
  if (auto done = ParseArguments(app, "tasks", argc, argv)) {
    return *done;
  }

  std::vector<admin::TaskInfo> tasks;
  admin::Result result = admin::ListTasks(&tasks);
  if (!result.ok()) {
    return Fail("tasks", "%s", result.message.c_str());
  }
  if (json) {
    return PrintJsonLine(TasksToJson(tasks))
               ? ExitValue(Exit::kOk)
               : Fail("tasks", "cannot write: %s", std::strerror(errno));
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
        EscapeForDisplay(task.since), EntriesText(task));
  }
  return ExitValue(Exit::kOk);
}

int RunEvents(int argc, char** argv) {
  CLI::App app{
      "Prints the event log of the installation as it is written: one line per\n"
      "event, the time in the writing process's zone with its offset, a tab, the\n"
      "level, a tab and the text; with --json one JSON object per line.",
      "notesctl events"};
  std::int64_t lines = 0;  // signed, so that a negative count is refused, not wrapped
  bool follow = false, json = false;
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
  app.add_flag("--json", json, "one JSON object per line: time, level and text");
  if (auto done = ParseArguments(app, "events", argc, argv)) {
    return *done;
  }

  std::string path = admin::EventLogPath();
  EventSink sink(json);
  std::optional<LogWatch> watch;
  if (follow) {
    watch.emplace(path);  // before the first read, so that no change is missed
  }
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
      if (!CopyFrom(file, &offset, sink)) {
        int error = errno;
        (void)std::fclose(file);
        return Fail("events", "cannot copy %s: %s", EscapeForDisplay(path).c_str(),
                    std::strerror(error));
      }
    }
    if (!follow) {
      break;
    }
    watch->Wait();
    struct stat named {};
    // A log that was replaced by a new file is read anew from the new one.
    if (file != nullptr && (stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
                            named.st_dev != opened.st_dev)) {
      CopyFrom(file, &offset, sink);  // what the old file got before it was replaced
      (void)std::fclose(file);
      file = nullptr;
    }
  }
  if (file != nullptr) {
    (void)std::fclose(file);
  }
  if (!sink.Finish()) {
    return Fail("events", "cannot write: %s", std::strerror(errno));
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
