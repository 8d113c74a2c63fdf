// The JSON lines of `notesctl import` on arbitrary bytes. A line that is
// accepted must map to items whose values the runtime's encodings decode, and
// must come back through `show --json`'s writing as the same items; that
// writing, read and written again, must not change. A refused line must say
// why.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"
#include "tests/fuzz/target_support.h"
#include "tools/notesctl/json_mapping.h"

namespace {

namespace admin = notesrt::admin;

bool SameItems(const admin::Document& a, const admin::Document& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    const admin::Item& x = a.items[i];
    const admin::Item& y = b.items[i];
    if (x.name != y.name || x.type != y.type || x.flags != y.flags || x.value != y.value)
      return false;
  }
  return true;
}

bool Decodes(const admin::Item& item) {
  switch (item.type) {
    case admin::kTypeNumber: {
      double number = 0;
      return admin::DecodeNumber(item.value, &number);
    }
    case admin::kTypeTextList: {
      std::vector<std::string> entries;
      return admin::DecodeTextList(item.value, &entries);
    }
    case admin::kTypeTime: {
      NotesTime time{};
      return admin::DecodeTime(item.value, &time);
    }
    default:
      return item.type == admin::kTypeText;
  }
}

void CheckLine(std::string_view line) {
  admin::Document document;
  std::string error;
  if (!notesctl::DocumentFromJson(line, &document, &error)) {
    fuzzing::Check(!error.empty(), "a refused line gives no reason");
    return;
  }
  for (const admin::Item& item : document.items) {
    fuzzing::Check(Decodes(item), "an accepted member made a value its type does not decode");
  }
  std::string written;
  if (!notesctl::DocumentToJson(document, &written, &error)) {
    fuzzing::Check(!error.empty(), "a document that cannot be written gives no reason");
    return;
  }
  admin::Document reread;
  fuzzing::Check(notesctl::DocumentFromJson(written, &reread, &error),
                 "the written line is refused");
  fuzzing::Check(SameItems(document, reread), "the written line reads back as other items");
  std::string writtenAgain;
  fuzzing::Check(notesctl::DocumentToJson(reread, &writtenAgain, &error) && writtenAgain == written,
                 "writing the same items twice gives two texts");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start <= input.size();) {
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    CheckLine(input.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
