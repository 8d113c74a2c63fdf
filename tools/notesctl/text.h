// Byte texts as notesctl shows them: the check for valid UTF-8 that decides
// whether a value can travel as a JSON string, the escaping that keeps a value
// on one line of a terminal, and base64 for raw bytes.
#ifndef QUILLMAR_TOOLS_NOTESCTL_TEXT_H_
#define QUILLMAR_TOOLS_NOTESCTL_TEXT_H_

#include <string>
#include <string_view>

#include "notesrt/admin.h"

namespace notesctl {

// The runtime's check for well-formed UTF-8 (notesrt/admin.h): the texts
// every JSON parser accepts.
using notesrt::admin::IsValidUtf8;

// The terminal's escaping, one rule for every tool (notesrt/admin.h).
using notesrt::admin::EscapeControls;
using notesrt::admin::EscapeForDisplay;

// The text as a JSON string literal, quotes included.
// REQUIRES: IsValidUtf8(text).
std::string JsonString(std::string_view text);

// Standard base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Accepts only the canonical form that Base64Encode gives (padding required,
// no blanks, unused bits zero), so that every accepted text stands for exactly
// one byte string. False on anything else.
bool Base64Decode(std::string_view text, std::string* bytes);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_TEXT_H_
