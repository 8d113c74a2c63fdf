/*
 * Gives a test a cleared set of runtime variables and a folder of its own, then undoes both. Setup
 * records the variables before it changes them, and teardown replays that record. The runtime runs
 * inside the test process, so it is ended before its environment and files are taken away.
 */
#include "tests/support/runtime_fixture.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>

namespace testsupport {

void RuntimeFixture::SetUp() {
  saved_.clear();
  for (const char* name : kRuntimeVariables) {
    const char* value = getenv(name);
    saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(name);
  }
  const char* tz = getenv("TZ");
  saved_.emplace_back("TZ", tz != nullptr ? std::optional<std::string>(tz) : std::nullopt);

  char pattern[] = "/tmp/notesrt-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  root_ = pattern;
  data_ = where_ == DataFolder::kTestFolder ? root_ : root_ + "/data";
  if (where_ == DataFolder::kBelow) {
    ASSERT_EQ(mkdir(data_.c_str(), 0777), 0);
  }
  setenv("NOTESRT_DATA", data_.c_str(), 1);
}

void RuntimeFixture::TearDown() {
  EndNotesRuntime();
  for (const auto& [name, value] : saved_) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
  // The C library keeps the zone it last read, so it must look at the restored TZ again.
  tzset();
  // Still empty when mkdtemp failed, as SetUp then returned early.
  if (root_.empty()) return;
  const std::string command = "chmod -R u+rwx '" + root_ + "'; rm -rf '" + root_ + "'";
  ASSERT_EQ(system(command.c_str()), 0);
}

NotesStatus RuntimeFixture::StartRuntime(const char* name) {
  if (name == nullptr) return StartNotesRuntime(0, nullptr);
  std::string program = name;
  char* argv[] = {program.data(), nullptr};
  return StartNotesRuntime(1, argv);
}

}  // namespace testsupport
