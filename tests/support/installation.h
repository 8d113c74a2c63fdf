// A fresh installation for one test: a data directory made by `notesctl init`
// (or, for the unit tests, which run no binary, by the runtime's own Init) in
// a temporary folder, and helpers to run quillmar and notesctl in it.
#ifndef QUILLMAR_TESTS_SUPPORT_INSTALLATION_H_
#define QUILLMAR_TESTS_SUPPORT_INSTALLATION_H_

#include <string>
#include <utility>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/process.h"

namespace testsupport {

// Set for a whole test program (CTest registers the end-to-end tests twice,
// once with it), it makes every quillmar run of an installation walk the log
// on this many threads from the first document on, in chunks of
// kWalkChunkVariable entries (default 1); unset, every run takes the single
// pass. Either way a run's outputs must be the same.
inline constexpr const char* kWalkThreadsVariable = "QUILLMAR_TEST_WALK_THREADS";
inline constexpr const char* kWalkChunkVariable = "QUILLMAR_TEST_WALK_CHUNK";

class Installation {
 public:
  // Makes a temporary folder; with `init`, runs `notesctl init` with the
  // given extra arguments (for example {"--user", "CN=Tester", "--date-order",
  // "mdy", "--date-separator", "/"}).
  explicit Installation(bool init = true, std::vector<std::string> initArgs = DefaultInitArgs());
  // Makes a temporary folder and the installation in it through the
  // runtime's Init, with these settings; the test fails when Init does.
  explicit Installation(const notesrt::admin::Settings& settings);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  static std::vector<std::string> DefaultInitArgs();
  // The settings of DefaultInitArgs.
  static notesrt::admin::Settings DefaultSettings();

  const std::string& dir() const { return dir_; }    // the temporary folder
  const std::string& data() const { return data_; }  // NOTESRT_DATA
  std::string Path(const std::string& name) const { return data_ + "/" + name; }

  // Runs a binary with NOTESRT_DATA set to this installation.
  ProcessResult Run(const std::string& binary, const std::vector<std::string>& args,
                    ProcessOptions options = {}) const;
  ProcessResult Quillmar(const std::vector<std::string>& args, ProcessOptions options = {}) const;
  ProcessResult Notesctl(const std::vector<std::string>& args, ProcessOptions options = {}) const;
  // Runs notesctl and fails the test when it does not exit 0.
  std::string NotesctlOk(const std::vector<std::string>& args,
                         const std::string& stdinText = "") const;

  ProcessOptions Options(ProcessOptions options = {}) const;
  // The walk's thread settings that Options adds for kWalkThreadsVariable.
  static std::vector<std::pair<std::string, std::string>> WalkSettings();
  // The text of events.log.
  std::string Events() const;
  // The entries of the runtime folder (queues, status lines) relative to it,
  // sorted; with no run alive only {"queues", "queues/.lock", "tasks"}.
  std::vector<std::string> RuntimeFiles() const;

 private:
  struct FolderOnly {};
  explicit Installation(FolderOnly);  // the temporary folder alone

  std::string dir_;
  std::string data_;
};

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_INSTALLATION_H_
