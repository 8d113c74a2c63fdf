// A bad environment end to end: a full disk under every command that makes or
// fills a database and under -f, links where the runtime's files belong, a
// data folder of another user or one that others may write, a lock of the
// runtime held by another process, and the temporary files of killed
// commands. Each must end with a message that names the cause, lose nothing
// that was reported stored, and change nothing around the data folder beyond
// the files its job names: the tree around it is listed before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "notesrt/admin.h"
#include "tests/run_e2e.h"
#include "tests/support/file_tree.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"
#include "tests/support/small_disk.h"

namespace {

namespace admin = notesrt::admin;
namespace fs = std::filesystem;
using testsupport::FileTree;
using testsupport::Installation;
using testsupport::ListTree;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::SmallDisk;
using testsupport::TreeChanges;

using Clock = std::chrono::steady_clock;

ProcessResult Notesctl(const std::string& data, const std::vector<std::string>& args,
                       const std::string& input = "") {
  std::vector<std::string> argv = {NOTESCTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = {{"NOTESRT_DATA", data}, {"TZ", "UTC"}};
  options.stdinText = input;
  return testsupport::Run(argv, options);
}

std::string Describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + "\nstdout: " + r.out + "\nstderr: " + r.err;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// JSON lines of `count` documents, for import.
std::string Documents(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += R"({"Form":"Memo","Body":")" + std::string(2000, 'a' + i % 26) + R"(","N":)" +
            std::to_string(i) + "}\n";
  }
  return text;
}

// --- a full disk ----------------------------------------------------------------

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  }
  void Init() {
    const ProcessResult r = Notesctl(
        data, {"init", "--user", "CN=Tester", "--date-order", "mdy", "--date-separator", "/"});
    ASSERT_EQ(r.exitCode, 0) << Describe(r);
  }

  SmallDisk disk{1024};
  const std::string data = disk.path() + "/data";
};

// Sizes at which the documents' log fits the disk and the database file does
// not (the fault: exit 0 and a short file), and at which neither fits.
TEST_F(FullDisk, GenerateFailsSayingSoAndLeavesNothing) {
  Init();
  for (const char* documents : {"400", "600", "5000"}) {
    const FileTree before = ListTree(disk.path());
    const ProcessResult r =
        Notesctl(data, {"generate", "log.nsf", "--documents", documents, "--lines", "10"});
    EXPECT_EQ(r.exitCode, 1) << documents << ": " << Describe(r);
    EXPECT_NE(r.err.find("log.nsf: not made, the disk is full"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing was left behind"), std::string::npos) << r.err;
    // The runtime folder holds the bookkeeping of live tasks (a generate is
    // one); nothing else may come or go.
    EXPECT_EQ(Join(TreeChanges(before, ListTree(disk.path()), {"data/run"})), "") << documents;
  }
}

TEST_F(FullDisk, CreateImportAndInitFailSayingSoAndKeepWhatWasStored) {
  Init();
  ASSERT_EQ(Notesctl(data, {"create", "have.nsf"}).exitCode, 0);
  ASSERT_EQ(Notesctl(data, {"import", "have.nsf"}, Documents(3)).exitCode, 0);
  const std::string stored = Notesctl(data, {"show", "have.nsf", "--json"}).out;
  const std::string settings = Notesctl(data, {"settings"}).out;
  disk.Fill();
  const FileTree before = ListTree(disk.path());

  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"create", "new.nsf"}, ""},
      {{"create", "new.nsf", "--log"}, ""},
      {{"import", "have.nsf"}, Documents(200)},
      {{"init", "--user", "CN=Someone Else"}, ""},
  };
  for (const Case& c : cases) {
    const ProcessResult r = Notesctl(data, c.args, c.input);
    EXPECT_EQ(r.exitCode, 1) << c.args[0] << ": " << Describe(r);
    EXPECT_NE(r.err.find("disk is full"), std::string::npos) << c.args[0] << ": " << r.err;
    // The database's own write-ahead log files may come and stay: they are
    // SQLite's, beside the file, and hold nothing uncommitted.
    EXPECT_EQ(
        Join(TreeChanges(before, ListTree(disk.path()),
                         {"data/have.nsf-wal", "data/have.nsf-shm", "data/installation.db-wal",
                          "data/installation.db-shm", "data/run"})),
        "")
        << c.args[0];
  }
  disk.Free();
  EXPECT_EQ(Notesctl(data, {"show", "have.nsf", "--json"}).out, stored);
  EXPECT_EQ(Notesctl(data, {"settings"}).out, settings);
}

