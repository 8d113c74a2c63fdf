// The scan of an "Events" text on arbitrary bytes: the program's scan must hand
// on exactly the lines, in order and byte for byte, that the byte-by-byte
// scan finds, and each of them must meet what ParseSessionLine requires. The
// scan that hands the lines on in place must hand on the same lines, and the
// cut in place must find the parts that the cut of a copy leaves.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/log_document.h"
#include "analysis/session_line.h"
#include "tests/fuzz/reference_scan.h"
#include "tests/fuzz/target_support.h"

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

std::vector<std::string>* inPlace = nullptr;
int textEnds = 0;

void CollectInPlace(std::string_view piece, std::size_t marker) {
  fuzzing::Check(piece.find(quillmar::analysis::SessionMarker) == marker,
                 "a line in place comes with another offset than its first marker's");
  inPlace->emplace_back(piece);
}

void CountTextEnd() { ++textEnds; }

// Both cuts of one line agree, and the cut in place leaves the line as it is.
void CheckCutsAgree(const std::string& line) {
  const std::size_t marker = line.find(quillmar::analysis::SessionMarker);
  quillmar::analysis::SessionPieceParts piece{};
  const bool cutInPlace = quillmar::analysis::CutSessionPiece(line, marker, &piece);
  std::vector<char> copy(line.begin(), line.end());
  copy.push_back('\0');
  quillmar::analysis::SessionParts parts{};
  const bool cut = quillmar::analysis::CutSessionLine(copy.data(), line.size(), marker, &parts);
  fuzzing::Check(cut == cutInPlace, "the cut in place and the cut of a copy disagree on a line");
  if (cut) {
    fuzzing::Check(piece.level == parts.level && piece.name == parts.name,
                   "the cut in place finds other parts than the cut of a copy");
  }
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
  std::vector<std::string> linesInPlace;
  inPlace = &linesInPlace;
  textEnds = 0;
  quillmar::analysis::ScanEventText(
      text.data(), text.size(),
      quillmar::analysis::SessionPieceHandler{CollectInPlace, CountTextEnd});
  fuzzing::Check(linesInPlace == expected, "the scan in place hands on other lines");
  fuzzing::Check(textEnds == 1, "the scan in place does not end its text exactly once");
  for (const std::string& line : lines) {
    CheckCutsAgree(line);
    fuzzing::Check(line.find("Opened session for") != std::string::npos &&
                       line.find('(') != std::string::npos && line.find(')') != std::string::npos,
                   "a line handed on is no session line");
  }
  return 0;
}
