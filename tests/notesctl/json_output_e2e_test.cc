// The forms for other programs and people through the real notesctl: the
// --json output of settings, server list, tasks and events parsed back, the
// local times of show, a relative NOTESRT_DATA, and events --follow waking
// on a change of the log instead of polling.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessResult;

// Parses output that must be exactly one line. The first line feed has to be the last character:
// for "[]" and a line feed both positions are 2. Text that is not JSON makes parse throw, which
// fails the calling test.
json ParseOne(const std::string& out) {
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
  return json::parse(out);
}

TEST(JsonOutput, SettingsAndServersParseBack) {
  // The quotes in the user name would break the output if it were put together without escaping.
  Installation installation(
      true, {"--user", "CN=Ann \"Lee\"/O=Acme", "--date-order", "dmy", "--date-separator", "."});
  // Parsed values are compared, not text, so the order of the members is free here.
  EXPECT_EQ(ParseOne(installation.NotesctlOk({"settings", "--json"})),
            (json{{"user", "CN=Ann \"Lee\"/O=Acme"},
                  {"dateOrder", "dmy"},
                  {"dateSeparator", "."},
                  {"dataDirectory", installation.data()}}));

  // An empty list must be printed as [], not as null or as nothing, so that a reader can always
  // loop over it.
  EXPECT_EQ(ParseOne(installation.NotesctlOk({"server", "list", "--json"})), json::array());
  const std::string folder = installation.dir() + "/srv";
  std::filesystem::create_directory(folder);
  installation.NotesctlOk({"server", "add", "CN=Zed/O=Org", folder});
  installation.NotesctlOk({"server", "add", "CN=Ärger\\Eins/O=Org", folder});
  // The order is by bytes: Z is 0x5A, while Ä begins with 0xC3 in UTF-8, so Zed comes first. The
  // backslash in the second name must come back as a single one.
  EXPECT_EQ(ParseOne(installation.NotesctlOk({"server", "list", "--json"})),
            (json{{{"name", "CN=Zed/O=Org"}, {"directory", folder}},
                  {{"name", "CN=Ärger\\Eins/O=Org"}, {"directory", folder}}}))
      << "sorted by name, as the table";
}

// This test process itself plays the running task: it starts the runtime in the installation's
// folder, opens a status line and asks a separate notesctl what it sees.
TEST(JsonOutput, TasksParseBackWithTheirProgress) {
  Installation installation;
  EXPECT_EQ(ParseOne(installation.NotesctlOk({"tasks", "--json"})), json::array());

  // Must come before StartNotesRuntime, so that the runtime starts with this installation's
  // folder; the 1 replaces a value already in the environment.
  setenv("NOTESRT_DATA", installation.data().c_str(), 1);
  ASSERT_EQ(StartNotesRuntime(0, nullptr), NOTES_NOERROR);
  StatusLineHandle line = CreateStatusLine("work\ter");
  // The line feed reaches the status through the %s argument. In the JSON it must be escaped, or
  // ParseOne would find more than one line.
  SetStatusText(line, "Processing %s", "a\nb");
  // Asked while the status line still exists; after DeleteStatusLine there would be no task to
  // report.
  json tasks = ParseOne(installation.NotesctlOk({"tasks", "--json"}));
  // Cleaned up before the checks, because a failing ASSERT returns from the test and would leave
  // the runtime running for the tests after it.
  DeleteStatusLine(line);
  EndNotesRuntime();

  ASSERT_EQ(tasks.size(), 1u) << tasks;
  EXPECT_EQ(tasks[0]["task"], "work\ter");
  EXPECT_EQ(tasks[0]["pid"], getpid());
  EXPECT_EQ(tasks[0]["status"], "Processing a\nb");
  // No progress was set on this line, so both counts are null rather than 0, which would read as
  // real progress.
  EXPECT_TRUE(tasks[0]["entries"].is_null());
  EXPECT_TRUE(tasks[0]["total"].is_null());
  // Local time with its offset, as the table shows it.
  const std::string since = tasks[0]["since"];
  // 25 characters: 19 for date and time to the second, then 6 for the offset, which substr(19)
  // cuts out below.
  EXPECT_EQ(since.size(), std::string("2024-01-31T10:00:00+00:00").size()) << since;
  EXPECT_EQ(since.substr(19), "+00:00") << since;
}

