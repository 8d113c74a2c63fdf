// Version order of release levels.
#include "tools/quillmar-report/level_order.h"

namespace quillmar_report {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The digit run of `s` from `at`: its significant part (no leading zeros).
std::string_view DigitRun(std::string_view s, std::size_t* at) {
  std::size_t begin = *at;
  while (*at < s.size() && IsDigit(s[*at])) ++*at;
  // Stops one short of the end, so a run of zeros keeps its last one: "000" gives "0", not an
  // empty text.
  std::size_t first = begin;
  while (first + 1 < *at && s[first] == '0') ++first;
  return s.substr(first, *at - first);
}

}  // namespace

int CompareLevels(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      const std::string_view x = DigitRun(a, &i);
      const std::string_view y = DigitRun(b, &j);
      // Without leading zeros the longer run is the larger number, and equal lengths compare as
      // text. Nothing is converted, so no number is too long.
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int c = x.compare(y); c != 0) return c;
      continue;
    }
    // Unsigned, so that bytes above 127 sort after ASCII on platforms where char is signed.
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[j]);
    if (x != y) return x < y ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  // Reached when both texts end together; 0 then means identical bytes.
  return a.compare(b);
}

}  // namespace quillmar_report
