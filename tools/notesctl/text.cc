// JSON strings and base64 for notesctl.
#include "tools/notesctl/text.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace notesctl {
namespace {

constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives -1 for a character outside the alphabet. That includes '=', which is how Base64Decode
// refuses padding anywhere but at the end.
int Base64Value(char c) {
  std::size_t at = kBase64Alphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // Unsigned, or bytes from 0x80 up could compare as below 0x20 and be escaped instead of
    // passing through as UTF-8.
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          std::array<char, 7> hex{};
          (void)std::snprintf(hex.data(), hex.size(), "\\u%04x", c);
          out.append(hex.data());
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t group = 0;
    // Missing bytes are shifted in as zeros, so the group is 24 bits wide even at the end of the
    // input.
    for (std::size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) {
        group |= static_cast<unsigned char>(bytes[i + k]);
      }
    }
    // n bytes need n + 1 digits and the rest is padding: "f" makes the group 0x660000, whose first
    // two digits are Z and g, then "==".
    for (std::size_t k = 0; k < 4; ++k) {
      if (k <= n) {
        out += kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f];
      } else {
        out += '=';
      }
    }
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string* bytes) {
  // On a false return this may hold the bytes of the groups before the bad one.
  bytes->clear();
  if (text.size() % 4 != 0) {
    return false;
  }
  bytes->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t padding = 0;
    if (last && text[i + 3] == '=') {
      padding = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int value = 0;
      if (k < 4 - padding) {
        value = Base64Value(text[i + k]);
        if (value < 0) {
          return false;
        }
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Bits that the padding leaves unused must be zero, or two texts would
    // stand for the same bytes.
    if (padding == 1 && (group & 0xff) != 0) {
      return false;
    }
    // For example "Zh==" makes the group 0x661000, whose low 16 bits are 0x1000, so it is refused.
    if (padding == 2 && (group & 0xffff) != 0) {
      return false;
    }
    std::size_t n = 3 - padding;
    for (std::size_t k = 0; k < n; ++k) {
      bytes->push_back(static_cast<char>((group >> (16 - 8 * k)) & 0xff));
    }
  }
  return true;
}

}  // namespace notesctl
