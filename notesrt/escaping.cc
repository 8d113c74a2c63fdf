// The escaping rules of the runtime's files, traces and messages.
#include "notesrt/escaping.h"

namespace notesrt {
namespace {

// Writes bytes as printable text under four rules that share one test for control bytes and one
// hex form. Bytes from 0x80 up pass through unchanged in all of them, so UTF-8 text stays
// readable. The loops read each byte as unsigned char, without which such bytes could be negative
// and count as controls.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Always two digits, high half first: 0x1b gives \x1b and 0x07 gives \x07.
void AppendHex(std::string* out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  out->push_back(kDigits[c >> 4]);
  out->push_back(kDigits[c & 0xf]);
}

}  // namespace

void AppendEscaped(std::string* out, std::string_view text) {
  for (unsigned char c : text) {
    switch (c) {
      case '\\':
        *out += "\\\\";
        break;
      case '\t':
        *out += "\\t";
        break;
      case '\n':
        *out += "\\n";
        break;
      case '\r':
        *out += "\\r";
        break;
      default:
        // TAB, LF and CR have their own cases above, so they never get the hex form here.
        if (IsControl(c)) {
          AppendHex(out, c);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
}

void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out->push_back('\\');
      out->push_back(static_cast<char>(c));
    } else if (IsControl(c)) {
      AppendHex(out, c);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

void AppendControlsAsHex(std::string* out, std::string_view text) {
  for (unsigned char c : text) {
    if (IsControl(c)) {
      AppendHex(out, c);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
}

std::string QuotedInMessage(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The name a"b becomes a\x22b, with no bare quote left in it.
    if (IsControl(c) || c == '\\' || c == '"') {
      AppendHex(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace notesrt
