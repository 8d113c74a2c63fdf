// Reading the event log: its last lines and its lines as they come.
#include "tools/notesctl/event_log_reading.h"

#include <vector>

namespace notesctl {

off_t StartOfLastLines(std::FILE* file, off_t size, std::uint64_t lines) {
  if (lines == 0) {
    return size;
  }
  std::vector<char> block(kEventLogReadBlock);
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

bool EventLines::Write(const char* data, std::size_t size) {
  pending_.append(data, size);
  std::size_t begin = 0;
  for (std::size_t end; (end = pending_.find('\n', begin)) != std::string::npos; begin = end + 1) {
    if (!line_(std::string_view(pending_).substr(begin, end - begin))) {
      return false;
    }
  }
  pending_.erase(0, begin);
  return true;
}

bool EventLines::Finish() {
  if (pending_.empty()) {
    return true;
  }
  const bool ok = line_(pending_);
  pending_.clear();
  return ok;
}

}  // namespace notesctl
