// Names and levels come from the logs of other people's machines: they may
// hold markup, quotes and control characters. These turn them into text that
// shows as itself on a terminal and in a web page.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar_report {

// Every control character (below 0x20, and 0x7f) as \xNN, so that it cannot
// move the cursor or end a line of a table; everything else as it is.
std::string TerminalText(std::string_view text);

// For an HTML element or attribute value: & < > " ' as character references,
// control characters as \xNN (as TerminalText), and bytes that are not UTF-8
// as U+FFFD, so the page is always well-formed text.
std::string HtmlText(std::string_view text);

// The columns `text` takes on a terminal: its UTF-8 characters.
std::size_t DisplayWidth(std::string_view text);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_SAFE_TEXT_H_
