// generate through the real notesctl: the same options give the same
// documents, the options shape them, and the database is a log database.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

namespace admin = notesrt::admin;
using testsupport::Installation;
using testsupport::ProcessResult;

// Runs generate and create as real child processes, each test in an installation of its own, and
// judges the databases they leave. The content is checked two ways: as show --json prints it, and
// as StoredDocuments reads it straight from the store. LogViewEntries adds what the log view
// lists, and in which order. Lines cuts both command output and multi-line text items, and since
// std::getline yields nothing after a final line feed, its count is the number of lines. The last
// test signals a running generate and looks at what remains in the data directory.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Generate, SameOptionsGiveTheSameDocumentsByteForByte) {
  Installation installation;
  const std::vector<std::string> options = {"--documents", "6", "--lines", "12", "--clients", "4",
                                            "--levels",    "3", "--seed",  "9"};
  // The two argument lists differ only in the database name, so a difference in the output can
  // only come from generate itself.
  std::vector<std::string> first = {"generate", "first.db"}, again = {"generate", "again.db"};
  first.insert(first.end(), options.begin(), options.end());
  again.insert(again.end(), options.begin(), options.end());
  ProcessResult made = installation.Notesctl(first);
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(made.err, "");  // no progress when standard error is not a terminal
  installation.NotesctlOk(again);
  // Only the seed differs here, 10 instead of 9, so the inequality below shows that the seed
  // reaches the content.
  installation.NotesctlOk({"generate", "other.db", "--documents", "6", "--lines", "12", "--clients",
                           "4", "--levels", "3", "--seed", "10"});

  std::string shown = installation.NotesctlOk({"show", "first.db", "--json"});
  EXPECT_EQ(installation.NotesctlOk({"show", "again.db", "--json"}), shown);
  EXPECT_NE(installation.NotesctlOk({"show", "other.db", "--json"}), shown);
  EXPECT_EQ(Lines(shown).size(), 6u);
}

TEST(Generate, ShapesTheDocumentsByTheOptions) {
  Installation installation;
  installation.NotesctlOk({"generate", "log.db", "--documents", "20", "--lines", "30", "--clients",
                           "3", "--levels", "2"});
  std::vector<admin::Document> documents = StoredDocuments(installation.Path("log.db"));
  ASSERT_EQ(documents.size(), 20u);
  // Sets drop repeats: 20 documents of 30 lines must between them show each client and level, and
  // no others.
  std::set<std::string> names, levels;
  std::string previousStart;
  for (const admin::Document& document : documents) {
    // Stops the test here because items 1 and 3 are indexed below.
    ASSERT_EQ(document.items.size(), 4u);
    EXPECT_EQ(document.items[0].value, "Events");
    NotesTime start{};
    ASSERT_TRUE(admin::DecodeTime(document.items[1].value, &start));
    std::string startText = admin::TimeToIso(start);
    // ISO texts of one form sort in time order. The empty previousStart is less than the first
    // text, and equal starts would fail.
    EXPECT_LT(previousStart, startText);
    previousStart = startText;
    std::vector<std::string> lines = Lines(document.items[3].value);
    EXPECT_EQ(lines.size(), 30u);
    for (const std::string& line : lines) {
      std::size_t at = line.find("Opened session for ");
      if (at == std::string::npos) continue;
      std::size_t open = line.rfind(" (");
      // The search text is 19 characters long. In "Opened session for CN=User 000/O=Org (Release
      // 6.0.0)", at is 0 and open is 36, so the name is the 17 characters from 19. The level
      // starts at 38, and the 3 taken off the length leave out " (" and the closing parenthesis.
      names.insert(line.substr(at + 19, open - at - 19));
      levels.insert(line.substr(open + 2, line.size() - open - 3));
    }
  }
  // The twentieth start is 19 minutes past midnight, which fits one document a minute from 00:00.
  EXPECT_EQ(previousStart, "2024-01-01T00:19:00Z");
  EXPECT_EQ(names,
            (std::set<std::string>{"CN=User 000/O=Org", "CN=User 001/O=Org", "CN=User 002/O=Org"}));
  EXPECT_EQ(levels, (std::set<std::string>{"Release 6.0.0", "Release 6.0.1"}));
}

TEST(Generate, MakesALogDatabaseWhoseViewListsTheDocumentsInTimeOrder) {
  Installation installation;
  installation.NotesctlOk({"generate", "log.db", "--documents", "5", "--lines", "3"});
  std::vector<admin::Document> documents = StoredDocuments(installation.Path("log.db"));
  ASSERT_EQ(documents.size(), 5u);
  std::vector<NoteId> ids;
  for (const admin::Document& document : documents) ids.push_back(document.id);
  EXPECT_EQ(LogViewEntries(installation, "log.db"), ids);

  installation.NotesctlOk({"generate", "empty.db", "--documents", "0"});
  // An empty list is not nullopt: the view must exist even when it has nothing to list.
  EXPECT_EQ(LogViewEntries(installation, "empty.db"), std::vector<NoteId>{});
}

TEST(Create, AddsTheLogViewOnlyWithLog) {
  Installation installation;
  installation.NotesctlOk({"create", "plain.db"});
  installation.NotesctlOk({"create", "log.db", "--log"});
  EXPECT_EQ(LogViewEntries(installation, "plain.db"), std::nullopt);
  EXPECT_EQ(LogViewEntries(installation, "log.db"), std::vector<NoteId>{});
  installation.NotesctlOk(
      {"import", "log.db"},
      "{\"Form\":\"Events\",\"StartTime\":{\"time\":\"2024-01-02T00:00:00Z\"}}\n"
      "{\"Form\":\"Other\",\"StartTime\":{\"time\":\"2024-01-01T00:00:00Z\"}}\n"
      "{\"Form\":\"Events\",\"StartTime\":{\"time\":\"2024-01-01T00:00:00Z\"}}\n");
  std::vector<admin::Document> documents = StoredDocuments(installation.Path("log.db"));
  ASSERT_EQ(documents.size(), 3u);
  // The view leaves out the form Other and sorts by StartTime, so the third document imported
  // comes before the first.
  EXPECT_EQ(LogViewEntries(installation, "log.db"),
            (std::vector<NoteId>{documents[2].id, documents[0].id}));
}

TEST(Generate, AnInterruptionLeavesNoFileBehind) {
  Installation installation;
  // The huge count keeps the write going long enough for the signal to land in the middle of it.
  testsupport::Child child({NOTESCTL_BIN, "generate", "big.db", "--documents", "50000000"},
                           installation.Options());
  // Wait until the write is under way: the store's temporary file is there.
  bool writing = false;
  // Polls for about four seconds at most and stops at the first sighting.
  for (int i = 0; i < 200 && !writing; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const auto& entry : std::filesystem::directory_iterator(installation.data())) {
      writing |= entry.path().filename().string().rfind(".big.db", 0) == 0;
    }
  }
  ASSERT_TRUE(writing);
  child.Signal(SIGINT);
  ProcessResult result = child.Wait();
  // An ordinary exit code with a message means that the command handled SIGINT itself instead of
  // being killed by it.
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "notesctl generate: interrupted; " + installation.Path("big.db") + " was not made\n");
  // Matches the name anywhere, so it covers the finished database as well as the dotted temporary
  // file.
  ExpectNothingNamed(installation, "big.db");
}

}  // namespace
}  // namespace notesctl::e2e
