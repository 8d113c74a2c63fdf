// What the fuzz targets that call the runtime share: a started runtime in a
// private, temporary installation that disappears when the fuzzer ends.
#ifndef QUILLMAR_TESTS_FUZZ_TARGET_SUPPORT_H_
#define QUILLMAR_TESTS_FUZZ_TARGET_SUPPORT_H_

#include <cstdio>
#include <string>

namespace fuzzing {

// Makes a temporary installation with the given date order and separator,
// points NOTESRT_DATA at it and starts the runtime; aborts when any step
// fails, since no input could be judged then. Returns the data directory.
std::string StartRuntimeInTemporaryInstallation(const char* dateOrder, const char* separator);

// The number of entries in `directory`, to see that an input made no file.
int CountEntries(const std::string& directory);

// Calls `body` with the C stream stderr pointed at /dev/null, so that the
// program's own console messages do not flood the fuzzer's log; sanitizer
// reports do not go through that stream and still show.
template <class Body>
void WithQuietStderr(Body&& body) {
  static std::FILE* devNull = std::fopen("/dev/null", "w");
  std::FILE* saved = stderr;
  stderr = devNull;
  body();
  stderr = saved;
}

// Stops the fuzzer with a message when an expectation about the code under
// test does not hold: the input is then saved as a crash.
[[noreturn]] void Fail(const char* what);
inline void Check(bool condition, const char* what) {
  if (!condition) Fail(what);
}

}  // namespace fuzzing

#endif  // QUILLMAR_TESTS_FUZZ_TARGET_SUPPORT_H_
