// The scan of an "Events" text on arbitrary bytes: the program's scan must hand
// on exactly the lines, in order and byte for byte, that the byte-by-byte
// scan finds, and each of them must meet what ParseSessionLine requires.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/log_document.h"
#include "tests/fuzz/fuzz_runtime.h"
#include "tests/fuzz/reference_scan.h"

namespace {

std::vector<std::string>* handed = nullptr;

NotesStatus Collect(char* line) {
  const std::size_t length = strnlen(line, quillmar::analysis::LineBufferSize);
  fuzzing::Check(length <= quillmar::analysis::LineMax,
                 "a line handed on is not NUL-terminated within 1000 bytes");
  handed->emplace_back(line, length);
  // The parser shortens the line in place; the scan must not depend on it.
  if (length > 0) line[length - 1] = '\0';
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> lines;
  handed = &lines;
  // A copy of exactly `size` bytes, so that a read past the text is caught.
  std::vector<char> text(data, data + size);
  quillmar::analysis::ScanEventText(text.data(), text.size(), Collect);
  const std::vector<std::string> expected =
      fuzzing::ReferenceSessionLines(text.data(), text.size());
  fuzzing::Check(lines == expected, "the scan's lines differ from the byte-by-byte scan");
  for (const std::string& line : lines) {
    fuzzing::Check(line.find("Opened session for") != std::string::npos &&
                       line.find('(') != std::string::npos && line.find(')') != std::string::npos,
                   "a line handed on is no session line");
  }
  return 0;
}
