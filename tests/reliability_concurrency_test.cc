// Real processes side by side and ended from outside: 32 runs racing for one
// log file, runs on eight log files at once, a run killed in the middle of
// its walk and one interrupted there. No test guesses how long anything
// takes: each waits for what it can see (a status line, entries read, the
// trace) and holds a run in place by leaving its output unread.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "notesrt/admin.h"
#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Bin;
using run_e2e::Event;
using run_e2e::Events;
using run_e2e::Sorted;
using run_e2e::WithEnv;

namespace admin = notesrt::admin;
using testsupport::Child;
using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

std::vector<std::string> Argv(std::vector<std::string> args) {
  args.insert(args.begin(), Bin);
  return args;
}

// Polls until `ready` holds; false after two minutes. The limit only keeps a
// broken run from hanging the test: each wait is for something that happens.
template <class Ready>
bool WaitFor(Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The live tasks of the installation, as `notesctl tasks` lists them.
std::vector<admin::TaskInfo> Tasks(const Installation& inst) {
  setenv("NOTESRT_DATA", inst.data().c_str(), 1);
  std::vector<admin::TaskInfo> tasks;
  const admin::Result listed = admin::ListTasks(&tasks);
  EXPECT_TRUE(listed.ok()) << listed.message;
  return tasks;
}

std::optional<admin::TaskInfo> TaskOf(const Installation& inst, long pid) {
  for (const admin::TaskInfo& task : Tasks(inst)) {
    if (task.pid == pid) return task;
  }
  return std::nullopt;
}

// The event log as "<level>\t<text>" lines.
// With no run alive the runtime folder holds the lock of the queue folder
// and nothing else, whatever the runs before left behind.
void ExpectRuntimeFolderIdle(const Installation& inst) {
  EXPECT_EQ(inst.RuntimeFiles(), (std::vector<std::string>{"queues", "queues/.lock", "tasks"}));
}

TEST(Concurrency, OfThirtyTwoRunsOnOneLogFileExactlyOneAnalyses) {
  Installation inst;
  // The per-client report of 5000 clients is far more than a pipe holds.
  inst.NotesctlOk(
      {"generate", "log.nsf", "--documents", "1000", "--clients", "5000", "--levels", "2"});
  // Every spelling of the local machine names the same server.
  const std::string servers[] = {"local", "LOCAL", "", "Local"};
  std::vector<std::unique_ptr<Child>> runs;
  for (int i = 0; i < 32; ++i) {
    runs.push_back(
        std::make_unique<Child>(Argv({servers[i % 4], "log.nsf", "-do"}), inst.Options()));
  }
  // The run that got the log file blocks on its unread report and so holds
  // the file until every other run has tried, however they are scheduled.
  long winner = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (const admin::TaskInfo& task : Tasks(inst)) {
      if (task.status == "Processing log log.nsf") winner = task.pid;
    }
    return winner != 0;
  }));

  const std::string refused =
      Bin + " is already running against the file log.nsf on local!!\n  Program exiting...\n";
  Child* analysing = nullptr;
  int refusals = 0;
  for (const auto& run : runs) {
    if (run->pid() == winner) {
      analysing = run.get();
      continue;
    }
    const ProcessResult r = run->Wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, refused);
    refusals += r.exitCode == 0 && r.out.empty() && r.err == refused;
  }
  ASSERT_NE(analysing, nullptr) << "task " << winner << " is none of the 32 runs";
  const ProcessResult analysed = analysing->Wait();
  EXPECT_EQ(analysed.exitCode, 0);
  EXPECT_EQ(analysed.err, "");
  EXPECT_GT(analysed.out.size(), 128u * 1024u);
  // One run's messages; none of the refused runs logs anything.
  const std::vector<std::string> events = Events(inst);
  ASSERT_EQ(events.size(), 2u) << inst.Events();
  ExpectRuntimeFolderIdle(inst);

  // The same report and messages as a run that had the log file to itself.
  testsupport::WriteFile(inst.Path("events.log"), "");
  const ProcessResult alone = inst.Quillmar({"local", "log.nsf", "-do"});
  EXPECT_EQ(analysed.out, alone.out);
  EXPECT_EQ(events, Events(inst));
  EXPECT_EQ(events[0], Event("Analyzing log.nsf on local machine..."));

  std::printf("concurrency: 32 runs at once on one log file: 1 analysed, %d refused with exit 0\n",
              refusals);
  RecordProperty("refused_runs", refusals);
}

