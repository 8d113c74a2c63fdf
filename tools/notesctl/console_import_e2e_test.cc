// import --console through the real notesctl: entries grouped into log
// documents, local times in the installation's date order, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// Runs the import against databases that each test creates, and compares what was stored with what
// the log said. A test sets up an Installation with a date order, creates a database with --log,
// hands over log text on standard input or as a file, then reads the documents back. The refusal
// tests take the database's state before the import and require the same state after it. The
// create must come first, since every import here names a database that already exists.
TEST(ConsoleImport, GroupsEntriesWithTheirContinuationLines) {
  Installation installation;  // month-day-year with "/", in UTC
  installation.NotesctlOk({"create", "log.db", "--log"});
  // The third entry starts a second document on two grounds: the first already has its two
  // entries, and the local day has changed.
  installation.NotesctlOk(
      {"import", "log.db", "--console", "--lines-per-document", "2"},
      "12/22/2026 06:30:15 AM  Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)\r\n"
      "    a continuation line\r\n"
      "12/22/2026 06:31:02 PM  Server: 3 users\r\n"
      "\r\n"
      "12/23/2026 12:00:00 AM  Closed session for CN=Ann Lee/O=Acme\r\n");
  // 06:31:02 PM comes back as 18:31:02 and 12:00:00 AM as 00:00:00 of the 23rd. The continuation
  // line keeps its indent, while the carriage returns and the blank line leave no trace.
  EXPECT_EQ(installation.NotesctlOk({"show", "log.db", "--json"}),
            R"({"Form":"Events","StartTime":{"time":"2026-12-22T06:30:15Z"},)"
            R"("FinishTime":{"time":"2026-12-22T18:31:02Z"},"Events":"Opened session for )"
            R"(CN=Ann Lee/O=Acme (Release 6.5.4)\n    a continuation line\nServer: 3 users"})"
            "\n"
            R"({"Form":"Events","StartTime":{"time":"2026-12-23T00:00:00Z"},)"
            R"("FinishTime":{"time":"2026-12-23T00:00:00Z"},"Events":"Closed session for )"
            R"(CN=Ann Lee/O=Acme"})"
            "\n");
}

TEST(ConsoleImport, ReadsTheInstallationsOrderAndSeparatorInLocalTime) {
  Installation installation(true, {"--date-order", "dmy", "--date-separator", "."});
  installation.NotesctlOk({"create", "log.db", "--log"});
  testsupport::WriteFile(installation.dir() + "/console.log",
                         "22.12.2026 06:30:15  first\n22.12.2026 23:59:59.5  second\n");
  ProcessOptions options;
  // A POSIX TZ offset is what must be added to local time to reach UTC, so the minus sign means
  // east. 06:30:15 local is thus stored as 04:30:15Z, and 23:59:59.5 as 21:59:59.50Z.
  options.env.push_back({"TZ", "XYZ-2"});  // two hours east of UTC, no daylight saving
  ProcessResult result = installation.Notesctl(
      {"import", "log.db", "--console", installation.dir() + "/console.log"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(installation.NotesctlOk({"show", "log.db", "--json"}),
            R"({"Form":"Events","StartTime":{"time":"2026-12-22T04:30:15Z"},)"
            R"("FinishTime":{"time":"2026-12-22T21:59:59.50Z"},"Events":"first\nsecond"})"
            "\n");
}

TEST(ConsoleImport, PutsAHundredEntriesInADocumentByDefault) {
  Installation installation;
  installation.NotesctlOk({"create", "log.db", "--log"});
  std::string input;
  for (int i = 0; i < 250; ++i) {
    char line[64];
    // The minutes run from 00:00 to 04:09, all on one day, so that only the number of entries can
    // split the documents.
    std::snprintf(line, sizeof line, "01/02/2024 %02d:%02d:00  entry %d\n", i / 60, i % 60, i);
    input += line;
  }
  installation.NotesctlOk({"import", "log.db", "--console"}, input);
  std::vector<notesrt::admin::Document> documents = StoredDocuments(installation.Path("log.db"));
  // This must stop the test on failure, because the loop below indexes two arrays of three
  // elements by document.
  ASSERT_EQ(documents.size(), 3u);
  const std::size_t entries[] = {100, 100, 50};
  const char* last[] = {"entry 99", "entry 199", "entry 249"};
  for (std::size_t d = 0; d < documents.size(); ++d) {
    // ConsoleGrouper::Flush puts Events fourth, after Form, StartTime and FinishTime.
    const std::string& events = documents[d].items.at(3).value;
    // Each entry is a single line here, so the joining line feeds plus one give the entries: 99 +
    // 1 = 100.
    EXPECT_EQ(static_cast<std::size_t>(std::count(events.begin(), events.end(), '\n')) + 1,
              entries[d]);
    EXPECT_EQ(events.substr(events.rfind('\n') + 1), last[d]);
  }
}

TEST(ConsoleImport, RefusesABadLineByNumberAndStoresNothing) {
  struct Case {
    std::string input;
    std::string message;
  } cases[] = {
      {"Server started\n12/22/2026 06:30:15 AM  x\n",
       "notesctl import: standard input:1: the line is no entry and there is no entry above it to "
       "continue; an entry begins (after an optional [prefix]) with a date and time such as "
       "12/22/2026 06:30:15 AM; nothing was stored\n"},
      {"\n12/22/2026 06:30:15 AM  x\n   more\n02/30/2026 06:30:15 AM  y\n",
       "notesctl import: standard input:4: the date 02/30/2026 is impossible; nothing was "
       "stored\n"},
      {"12/22/2026 13:30:15 PM  x\n",
       "notesctl import: standard input:1: an hour with AM or PM lies from 1 to 12; nothing was "
       "stored\n"},
      {"12/22/2026 06:30  x\n12/22/2026  x\n",
       "notesctl import: standard input:2: the date is not followed by a time of day H:MM:SS; "
       "nothing was stored\n"},
  };
  Installation installation;
  installation.NotesctlOk({"create", "log.db", "--log"});
  const std::string before = DatabaseState(installation.Path("log.db"));
  // The cases share one database, so each import also starts from the state the refused one before
  // it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ProcessResult result = WithInput(installation, {"import", "log.db", "--console"}, c.input);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(DatabaseState(installation.Path("log.db")), before);
  }
}

TEST(ConsoleImport, NeedsADateOrder) {
  Installation installation(true, {"--date-order", "none", "--date-separator", "/"});
  installation.NotesctlOk({"create", "log.db", "--log"});
  const std::string before = DatabaseState(installation.Path("log.db"));
  ProcessResult result =
      WithInput(installation, {"import", "log.db", "--console"}, "12/22/2026 06:30:15 AM  x\n");
  EXPECT_EQ(result.exitCode, 1);
  // Only a part of the message is compared, so the rest of its wording may change.
  EXPECT_NE(result.err.find("no date order"), std::string::npos) << result.err;
  EXPECT_EQ(DatabaseState(installation.Path("log.db")), before);
}

}  // namespace
}  // namespace notesctl::e2e