TEST_F(FullDisk, InitOfANewInstallationFailsSayingSoAndLeavesNoFolder) {
  disk.Fill();
  const FileTree before = ListTree(disk.path());
  const ProcessResult r = Notesctl(data, {"init"});
  EXPECT_EQ(r.exitCode, 1) << Describe(r);
  EXPECT_NE(r.err.find("installation.db: not made, the disk is full"), std::string::npos) << r.err;
  EXPECT_EQ(Join(TreeChanges(before, ListTree(disk.path()), {})), "");
}

// The ids that the trace says UpdateNote stored.
std::vector<std::string> StoredIds(const std::string& trace) {
  std::vector<std::string> ids;
  static const std::regex stored(R"(UpdateNote\([^)]*\) -> 0 \[id (\d+)\])");
  for (std::sregex_iterator it(trace.begin(), trace.end(), stored), end; it != end; ++it) {
    ids.push_back((*it)[1]);
  }
  return ids;
}

// quillmar -f into a database on a disk with less and less room: each run
// stores whole documents up to the point the disk refuses, says so with the
// message of the report, and every document it stored is there afterwards.
TEST_F(FullDisk, ReportDocumentsReportedStoredAreKept) {
  Installation inst;
  const std::string log = inst.Path("log.nsf");
  inst.NotesctlOk({"generate", log, "--documents", "300", "--levels", "20", "--clients", "400"});
  const std::string report = disk.path() + "/report.nsf";
  inst.NotesctlOk({"create", report});
  std::set<std::string> reported;
  bool refused = false;
  for (std::size_t leave : {128, 64, 32, 0}) {
    disk.Fill(leave);
    const run_e2e::TracedRun run = run_e2e::RunTraced(inst, {"local", log, "-f", report, "-do"});
    disk.Free();
    EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
    const std::string failed = "Could not update note in " + report + "!\n";
    const std::string notOpened = "Could not open the database " + report + "!\n";
    EXPECT_TRUE(run.result.err.empty() || run.result.err == failed || run.result.err == notOpened)
        << leave << ": " << run.result.err;
    refused |= !run.result.err.empty();
    const std::vector<std::string> ids = StoredIds(run.trace);
    reported.insert(ids.begin(), ids.end());
    std::printf("full disk, -f with %zu KiB left: %zu documents stored, %s\n", leave, ids.size(),
                run.result.err.empty() ? "no refusal" : run.result.err.substr(0, 22).c_str());
    EXPECT_FALSE(run_e2e::HasLeak(run));
  }
  EXPECT_TRUE(refused) << "no run met the full disk";
  std::set<std::string> present;
  const admin::Result read =
      admin::ReadDocuments(report, std::nullopt, [&](const admin::Document& d) {
        present.insert(std::to_string(d.id));
        EXPECT_EQ(d.items.size(), 7u) << "document " << d.id << " is not whole";
        return true;
      });
  ASSERT_TRUE(read.ok()) << read.message;
  for (const std::string& id : reported) EXPECT_EQ(present.count(id), 1u) << "lost: " << id;
  EXPECT_EQ(present, reported);  // and no document that was not reported stored
  for (const fs::directory_entry& e : fs::directory_iterator(disk.path())) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "report.nsf" || name == "report.nsf-wal" || name == "report.nsf-shm")
        << "stray " << name;
  }
}

// --- links, owners and modes ---------------------------------------------------