// A stored report document without its time of run, which differs between runs.
std::string DocumentKey(const admin::Document& document) {
  std::string key;
  for (const admin::Item& item : document.items) {
    if (item.name != "DateofRun") key += item.name + "=" + item.value + "\n";
  }
  return key;
}

std::vector<std::string> StoredDocuments(const std::string& path) {
  std::vector<std::string> keys;
  const admin::Result read =
      admin::ReadDocuments(path, std::nullopt, [&](const admin::Document& d) {
        keys.push_back(DocumentKey(d));
        return true;
      });
  EXPECT_TRUE(read.ok()) << read.message;
  return keys;
}

TEST(Concurrency, RunsOnEightLogFilesAtOnceEachReportTheirOwnLog) {
  constexpr int Logs = 8;
  Installation inst;
  std::vector<std::string> logs;
  for (int i = 0; i < Logs; ++i) {
    logs.push_back("log" + std::to_string(i) + ".nsf");
    inst.NotesctlOk({"generate", logs[i], "--documents", "300", "--clients",
                     std::to_string(40 + 7 * i), "--levels", std::to_string(2 + i % 4), "--seed",
                     std::to_string(i + 1)});
  }
  // Each log alone first: the reports the runs at once must give.
  std::vector<ProcessResult> alone;
  std::vector<std::string> storedAlone;
  for (int i = 0; i < Logs; ++i) {
    alone.push_back(inst.Quillmar({"local", logs[i], "-dt"}));
    ASSERT_EQ(alone[i].exitCode, 0) << alone[i].err;
    ASSERT_EQ(alone[i].err, "");
    const std::string db = "alone" + std::to_string(i) + ".nsf";
    inst.NotesctlOk({"create", db});
    ASSERT_EQ(inst.Quillmar({"local", logs[i], "-dt", "-f", db}).exitCode, 0);
    for (std::string& key : StoredDocuments(inst.Path(db))) storedAlone.push_back(key);
  }
  for (int i = 1; i < Logs; ++i) ASSERT_NE(alone[i].out, alone[0].out) << "the logs must differ";
  const std::vector<std::string> eventsAlone = Sorted(Events(inst));

  // All eight printing at once, then all eight writing into one database.
  testsupport::WriteFile(inst.Path("events.log"), "");
  inst.NotesctlOk({"create", "shared.nsf"});
  for (const bool intoDatabase : {false, true}) {
    SCOPED_TRACE(intoDatabase ? "writing into one database" : "printing");
    std::vector<std::unique_ptr<Child>> runs;
    for (int i = 0; i < Logs; ++i) {
      std::vector<std::string> args = {"local", logs[i], "-dt"};
      if (intoDatabase) args.insert(args.end(), {"-f", "shared.nsf"});
      runs.push_back(std::make_unique<Child>(Argv(args), inst.Options()));
    }
    for (int i = 0; i < Logs; ++i) {
      const ProcessResult r = runs[i]->Wait();
      EXPECT_EQ(r.exitCode, 0) << logs[i];
      EXPECT_EQ(r.err, "") << logs[i];
      EXPECT_EQ(r.out, intoDatabase ? "\n" : alone[i].out) << logs[i];
    }
  }
  EXPECT_EQ(Sorted(StoredDocuments(inst.Path("shared.nsf"))), Sorted(storedAlone));
  // Every message whole and the same as alone: no line of one run mixed into another's.
  EXPECT_EQ(Sorted(Events(inst)), eventsAlone);
  ExpectRuntimeFolderIdle(inst);
  std::printf(
      "concurrency: %d log files at once, twice (printing, writing into one database): "
      "every report as alone\n",
      Logs);
}

class LongWalk : public ::testing::Test {
 protected:
  static constexpr int Documents = 40000;
  Installation inst;
};

