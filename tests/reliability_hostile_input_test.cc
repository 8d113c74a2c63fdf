// Hostile input end to end: log and report databases that are damaged or no
// databases at all, "Events" values that are huge, all NULs, invalid UTF-8 or
// cut at the line limit, names and levels full of format directives, quotes
// and SQL, and server and log file names that climb, are absolute or hold
// control characters. Every run must give its clear result, and change no
// file beyond the ones its job names: each is started in a working folder of
// its own beside the data directory, and the whole folder around them is
// listed before and after.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/run_e2e.h"
#include "tests/support/file_tree.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Bin;
using run_e2e::Event;
using run_e2e::Session;

namespace admin = notesrt::admin;
namespace fs = std::filesystem;
using testsupport::Installation;
using testsupport::ProcessResult;

const std::string Server = "CN=Srv/O=Acme";

// A log database whose documents hold these "Events" texts, byte for byte,
// and no times, so that every one of them is scanned.
void WriteLog(const std::string& path, const std::vector<std::string>& events) {
  std::size_t next = 0;
  const admin::Result written = admin::WriteDocuments(path, true, true, [&](admin::Document* d) {
    if (next == events.size()) return false;
    d->items = {{"Form", admin::kTypeText, 0, "Events"},
                {"Events", admin::kTypeText, 0, events[next++]}};
    return true;
  });
  ASSERT_TRUE(written.ok()) << written.message;
}

// The client lists of the stored report documents by level, in storing order.
std::vector<std::pair<std::string, std::vector<std::string>>> StoredLists(const std::string& path) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lists;
  const admin::Result read =
      admin::ReadDocuments(path, std::nullopt, [&](const admin::Document& d) {
        std::pair<std::string, std::vector<std::string>> list;
        for (const admin::Item& item : d.items) {
          if (item.name == "ReleaseLevel") list.first = item.value;
          if (item.name == "ClientList") {
            EXPECT_TRUE(admin::DecodeTextList(item.value, &list.second));
          }
        }
        lists.push_back(list);
        return true;
      });
  EXPECT_TRUE(read.ok()) << read.message;
  return lists;
}

class HostileInput : public ::testing::Test {
 protected:
  Installation inst;
  // Where each run is started: a file written "here" would show in the listing.
  const std::string cwd = inst.dir() + "/cwd";
  const std::string serverDir = inst.dir() + "/srv";

  // Around the data directory: a server's folder with its log, and beside
  // it a log that no run of a server may read.
  void SetUp() override {
    fs::create_directory(cwd);
    fs::create_directory(serverDir);
    inst.NotesctlOk({"server", "add", Server, serverDir});
    WriteLog(serverDir + "/log.nsf", {Session("CN=Inside", "R1")});
    WriteLog(inst.dir() + "/outside.nsf", {Session("CN=Outside", "R1")});
    fs::create_symlink("../outside.nsf", serverDir + "/link.nsf");
    testsupport::WriteFile(inst.Path("events.log"), "");
  }

  // Runs quillmar in `cwd` and checks what every run must: no crash, no
  // sanitizer report, the runtime folder left as it was, and no change to
  // any file but the event log and the `written` ones (relative to dir()).
  ProcessResult Run(const std::vector<std::string>& args,
                    const std::vector<std::string>& written = {}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", cwd, Bin};
    argv.insert(argv.end(), args.begin(), args.end());
    const testsupport::FileTree before = testsupport::ListTree(inst.dir());
    const ProcessResult r = testsupport::Run(argv, inst.Options());
    std::vector<std::string> allowed = {"data/events.log", "data/run"};
    allowed.insert(allowed.end(), written.begin(), written.end());
    EXPECT_EQ(testsupport::TreeChanges(before, testsupport::ListTree(inst.dir()), allowed),
              std::vector<std::string>{});
    EXPECT_EQ(r.signal, 0);
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
    }
    // Only the folders and the queue lock, made by the first run that takes a queue.
    for (const std::string& entry : inst.RuntimeFiles()) {
      EXPECT_TRUE(entry == "queues" || entry == "queues/.lock" || entry == "tasks") << entry;
    }
    return r;
  }

  // The event log since the last call, as "<level>\t<text>" lines.
  std::vector<std::string> TakeEvents() {
    const std::vector<std::string> events = run_e2e::Events(inst);
    testsupport::WriteFile(inst.Path("events.log"), "");
    return events;
  }
};