class Environment : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.NotesctlOk({"generate", "log.nsf", "--documents", "20"});
    testsupport::WriteFile(outside, "not the runtime's\n");
    ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  }
  // The tree around the data folder (the installation's temporary folder).
  FileTree Tree() const { return ListTree(inst.dir()); }

  Installation inst;
  const std::string outside = inst.dir() + "/outside.txt";
  const std::string events = inst.Path("events.log");
};

TEST_F(Environment, TheEventLogIsNeverWrittenThroughALink) {
  const std::string dangling = inst.dir() + "/made-through-a-link.txt";
  for (const std::string& target : {outside, dangling}) {
    fs::remove(events);
    fs::create_symlink(target, events);
    const FileTree before = Tree();
    const ProcessResult r = inst.Quillmar({"local", "log.nsf"});
    EXPECT_EQ(r.exitCode, 0) << Describe(r);
    EXPECT_NE(r.out.find(" entr"), std::string::npos) << "the run reported nothing: " << r.out;
    EXPECT_EQ(Join(TreeChanges(before, Tree(), {"data/run"})), "") << target;
    EXPECT_EQ(testsupport::ReadFile(outside), "not the runtime's\n");
    EXPECT_FALSE(fs::exists(dangling));
  }
}

TEST_F(Environment, LinksAndSharedFoldersInTheRuntimesPlaceAreRefused) {
  const std::string run = inst.Path("run");
  const std::string elsewhere = inst.dir() + "/elsewhere";
  fs::create_directories(elsewhere + "/queues");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string named;  // the folder the refusal names
    const char* cause;
  };
  const Case cases[] = {
      {"run/queues a link",
       [&] {
         fs::remove_all(run + "/queues");
         fs::create_directory_symlink(elsewhere + "/queues", run + "/queues");
       },
       run + "/queues", "is a symbolic link"},
      {"run a link",
       [&] {
         fs::remove_all(run);
         fs::create_directory_symlink(elsewhere, run);
       },
       run, "is a symbolic link"},
      {"data folder writable by all", [&] { ASSERT_EQ(chmod(inst.data().c_str(), 0777), 0); },
       inst.data(), "may be written by others than its owner (mode 0777)"},
      {"data folder writable by its group", [&] { ASSERT_EQ(chmod(inst.data().c_str(), 0770), 0); },
       inst.data(), "may be written by others than its owner (mode 0770)"},
      {"run writable by all", [&] { ASSERT_EQ(chmod(run.c_str(), 0777), 0); }, run,
       "may be written by others than its owner (mode 0777)"},
  };
  for (const Case& c : cases) {
    fs::remove_all(run);
    fs::remove(run);
    fs::create_directories(run + "/queues");
    fs::create_directories(run + "/tasks");
    ASSERT_EQ(chmod(inst.data().c_str(), 0700), 0);
    c.make();
    const FileTree before = Tree();
    const ProcessResult r = inst.Quillmar({"local", "log.nsf"});
    EXPECT_EQ(r.exitCode, 0) << c.what << ": " << Describe(r);
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_NE(r.err.find("notesrt: " + c.named + " " + c.cause), std::string::npos)
        << c.what << ": " << r.err;
    EXPECT_NE(r.err.find("Error initializing Notes!  Error is 1544"), std::string::npos) << r.err;
    for (const char* command : {"settings", "tasks", "init"}) {
      const ProcessResult n = inst.Notesctl({command});
      EXPECT_EQ(n.exitCode, 1) << c.what << ", " << command << ": " << Describe(n);
      EXPECT_NE(n.err.find(c.named + " " + c.cause), std::string::npos) << n.err;
    }
    EXPECT_EQ(Join(TreeChanges(before, Tree(), {})), "") << c.what;
    ASSERT_EQ(chmod(inst.data().c_str(), 0700), 0);
  }
  // A sticky folder that all may write is as safe as /tmp: a file there can
  // only be replaced by its owner.
  fs::remove_all(run);
  fs::remove(run);
  ASSERT_EQ(chmod(inst.data().c_str(), 01777), 0);
  const ProcessResult sticky = inst.Quillmar({"local", "log.nsf"});
  EXPECT_EQ(sticky.err, "");
  EXPECT_NE(sticky.out.find(" entr"), std::string::npos) << sticky.out;
}

