// Escaping of untrusted text for HTML.
#include "tools/quillmar-report/safe_text.h"

#include <cstdio>

#include "notesrt/admin.h"

namespace quillmar_report {
namespace {

// Takes an unsigned char so that bytes from 0x80 up do not turn negative and pass for control
// characters.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void AppendHex(unsigned char c, std::string* out) {
  // Room for the backslash, the x, two digits and the closing zero: 0x1b becomes \x1b.
  char hex[5];
  (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out->append(hex);
}

}  // namespace

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  // Goes over the input once and never rereads its output, so the & of an added &lt; is not
  // escaped again.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = notesrt::admin::Utf8SequenceLength(text, i);
    // Only one byte is replaced before trying again, so in c3 28 the "(" survives.
    if (n == 0) {
      out.append("\xef\xbf\xbd");
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        if (IsControl(c)) {
          AppendHex(c, &out);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (char ch : text) {
    // Skips UTF-8 continuation bytes (10xxxxxx): "Zo\xc3\xab" has four bytes and counts 3.
    if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++width;
  }
  return width;
}

}  // namespace quillmar_report
