// CSV by RFC 4180: fields separated by commas, records ended by CRLF, and a
// field that holds a comma, a quote, a CR or an LF (or begins or ends with a
// blank) enclosed in quotes with each quote doubled. A field that begins with
// = + - @ TAB CR or ' gets a leading ' first, so that no spreadsheet takes it
// for a formula. Every other byte passes as it is, so a field reads back
// exactly once that one leading ' is removed.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_CSV_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_CSV_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillmar_report {

// Appends one record (with its CRLF) to `out`.
void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out);

// Reads CSV text back into records; false (and `error` set) when a quoted
// field is not closed or a quote is followed by anything but a comma or the
// end of the record.
bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>* records,
              std::string* error);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_CSV_H_
