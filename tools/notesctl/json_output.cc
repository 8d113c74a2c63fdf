// JSON for other programs, and the event log's lines taken apart.
#include "tools/notesctl/json_output.h"

#include <charconv>
#include <cstdint>
#include <cstdio>

#include "notesrt/admin.h"

namespace notesctl {

std::string JsonLine(const nlohmann::json& value) {
  // An indent of -1 keeps the value on one line. The replace handler is needed because dump throws
  // on invalid UTF-8 by default.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool PrintJsonLine(const nlohmann::json& value) {
  const std::string line = JsonLine(value);
  // fwrite may only fill the buffer, so a full disk or closed pipe can first show in fflush.
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
         std::fflush(stdout) == 0;
}

nlohmann::json EventLineToJson(std::string_view line) {
  const std::size_t first = line.find('\t');
  const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view time = line.substr(0, first);
    const std::string_view level = line.substr(first + 1, second - first - 1);
    // The level as the writer writes it, a number from 0 to 65535 without a
    // sign or a leading zero: "028" or "-1" is a line it did not write.
    std::uint16_t number = 0;
    auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), number);
    std::string text;
    if (!time.empty() && error == std::errc() && end == level.data() + level.size() &&
        (level.size() == 1 || level[0] != '0') &&
        notesrt::admin::Unescape(line.substr(second + 1), &text)) {
      return {{"time", std::string(time)}, {"level", number}, {"text", text}};
    }
  }
  return {{"time", nullptr}, {"level", nullptr}, {"text", std::string(line)}};
}

}  // namespace notesctl