TEST(JsonOutput, EventsAreJsonLinesWithTheTextUnescaped) {
  Installation installation;
  const std::string path = installation.Path("events.log");
  // Four lines: an event with each kind of escape, a line without fields, an event with a broken
  // escape, and an event at the end of the file with no line feed.
  testsupport::WriteFile(path,
                         "2024-01-01T00:00:00.000+00:00\t28\tone \\\\ two\\tthree\\x01\n"
                         "not an event line\n"
                         "2024-01-01T00:00:00.500+00:00\t28\tcut \\x4\n"
                         "2024-01-01T00:00:01.000+00:00\t20\tlast, without its line feed");
  std::string out = installation.NotesctlOk({"events", "--json"});
  std::vector<json> lines;
  // Takes only text ended by a line feed. Four lines found thus also shows that the last event is
  // printed with a line feed, though the log has none there.
  for (std::size_t begin = 0, end; (end = out.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    lines.push_back(json::parse(out.substr(begin, end - begin)));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], (json{{"time", "2024-01-01T00:00:00.000+00:00"},
                            {"level", 28},
                            {"text", "one \\ two\tthree\x01"}}));
  EXPECT_EQ(lines[1], (json{{"time", nullptr}, {"level", nullptr}, {"text", "not an event line"}}));
  // An escape the log never writes: the line is shown whole.
  EXPECT_EQ(lines[2], (json{{"time", nullptr},
                            {"level", nullptr},
                            {"text", "2024-01-01T00:00:00.500+00:00\t28\tcut \\x4"}}));
  EXPECT_EQ(lines[3], (json{{"time", "2024-01-01T00:00:01.000+00:00"},
                            {"level", 20},
                            {"text", "last, without its line feed"}}));
  // The newest event alone. The last brace in out opens the last object, since the objects are
  // flat and that event's text has no brace.
  EXPECT_EQ(installation.NotesctlOk({"events", "--json", "-n", "1"}), out.substr(out.rfind('{')));
}

// The level as the runtime writes it, a number from 0 to 65535 without a sign
// or a leading zero; a line with any other is one it did not write, shown
// whole rather than with another level than its bytes say.
TEST(JsonOutput, EventLevelsTheLogNeverWritesShowTheLineWhole) {
  struct Case {
    const char* level;
    json shown;  // null: the line whole
  } cases[] = {
      {"0", 0},        {"65535", 65535},   {"028", nullptr}, {"00", nullptr}, {"-1", nullptr},
      {"+1", nullptr}, {"65536", nullptr}, {" 28", nullptr}, {"", nullptr},
  };
  Installation installation;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const std::string line = std::string("2024-01-01T00:00:00.000+00:00\t") + c.level + "\ttext";
    testsupport::WriteFile(installation.Path("events.log"), line + "\n");
    const json shown = json::parse(installation.NotesctlOk({"events", "--json"}));
    // Level 0 is a JSON number and not null, so the first case still takes the branch that expects
    // a parsed event.
    if (c.shown.is_null()) {
      EXPECT_EQ(shown, (json{{"time", nullptr}, {"level", nullptr}, {"text", line}}));
    } else {
      EXPECT_EQ(
          shown,
          (json{{"time", "2024-01-01T00:00:00.000+00:00"}, {"level", c.shown}, {"text", "text"}}));
    }
  }
}

TEST(JsonOutput, ShowPrintsLocalTimesAndJsonKeepsUtc) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  installation.NotesctlOk(
      {"import", "memo.db"},
      R"({"When":{"time":"2024-01-31T23:59:00.25Z"},"Day":{"date":"2024-02-01"}})"
      "\n");
  testsupport::ProcessOptions zone;
  // In POSIX zone strings the sign counts westwards, so -2 puts local time ahead: 23:59:00.25 on
  // 31 January becomes 01:59:00.25 on 1 February.
  zone.env = {{"NOTESRT_DATA", installation.data()}, {"TZ", "XYZ-2"}};  // two hours east of UTC
  ProcessResult table = testsupport::Run({NOTESCTL_BIN, "show", "memo.db"}, zone);
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_NE(table.out.find("  When  time           0  2024-02-01T01:59:00.25+02:00\n"),
            std::string::npos)
      << table.out;
  // A date without a time is not an instant: it is neither moved by the zone nor given an offset.
  EXPECT_NE(table.out.find("  Day   time           0  2024-02-01\n"), std::string::npos)
      << table.out;
  // The same zone is set here, yet the output equals what was imported, so exported JSON does not
  // depend on where it was written.
  ProcessResult asJson = testsupport::Run({NOTESCTL_BIN, "show", "memo.db", "--json"}, zone);
  EXPECT_EQ(asJson.out, R"({"When":{"time":"2024-01-31T23:59:00.25Z"},"Day":{"date":"2024-02-01"}})"
                        "\n");
}