// --- databases that are damaged or none -----------------------------------

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random() & 0xff);
  return bytes;
}

// An SQLite database of tables that are not the runtime's.
void WriteForeignDatabase(const std::string& path) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          db, "CREATE TABLE notes(x); INSERT INTO notes VALUES('Opened session for CN=A (R1)');",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
}

struct BadFile {
  const char* name;
  std::string content;
  int exitValue;    // the open's status, low 8 bits
  const char* why;  // its text
};

std::vector<BadFile> BadFiles(const std::string& log) {
  return {
      {"truncated.nsf", log.substr(0, log.size() / 2), 0x07, "Database file is damaged"},
      {"header-only.nsf", log.substr(0, 100), 0x07, "Database file is damaged"},
      {"zero-length.nsf", "", 0x02, "File is not a database"},
      {"random.nsf", RandomBytes(65536, 7), 0x02, "File is not a database"},
      {"text.nsf", Session("CN=Text", "R1") + "\n", 0x02, "File is not a database"},
  };
}

TEST_F(HostileInput, LogDatabaseThatIsDamagedOrNoDatabaseFailsItsOpenAndStaysAsItWas) {
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "50"});
  std::vector<BadFile> files = BadFiles(testsupport::ReadFile(inst.Path("log.nsf")));
  WriteForeignDatabase(inst.Path("foreign.nsf"));
  files.push_back({"foreign.nsf", testsupport::ReadFile(inst.Path("foreign.nsf")), 0x02,
                   "File is not a database"});
  fs::create_directory(inst.Path("folder.nsf"));
  files.push_back({"folder.nsf", "", 0x02, "File is not a database"});
  TakeEvents();
  for (const BadFile& f : files) {
    SCOPED_TRACE(f.name);
    if (!fs::is_directory(inst.Path(f.name))) testsupport::WriteFile(inst.Path(f.name), f.content);
    const ProcessResult r = Run({"local", f.name, "-dt"});
    EXPECT_EQ(r.exitCode, f.exitValue);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                Event("Analyzing " + std::string(f.name) + " on local machine..."),
                                Event("Could not open " + std::string(f.name) + " database!"),
                                Event("Error is: " + std::string(f.why))}));
    if (!fs::is_directory(inst.Path(f.name))) {
      EXPECT_TRUE(testsupport::ReadFile(inst.Path(f.name)) == f.content);
    }
  }
}

TEST_F(HostileInput, ReportDatabaseThatIsDamagedOrNoDatabaseIsRefusedUnchanged) {
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "50"});
  for (const BadFile& f : BadFiles(testsupport::ReadFile(inst.Path("log.nsf")))) {
    SCOPED_TRACE(f.name);
    testsupport::WriteFile(inst.Path(f.name), f.content);
    const ProcessResult r = Run({"local", "log.nsf", "-dt", "-f", f.name});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Could not open the database " + std::string(f.name) + "!\n");
    EXPECT_TRUE(testsupport::ReadFile(inst.Path(f.name)) == f.content);
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{});
  }
}

