// The line LogEvent appends to the event log (docs/event-log.md), without its
// line feed: "<time> TAB <level> TAB <text>", the text escaped so that the
// line stays one line and the reader gets it back byte for byte.
#ifndef QUILLMAR_NOTESRT_EVENT_LOG_H_
#define QUILLMAR_NOTESRT_EVENT_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace notesrt {

std::string EventLine(std::string_view time, std::uint16_t level, std::string_view text);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_EVENT_LOG_H_
