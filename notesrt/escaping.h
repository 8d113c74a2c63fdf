// The runtime's ways of writing arbitrary bytes as text, one function for each
// rule. They differ by design, each for the reader of what it writes:
//  - AppendEscaped: a text that must stay on one line of a file and be read
//    back byte for byte: the text of an event (docs/event-log.md) and the
//    texts of a status line's file (docs/queues.md). `\` as `\\`, TAB, LF and
//    CR as `\t`, `\n`, `\r`, every other byte below 0x20 and 0x7f as `\xNN`.
//  - AppendQuoted: a text in double quotes on a trace line
//    (docs/installation.md): `\` and `"` after a backslash, every byte below
//    0x20 and 0x7f as `\xNN`.
//  - AppendControlsAsHex: free text after a trace line's result: only the
//    bytes below 0x20 and 0x7f, as `\xNN`, so the line stays one line.
//  - QuotedInMessage: a name inside the double quotes of an administration
//    message: `\`, `"` and every control byte as `\xNN`, so that no byte of
//    the name can end the quotes or be taken for an escape of the message.
// The reverse of AppendEscaped is admin::Unescape (admin.h), which the tools
// read the event log by too.
// The tools' EscapeForDisplay (admin.h) is the terminal's rule: AppendEscaped's,
// and every byte that is not part of valid UTF-8 as `\xNN`.
#ifndef QUILLMAR_NOTESRT_ESCAPING_H_
#define QUILLMAR_NOTESRT_ESCAPING_H_

#include <string>
#include <string_view>

namespace notesrt {

void AppendEscaped(std::string* out, std::string_view text);
void AppendQuoted(std::string* out, std::string_view text);
void AppendControlsAsHex(std::string* out, std::string_view text);
std::string QuotedInMessage(std::string_view text);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_ESCAPING_H_
