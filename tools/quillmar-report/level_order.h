// The order of release levels: by their numbers as versions, so "Release
// 6.5.4" comes before "Release 7.0.2" and that before "Release 10.0", not
// as text would have it.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_LEVEL_ORDER_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_LEVEL_ORDER_H_

#include <string_view>

namespace quillmar_report {

// Compares the texts piece by piece: a run of digits against a run of digits
// by its value (leading zeros aside), anything else byte for byte; a text
// that ends first comes first. Texts that compare equal so ("v01", "v1")
// fall back to byte order, so the order is total.
// Returns <0, 0 or >0.
int CompareLevels(std::string_view a, std::string_view b);

struct LevelLess {
  bool operator()(std::string_view a, std::string_view b) const { return CompareLevels(a, b) < 0; }
};

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_LEVEL_ORDER_H_
