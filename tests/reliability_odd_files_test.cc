// Files that are not what a database file should be, and folders that are
// not as a data folder should be: a FIFO or a device named as the log or the
// report database, a data folder on a full disk, and paths longer than
// SQLite opens. Each is refused at once with a text that names the cause, or
// works; nothing blocks, and nothing outside the job's files changes.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/run_e2e.h"
#include "tests/support/file_tree.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"

namespace {

using run_e2e::Bin;
using run_e2e::Event;

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// A child that blocks would be killed after this; none may come near it.
ProcessOptions Quick() {
  ProcessOptions options;
  options.timeoutSeconds = 20;
  return options;
}

TEST(OddFiles, AFifoOrADeviceAsTheLogIsRefusedAtOnceAndBlocksNoLaterRun) {
  Installation inst;
  ASSERT_EQ(mkfifo(inst.Path("fifo.nsf").c_str(), 0600), 0);
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "5"});
  for (const std::string log : {"fifo.nsf", "fifo.nsf", "/dev/null", "fifo.nsf"}) {
    testsupport::WriteFile(inst.Path("events.log"), "");
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult r = inst.Quillmar({"local", log}, Quick());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << log;
    EXPECT_EQ(r.signal, 0) << log;
    EXPECT_EQ(r.exitCode, 2) << log << ": " << r.err;  // "File is not a database"
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_e2e::Events(inst),
              (std::vector<std::string>{Event("Analyzing " + log + " on local machine..."),
                                        Event("Could not open " + log + " database!"),
                                        Event("Error is: File is not a database")}));
  }
  // A FIFO or a device as the report database: refused before the walk.
  for (const std::string report : {"fifo.nsf", "/dev/null"}) {
    const ProcessResult r = inst.Quillmar({"local", "log.nsf", "-f", report}, Quick());
    EXPECT_EQ(r.signal, 0) << report;
    EXPECT_EQ(r.exitCode, 0) << report;
    EXPECT_EQ(r.err, "Could not open the database " + report + "!\n");
  }
  EXPECT_EQ(inst.RuntimeFiles(), (std::vector<std::string>{"queues", "queues/.lock", "tasks"}));
  struct stat st {};
  ASSERT_EQ(stat(inst.Path("fifo.nsf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(OddFiles, NotesctlRefusesAFifoOrADeviceAtOnceNamingWhatItIs) {
  Installation inst;
  ASSERT_EQ(mkfifo(inst.Path("fifo.nsf").c_str(), 0600), 0);
  const std::string fifo = inst.Path("fifo.nsf");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"show", "fifo.nsf"}, "notesctl show: " + fifo + ": not a regular file but a FIFO\n"},
      {{"show", "/dev/null", "--json"},
       "notesctl show: /dev/null: not a regular file but a character device\n"},
      {{"import", "fifo.nsf"},
       "notesctl import: " + fifo + ": not a regular file but a FIFO; nothing was stored\n"},
      {{"create", "fifo.nsf"}, "notesctl create: " + fifo + " already exists\n"},
  };
  for (const Case& c : cases) {
    ProcessOptions options = Quick();
    options.stdinText = "{\"Form\":\"Events\"}\n";
    const ProcessResult r = inst.Notesctl(c.args, options);
    EXPECT_EQ(r.signal, 0) << c.args[0];
    EXPECT_EQ(r.exitCode, 1) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

// The installation on a small tmpfs of its own (mounted when the test runs
// as root).
class FullInstallationDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.reason();
    mount_ = disk_.path();
  }

  std::string Data() const { return mount_ + "/data"; }

  ProcessResult Run(const std::string& binary, const std::vector<std::string>& args,
                    std::vector<std::pair<std::string, std::string>> env = {}) const {
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options = Quick();
    options.env = {{"NOTESRT_DATA", Data()}, {"TZ", "UTC"}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return testsupport::Run(argv, options);
  }

  void Fill() { disk_.Fill(); }
  void Free() { disk_.Free(); }

  testsupport::SmallDisk disk_{1024};
  std::string mount_;
};

