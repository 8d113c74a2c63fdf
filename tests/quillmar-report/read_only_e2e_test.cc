// quillmar-report only reads: the database and the folder are as they were
// after it ran, and a quillmar -f that writes the database while a read is
// in the middle of it goes on undisturbed. A user who may only read the file
// (a folder of root's, a read-only mount) reads it in every state its log
// files can be in, or is told the real reason why not.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/quillmar-report/report_e2e_helpers.h"
#include "tests/support/file_tree.h"

namespace quillmar_report::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

TEST(ReportReadsOnly, LeavesTheDatabaseAndItsFolderAsTheyWere) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string db = inst.Path("reports.nsf");
  const std::string before = testsupport::ReadFile(db);
  const std::set<std::string> files = Entries(inst.data());
  for (const char* command : {"runs", "levels", "trend", "diff"}) {
    ReportOk(inst, {command, "reports.nsf"});
  }
  ReportOk(inst, {"html", "reports.nsf", "-o", inst.dir() + "/page.html"});
  EXPECT_EQ(testsupport::ReadFile(db), before);
  EXPECT_EQ(Entries(inst.data()), files);
}

TEST(ReportReadsOnly, AWriterInTheMiddleOfAReadIsNotHeldUp) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string db = inst.Path("reports.nsf");
  int seen = 0;
  ProcessResult writer;
  std::chrono::steady_clock::duration took{};
  std::vector<notesrt::admin::SessionInfo> sessions;
  const notesrt::admin::Result read = notesrt::admin::ReadDocumentsWithSessions(
      db, std::string("Quillmar"), &sessions,
      [&](const notesrt::admin::Document&, const std::string&) {
        if (++seen == 1) {
          // The read's transaction is open: a whole run of quillmar -f now.
          const auto start = std::chrono::steady_clock::now();
          writer = inst.Quillmar({"local", "log.nsf", "-dt", "-f", "reports.nsf"});
          took = std::chrono::steady_clock::now() - start;
        }
        return true;
      });
  ASSERT_TRUE(read.ok()) << read.message;
  EXPECT_EQ(writer.exitCode, 0);
  EXPECT_EQ(writer.err, "");
  // Far below the busy timeout that a writer held up would wait out.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The read saw its own snapshot: the three runs' seven documents.
  EXPECT_EQ(seen, 7);
  const nlohmann::json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3]["levels"], 3);
  EXPECT_EQ(runs[3]["clients"], 6.0);  // two clients at each of three levels
}

// The states a database's log files can be in, as files: the database, and
// its write-ahead log and shared memory when they are there.
struct Files {
  explicit Files(std::string db, std::optional<std::string> wal = std::nullopt,
                 std::optional<std::string> shm = std::nullopt, mode_t walMode = 0644,
                 mode_t shmMode = 0644)
      : database(std::move(db)),
        log(std::move(wal)),
        sharedMemory(std::move(shm)),
        logMode(walMode),
        sharedMemoryMode(shmMode) {}
  std::string database;
  std::optional<std::string> log;
  std::optional<std::string> sharedMemory;
  mode_t logMode;
  mode_t sharedMemoryMode;
};

// Runs `argv` with `folder` as the data folder, so that "reports.nsf" names
// the database in it.
ProcessResult RunIn(const std::string& folder, const std::vector<std::string>& argv) {
  testsupport::ProcessOptions options;
  options.env = {{"NOTESRT_DATA", folder}, {"TZ", "UTC"}};
  return testsupport::Run(argv, options);
}

void Put(const std::string& folder, const Files& files) {
  const std::string db = folder + "/reports.nsf";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  testsupport::WriteFile(db, files.database);
  ASSERT_EQ(::chmod(db.c_str(), 0644), 0);
  for (const auto& [suffix, bytes, mode] :
       {std::tuple{"-wal", files.log, files.logMode},
        std::tuple{"-shm", files.sharedMemory, files.sharedMemoryMode}}) {
    if (bytes) {
      testsupport::WriteFile(db + suffix, *bytes);
      ASSERT_EQ(::chmod((db + suffix).c_str(), mode), 0);
    }
  }
}

