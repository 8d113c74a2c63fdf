// import --console through the real notesctl: entries grouped into log
// documents, local times in the installation's date order, and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// The first entry and its continuation line count as one of the two entries a document may take,
// and the 06:31:02 PM entry fills it; the third entry starts a new document. The blank line and
// the carriage returns of the input leave no trace in the stored text.
TEST(ConsoleImport, GroupsEntriesWithTheirContinuationLines) {
  Installation installation;  // month-day-year with "/", in UTC
  installation.NotesctlOk({"create", "log.db", "--log"});
  installation.NotesctlOk(
      {"import", "log.db", "--console", "--lines-per-document", "2"},
      "12/22/2026 06:30:15 AM  Opened session for CN=Ann Lee/O=Acme (Release 6.5.4)\r\n"
      "    a continuation line\r\n"
      "12/22/2026 06:31:02 PM  Server: 3 users\r\n"
      "\r\n"
      "12/23/2026 12:00:00 AM  Closed session for CN=Ann Lee/O=Acme\r\n");
  // The raw strings hold a backslash and an n where show writes a line break of Events in JSON; a
  // real line break stands only at the end of each document. The two clock cases that differ from
  // a plain copy are 06:31:02 PM, stored as 18:31:02, and 12:00:00 AM, stored as hour 00.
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
  // The zone is set for the import process alone. show runs without it and still prints the same
  // instants, since it gives them in UTC: 06:30:15 less two hours is 04:30:15Z, and 23:59:59.5 is
  // 21:59:59.50Z.
  ProcessOptions options;
  options.env.push_back({"TZ", "XYZ-2"});  // two hours east of UTC, no daylight saving
  ProcessResult result = installation.Notesctl(
      {"import", "log.db", "--console", installation.dir() + "/console.log"}, options);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(installation.NotesctlOk({"show", "log.db", "--json"}),
            R"({"Form":"Events","StartTime":{"time":"2026-12-22T04:30:15Z"},)"
            R"("FinishTime":{"time":"2026-12-22T21:59:59.50Z"},"Events":"first\nsecond"})"
            "\n");
}

