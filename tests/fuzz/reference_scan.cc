// The byte-by-byte scan: one pending line of at most 1000 bytes, tested when
// a terminator comes, when it is full and another byte follows, and at the end.
#include "tests/fuzz/reference_scan.h"

namespace fuzzing {
namespace {

constexpr std::size_t kLineMax = 1000;

void Test(const std::string& line, std::vector<std::string>* lines) {
  if (line.find("Opened session for") != std::string::npos && line.find('(') != std::string::npos &&
      line.find(')') != std::string::npos) {
    lines->push_back(line);
  }
}

}  // namespace

std::vector<std::string> ReferenceSessionLines(const char* text, std::size_t length) {
  std::vector<std::string> lines;
  std::string pending;
  for (std::size_t i = 0; i < length; ++i) {
    if (pending.size() == kLineMax) {
      Test(pending, &lines);
      pending.clear();
    }
    const char byte = text[i];
    if (byte == '\0' || byte == '\n' || byte == '\r' || byte == '\f') {
      Test(pending, &lines);
      pending.clear();
    } else {
      pending.push_back(byte);
    }
  }
  Test(pending, &lines);
  return lines;
}

}  // namespace fuzzing