// A report database of three runs, and a fourth run whose writes are all in
// the log: a connection of this process kept the file open meanwhile, so
// that the run's close moved nothing into the file.
struct States {
  std::string clean;  // the three runs, in the file alone
  std::string file;   // the file beside the log of the fourth run
  std::string log;
  std::string sharedMemory;
};

States MakeStates(const Installation& inst) {
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string db = inst.Path("reports.nsf");
  States states;
  states.clean = testsupport::ReadFile(db);
  sqlite3* keep = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &keep, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(keep, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr), SQLITE_OK);
  const ProcessResult r = inst.Quillmar({"local", "log.nsf", "-dt", "-f", "reports.nsf"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  states.file = testsupport::ReadFile(db);
  states.log = testsupport::ReadFile(db + "-wal");
  states.sharedMemory = testsupport::ReadFile(db + "-shm");
  sqlite3_close(keep);
  EXPECT_FALSE(states.log.empty());
  return states;
}

const std::vector<std::vector<std::string>>& ReadCommands() {
  static const std::vector<std::vector<std::string>> commands = {
      {"runs", "reports.nsf"},    {"levels", "reports.nsf"},
      {"trend", "reports.nsf"},   {"diff", "reports.nsf", "--format", "csv"},
      {"clients", "reports.nsf"}, {"runs", "reports.nsf", "--format", "json"},
  };
  return commands;
}

// Who reads: the user nobody beside a folder of root's, or root on a
// read-only mount. Runs quillmar-report as that reader, with the database
// folder as the data folder so that "reports.nsf" names it.
class Reader {
 public:
  virtual ~Reader() = default;
  // Where the reader reads the files put in place by Put(source()).
  virtual std::string folder() const = 0;
  virtual std::string source() const = 0;
  virtual ProcessResult Report(std::vector<std::string> args) const = 0;
  // The reason SQLite cannot make a file in the folder, as strerror says it.
  virtual std::string cannotMake() const = 0;
  // Whether the reader may read a file of mode 0600 that root owns.
  virtual bool readsOwnersFiles() const = 0;
};

class Nobody : public Reader {
 public:
  explicit Nobody(const Installation& inst) : folder_(inst.dir() + "/sealed") {}
  std::string folder() const override { return folder_; }
  std::string source() const override { return folder_; }
  ProcessResult Report(std::vector<std::string> args) const override {
    args.insert(args.begin(),
                {"--reuid=65534", "--regid=65534", "--clear-groups", QUILLMAR_REPORT_BIN});
    args.insert(args.begin(), "/usr/bin/setpriv");
    return RunIn(folder_, args);
  }
  std::string cannotMake() const override { return "Permission denied"; }
  bool readsOwnersFiles() const override { return false; }
  // Whether this process can run a program as nobody here.
  static bool Possible(const Installation& inst) {
    return ::geteuid() == 0 && inst.Run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534",
                                                             "--clear-groups", "/bin/true"})
                                       .exitCode == 0;
  }

 private:
  std::string folder_;
};

