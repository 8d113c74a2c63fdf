// The JSON lines that settings, server list, tasks and events print with
// --json, for other programs: one compact document on a line (the whole
// listing for the first three, one event a line for events), and an event
// log line taken apart. A byte that is not part of valid UTF-8 is written as
// U+FFFD: these forms are read, not copied back (show --json, which round-
// trips with import, has its own mapping in json_mapping.h).
#ifndef QUILLMAR_TOOLS_NOTESCTL_JSON_OUTPUT_H_
#define QUILLMAR_TOOLS_NOTESCTL_JSON_OUTPUT_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace notesctl {

// `value` on one line of its own, as compact JSON.
std::string JsonLine(const nlohmann::json& value);
// Prints JsonLine(value) on standard output; false when it could not.
bool PrintJsonLine(const nlohmann::json& value);

// One line of the event log (without its line feed) as
// {"time": "...", "level": N, "text": "..."}, the text unescaped. A line not
// of the form the runtime writes (docs/event-log.md), which gives it back
// byte for byte from these three, is {"time": null, "level": null, "text":
// LINE}.
nlohmann::json EventLineToJson(std::string_view line);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_JSON_OUTPUT_H_