TEST_F(Environment, AFolderOfAnotherUserIsRefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the data folder to another user needs root";
  constexpr uid_t kOther = 65534;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(inst.data())) {
    ASSERT_EQ(lchown(e.path().c_str(), kOther, kOther), 0);
  }
  ASSERT_EQ(chown(inst.data().c_str(), kOther, kOther), 0);
  // What the other user left there: a link named events.log to a file of root's.
  fs::create_symlink(outside, events);
  ASSERT_EQ(lchown(events.c_str(), kOther, kOther), 0);
  const FileTree before = Tree();
  const ProcessResult r = inst.Quillmar({"local", "log.nsf"});
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("notesrt: " + inst.data() + " belongs to "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(uid 65534), not to the user running"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("set NOTESRT_SAFE_DATA=1 to use it all the same"), std::string::npos);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"settings"}, {"tasks"}, {"init"}, {"tell", "quillmar", "quit"}}) {
    const ProcessResult n = inst.Notesctl(args);
    EXPECT_EQ(n.exitCode, 1) << args[0] << ": " << Describe(n);
    EXPECT_NE(n.err.find("NOTESRT_SAFE_DATA=1"), std::string::npos) << n.err;
  }
  EXPECT_EQ(Join(TreeChanges(before, Tree(), {})), "");

  // Allowed on purpose, the run goes on; the link is still not followed.
  ProcessOptions allowed;
  allowed.env = {{"NOTESRT_SAFE_DATA", "1"}};
  const ProcessResult ok = inst.Quillmar({"local", "log.nsf"}, allowed);
  EXPECT_EQ(ok.err, "");
  EXPECT_NE(ok.out.find(" entr"), std::string::npos) << ok.out;
  EXPECT_EQ(testsupport::ReadFile(outside), "not the runtime's\n");
  EXPECT_EQ(Join(TreeChanges(before, Tree(), {"data/run"})), "");
}

// --- a lock held by another process --------------------------------------------