TEST_F(LongWalk, ARunKilledInTheMiddleOfItsWalkBlocksNoLaterRun) {
  inst.NotesctlOk(
      {"generate", "log.nsf", "--documents", std::to_string(Documents), "--lines", "2"});
  const ProcessResult whole = inst.Quillmar({"local", "log.nsf"});
  ASSERT_EQ(whole.exitCode, 0);
  ASSERT_EQ(whole.err, "");

  // One entry a read: the walk reports its progress in small steps.
  Child killed(Argv({"local", "log.nsf"}), inst.Options(WithEnv({{"NOTESRT_BATCH", "1"}})));
  std::uint64_t read = 0;
  ASSERT_TRUE(WaitFor([&] {
    const std::optional<admin::TaskInfo> task = TaskOf(inst, killed.pid());
    read = task && task->entriesRead ? *task->entriesRead : 0;
    return read > 0;
  }));
  killed.Signal(SIGKILL);
  const ProcessResult k = killed.Wait();
  ASSERT_EQ(k.signal, SIGKILL) << "the walk ended before it was killed";
  EXPECT_LT(read, static_cast<std::uint64_t>(Documents));
  EXPECT_FALSE(TaskOf(inst, killed.pid()).has_value()) << "a dead run is listed as a task";

  // The next run has the log file and the stop queue to itself, and is not
  // stopped by anything the killed one left.
  testsupport::WriteFile(inst.Path("events.log"), "");
  const ProcessResult next = inst.Quillmar({"local", "log.nsf"});
  EXPECT_EQ(next.exitCode, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(next.out, whole.out);
  const std::vector<std::string> events = Events(inst);
  ASSERT_EQ(events.size(), 2u) << inst.Events();
  EXPECT_EQ(events[0], Event("Analyzing log.nsf on local machine..."));
  EXPECT_EQ(events[1].rfind(Event("Analyzed "), 0), 0u) << events[1];
  ExpectRuntimeFolderIdle(inst);
  // Nobody is left to be told to stop.
  const ProcessResult tell = inst.Notesctl({"tell", "quillmar", "quit"});
  EXPECT_EQ(tell.exitCode, 1) << tell.out << tell.err;
  std::printf("concurrency: killed after %llu of %d entries; the next run reported the whole log\n",
              static_cast<unsigned long long>(read), Documents);
}

// The note id of each OpenNote that succeeded, in trace order.
std::vector<NoteId> OpenedNotes(const std::string& trace) {
  std::vector<NoteId> ids;
  for (const std::string& line : run_e2e::Lines(trace)) {
    if (line.rfind("OpenNote(", 0) != 0 || line.find(") -> 0 [note ") == std::string::npos)
      continue;
    const std::size_t id = line.find(", ") + 2;
    ids.push_back(static_cast<NoteId>(std::stoul(line.substr(id, line.find(',', id) - id))));
  }
  return ids;
}

TEST_F(LongWalk, AnInterruptedWalkReportsExactlyTheDocumentsItOpened) {
  // One session of its own client in each document, over 25 levels.
  const auto session = [](int i) {
    return std::make_pair("CN=U" + std::to_string(i), "R" + std::to_string(i % 25));
  };
  int made = 0;
  const admin::Result written =
      admin::WriteDocuments(inst.Path("log.nsf"), true, true, [&](admin::Document* d) {
        if (made == Documents) return false;
        const auto [name, level] = session(made++);
        d->items = {
            {"Form", admin::kTypeText, 0, "Events"},
            {"Events", admin::kTypeText, 0, "Opened session for " + name + " (" + level + ")"}};
        return true;
      });
  ASSERT_TRUE(written.ok()) << written.message;
  std::map<NoteId, int> documentOf;
  int stored = 0;
  admin::ReadDocuments(inst.Path("log.nsf"), std::nullopt, [&](const admin::Document& d) {
    documentOf[d.id] = stored++;
    return true;
  });
  ASSERT_EQ(documentOf.size(), static_cast<std::size_t>(Documents));

  const std::string tracePath = inst.dir() + "/trace.txt";
  Child run(Argv({"local", "log.nsf", "-dt"}),
            inst.Options(WithEnv({{"NOTESRT_BATCH", "1"}, {"NOTESRT_TRACE", tracePath}})));
  ASSERT_TRUE(WaitFor([&] { return OpenedNotes(testsupport::ReadFile(tracePath)).size() >= 50; }));
  run.Signal(SIGINT);
  const ProcessResult r = run.Wait();
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, "");

  // The report of exactly the documents opened: levels as first met, names in walk order.
  const std::vector<NoteId> opened = OpenedNotes(testsupport::ReadFile(tracePath));
  ASSERT_LT(opened.size(), static_cast<std::size_t>(Documents))
      << "the walk ended before the interrupt";
  std::vector<std::string> levels;
  std::map<std::string, std::vector<std::string>> names;
  for (const NoteId id : opened) {
    ASSERT_EQ(documentOf.count(id), 1u) << id;
    const auto [name, level] = session(documentOf[id]);
    if (names[level].empty()) levels.push_back(level);
    names[level].push_back(name);
  }
  std::string expected;
  for (const std::string& level : levels) {
    const std::size_t n = names[level].size();
    expected += level + " - " + std::to_string(n) + (n == 1 ? " entry\n" : " entries\n");
    for (const std::string& name : names[level]) expected += "\t" + name + "\n";
  }
  EXPECT_EQ(r.out, expected + "\n");
  EXPECT_EQ(Events(inst).back(), Event("Analyzed " + std::to_string(opened.size()) +
                                       " client sessions in log.nsf on local machine."));
  std::printf("concurrency: interrupted after %zu of %d documents, each of them reported\n",
              opened.size(), Documents);
}

