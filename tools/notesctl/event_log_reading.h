// Reading the event log (docs/event-log.md) as `notesctl events` does: where
// its last lines begin, and its bytes, as they come in blocks of any size,
// cut into lines, each handed on once it is complete.
#ifndef QUILLMAR_TOOLS_NOTESCTL_EVENT_LOG_READING_H_
#define QUILLMAR_TOOLS_NOTESCTL_EVENT_LOG_READING_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace notesctl {

// The most bytes of the log read at once.
constexpr std::size_t kEventLogReadBlock = std::size_t{64} * 1024;

// The offset in `file` (of `size` bytes) where its last `lines` lines begin.
// A last line without a line feed counts as a line. 0 (the whole file) when
// it cannot be read.
off_t StartOfLastLines(std::FILE* file, off_t size, std::uint64_t lines);

// The lines of the bytes written to it, in order, each without its line feed.
class EventLines {
 public:
  // `line` gets each line; false from it stops the reading.
  explicit EventLines(std::function<bool(std::string_view line)> line) : line_(std::move(line)) {}

  // Hands on the lines these bytes complete; false once `line` said so.
  bool Write(const char* data, std::size_t size);
  // Hands on the last line when it has no line feed.
  bool Finish();

 private:
  std::function<bool(std::string_view)> line_;
  std::string pending_;  // the start of a line whose line feed has not come yet
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_EVENT_LOG_READING_H_
