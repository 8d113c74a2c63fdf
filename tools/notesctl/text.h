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

// The text with backslash and every control character escaped (\\, \t, \n,
// \r, else \xNN), and every byte that is not part of valid UTF-8 as \xNN, so
// that any value prints safely on one line.
std::string EscapeForDisplay(std::string_view text);

// As EscapeForDisplay, but a backslash stays as it is: for a message that
// may hold texts escaped already, so that no byte of it reaches the terminal
// as a control character, and what was escaped once is not escaped twice.
std::string EscapeControls(std::string_view text);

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