// The relative path is resolved against this test's working directory. Checking for the absolute
// folder in the messages, the files and the events shows that both programs arrive at the same
// place.
TEST(RelativeData, IsTakenInTheWorkingDirectoryAndNamed) {
  // Init is run below by the test itself, with the relative path in its environment.
  Installation installation(false);
  const std::string relative =
      std::filesystem::relative(installation.data(), std::filesystem::current_path()).string();
  ASSERT_NE(relative[0], '/');
  testsupport::ProcessOptions options;
  options.env.push_back({"NOTESRT_DATA", relative});
  ProcessResult init = testsupport::Run(
      {NOTESCTL_BIN, "init", "--user", "CN=Rel", "--date-order", "mdy", "--date-separator", "/"},
      options);
  ASSERT_EQ(init.exitCode, 0) << init.err;
  // This note must be the whole of standard error, and init still succeeds: a relative path is
  // pointed out, not refused.
  EXPECT_EQ(init.err, "notesctl: NOTESRT_DATA is the relative path " + relative +
                          ": the installation is " + installation.data() + "\n");
  EXPECT_NE(init.out.find("data directory  " + installation.data() + "\n"), std::string::npos)
      << init.out;
  EXPECT_TRUE(FileExists(installation.Path("installation.db")));
  // The program, given the same relative folder, runs in the same installation.
  ProcessResult created = testsupport::Run({NOTESCTL_BIN, "create", "log.nsf", "--log"}, options);
  ASSERT_EQ(created.exitCode, 0) << created.err;
  ProcessResult run = testsupport::Run({QUILLMAR_BIN, "local", "log.nsf"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // Read from the installation by its own path, so the event can be there only if the program used
  // that folder.
  EXPECT_NE(installation.Events().find("No documents found in view Miscellaneous Events!"),
            std::string::npos);
}

// The context switches a process made of its own will: a follower that polls
// makes several a second, one that waits on the file none while nothing
// changes.
long VoluntarySwitches(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matching at the line's start matters: the same file has a nonvoluntary_ctxt_switches line,
    // which contains this name and would match a plain search.
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
      return std::stol(line.substr(line.find(':') + 1));
    }
  }
  // Reached when the file cannot be read, as for a process that is gone, or lacks the line. The
  // caller rules it out by requiring a count of at least 0.
  return -1;
}

TEST(EventsFollow, SleepsUntilTheLogChangesAndThenPrintsAtOnce) {
  Installation installation;
  const std::string path = installation.Path("events.log");
  testsupport::WriteFile(path, "old\n");
  testsupport::Child follower({NOTESCTL_BIN, "events", "--follow", "--json"},
                              installation.Options());
  // Gives the follower time to start and print the existing line, so that its start does not count
  // as waking.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = VoluntarySwitches(follower.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const long after = VoluntarySwitches(follower.pid());
  ASSERT_GE(before, 0);
  // Two switches are tolerated as noise. A follower polling four times a second would make about
  // four in this one-second window and fail.
  EXPECT_LE(after - before, 2) << "the follower woke while nothing changed";
  {
    // The inner block closes the stream, and so writes the line out, before the wait below begins.
    std::ofstream log(path, std::ios::app);
    log << "2024-01-01T00:00:00.000+00:00\t28\tnew\n";
  }
  // The follower has to read the appended line before the file is replaced, or that line would be
  // gone with the old file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The log replaced by a new file is followed from the new one's start.
  testsupport::WriteFile(path + ".new", "2024-01-01T00:00:01.000+00:00\t28\treplaced\n");
  // The rename puts a complete file at the path in one step. A follower that only kept the old
  // file open would never see the last event.
  std::filesystem::rename(path + ".new", path);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The follower does not end by itself, so it is stopped before its collected output is read.
  follower.Signal(SIGTERM);
  ProcessResult result = follower.Wait();
  // Compared as text, so order and repetition count too: each line must appear once, and "old",
  // which is not an event line, is shown whole with nulls.
  EXPECT_EQ(result.out,
            "{\"level\":null,\"text\":\"old\",\"time\":null}\n"
            "{\"level\":28,\"text\":\"new\",\"time\":\"2024-01-01T00:00:00.000+00:00\"}\n"
            "{\"level\":28,\"text\":\"replaced\",\"time\":\"2024-01-01T00:00:01.000+00:00\"}\n");
}

}  // namespace
}  // namespace notesctl::e2e