class ReadOnlyMount : public Reader {
 public:
  explicit ReadOnlyMount(const Installation& inst)
      : source_(inst.dir() + "/source"), folder_(inst.dir() + "/mounted") {}
  ~ReadOnlyMount() override { Unmount(); }
  std::string folder() const override { return folder_; }
  std::string source() const override { return source_; }
  // Binds the source folder read-only; false where this process may not.
  bool Mount() {
    std::filesystem::create_directories(source_);
    std::filesystem::create_directories(folder_);
    if (::mount(source_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounted_ = true;
    return ::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
           0;
  }
  void Unmount() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    mounted_ = false;
  }
  ProcessResult Report(std::vector<std::string> args) const override {
    args.insert(args.begin(), QUILLMAR_REPORT_BIN);
    return RunIn(folder_, args);
  }
  std::string cannotMake() const override { return "Read-only file system"; }
  bool readsOwnersFiles() const override { return true; }

 private:
  std::string source_;
  std::string folder_;
  bool mounted_ = false;
};

// Every read command, as `reader`, on each state: the output of root reading
// a copy it may write (which SQLite reads the usual way), or, where the state
// cannot be read, the message that says why; and never a file changed or
// added beside the database.
void ReadsEveryState(const Installation& inst, const States& states, const Reader& reader) {
  const std::string db = reader.folder() + "/reports.nsf";
  const std::string cannot =
      "quillmar-report runs: reports.nsf: " + db + ": its write-ahead log " + db +
      "-wal holds writes that may not be in the file yet, and reading them needs the shared "
      "memory " +
      db + "-shm, which cannot be made in " + reader.folder() + " (" + reader.cannotMake() +
      "); open the database once as a user who may write that folder, which moves those writes "
      "into the file\n";
  const std::string unreadableMemory = "quillmar-report runs: reports.nsf: " + db +
                                       ": its shared memory " + db +
                                       "-shm cannot be read (Permission denied); reading the "
                                       "database needs it\n";
  const std::string unreadableLog = "quillmar-report runs: reports.nsf: " + db +
                                    ": its write-ahead log " + db +
                                    "-wal cannot be read (Permission denied); reading the "
                                    "database needs it\n";
  const bool owner = reader.readsOwnersFiles();
  struct Case {
    const char* name;
    Files files;
    std::size_t runs;        // when it can be read
    std::string error;       // of `runs`, when it cannot
    bool connected = false;  // a connection of root's has the file open meanwhile
  };
  const Case cases[] = {
      {"the file alone", Files(states.clean), 3, ""},
      {"a log of a run and its shared memory", Files(states.file, states.log, states.sharedMemory),
       4, ""},
      {"a log of a run and its shared memory, and a writer connected",
       Files(states.file, states.log, states.sharedMemory), 4, "", true},
      {"an empty log", Files(states.clean, std::string()), 3, ""},
      {"shared memory without a log", Files(states.clean, std::nullopt, states.sharedMemory), 3,
       ""},
      {"a log of a run without shared memory", Files(states.file, states.log), 0, cannot},
      {"shared memory it may not read",
       Files(states.file, states.log, states.sharedMemory, 0644, 0600), owner ? 4u : 0u,
       owner ? "" : unreadableMemory},
      {"a log it may not read", Files(states.file, states.log, states.sharedMemory, 0600, 0644),
       owner ? 4u : 0u, owner ? "" : unreadableLog},
  };
  const std::string copy = inst.dir() + "/copy";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder stays, for it may be the source of a mount; its files go.
    std::filesystem::create_directories(reader.source());
    for (const auto& entry : std::filesystem::directory_iterator(reader.source())) {
      std::filesystem::remove_all(entry.path());
    }
    std::filesystem::remove_all(copy);
    Put(reader.source(), c.files);
    sqlite3* writer = nullptr;
    if (c.connected) {
      const std::string source = reader.source() + "/reports.nsf";
      ASSERT_EQ(sqlite3_open_v2(source.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr),
                SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(writer, "SELECT count(*) FROM notes", nullptr, nullptr, nullptr),
                SQLITE_OK);
    }
    const testsupport::FileTree before = testsupport::ListTree(reader.source());
    if (!c.error.empty()) {
      const ProcessResult r = reader.Report({"runs", "reports.nsf"});
      EXPECT_EQ(r.err, c.error);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
    } else {
      Put(copy, c.files);
      for (const std::vector<std::string>& args : ReadCommands()) {
        SCOPED_TRACE(args.front());
        std::vector<std::string> argv = {QUILLMAR_REPORT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        const ProcessResult want = RunIn(copy, argv);
        ASSERT_EQ(want.exitCode, 0) << want.err;
        const ProcessResult got = reader.Report(args);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.exitCode, 0);
        EXPECT_EQ(got.out, want.out);
      }
      const ProcessResult runs = reader.Report({"runs", "reports.nsf", "--format", "json"});
      const nlohmann::json parsed = nlohmann::json::parse(runs.out, nullptr, false);
      EXPECT_EQ(parsed.is_object() ? parsed["runs"].size() : 0u, c.runs) << runs.err;
    }
    EXPECT_EQ(testsupport::TreeChanges(before, testsupport::ListTree(reader.source()), {}),
              std::vector<std::string>{});
    sqlite3_close(writer);
  }
}