// --- walks beside the server that writes the log --------------------------------

// A walk on threads from its first document, one document a chunk: the
// readers of every thread are busy from the start.
ProcessOptions OnThreads(const Installation& inst, const std::string& threads) {
  return inst.Options(WithEnv({{"NOTESRT_THREADS", threads},
                               {"NOTESRT_THREADS_FROM", "0"},
                               {"NOTESRT_THREADS_CHUNK", "1"}}));
}

// Whether `pid`, a child of this process, has ended; it is left to be reaped.
bool Ended(int pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// The server's connection to its log, open from before the walks until
// after them as a server's is: a walk is then never the first to open the
// log nor the last to close it.
class Server {
 public:
  explicit Server(const std::string& path) {
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  }
  ~Server() { sqlite3_close(db_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // One write, a commit of its own, waiting for the write lock up to
  // `busyMs`: the SQLite result of the step that failed, or SQLITE_OK.
  int Write(int busyMs) {
    sqlite3_busy_timeout(db_, busyMs);
    const std::string sql =
        "BEGIN IMMEDIATE; INSERT OR REPLACE INTO meta(key, value) VALUES('server write', " +
        std::to_string(++writes_) + "); COMMIT;";
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }

 private:
  sqlite3* db_ = nullptr;
  int writes_ = 0;
};

// The documents another process appended (ids from 100000 on).
int AppendedDocuments(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  int count = 0;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM notes WHERE id >= 100000", -1, &st, nullptr) ==
          SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    count = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return count;
}

class WalkBesideTheServer : public ::testing::Test {
 protected:
  Installation inst;
};

// Walks on fifteen threads, each stopped (SIGSTOP) at random moments: four
// times let go on (SIGCONT) after a write, the fifth held stopped. A writer
// that waits up to 2 s for the write lock gets it every time, as beside a
// walk that was never started.
TEST_F(WalkBesideTheServer, AStoppedWalkNeverRefusesAWriter) {
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "400", "--lines", "400", "--clients",
                   "300", "--levels", "5"});
  Server server(inst.Path("log.nsf"));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(inst.Quillmar({"local", "log.nsf"}, OnThreads(inst, "15")).exitCode, 0);
  const auto walk = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - began);
  constexpr int kStops = 5;
  std::mt19937 random(25);
  int mid = 0;          // stops that found the walk running
  int caughtEarly = 0;  // walks whose first stop did
  int refused = 0;
  for (int i = 0; i < 60; ++i) {
    Child run(Argv({"local", "log.nsf"}), OnThreads(inst, "15"));
    for (int stop = 0; stop < kStops; ++stop) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(random() % (walk.count() / kStops + 1)));
      run.Signal(SIGSTOP);
      const bool running = !Ended(run.pid());
      mid += running ? 1 : 0;
      caughtEarly += running && stop == 0 ? 1 : 0;
      refused += server.Write(2000) == SQLITE_OK ? 0 : 1;
      if (stop + 1 < kStops) run.Signal(SIGCONT);
    }
    run.Signal(SIGKILL);
    run.Wait();
  }
  EXPECT_EQ(refused, 0) << "writes refused beside " << mid << " stops mid-walk";
  // Most walks were stopped while they ran: on a loaded machine a run takes
  // longer than the one timed alone, on an idle one perhaps less.
  EXPECT_GE(caughtEarly, 30) << "of 60 walks";
  std::printf(
      "beside the server: 60 walks on 15 threads stopped %d times mid-walk; "
      "%d writes refused\n",
      mid, refused);
}