TEST_F(HostileInput, LogWithDamagedPagesReportsWhatItCanReadAndStaysAsItWas) {
  std::vector<std::string> events;
  for (int i = 0; i < 200; ++i) events.push_back(Session("CN=U" + std::to_string(i), "R1"));
  WriteLog(inst.Path("log.nsf"), events);
  const std::string intact = testsupport::ReadFile(inst.Path("log.nsf"));
  for (const std::size_t offset :
       {std::size_t{4096}, intact.size() / 3, intact.size() / 2, intact.size() - 4096}) {
    SCOPED_TRACE(offset);
    std::string damaged = intact;
    damaged.replace(offset, 4096, RandomBytes(4096, static_cast<unsigned>(offset)));
    testsupport::WriteFile(inst.Path("damaged.nsf"), damaged);
    const ProcessResult r = Run({"local", "damaged.nsf", "-do", "-cc"});
    // Documents it cannot open or read are passed over silently; the walk
    // or the open fails with its status; nothing is made up.
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> seen = run_e2e::Lines(r.out);
    for (const std::string& line : seen) {
      EXPECT_TRUE(line.empty() ||
                  (line.rfind("CN=U", 0) == 0 && line.substr(line.size() - 3) == ",R1"))
          << line;
    }
    EXPECT_LE(seen.size(), events.size() + 1);
    const std::vector<std::string> logged = TakeEvents();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0], Event("Analyzing damaged.nsf on local machine..."));
    if (r.exitCode != 0) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(logged.back().rfind(Event("Error is: "), 0), 0u) << logged.back();
    }
    EXPECT_TRUE(testsupport::ReadFile(inst.Path("damaged.nsf")) == damaged);
  }
}

// --- "Events" values ------------------------------------------------------------

// `total` bytes: a session line first, one in the middle, one as the very
// last bytes without a terminator, and lines of filler in between.
std::string HugeEvents(std::size_t total) {
  const std::string first = Session("CN=First", "R1") + "\n";
  const std::string middle = Session("CN=Middle", "R1") + "\n";
  const std::string last = Session("CN=Last", "R1");
  const std::string filler = std::string(99, 'x') + "\n";
  std::string text = first;
  while (text.size() + filler.size() < total / 2) text += filler;
  text += middle;
  while (text.size() + filler.size() < total - last.size()) text += filler;
  text += std::string(total - last.size() - text.size(), '-') + last;
  return text;
}

// A line of exactly `length` bytes whose session line ends with it.
std::string LineOf(std::size_t length, const std::string& name) {
  const std::string session = Session(name, "R1");
  return std::string(length - session.size(), '.') + session;
}

TEST_F(HostileInput, EventsValuesThatAreHugeNulsInvalidUtf8OrAtTheLineLimit) {
  constexpr std::size_t SixteenMiB = 16u << 20;
  const std::string huge = HugeEvents(SixteenMiB);
  ASSERT_EQ(huge.size(), SixteenMiB);
  struct Case {
    const char* name;
    std::vector<std::string> events;
    std::string out;  // of -do -cc
    int sessions;
  };
  const Case cases[] = {
      {"16 MiB", {huge}, "CN=First,R1\nCN=Middle,R1\nCN=Last,R1\n\n", 3},
      {"16 MiB of NULs", {std::string(SixteenMiB, '\0')}, "\n", 0},
      {"NULs around a session line",
       {std::string(5000, '\0') + Session("CN=A", "R1") + std::string(5000, '\0')},
       "CN=A,R1\n\n",
       1},
      {"invalid UTF-8",
       {Session("CN=\xff\xfe", "R\xe2\x82") + "\n" + Session("CN=\x80\xbf", "R\xe2\x82") + "\r" +
        Session("CN=\xc0\xaf\xed\xa0\x80", "R\xf8\x88\x80\x80\x80")},
       "CN=\xff\xfe,R\xe2\x82\nCN=\x80\xbf,R\xe2\x82\nCN=\xc0\xaf\xed\xa0\x80,"
       "R\xf8\x88\x80\x80\x80\n\n",
       3},
      // A line of 1001 bytes is tested as its first 1000, which lack the ")",
      // and then its last byte alone.
      {"lines of 999, 1000 and 1001 bytes",
       {LineOf(999, "CN=L999") + "\n" + LineOf(1000, "CN=L1000") + "\n" + LineOf(1001, "CN=L1001")},
       "CN=L999,R1\nCN=L1000,R1\n\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(inst.Path("log.nsf"));
    WriteLog(inst.Path("log.nsf"), c.events);
    TakeEvents();
    const ProcessResult r = Run({"local", "log.nsf", "-do", "-cc"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == c.out) << ::testing::PrintToString(r.out);
    const std::string summary = c.sessions == 0
                                    ? "No client sessions found in log.nsf on local machine!"
                                    : "Analyzed " + std::to_string(c.sessions) +
                                          " client sessions in log.nsf on local machine.";
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{
                                Event("Analyzing log.nsf on local machine..."), Event(summary)}));
  }
}

