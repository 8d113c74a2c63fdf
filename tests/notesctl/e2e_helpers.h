// Helpers of notesctl's end-to-end tests, which run the real binary in a
// fresh installation (tests/support).
#ifndef QUILLMAR_TESTS_NOTESCTL_E2E_HELPERS_H_
#define QUILLMAR_TESTS_NOTESCTL_E2E_HELPERS_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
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
    state +=
        FileExists(file) ? "[" + file + "]" + testsupport::ReadFile(file) : "[no " + file + "]";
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

// `text` as one gzip member, at compression `level` (1 to 9).
inline std::string Gzip(const std::string& text, int level = 6) {
  std::string out(compressBound(static_cast<uLong>(text.size())) + 32, '\0');
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Fails the test for every file of the data directory whose name holds
// `name`: what an abandoned write of that database must not leave.
inline void ExpectNothingNamed(const testsupport::Installation& installation,
                               const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(installation.data())) {
    EXPECT_EQ(entry.path().filename().string().find(name), std::string::npos) << entry.path();
  }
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

// The note ids that the view "Miscellaneous Events" of a database lists, read
// through the runtime as the program reads them; nullopt when the database
// has no such view.
inline std::optional<std::vector<NoteId>> LogViewEntries(
    const testsupport::Installation& installation, const std::string& database) {
  setenv("NOTESRT_DATA", installation.data().c_str(), 1);
  EXPECT_EQ(StartNotesRuntime(0, nullptr), NOTES_NOERROR);
  std::optional<std::vector<NoteId>> entries;
  DbHandle db = 0;
  NoteId viewId = 0;
  CollectionHandle collection = 0;
  EXPECT_EQ(OpenDatabase(installation.Path(database).c_str(), &db), NOTES_NOERROR);
  if (FindDesignNote(db, "Miscellaneous Events", 8, "-G40n^", &viewId, 0) == NOTES_NOERROR &&
      OpenCollection(db, db, viewId, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr) ==
          NOTES_NOERROR) {
    entries.emplace();
    CollectionPosition position{};
    std::uint16_t signal = NOTES_SIGNAL_MORE_TO_DO;
    while (signal & NOTES_SIGNAL_MORE_TO_DO) {
      MemHandle buffer = 0;
      std::uint32_t count = 0;
      signal = 0;
      if (ReadEntries(collection, &position, 1, 1, 1, 0xFFFFFFFF, 1, &buffer, nullptr, nullptr,
                      &count, &signal) != NOTES_NOERROR) {
        ADD_FAILURE() << "ReadEntries failed";
        break;
      }
      if (buffer == 0) break;
      const NoteId* ids = static_cast<const NoteId*>(LockMemory(buffer));
      entries->insert(entries->end(), ids, ids + count);
      UnlockMemory(buffer);
      FreeMemory(buffer);
    }
    CloseCollection(collection);
  }
  CloseDatabase(db);
  EndNotesRuntime();
  return entries;
}

// Whether `text` holds the count of an import's progress, "1 line read" or
// "N lines read" for any other N.
inline bool ShowsLinesRead(const std::string& text) {
  static const std::regex count("(^|[^0-9])(1 line|(0|[2-9]|[1-9][0-9]+) lines) read");
  return std::regex_search(text, count);
}

}  // namespace notesctl::e2e

#endif  // QUILLMAR_TESTS_NOTESCTL_E2E_HELPERS_H_
