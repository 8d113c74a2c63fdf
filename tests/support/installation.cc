// Fresh installations in temporary folders for the end-to-end tests.
#include "tests/support/installation.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace testsupport {

// Gives each test its own throwaway installation and runs the binaries against it. Every
// constructor goes through the FolderOnly one, which sets the paths the rest build on, and the
// destructor deletes the folder with whatever the runs left there. Quillmar, Notesctl and
// NotesctlOk all end in Run, where Options ties the child to this data directory, UTC and the walk
// settings. Events and RuntimeFiles then read back from disk what the runs wrote.
notesrt::admin::Settings Installation::DefaultSettings() {
  return {"CN=Test Admin/O=Quillmar", "mdy", "/"};
}

std::vector<std::string> Installation::DefaultInitArgs() {
  const notesrt::admin::Settings s = DefaultSettings();
  return {"--user", s.user, "--date-order", s.dateOrder, "--date-separator", s.dateSeparator};
}

// Once the delegated constructor has returned, the object counts as constructed, so the destructor
// removes the folder even if the init step below throws.
Installation::Installation(bool init, std::vector<std::string> initArgs)
    : Installation(FolderOnly{}) {
  if (init) {
    std::vector<std::string> args = {"init"};
    args.insert(args.end(), initArgs.begin(), initArgs.end());
    NotesctlOk(args);
  }
}

Installation::Installation(const notesrt::admin::Settings& settings) : Installation(FolderOnly{}) {
  // Init makes the installation of NOTESRT_DATA; the caller's value is put back.
  const char* was = std::getenv("NOTESRT_DATA");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved =
      was != nullptr ? std::optional<std::string>(was) : std::nullopt;
  setenv("NOTESRT_DATA", data_.c_str(), 1);
  const notesrt::admin::Result made =
      notesrt::admin::Init(settings.user, settings.dateOrder, settings.dateSeparator);
  if (saved) {
    setenv("NOTESRT_DATA", saved->c_str(), 1);
  } else {
    unsetenv("NOTESRT_DATA");
  }
  // Checked only after the environment is restored. A failure is recorded but does not stop the
  // constructor, so the object exists either way.
  EXPECT_TRUE(made.ok()) << made.message;
}

Installation::Installation(FolderOnly) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "quillmar-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards. The data folder is
  // only named here, not created.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  data_ = dir_ + "/data";
}

Installation::~Installation() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ec);
}

std::vector<std::pair<std::string, std::string>> Installation::WalkSettings() {
  const char* threads = std::getenv(kWalkThreadsVariable);
  if (threads == nullptr || *threads == '\0') {
    // The marker makes Child drop these variables, so values set in the test program's own
    // environment do not reach the run.
    return {{"NOTESRT_THREADS", "\x01unset"},
            {"NOTESRT_THREADS_FROM", "\x01unset"},
            {"NOTESRT_THREADS_CHUNK", "\x01unset"}};
  }
  // From the first document on, one or two entries a chunk: even a log of
  // a few documents is spread over the threads.
  const char* chunk = std::getenv(kWalkChunkVariable);
  return {{"NOTESRT_THREADS", threads},
          {"NOTESRT_THREADS_FROM", "0"},
          {"NOTESRT_THREADS_CHUNK", chunk != nullptr && *chunk != '\0' ? chunk : "1"}};
}

ProcessOptions Installation::Options(ProcessOptions options) const {
  options.env.insert(options.env.begin(), {"NOTESRT_DATA", data_});
  options.env.push_back({"TZ", "UTC"});
  // A test that sets one of these itself keeps its own.
  for (auto& setting : WalkSettings()) {
    // Decided name by name: a test that sets only NOTESRT_THREADS keeps its value and still gets
    // the other two from WalkSettings.
    const bool own = std::any_of(options.env.begin(), options.env.end(),
                                 [&](const auto& e) { return e.first == setting.first; });
    if (!own) options.env.push_back(std::move(setting));
  }
  return options;
}

ProcessResult Installation::Run(const std::string& binary, const std::vector<std::string>& args,
                                ProcessOptions options) const {
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::Run(argv, Options(std::move(options)));
}

ProcessResult Installation::Quillmar(const std::vector<std::string>& args,
                                     ProcessOptions options) const {
  return Run(QUILLMAR_BIN, args, std::move(options));
}

ProcessResult Installation::Notesctl(const std::vector<std::string>& args,
                                     ProcessOptions options) const {
  return Run(NOTESCTL_BIN, args, std::move(options));
}

std::string Installation::NotesctlOk(const std::vector<std::string>& args,
                                     const std::string& stdinText) const {
  ProcessOptions o;
  o.stdinText = stdinText;
  ProcessResult r = Notesctl(args, o);
  std::string cmd;
  for (const auto& a : args) cmd += a + " ";
  // A non-fatal check: the test goes on, and the caller gets whatever was printed.
  EXPECT_EQ(r.exitCode, 0) << "notesctl " << cmd << "\nstdout: " << r.out << "\nstderr: " << r.err;
  return r.out;
}

std::string Installation::Events() const { return ReadFile(data_ + "/events.log"); }

std::vector<std::string> Installation::RuntimeFiles() const {
  const std::filesystem::path run = data_ + "/run";
  std::vector<std::string> entries;
  std::error_code ec;
  // A missing folder sets ec and gives an empty list. Stepping with increment(ec) instead of ++
  // means an error midway ends the walk with the entries found so far rather than throwing.
  for (std::filesystem::recursive_directory_iterator it(run, ec), end; !ec && it != end;
       it.increment(ec)) {
    entries.push_back(std::filesystem::relative(it->path(), run).string());
  }
  // Directory iteration has no specified order, so sorting is what lets tests compare against a
  // fixed list.
  std::sort(entries.begin(), entries.end());
  return entries;
}

}  // namespace testsupport
