// The content of a status line's file (<data>/run/tasks, docs/queues.md) on
// arbitrary bytes, as `notesctl tasks` and ListTasks read it: a content the
// reader takes must give the same task when written again and read back, and
// each of its texts must stand in it as the writer escapes it, so that no
// text is shown other than its bytes say. A task of any texts (cut from the
// input's bytes) must come back from the writer's content as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "notesrt/admin.h"
#include "notesrt/escaping.h"
#include "notesrt/status_line.h"
#include "tests/fuzz/target_support.h"

namespace {

using notesrt::admin::TaskInfo;

bool Same(const TaskInfo& a, const TaskInfo& b) {
  return a.name == b.name && a.pid == b.pid && a.status == b.status && a.since == b.since &&
         a.entriesRead == b.entriesRead && a.entriesTotal == b.entriesTotal;
}

// Whether `content` holds the line "KEY<TAB>TEXT" with TEXT escaped as the
// writer escapes it.
bool HoldsEscaped(std::string_view content, const char* key, const std::string& text) {
  std::string line = std::string(key) + "\t";
  notesrt::AppendEscaped(&line, text);
  line += '\n';
  return content.substr(0, line.size()) == line ||
         content.find("\n" + line) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view content(reinterpret_cast<const char*>(data), size);

  TaskInfo read;
  if (notesrt::statusline::Parse(content, &read)) {
    fuzzing::Check(HoldsEscaped(content, "task", read.name) &&
                       HoldsEscaped(content, "status", read.status) &&
                       HoldsEscaped(content, "since", read.since),
                   "a text read is not one the content holds as the writer escapes it");
    TaskInfo again;
    fuzzing::Check(notesrt::statusline::Parse(notesrt::statusline::Format(read), &again),
                   "the writer's content of a task read is refused");
    fuzzing::Check(Same(read, again), "a task read comes back other from the writer's content");
  }

  // The input's bytes as the three texts of a task, cut at two places that
  // its first bytes choose.
  TaskInfo task;
  const std::size_t first = size > 0 ? data[0] % (size + 1) : 0;
  const std::size_t second = size > 1 ? first + data[1] % (size - first + 1) : first;
  task.name = std::string(content.substr(0, first));
  task.status = std::string(content.substr(first, second - first));
  task.since = std::string(content.substr(second));
  task.pid = static_cast<long>(size);
  if (size % 3 != 0) task.entriesRead = size * 1000;
  if (size % 3 == 2) task.entriesTotal = UINT64_MAX - size;
  TaskInfo back;
  fuzzing::Check(notesrt::statusline::Parse(notesrt::statusline::Format(task), &back),
                 "the writer's content of a task is refused");
  fuzzing::Check(Same(task, back), "a task comes back other from the writer's content");
  return 0;
}
