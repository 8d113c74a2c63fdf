// Names and levels come from the logs of other people's machines: they may
// hold markup, quotes and control characters. These turn them into text that
// shows as itself in a web page, and the width of a text on a terminal.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar_report {

// For an HTML element or attribute value: & < > " ' as character references,
// control characters (below 0x20, and 0x7f) as \xNN, and bytes that are not
// UTF-8 as U+FFFD, so the page is always well-formed text. On a terminal the
// tools' one rule applies instead: notesrt::admin::EscapeForDisplay.
std::string HtmlText(std::string_view text);

// The columns `text` takes on a terminal: its UTF-8 characters.
std::size_t DisplayWidth(std::string_view text);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_
