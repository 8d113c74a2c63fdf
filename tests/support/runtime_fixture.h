// The fixture of the runtime's tests: a folder of the test's own holding the
// data folder, and none of the runtime's environment settings inherited from
// the shell or from the test before.
#ifndef QUILLMAR_TESTS_SUPPORT_RUNTIME_FIXTURE_H_
#define QUILLMAR_TESTS_SUPPORT_RUNTIME_FIXTURE_H_

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"

namespace testsupport {

// Every variable the runtime reads that changes what it does; a test sets the
// ones it means to.
inline constexpr const char* kRuntimeVariables[] = {
    "NOTESRT_DATA",      "NOTESRT_FAIL",      "NOTESRT_TRACE", "NOTESRT_BATCH",
    "NOTESRT_READAHEAD", "NOTESRT_SAFE_DATA", "XDG_DATA_HOME",
};

// Two status codes spelled as their numbers, not taken from the runtime's
// table of codes, so that a number changed there shows.
inline constexpr NotesStatus kInvalidHandle = 0x0101;
inline constexpr NotesStatus kNotStarted = 0x0106;

// Where the data folder lies in the test's folder.
enum class DataFolder {
  kTestFolder,    // the test's folder itself
  kBelow,         // "data" in it, so that a file made beside the data folder shows
  kBelowNotMade,  // "data" in it, not made yet: for the tests of what makes it
};

class RuntimeFixture : public ::testing::Test {
 protected:
  explicit RuntimeFixture(DataFolder where = DataFolder::kTestFolder) : where_(where) {}

  // Makes the folders, clears the runtime's variables and points NOTESRT_DATA
  // at the data folder; the runtime is not started.
  void SetUp() override;
  // Ends the runtime, puts the variables (and TZ) back as they were and
  // removes the test's folder, even parts a test made unwritable.
  void TearDown() override;

  // Starts the runtime as the program `name`; with nullptr, with no
  // arguments at all.
  static NotesStatus StartRuntime(const char* name = "prog");

  std::string root_;  // the test's own folder
  std::string data_;  // the data folder, NOTESRT_DATA

 private:
  DataFolder where_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_RUNTIME_FIXTURE_H_