TEST_F(FullInstallationDisk, IsReadWithoutFreeSpace) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"init", "--user", "CN=Full/O=Disk", "--date-order", "dmy", "--date-separator", "."},
           {"generate", "log.nsf", "--documents", "5"}}) {
    const ProcessResult r = Run(NOTESCTL_BIN, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  Fill();
  const testsupport::FileTree before = testsupport::ListTree(Data());

  const ProcessResult settings = Run(NOTESCTL_BIN, {"settings"});
  EXPECT_EQ(settings.exitCode, 0) << settings.err;
  EXPECT_EQ(settings.out,
            "user            CN=Full/O=Disk\n"
            "date order      dmy\n"
            "date separator  .\n"
            "data directory  " +
                Data() + "\n");
  // The program's own check opens the installation database and gets past it.
  const std::string trace = mount_ + "-trace.txt";
  const ProcessResult run = Run(Bin, {"local", "log.nsf"}, {{"NOTESRT_TRACE", trace}});
  const std::string traced = testsupport::ReadFile(trace);
  std::remove(trace.c_str());
  EXPECT_EQ(run.err.find("to determine code version"), std::string::npos) << run.err;
  EXPECT_NE(traced.find("OpenDatabase(\"" + Data() + "/installation.db\", &) -> 0 "),
            std::string::npos)
      << traced;
  EXPECT_NE(traced.find("GetUserName(&) -> 0 \"CN=Full/O=Disk\""), std::string::npos) << traced;
  // Reading left nothing beside the installation database.
  const std::vector<std::string> changes =
      testsupport::TreeChanges(before, testsupport::ListTree(Data()), {"run", "events.log"});
  EXPECT_EQ(changes, std::vector<std::string>{});
}

// An installation database still in write-ahead-log mode (as made before it
// kept a rollback journal) cannot be read on a full disk: the message says
// why, and the next write switches it.
TEST_F(FullInstallationDisk, InWriteAheadLogModeSaysTheDiskIsFull) {
  ASSERT_EQ(Run(NOTESCTL_BIN, {"init", "--user", "CN=Full/O=Disk"}).exitCode, 0);
  const std::string installation = Data() + "/installation.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(installation.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  Fill();
  const ProcessResult settings = Run(NOTESCTL_BIN, {"settings"});
  EXPECT_EQ(settings.exitCode, 1);
  EXPECT_EQ(settings.out, "");
  EXPECT_NE(settings.err.find(installation + ": "), std::string::npos) << settings.err;
  EXPECT_NE(settings.err.find("No space left on device"), std::string::npos) << settings.err;
  EXPECT_EQ(settings.err.find("notesctl init"), std::string::npos) << settings.err;
  const ProcessResult run = Run(Bin, {"local", "log.nsf"});
  EXPECT_EQ(run.err, "Could not open " + installation + " to determine code version!\n");
  // With room again, the next write leaves the mode for good.
  Free();
  ASSERT_EQ(Run(NOTESCTL_BIN, {"init"}).exitCode, 0);
  Fill();
  EXPECT_EQ(Run(NOTESCTL_BIN, {"settings"}).exitCode, 0);
}

// Nested folders whose names fill NAME_MAX, so that the full path of a
// database in the innermost one passes SQLite's limit of 504 bytes by `over`
// (negative: that many bytes below it).
std::string NestedName(const std::string& folder, long over) {
  const std::string base = folder + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  EXPECT_EQ(system(("mkdir -p '" + base + "'").c_str()), 0);
  const long room = 504 - static_cast<long>(base.size()) - 1 + over;
  EXPECT_GT(room, 4);
  return base + "/" + std::string(static_cast<std::size_t>(room - 4), 'n') + ".nsf";
}

TEST(LongPaths, ALogPathOverSqlitesLimitIsRefusedAsTooLongAndOneAtItIsWalked) {
  Installation inst;
  // The run's own folder may be long: the name is given relative to it.
  const std::string within = NestedName(inst.data(), 0);
  const std::string over = NestedName(inst.data(), 1);
  // Made under a short name: a new database is first written under a longer one.
  for (const std::string& path : {within, over}) {
    inst.NotesctlOk({"generate", "short.nsf", "--documents", "3"});
    ASSERT_EQ(rename(inst.Path("short.nsf").c_str(), path.c_str()), 0);
  }
  const std::string relWithin = within.substr(inst.data().size() + 1);
  const std::string relOver = over.substr(inst.data().size() + 1);

  testsupport::WriteFile(inst.Path("events.log"), "");
  const ProcessResult walked = inst.Quillmar({"local", relWithin, "-do"});
  EXPECT_EQ(walked.exitCode, 0) << walked.err;
  EXPECT_NE(inst.Events().find("Analyzed "), std::string::npos) << inst.Events();

  testsupport::WriteFile(inst.Path("events.log"), "");
  const ProcessResult refused = inst.Quillmar({"local", relOver, "-do"});
  EXPECT_EQ(refused.exitCode, 0x0a) << refused.err;  // "Path is too long"
  EXPECT_EQ(run_e2e::Events(inst),
            (std::vector<std::string>{Event("Analyzing " + relOver + " on local machine..."),
                                      Event("Could not open " + relOver + " database!"),
                                      Event("Error is: Path is too long")}));

  const ProcessResult shown = inst.Notesctl({"show", relOver});
  EXPECT_EQ(shown.exitCode, 1);
  EXPECT_EQ(shown.err, "notesctl show: " + over +
                           ": its full path is 505 bytes long, more than "
                           "the 504 that SQLite opens\n");
}

TEST(LongPaths, CreateNearTheLimitSaysThePathIsTooLongAndLeavesNothing) {
  Installation inst;
  const std::string folder =
      inst.data() + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
  ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
  const testsupport::FileTree before = testsupport::ListTree(folder);
  // Room for the name itself but not for the hidden name it is made under,
  // and a name over NAME_MAX once it is hidden.
  for (const std::size_t length : {504 - folder.size() - 1, std::size_t{250}}) {
    const std::string path = folder + "/" + std::string(length - 4, 'c') + ".nsf";
    const ProcessResult r = inst.Notesctl({"create", path});
    EXPECT_EQ(r.exitCode, 1) << length;
    EXPECT_NE(r.err.find(path + ": "), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.find("too long") != std::string::npos ||
                r.err.find("more than the 504 that SQLite opens") != std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Input/output"), std::string::npos) << r.err;
  }
  EXPECT_EQ(testsupport::TreeChanges(before, testsupport::ListTree(folder), {}),
            std::vector<std::string>{});
  // Well inside the limit it is made.
  const std::string fits = folder + "/" + std::string(40, 'c') + ".nsf";
  EXPECT_EQ(inst.Notesctl({"create", fits}).exitCode, 0);
}

}  // namespace
