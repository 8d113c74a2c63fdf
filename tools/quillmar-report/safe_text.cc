// Escaping of untrusted text for the terminal and for HTML.
#include "tools/quillmar-report/safe_text.h"

#include <cstdio>

namespace quillmar_report {
namespace {

// Taking the byte unsigned keeps UTF-8 bytes of 0x80 and up from comparing as negative, and so as
// below 0x20.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

void AppendHex(unsigned char c, std::string* out) {
  // Room for a backslash, x, two digits and the closing NUL: 0x1b gives the four characters \x1b.
  char hex[5];
  (void)std::snprintf(hex, sizeof hex, "\\x%02x", c);
  out->append(hex);
}

// The length of the well-formed UTF-8 sequence at `at`, or 0.
std::size_t Utf8Length(std::string_view s, std::size_t at) {
  const auto c = static_cast<unsigned char>(s[at]);
  std::size_t n = 0;
  unsigned min = 0;
  if (c < 0x80) return 1;
  // 0xc0 and 0xc1 are left out because they could begin only overlong forms of ASCII.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    min = 0x80;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    min = 0x800;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop reads past it.
  if (at + n > s.size()) return 0;
  // The shift leaves the lead byte's payload bits: 0x1f, 0x0f or 0x07 for n of 2, 3 or 4. For c3
  // ab, 3 << 6 | 0x2b gives U+00EB.
  unsigned cp = c & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[at + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  // Below min is an overlong form, such as e0 80 80.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

}  // namespace

std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsControl(c)) {
      AppendHex(c, &out);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string HtmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t n = Utf8Length(text, i);
    if (n == 0) {
      out.append("\xef\xbf\xbd");
      // Only one byte is skipped, so in c3 28 the "(" is still read and escaped on its own.
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    ++i;
    // Only ASCII gets here, one byte at a time.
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
    // Continuation bytes (10xxxxxx) add nothing, so c3 ab counts once.
    if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++width;
  }
  return width;
}

}  // namespace quillmar_report
