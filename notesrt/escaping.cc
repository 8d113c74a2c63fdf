// The escaping rules of the runtime's files, traces and messages.
#include "notesrt/escaping.h"

#include "notesrt/admin.h"

namespace notesrt {
namespace {

// Arbitrary bytes are written as text by four writers, which share IsControl and AppendHex but
// differ in what else they escape. Bytes from 0x80 up pass through all of them unchanged. Unescape
// reverses AppendEscaped alone: it decodes leniently, escapes the result again and accepts only an
// exact match, so a change to AppendEscaped also changes what Unescape takes.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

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

// Reads the escapes in whatever form; Unescape then keeps only the texts that
// AppendEscaped gives back byte for byte.
bool DecodeEscapes(std::string_view text, std::string* out) {
  out->clear();
  out->reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out->push_back(text[i]);
      continue;
    }
    // A backslash at the very end has nothing to escape.
    if (++i == text.size()) {
      return false;
    }
    switch (text[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'x': {
        // `i` stands on the x, so it and two digits need 3 bytes. For `\x4` only 2 are left.
        if (text.size() - i < 3) {
          return false;
        }
        const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0) {
          return false;
        }
        out->push_back(static_cast<char>(high * 16 + low));
        // Skips the two digits; the loop's own ++i then moves past the second.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// Taking an unsigned char keeps c >> 4 within 0 to 15, a valid index into kDigits.
void AppendHex(std::string* out, unsigned char c) {
  static constexpr char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  out->push_back(kDigits[c >> 4]);
  out->push_back(kDigits[c & 0xf]);
}

}  // namespace

void AppendEscaped(std::string* out, std::string_view text) {
  // As a signed char, a byte such as 0xc3 would be negative and count as a control byte below
  // 0x20.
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
      // TAB and LF get no short form here: a TAB becomes `\x09`, which Unescape would refuse.
      AppendHex(out, c);
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

// Backslashes stay as they are, so a literal `\x01` and the byte 0x01 come out alike and the text
// can't be reliably reversed.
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
    // The name a"b gives a\x22b, with no quote left in it.
    if (IsControl(c) || c == '\\' || c == '"') {
      AppendHex(&out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace notesrt

namespace notesrt::admin {

// `*out` is overwritten even when the result is false, so callers must check the result before
// using it.
bool Unescape(std::string_view text, std::string* out) {
  if (!DecodeEscapes(text, out)) {
    return false;
  }
  std::string again;
  again.reserve(text.size());
  AppendEscaped(&again, *out);
  // `\x41` decodes to A, but A is escaped as plain A, so the texts differ and the input is
  // refused.
  return again == text;
}

}  // namespace notesrt::admin