// Walks on two, four and fifteen threads beside another process that holds
// the write lock the whole time (with a change not committed), and beside
// one that keeps committing new documents without sessions: each gives the
// single pass's report, messages and exit value of the log as it was (the
// change not committed unseen), with the lock still held when it ends.
TEST_F(WalkBesideTheServer, AHeldWriteLockOrAWriterChangeNothingOfTheReport) {
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "1500", "--lines", "40", "--clients",
                   "400", "--levels", "6"});
  ProcessOptions single = inst.Options(WithEnv({{"NOTESRT_THREADS", "1"}}));
  const ProcessResult alone = inst.Quillmar({"local", "log.nsf", "-dt"}, single);
  ASSERT_EQ(alone.exitCode, 0);
  const std::vector<std::string> eventsAlone = Events(inst);
  const std::string log = inst.Path("log.nsf");
  Server server(log);
  const std::string holdSql = inst.dir() + "/hold.sql";
  testsupport::WriteFile(
      holdSql, ".timeout 10000\nBEGIN IMMEDIATE;\nDELETE FROM items;\n.shell sleep 120\n");
  // New documents of form "Events" without a session, one a transaction.
  const std::string appender =
      "BEGIN { for (i = 100000; ; i++) printf \"INSERT INTO notes(id, class) VALUES(%d, 1); "
      "INSERT INTO items VALUES(%d * 65536, %d, 0, 'Form', 1280, 0, CAST('Events' AS BLOB)); "
      "INSERT INTO items VALUES(%d * 65536 + 1, %d, 1, 'Events', 1280, 0, CAST('Server line "
      "%d' AS BLOB));\\n\", i, i, i, i, i, i }";
  for (const bool holding : {true, false}) {
    Child other(
        {"/bin/sh", "-c",
         holding ? "exec sqlite3 \"$0\" < \"$1\" > /dev/null"
                 : "{ echo '.timeout 10000'; awk \"$1\"; } | exec sqlite3 \"$0\" > /dev/null",
         log, holding ? holdSql : appender},
        inst.Options());
    // Its whole group ends with it, also on a failed assertion: the shell's
    // sleep or the endless awk would keep its pipes open.
    struct GroupEnd {
      int pid;
      void Now() {
        if (pid > 0) kill(-pid, SIGKILL);
        pid = 0;
      }
      ~GroupEnd() { Now(); }
    } groupEnd{other.pid()};
    // The lock is held, or the first documents are in.
    ASSERT_TRUE(WaitFor(
        [&] { return holding ? server.Write(0) == SQLITE_BUSY : AppendedDocuments(log) > 0; }));
    for (const char* threads : {"2", "4", "15"}) {
      SCOPED_TRACE(std::string(holding ? "lock held, " : "writer, ") + threads + " threads");
      testsupport::WriteFile(inst.Path("events.log"), "");
      const ProcessResult r = inst.Quillmar({"local", "log.nsf", "-dt"}, OnThreads(inst, threads));
      EXPECT_EQ(r.exitCode, alone.exitCode);
      EXPECT_EQ(r.err, alone.err);
      EXPECT_EQ(r.out, alone.out);
      EXPECT_EQ(Events(inst), eventsAlone);
      if (holding) {
        EXPECT_EQ(server.Write(0), SQLITE_BUSY) << "the lock went before the walk ended";
      }
    }
    if (!holding) {
      EXPECT_GT(AppendedDocuments(log), 0);
    }
    groupEnd.Now();
    other.Wait();
    ASSERT_TRUE(WaitFor([&] { return server.Write(0) == SQLITE_OK; }));
  }
}

}  // namespace