class HeldLock : public ::testing::Test {
 protected:
  void SetUp() override {
    inst.NotesctlOk({"generate", "log.nsf", "--documents", "20"});
    // A first run makes the runtime's folders; then the lock is taken.
    ASSERT_EQ(inst.Quillmar({"local", "log.nsf"}).exitCode, 0);
    lock = open(inst.Path("run/queues/.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
  }
  void TearDown() override {
    if (lock >= 0) close(lock);
  }

  Installation inst;
  int lock = -1;
};

TEST_F(HeldLock, WaitsAreBoundedAndSayWhy) {
  const FileTree before = ListTree(inst.dir());
  const auto start = Clock::now();
  const run_e2e::TracedRun run = run_e2e::RunTraced(inst, {"local", "log.nsf"});
  const auto took = Clock::now() - start;
  EXPECT_EQ(run.result.exitCode, 0) << Describe(run.result);
  EXPECT_NE(run.result.err.find("Could not create the message queue MQ$QUILLMARlog.nsf!!"),
            std::string::npos)
      << run.result.err;
  EXPECT_NE(run.trace.find("CreateQueue(\"MQ$QUILLMARlog.nsf\", 0, 0) -> 1542"), std::string::npos)
      << run.trace;
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_GE(took, std::chrono::milliseconds(2900));

  const ProcessResult tell = inst.Notesctl({"tell", "quillmar", "quit"});
  EXPECT_EQ(tell.exitCode, 1);
  EXPECT_NE(tell.err.find("run/queues/.lock: locked by another process for more than 3 s"),
            std::string::npos)
      << tell.err;
  // Trace files beside the data folder are the test's own.
  std::vector<std::string> allowed;
  for (const auto& [path, state] : ListTree(inst.dir())) {
    if (path.rfind("trace-", 0) == 0) allowed.push_back(path);
  }
  EXPECT_EQ(Join(TreeChanges(before, ListTree(inst.dir()), allowed)), "");
}

TEST_F(HeldLock, AStopSignalEndsTheWait) {
  const std::string trace = inst.dir() + "/trace-stopped.txt";
  ProcessOptions options = inst.Options();
  options.env.push_back({"NOTESRT_TRACE", trace});
  testsupport::Child child({QUILLMAR_BIN, "local", "log.nsf"}, options);
  // The run reached the queue once its user name is traced.
  for (int i = 0; i < 1000 && testsupport::ReadFile(trace).find("GetUserName") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_NE(testsupport::ReadFile(trace).find("GetUserName"), std::string::npos);
  const auto signalled = Clock::now();
  child.Signal(SIGTERM);
  const ProcessResult r = child.Wait();
  EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(2500));
  EXPECT_EQ(r.exitCode, 0) << Describe(r);
  EXPECT_NE(testsupport::ReadFile(trace).find("-> 1543"), std::string::npos)
      << testsupport::ReadFile(trace);
}

// --- temporary files of killed commands ---------------------------------------

// Kills a `generate` of a large log once its temporary files are there; the
// names of those files, which it leaves behind.
std::vector<std::string> KillAGenerate(const Installation& inst) {
  testsupport::Child child({NOTESCTL_BIN, "generate", "big.nsf", "--documents", "1000000"},
                           inst.Options());
  std::vector<std::string> temps;
  for (int i = 0; i < 2000 && temps.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    temps.clear();
    for (const fs::directory_entry& e : fs::directory_iterator(inst.data())) {
      const std::string name = e.path().filename();
      if (name.rfind(".big.nsf.new-", 0) == 0) temps.push_back(name);
    }
  }
  child.Signal(SIGKILL);
  child.Wait();
  return temps;
}

TEST(StaleTemporaryFiles, TheNextCommandOfTheFolderRemovesThoseOfDeadProcessesOnly) {
  Installation inst;
  // A live maker: this process, with its lock on its file.
  const std::string live = ".live.nsf.new-" + std::to_string(getpid()) + "-1";
  const int liveFd = open(inst.Path(live).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(liveFd, 0);
  ASSERT_EQ(flock(liveFd, LOCK_EX), 0);
  testsupport::WriteFile(inst.Path(live + "-wal"), "live");
  inst.NotesctlOk({"create", "have.nsf"});

  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> made;  // what the command itself may add or change
  };
  // The runtime folder is left out: the killed generate's hold of the task
  // queue is cleared by the next task, as every dead holder's is.
  const Case cases[] = {
      {{"create", "one.nsf"}, {"data/one.nsf", "data/run"}},
      {{"generate", "two.nsf", "--documents", "3"}, {"data/two.nsf", "data/run"}},
      {{"import", "have.nsf"},
       {"data/have.nsf", "data/have.nsf-wal", "data/have.nsf-shm", "data/run"}},
      {{"init"},
       {"data/installation.db", "data/installation.db-wal", "data/installation.db-shm",
        "data/run"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> temps = KillAGenerate(inst);
    ASSERT_EQ(temps.size(), 3u) << "the killed generate left " << Join(temps);
    const FileTree before = ListTree(inst.dir());
    testsupport::ProcessOptions options;
    options.stdinText = c.args[0] == "import" ? Documents(2) : "";
    const ProcessResult r = inst.Notesctl(c.args, options);
    ASSERT_EQ(r.exitCode, 0) << c.args[0] << ": " << Describe(r);
    std::vector<std::string> expected;
    for (const std::string& temp : temps) expected.push_back("removed data/" + temp);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> changes = TreeChanges(before, ListTree(inst.dir()), c.made);
    std::sort(changes.begin(), changes.end());
    EXPECT_EQ(Join(changes), Join(expected)) << c.args[0];
    EXPECT_TRUE(fs::exists(inst.Path(live))) << c.args[0];
    EXPECT_TRUE(fs::exists(inst.Path(live + "-wal"))) << c.args[0];
  }
  close(liveFd);
  // Its maker gone, the live one goes too.
  inst.NotesctlOk({"create", "three.nsf"});
  EXPECT_FALSE(fs::exists(inst.Path(live)));
  EXPECT_FALSE(fs::exists(inst.Path(live + "-wal")));
}

}  // namespace
