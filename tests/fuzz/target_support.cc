// A private installation for the fuzz targets, removed at exit.
#include "tests/fuzz/target_support.h"

#include <dirent.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"

namespace fuzzing {
namespace {

// Allocated with new and never deleted, so the string still exists when RemoveInstallation reads
// it during exit.
std::string& DataDirectory() {
  static std::string* directory = new std::string;
  return *directory;
}

void RemoveInstallation() {
  EndNotesRuntime();
  std::error_code ignored;
  // The data directory is the "data" folder inside the temporary one, so its parent is removed to
  // take both away.
  std::filesystem::remove_all(std::filesystem::path(DataDirectory()).parent_path(), ignored);
}

}  // namespace

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

std::string StartRuntimeInTemporaryInstallation(const char* dateOrder, const char* separator) {
  // mkdtemp overwrites the XXXXXX in place, so after the call `folder` holds the real name.
  std::string folder = (std::filesystem::temp_directory_path() / "quillmar-fuzz-XXXXXX").string();
  Check(mkdtemp(folder.data()) != nullptr, "cannot make a temporary folder");
  DataDirectory() = folder + "/data";
  setenv("NOTESRT_DATA", DataDirectory().c_str(), 1);
  // The test hooks stay off whatever the caller's environment says.
  unsetenv("NOTESRT_FAIL");
  unsetenv("NOTESRT_TRACE");
  const notesrt::admin::Result made = notesrt::admin::Init(
      std::string("CN=Fuzz/O=Quillmar"), std::string(dateOrder), std::string(separator));
  Check(made.ok(), "cannot make the installation");
  static char program[] = "fuzz";
  static char* argv[] = {program, nullptr};
  Check(StartNotesRuntime(1, argv) == NOTES_NOERROR, "cannot start the runtime");
  // Registered last, so the handler only ever ends a runtime that did start.
  std::atexit(RemoveInstallation);
  return DataDirectory();
}

// Counts what readdir returns, "." and ".." included where the file system lists them, so an empty
// directory usually gives 2; -1 means it could not be opened.
int CountEntries(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

}  // namespace fuzzing
