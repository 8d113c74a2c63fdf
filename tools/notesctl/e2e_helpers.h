// Helpers of notesctl's end-to-end tests, which run the real binary in a
// fresh installation (tests/support).
#ifndef QUILLMAR_TOOLS_NOTESCTL_E2E_HELPERS_H_
#define QUILLMAR_TOOLS_NOTESCTL_E2E_HELPERS_H_

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace notesctl::e2e {

inline bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// What a database file holds on disk, its write-ahead log included: equal
// states before and after a command show that it changed nothing.
inline std::string DatabaseState(const std::string& path) {
  std::string state;
  for (const std::string& file : {path, path + "-wal"}) {
    state += FileExists(file) ? "[" + file + "]" + testsupport::ReadFile(file) : "[no " + file + "]";
  }
  return state;
}

inline testsupport::ProcessResult WithInput(const testsupport::Installation& installation,
                                            const std::vector<std::string>& args,
                                            const std::string& input) {
  testsupport::ProcessOptions options;
  options.stdinText = input;
  return installation.Notesctl(args, options);
}

// The documents of a database as the store holds them, read without notesctl.
inline std::vector<notesrt::admin::Document> StoredDocuments(const std::string& path) {
  std::vector<notesrt::admin::Document> documents;
  notesrt::admin::Result result = notesrt::admin::ReadDocuments(
      path, std::nullopt, [&](const notesrt::admin::Document& document) {
        documents.push_back(document);
        return true;
      });
  EXPECT_TRUE(result.ok()) << result.message;
  return documents;
}

}  // namespace notesctl::e2e

#endif  // QUILLMAR_TOOLS_NOTESCTL_E2E_HELPERS_H_