// --- names and levels that look like code ----------------------------------------

TEST_F(HostileInput, NamesAndLevelsWithFormatsQuotesBackslashesAndSqlComeThroughAsText) {
  const std::vector<std::pair<std::string, std::string>> sessions = {
      {"CN=%s%n%x%%%p", "R%n%s"},
      {"CN=\"double\" 'single' `back`", "R%n%s"},
      {"CN=back\\slash\\\\", "R\"\\'"},
      {"CN=x'); DROP TABLE items; --", "R'; DELETE FROM notes; --"},
      {"CN=\\x00\\n%1$s", "R'; DELETE FROM notes; --"},
  };
  std::string events;
  std::string expected;
  for (const auto& [name, level] : sessions) {
    events += Session(name, level) + "\n";
    expected += name + "," + level + "\n";
  }
  WriteLog(inst.Path("log.nsf"), {events});
  const std::string logBefore = testsupport::ReadFile(inst.Path("log.nsf"));

  ProcessResult r = Run({"local", "log.nsf", "-do", "-cc"});
  EXPECT_EQ(r.out, expected + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  inst.NotesctlOk({"create", "rep.nsf"});
  r = Run({"local", "log.nsf", "-dt", "-f", "rep.nsf"},
          {"data/rep.nsf", "data/rep.nsf-wal", "data/rep.nsf-shm"});
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "");
  const std::vector<std::pair<std::string, std::vector<std::string>>> stored = {
      {"R%n%s", {"CN=%s%n%x%%%p", "CN=\"double\" 'single' `back`"}},
      {"R\"\\'", {"CN=back\\slash\\\\"}},
      {"R'; DELETE FROM notes; --", {"CN=x'); DROP TABLE items; --", "CN=\\x00\\n%1$s"}},
  };
  EXPECT_EQ(StoredLists(inst.Path("rep.nsf")), stored);
  // The log was only read: the same bytes, the same report.
  EXPECT_TRUE(testsupport::ReadFile(inst.Path("log.nsf")) == logBefore);
  EXPECT_EQ(Run({"local", "log.nsf", "-do", "-cc"}).out, expected + "\n");

  // A refused 26th level is named as it is.
  std::string many;
  for (int i = 1; i <= 25; ++i) many += Session("CN=A", "L" + std::to_string(i)) + "\n";
  many += Session("CN=B", "%n%s%d\"'\\") + "\n";
  WriteLog(inst.Path("many.nsf"), {many});
  r = Run({"local", "many.nsf", "-ls"});
  EXPECT_EQ(r.err, "Could not add entry for %n%s%d\"'\\.  More than 25 client levels found!\n");
  EXPECT_EQ(r.exitCode, 0);
}

// --- server and log file names ------------------------------------------------------

