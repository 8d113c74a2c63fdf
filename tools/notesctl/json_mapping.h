// The JSON lines form of documents, shared by `import` and `show --json`: one
// JSON object a document, one member an item, in item order. The members map
// to items thus:
//
//   "text"                      a text item (the UTF-8 bytes of the string)
//   12.5                        a number item
//   ["a", "b"]                  a text list
//   {"time": "...T...Z"}        a time item: an ISO 8601 instant
//   {"date": "YYYY-MM-DD"}      a time item holding a date alone
//   {"bytes": "base64"}         a text item of raw bytes (any bytes at all)
//   {"number": "inf"}           a number that JSON cannot write: "inf", "-inf", "nan"
//
// and an entry of a text list may itself be {"bytes": "base64"}. Several
// members of one name are several items of that name. Item flags and note ids
// are not part of the form: import writes items without flags and the store
// gives the ids.
#ifndef QUILLMAR_TOOLS_NOTESCTL_JSON_MAPPING_H_
#define QUILLMAR_TOOLS_NOTESCTL_JSON_MAPPING_H_

#include <string>
#include <string_view>

#include "notesrt/admin.h"

namespace notesctl {

// Reads one line (without its line feed) into `document`'s items.
// On failure returns false and sets `error` to what is wrong, naming the
// member where there is one; `document` is then unspecified.
bool DocumentFromJson(std::string_view line, notesrt::admin::Document* document,
                      std::string* error);

// The line (without a line feed) that DocumentFromJson reads back into the
// same items. A value that the runtime's encoding of its type does not decode
// is written as text of its bytes, and so is a value of any other type. Fails
// only for an item name that is not valid UTF-8 or holds a NUL, which no JSON
// text can carry.
bool DocumentToJson(const notesrt::admin::Document& document, std::string* line,
                    std::string* error);

// The shortest decimal text that reads back as the same double ("3", "0.1",
// "1e+300", "-0.0"); "inf", "-inf" or "nan" for the values JSON has no number for.
std::string FormatNumber(double number);

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_JSON_MAPPING_H_
