// Writing and reading RFC 4180 records.
#include "tools/quillmar-report/csv.h"

namespace quillmar_report {
namespace {

// A spreadsheet that opens the file runs a cell that begins with = + - or @
// as a formula (and TAB or CR before one is passed over): such a cell gets a
// leading single quote, which makes it text. A cell that begins with a quote
// of its own gets one too, so that one leading quote is always the writer's
// and removing it gives the bytes back.
bool NeedsGuard(std::string_view field) {
  return !field.empty() &&
         std::string_view("=+-@\t\r'").find(field.front()) != std::string_view::npos;
}

bool NeedsQuotes(std::string_view field) {
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return !field.empty() && (field.front() == ' ' || field.back() == ' ');
}

}  // namespace

void AppendCsvRecord(const std::vector<std::string>& fields, std::string* out) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out->push_back(',');
    const std::string field = NeedsGuard(fields[i]) ? "'" + fields[i] : fields[i];
    if (!NeedsQuotes(field)) {
      out->append(field);
      continue;
    }
    out->push_back('"');
    for (char c : field) {
      if (c == '"') out->push_back('"');
      out->push_back(c);
    }
    out->push_back('"');
  }
  out->append("\r\n");
}

bool ParseCsv(std::string_view text, std::vector<std::vector<std::string>>* records,
              std::string* error) {
  records->clear();
  std::size_t i = 0;
  while (i < text.size()) {
    std::vector<std::string> record;
    for (;;) {
      std::string field;
      if (i < text.size() && text[i] == '"') {
        ++i;
        for (;;) {
          if (i >= text.size()) {
            *error = "record " + std::to_string(records->size() + 1) + ": a quote is not closed";
            return false;
          }
          if (text[i] == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              field.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          field.push_back(text[i++]);
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          *error = "record " + std::to_string(records->size() + 1) + ": text after a closing quote";
          return false;
        }
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') {
          field.push_back(text[i++]);
        }
      }
      record.push_back(std::move(field));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (i < text.size() && text[i] == '\r') ++i;
    if (i < text.size() && text[i] == '\n') ++i;
    records->push_back(std::move(record));
  }
  return true;
}

}  // namespace quillmar_report
