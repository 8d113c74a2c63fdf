// The --json forms of the listing commands (settings, server list, tasks,
// events): JSON for other programs, one document or one line per record.
// Texts are UTF-8; a byte of a stored text that is not valid UTF-8 is written
// as U+FFFD, since these forms are read, not copied back.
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
// of that form is {"time": null, "level": null, "text": LINE}.
nlohmann::json EventLineToJson(std::string_view line);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_JSON_OUTPUT_H_
