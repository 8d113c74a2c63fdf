// JSON for other programs, and the event log's lines taken apart.
#include "tools/notesctl/json_output.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace notesctl {
namespace {

// Writes JSON values as single lines and turns a line of the event log into such a value.
// EventLineToJson splits a line at its first two tabs into time, level and text, and undoes the
// text's escapes by way of Unescape and HexDigit. If any part does not fit, the whole line is kept
// as it came, under null time and level, so no input is refused.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The reverse of the event log's escapes (\\, \t, \n, \r, \xNN); nothing for
// a text with another escape.
std::optional<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // Steps onto the character after the backslash; a backslash that ends the text escapes
    // nothing.
    if (++i == text.size()) {
      return std::nullopt;
    }
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'x': {
        // Both digits must exist: in "\x4" i is 1 and the size 3, so the text is refused before
        // reading past its end.
        if (i + 2 >= text.size()) {
          return std::nullopt;
        }
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
          return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        // Skips the two digits; the loop's own increment then passes the last of them.
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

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
  // Later tabs are not looked for, so they stay in the text.
  const std::size_t second = first == std::string_view::npos ? first : line.find('\t', first + 1);
  if (second != std::string_view::npos) {
    const std::string_view time = line.substr(0, first);
    const std::string_view level = line.substr(first + 1, second - first - 1);
    int number = 0;
    auto [end, error] = std::from_chars(level.data(), level.data() + level.size(), number);
    std::optional<std::string> text = Unescape(line.substr(second + 1));
    // The end check refuses a level such as "12x", of which from_chars reads just the 12.
    if (!time.empty() && error == std::errc() && end == level.data() + level.size() && text) {
      return {{"time", std::string(time)}, {"level", number}, {"text", *text}};
    }
  }
  return {{"time", nullptr}, {"level", nullptr}, {"text", std::string(line)}};
}

}  // namespace notesctl