TEST_F(HostileInput, ServerAndLogFileNamesThatClimbAreAbsoluteOrHoldControlCharacters) {
  const std::string outside = inst.dir() + "/outside.nsf";
  struct Case {
    std::string server;
    std::string file;
    int exitValue;
    std::vector<std::string> after;  // the events after "Analyzing"
    std::string out = "";
  };
  const std::string analyzed = "Analyzed 1 client sessions in ";
  const auto refused = [](const std::string& path, const std::string& why) {
    return std::vector<std::string>{Event("Could not open " + path + " database!"),
                                    Event("Error is: " + why)};
  };
  const std::string escapes = "Path leads outside the server's directory";
  const std::string unknown = "Server is not known to this installation";
  const Case cases[] = {
      {Server,
       "log.nsf",
       0,
       {Event(analyzed + "log.nsf on " + Server + ".")},
       "R1 - 1 entry\n\tCN=Inside\n\n"},
      {Server, "../outside.nsf", 0x09, refused("!!" + Server + "!!../outside.nsf", escapes)},
      {Server, "sub/../../outside.nsf", 0x09,
       refused("!!" + Server + "!!sub/../../outside.nsf", escapes)},
      // A link inside the server's folder to a file outside it.
      {Server, "link.nsf", 0x09, refused("!!" + Server + "!!link.nsf", escapes)},
      {Server, outside, 0x0b,
       refused("!!" + Server + "!!" + outside, "An absolute path is not allowed on a server")},
      {"../srv", "log.nsf", 0x08, refused("!!../srv!!log.nsf", unknown)},
      {serverDir, "log.nsf", 0x08, refused("!!" + serverDir + "!!log.nsf", unknown)},
      {"/", "outside.nsf", 0x08, refused("!!/!!outside.nsf", unknown)},
      // "!!" would end the server's name early in the path.
      {"CN=Srv!!/O=Acme",
       "log.nsf",
       0x0a,
       {Event("Could not construct a path to log.nsf on CN=Srv!!/O=Acme!")}},
      {"CN=Srv\n/O=Acme\x01\x1b[2J", "log.nsf", 0x08,
       refused("!!CN=Srv\n/O=Acme\x01\x1b[2J!!log.nsf", unknown)},
      {"local", "log\n\r\t\x1b[31m.nsf", 0x01,
       refused("log\n\r\t\x1b[31m.nsf", "File does not exist")},
      {"local", "%s%n%x.nsf", 0x01, refused("%s%n%x.nsf", "File does not exist")},
      {"local", "../cwd/../../missing.nsf", 0x01,
       refused("../cwd/../../missing.nsf", "File does not exist")},
      // A local run reads the file it names, wherever that is.
      {"local",
       "../outside.nsf",
       0,
       {Event(analyzed + "../outside.nsf on local machine.")},
       "R1 - 1 entry\n\tCN=Outside\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.server + " | " + c.file));
    const ProcessResult r = Run({c.server, c.file, "-dt"});
    EXPECT_EQ(r.exitCode, c.exitValue);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // Each message is one line of the event log, its control characters escaped.
    const std::string raw = inst.Events();
    std::vector<std::string> expected = {Event("Analyzing " + c.file + " on " +
                                               (c.server == "local" ? "local machine" : c.server) +
                                               "...")};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(run_e2e::Lines(raw).size(), expected.size()) << raw;
    for (const std::string& line : run_e2e::Lines(raw)) {
      const std::string text = line.substr(line.find('\t', line.find('\t') + 1) + 1);
      EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char ch) {
        return ch >= 0 && ch < 0x20;
      })) << line;
    }
    const auto unescape = [](std::string text) {
      for (const auto& [escaped, plain] : std::vector<std::pair<std::string, std::string>>{
               {"\\n", "\n"}, {"\\r", "\r"}, {"\\t", "\t"}, {"\\x01", "\x01"}, {"\\x1b", "\x1b"}}) {
        for (std::size_t at = text.find(escaped); at != std::string::npos;
             at = text.find(escaped, at + 1)) {
          text.replace(at, escaped.size(), plain);
        }
      }
      return text;
    };
    std::vector<std::string> logged;
    for (const std::string& line : TakeEvents()) logged.push_back(unescape(line));
    EXPECT_EQ(logged, expected);
  }
}

}  // namespace
