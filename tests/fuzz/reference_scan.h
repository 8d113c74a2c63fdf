// The event-text scan done the slow, obvious way, byte by byte, as the
// fuzzers' yardstick for the program's own scan, which searches for the
// marker and skips the lines that cannot hold it.
#ifndef QUILLMAR_TESTS_FUZZ_REFERENCE_SCAN_H_
#define QUILLMAR_TESTS_FUZZ_REFERENCE_SCAN_H_

#include <cstddef>
#include <string>
#include <vector>

namespace fuzzing {

// Every session line of `length` bytes of event text, in order: lines end at
// NUL, LF, CR and form feed, a line of more than 1000 bytes is cut into
// pieces of 1000, and a line or piece is a session line when it holds
// "Opened session for", "(" and ")".
std::vector<std::string> ReferenceSessionLines(const char* text, std::size_t length);

}  // namespace fuzzing

#endif  // QUILLMAR_TESTS_FUZZ_REFERENCE_SCAN_H_