TEST(ReportReadsOnly, AUserWhoMayOnlyReadTheFileReadsEveryStateOrIsToldWhyNot) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir().c_str(), 0755), 0);
  if (!Nobody::Possible(inst)) GTEST_SKIP() << "cannot run a program as the user nobody here";
  const States states = MakeStates(inst);
  ReadsEveryState(inst, states, Nobody(inst));
}

TEST(ReportReadsOnly, OnAReadOnlyMountEveryStateReadsOrIsToldWhyNot) {
  Installation inst;
  ReadOnlyMount mount(inst);
  if (!mount.Mount()) GTEST_SKIP() << "cannot mount a folder read-only here (not root?)";
  const States states = MakeStates(inst);
  ReadsEveryState(inst, states, mount);
}

// A read of the file as it stands cannot see a writer's pages copied into the
// file meanwhile for what they are: a writer that begins during it has the
// read refused, and goes on undisturbed itself. The next read finds the log
// files the writer left and reads its run through SQLite.
// Both ways of reading: a read of the documents, and a snapshot held open
// whose documents are read by id after the listing, as clients, progress and
// html read their lists; the snapshot's Close is what says whether it holds.
TEST(ReportReadsOnly, AWriterThatBeginsWhileTheFileIsReadAsItStandsHasTheReadRefused) {
  Installation inst;
  ASSERT_EQ(::chmod(inst.dir().c_str(), 0755), 0);
  if (!Nobody::Possible(inst)) GTEST_SKIP() << "cannot run a program as the user nobody here";
  const States states = MakeStates(inst);
  const Nobody reader(inst);
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "a snapshot held open" : "one read");
    // What the writer of the last round left goes first.
    if (std::filesystem::exists(reader.source())) {
      for (const auto& entry : std::filesystem::directory_iterator(reader.source())) {
        std::filesystem::remove_all(entry.path());
      }
    }
    Put(reader.folder(), Files(states.clean));
    const std::string db = reader.folder() + "/reports.nsf";
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(toParent[0]);
      ::close(toChild[1]);
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int seen = 0;
      std::vector<notesrt::admin::SessionInfo> sessions;
      const auto visit = [&](const notesrt::admin::Document&, const std::string&) {
        char c = 0;
        // In the middle of the read: the parent runs a whole quillmar -f.
        if (++seen == 1 && (::write(toParent[1], "r", 1) != 1 || ::read(toChild[0], &c, 1) != 1)) {
          ::_exit(3);
        }
        return true;
      };
      notesrt::admin::Result r;
      if (held) {
        notesrt::admin::DocumentSnapshot snapshot;
        r = snapshot.Open(db);
        if (r.ok()) r = snapshot.Visit(std::string("Quillmar"), &sessions, visit);
        notesrt::admin::Document doc;
        if (r.ok()) r = snapshot.Read(2, &doc);
        const notesrt::admin::Result closed = snapshot.Close();
        if (r.ok()) r = closed;
      } else {
        r = notesrt::admin::ReadDocumentsWithSessions(db, std::string("Quillmar"), &sessions,
                                                      visit);
      }
      const std::string told = std::to_string(static_cast<int>(r.status)) + "\n" + r.message;
      ::_exit(::write(toParent[1], told.data(), told.size()) == static_cast<ssize_t>(told.size())
                  ? 0
                  : 4);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    char c = 0;
    ASSERT_EQ(::read(toParent[0], &c, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult writer = inst.Quillmar({"local", "log.nsf", "-dt", "-f", db});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(::write(toChild[1], "w", 1), 1);
    std::string told;
    char buffer[512];
    for (ssize_t n; (n = ::read(toParent[0], buffer, sizeof buffer)) > 0;) {
      told.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(toParent[0]);
    ::close(toChild[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(writer.exitCode, 0);
    EXPECT_EQ(writer.err, "");
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(told, std::to_string(static_cast<int>(notesrt::Status::kBusy)) + "\n" + db +
                        ": was written while it was read, and without the shared memory " + db +
                        "-shm (which cannot be made in its folder) a read beside a writer may "
                        "not be whole; the read is refused: run it again");
    const ProcessResult next = reader.Report({"runs", "reports.nsf", "--format", "json"});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(nlohmann::json::parse(next.out)["runs"].size(), 4u);  // three, and the writer's
  }
}

}  // namespace
}  // namespace quillmar_report::e2e
