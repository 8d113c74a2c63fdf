// The terminal's escaping of outside text, shared by the administration's
// tools so that every one of them shows the same bytes the same way.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "notesrt/admin.h"

namespace notesrt::admin {
namespace {

void AppendHexEscape(std::string* out, unsigned char byte) {
  std::array<char, 5> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "\\x%02x", byte);
  out->append(hex.data());
}

std::string Escape(std::string_view text, bool backslash) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = Utf8SequenceLength(text, i);
    if (length > 1) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
    if (length == 0 || c < 0x20 || c == 0x7f) {
      if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        AppendHexEscape(&out, c);
      }
    } else if (c == '\\' && backslash) {
      out += "\\\\";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeForDisplay(std::string_view text) { return Escape(text, true); }

std::string EscapeControls(std::string_view text) { return Escape(text, false); }

}  // namespace notesrt::admin