// No --lines-per-document is given, so the split must come from the default limit. The entries lie
// a minute apart from 00:00 to 04:09 of one day, which keeps midnight from splitting a document as
// well.
TEST(ConsoleImport, PutsAHundredEntriesInADocumentByDefault) {
  Installation installation;
  installation.NotesctlOk({"create", "log.db", "--log"});
  std::string input;
  for (int i = 0; i < 250; ++i) {
    char line[64];
    // Without AM or PM the time is read on the 24-hour clock. Entry 249 gives 249 / 60 = 4 and 249
    // % 60 = 9, thus 04:09:00; the longest line has 31 characters and fits the buffer.
    std::snprintf(line, sizeof line, "01/02/2024 %02d:%02d:00  entry %d\n", i / 60, i % 60, i);
    input += line;
  }
  installation.NotesctlOk({"import", "log.db", "--console"}, input);
  std::vector<notesrt::admin::Document> documents = StoredDocuments(installation.Path("log.db"));
  // This has to end the test on a mismatch, because the loop below indexes two arrays of three
  // elements by document number.
  ASSERT_EQ(documents.size(), 3u);
  const std::size_t entries[] = {100, 100, 50};
  const char* last[] = {"entry 99", "entry 199", "entry 249"};
  for (std::size_t d = 0; d < documents.size(); ++d) {
    // Events is the fourth item, after Form, StartTime and FinishTime, the order in which show
    // prints them too. at() throws if a document has fewer items.
    const std::string& events = documents[d].items.at(3).value;
    // Line breaks stand between entries and not after the last, so 99 of them mean 100 entries.
    // Counting this way works because the input has no continuation lines.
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
  // Taken once for all cases, which share one database. That holds as long as each refusal leaves
  // the bytes of the file and its write-ahead log as they were; a case that stored something would
  // make the later comparisons fail too.
  const std::string before = DatabaseState(installation.Path("log.db"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ProcessResult result = WithInput(installation, {"import", "log.db", "--console"}, c.input);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(DatabaseState(installation.Path("log.db")), before);
  }
}

// A console text, the documents it gives (show --json) and what quillmar
// then counts.
struct TextCase {
  const char* what;
  // Appended after -q, so a case can override the date order and separator of the installation for
  // its own import.
  std::vector<std::string> options;  // of import, beside DB and --console
  // Value of TZ for both the import and the count after it.
  const char* zone;
  std::string input;
  std::string documents;
  // Empty means that quillmar is run without a period and counts the whole log.
  std::vector<std::string> period;  // quillmar's options beside "local log.db"
  // Expected standard output of quillmar; an empty string skips the count altogether, so it can't
  // be used to expect empty output.
  std::string counted;
};

// Builds one line of show --json. The arguments go in as they are, so `events` must already be
// escaped for JSON: a line break is written as backslash and n, which is why callers pass raw
// strings. Documents of one case are joined with + in the order show lists them.
std::string Doc(const char* start, const char* finish, const char* events) {
  return std::string(R"({"Form":"Events","StartTime":{"time":")") + start +
         R"("},"FinishTime":{"time":")" + finish + R"("},"Events":")" + events + "\"}\n";
}

// Fractions of a second are cut to hundredths, not rounded: .123 becomes .12 and .999999 becomes
// .99, where rounding would carry into the next second. Midnight ends a document even when it is
// far from full, so 11:50 PM and 12:10 AM give two documents, and a period of 01/15/2024 counts
// just the second.
TEST(ConsoleImport, StoresWhatTheConsoleWroteAndQuillmarCountsIt) {
  // In the Berlin case, 02:30 on 03/31 does not exist and is stored as 01:30Z, which is 03:30
  // summer time. On 10/27 the hour from 02:00 comes twice: 02:30 and 02:50 are taken as summer
  // time, 00:30Z and 00:50Z. The 02:10 after them would run backwards, so it is taken as the
  // second passing, 01:10Z.
  const TextCase cases[] = {
      {"a prefixed line after a good first line is an entry of its own, prefix kept in its text",
       {},
       "UTC",
       "01/15/2024 09:02:13 AM  Opened session for CN=Ann/O=A (Release 6.5.4)\n"
       "[0A1B:0002] 01/15/2024 09:02:14 PM  Opened session for CN=Bo/O=A (Release 7.0.1)\n",
       Doc("2024-01-15T09:02:13Z", "2024-01-15T21:02:14Z",
           R"(Opened session for CN=Ann/O=A (Release 6.5.4)\n[0A1B:0002] Opened session for )"
           R"(CN=Bo/O=A (Release 7.0.1))"),
       {},
       "Release 6.5.4 - 1 entry\nRelease 7.0.1 - 1 entry\n\n"},
      {"no document spans midnight, so a date-only period is exact",
       {},
       "UTC",
       "01/14/2024 11:50:00 PM  Opened session for CN=Ann/O=A (Release 6.5.4)\n"
       "    continued before midnight\n"
       "01/15/2024 12:10:00 AM  Opened session for CN=Bo/O=A (Release 7.0.1)\n",
       Doc("2024-01-14T23:50:00Z", "2024-01-14T23:50:00Z",
           R"(Opened session for CN=Ann/O=A (Release 6.5.4)\n    continued before midnight)") +
           Doc("2024-01-15T00:10:00Z", "2024-01-15T00:10:00Z",
               "Opened session for CN=Bo/O=A (Release 7.0.1)"),
       {"-s", "01/15/2024", "-e", "01/15/2024"},
       "Release 7.0.1 - 1 entry\n\n"},
      {"24-hour times with milliseconds and microseconds, day first with dots",
       {"--date-order", "dmy", "--date-separator", "."},
       "UTC",
       "15.01.2024 09:02:13.123 Opened session for CN=Ann/O=A (Release 6.5.4)\n"
       "15.01.2024 21:02:14.999999 Opened session for CN=Bo/O=A (Release 6.5.4)\n",
       Doc("2024-01-15T09:02:13.12Z", "2024-01-15T21:02:14.99Z",
           R"(Opened session for CN=Ann/O=A (Release 6.5.4)\nOpened session for CN=Bo/O=A )"
           R"((Release 6.5.4))"),
       {},
       "Release 6.5.4 - 2 entries\n\n"},
      {"ISO 8601 dates",
       {"--date-order", "iso"},
       "UTC",
       "2024-01-15T09:02 Opened session for CN=Ann/O=A (Release 6.5.4)\n"
       "[p] 2024-01-15 09:03:00 Opened session for CN=Bo/O=A (Release 6.5.4)\n",
       Doc("2024-01-15T09:02:00Z", "2024-01-15T09:03:00Z",
           R"(Opened session for CN=Ann/O=A (Release 6.5.4)\n[p] Opened session for CN=Bo/O=A )"
           R"((Release 6.5.4))"),
       {},
       "Release 6.5.4 - 2 entries\n\n"},
      {"indented lines and lines without a date shape continue the entry above",
       {},
       "UTC",
       "01/15/2024 09:02:13 AM  Opened session for CN=Ann/O=A (Release 6.5.4)\n"
       "  01/15/2024 09:02:14 AM  an indented dated line\n"
       "Version 1.2, a line without a date\n",
       Doc("2024-01-15T09:02:13Z", "2024-01-15T09:02:13Z",
           R"(Opened session for CN=Ann/O=A (Release 6.5.4)\n  01/15/2024 09:02:14 AM  an )"
           R"(indented dated line\nVersion 1.2, a line without a date)"),
       {},
       "Release 6.5.4 - 1 entry\n\n"},
      {"a skipped local time is moved past the change; a repeated one runs forward",
       {"--lines-per-document", "1"},
       "Europe/Berlin",
       "03/31/2024 02:30:00 AM  skipped\n"
       "10/27/2024 02:30:00 AM  repeated, first time\n"
       "10/27/2024 02:50:00 AM  still the first time\n"
       "10/27/2024 02:10:00 AM  the second time\n",
       Doc("2024-03-31T01:30:00Z", "2024-03-31T01:30:00Z", "skipped") +
           Doc("2024-10-27T00:30:00Z", "2024-10-27T00:30:00Z", "repeated, first time") +
           Doc("2024-10-27T00:50:00Z", "2024-10-27T00:50:00Z", "still the first time") +
           Doc("2024-10-27T01:10:00Z", "2024-10-27T01:10:00Z", "the second time"),
       {},
       ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new installation for each case, so that documents of an earlier case don't show up in the
    // output of show or in the count.
    Installation installation;
    installation.NotesctlOk({"create", "log.db", "--log"});
    std::vector<std::string> args = {"import", "log.db", "--console", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ProcessOptions options;
    options.env.push_back({"TZ", c.zone});
    options.stdinText = c.input;
    ProcessResult imported = installation.Notesctl(args, options);
    // Ends the whole test, not just this case, since the checks below mean nothing after a failed
    // import.
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // With -q even the summary, which otherwise goes to standard error, is left out.
    EXPECT_EQ(imported.err, "");
    EXPECT_EQ(installation.NotesctlOk({"show", "log.db", "--json"}), c.documents);
    if (c.counted.empty()) {
      continue;
    }
    std::vector<std::string> run = {"local", "log.db"};
    run.insert(run.end(), c.period.begin(), c.period.end());
    ProcessOptions runOptions;
    runOptions.env.push_back({"TZ", c.zone});
    ProcessResult counted = installation.Quillmar(run, runOptions);
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    EXPECT_EQ(counted.out, c.counted);
  }
}

TEST(ConsoleImport, RefusesDatedLinesThatAreNoEntryOrSkipsThemWhenAsked) {
  Installation installation;
  installation.NotesctlOk({"create", "log.db", "--log"});
  const std::string input =
      "01/15/2024 09:02:13 AM  Opened session for CN=Ann/O=A (Release 6.5.4)\n"
      "15.01.2024 09:05:40 Opened session for CN=Bo/O=A (Release 6.5.4)\n"
      "    its continuation line\n"
      "<7> 01/15/2024 09:06:00 AM  another prefix\n"
      "01/15/2024 09:07:00 AM  Opened session for CN=Cy/O=A (Release 7.0.1)\n";
  const std::string before = DatabaseState(installation.Path("log.db"));
  ProcessResult refused = WithInput(installation, {"import", "log.db", "--console"}, input);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.err,
            "notesctl import: standard input:2: the line holds a date and time but does not "
            "begin with one; an entry begins (after an optional [prefix]) with a date and time "
            "such as 12/22/2026 06:30:15 AM, and a continuation line with a blank; nothing was "
            "stored\n");
  // The second import below uses the same database, and its summary expects one new document and
  // no entries already there, so the refusal must have left nothing.
  EXPECT_EQ(DatabaseState(installation.Path("log.db")), before);

  ProcessResult skipped =
      WithInput(installation, {"import", "log.db", "--console", "--skip-bad"}, input);
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_EQ(skipped.err,
            "notesctl import: skipped 3 lines: standard input:2, standard input:3, standard "
            "input:4\n"
            "notesctl import: 2 entries, 0 continuation lines, 3 skipped lines; 1 document "
            "stored covering 2024-01-15 09:02:13 to 2024-01-15 09:07:00 (local time); 0 entries "
            "were already there\n");
  EXPECT_EQ(installation.Quillmar({"local", "log.db"}).out,
            "Release 6.5.4 - 1 entry\nRelease 7.0.1 - 1 entry\n\n");
}

// The input line is a valid entry, so the refusal can come only from the database, created here
// without --log.
TEST(ConsoleImport, RefusesADatabaseWithoutTheLogView) {
  Installation installation;
  installation.NotesctlOk({"create", "plain.db"});
  const std::string before = DatabaseState(installation.Path("plain.db"));
  ProcessResult result =
      WithInput(installation, {"import", "plain.db", "--console"}, "01/15/2024 09:02:13 AM  x\n");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "notesctl import: " + installation.Path("plain.db") +
                            ": the database has no view \"Miscellaneous Events\", so quillmar "
                            "could not read console documents from it; make a log database with "
                            "'notesctl create DB --log'; nothing was stored\n");
  EXPECT_EQ(DatabaseState(installation.Path("plain.db")), before);
}

TEST(ConsoleImport, NeedsADateOrder) {
  // The separator stays "/", so the last import of this test has to supply the order alone.
  Installation installation(true, {"--date-order", "none", "--date-separator", "/"});
  installation.NotesctlOk({"create", "log.db", "--log"});
  const std::string before = DatabaseState(installation.Path("log.db"));
  ProcessResult result =
      WithInput(installation, {"import", "log.db", "--console"}, "12/22/2026 06:30:15 AM  x\n");
  EXPECT_EQ(result.exitCode, 1);
  // Looks for a part of the message, not its exact wording, unlike the other refusals here.
  EXPECT_NE(result.err.find("no date order"), std::string::npos) << result.err;
  EXPECT_EQ(DatabaseState(installation.Path("log.db")), before);
  // One given for the import is enough.
  installation.NotesctlOk({"import", "log.db", "--console", "-q", "--date-order", "mdy"},
                          "12/22/2026 06:30:15 AM  x\n");
  EXPECT_EQ(StoredDocuments(installation.Path("log.db")).size(), 1u);
}

}  // namespace
}  // namespace notesctl::e2e
