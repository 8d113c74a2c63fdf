// The command table and the small commands through the real notesctl: help,
// misspelt commands, the refusal of bad arguments, the installation and its
// servers, tell, tasks and events.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;

// Written out by hand so that a command that drops out of the program's help makes the help test
// fail.
const char* const kCommands[] = {"init",     "settings", "server", "create", "import", "show",
                                 "generate", "tell",     "tasks",  "events", "help"};

// Starts the runtime in this process, in the installation, for as long as it lives.
class InProcessRuntime {
 public:
  // The variable stays set after the destructor, which ends only the runtime. Declare the object
  // after its Installation: locals are destroyed in reverse, so the runtime ends first. A
  // constructor cannot use ASSERT_EQ, hence EXPECT_EQ.
  explicit InProcessRuntime(const Installation& installation) {
    setenv("NOTESRT_DATA", installation.data().c_str(), 1);
    EXPECT_EQ(StartNotesRuntime(0, nullptr), NOTES_NOERROR);
  }
  ~InProcessRuntime() { EndNotesRuntime(); }
};

TEST(Commands, HelpListsEveryCommandAndEachCommandHasItsOwn) {
  Installation installation;
  ProcessResult help = installation.Notesctl({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.err, "");
  for (const char* command : kCommands) {
    SCOPED_TRACE(command);
    // The line break, the indent and the space after the name tie the match to the command's own
    // entry, so the word turning up in some description is not enough.
    EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << help.out;
    ProcessResult own = installation.Notesctl({command, "--help"});
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.err, "");
    EXPECT_FALSE(own.out.empty());
  }
  EXPECT_NE(installation.Notesctl({"create", "--help"}).out.find("--log"), std::string::npos);
  EXPECT_EQ(installation.Notesctl({"help", "show"}).out,
            installation.Notesctl({"show", "--help"}).out);
  EXPECT_EQ(installation.Notesctl({"help"}).out, help.out);

  // Without arguments the same help text counts as an error message: it goes to standard error,
  // standard output stays empty and the exit code is 2.
  ProcessResult bare = installation.Notesctl({});
  EXPECT_EQ(bare.exitCode, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);
}

// The first three cases are a letter missing, two letters swapped and a plural cut short, each
// close to one command. "replicate" is close to none, so its message points to the help instead.
// Whole messages are compared, so any change of wording shows here.
TEST(Commands, AnswersAnUnknownCommandWithTheNearestOne) {
  Installation installation;
  struct Case {
    const char* given;
    const char* message;
  } cases[] = {
      {"creat", "notesctl: unknown command 'creat', did you mean 'create'?\n"},
      {"evnets", "notesctl: unknown command 'evnets', did you mean 'events'?\n"},
      {"task", "notesctl: unknown command 'task', did you mean 'tasks'?\n"},
      {"replicate",
       "notesctl: unknown command 'replicate'\nRun 'notesctl --help' for the commands.\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = installation.Notesctl({c.given});
    EXPECT_EQ(result.exitCode, 2) << c.given;
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out, "");
  }
}

// The cases share one installation and run in order, so each relies on the ones before it having
// changed nothing. That is why the state is compared after every case and not once at the end.
TEST(Commands, RefuseBadArgumentsAndChangeNothing) {
  Installation installation;
  installation.NotesctlOk({"create", "log.db", "--log"});
  installation.NotesctlOk({"import", "log.db"}, "{\"Form\":\"Events\",\"n\":1}\n");
  testsupport::WriteFile(installation.dir() + "/good.jsonl", "{\"n\":2}\n");
  testsupport::WriteFile(installation.Path("text.db"), "not a database\n");
  testsupport::WriteFile(installation.Path("empty.db"), "");
  // The first 8192 bytes of a real database: the file begins like one but ends too early, which
  // must be reported as truncated and not as "not a database".
  testsupport::WriteFile(installation.Path("cut.db"),
                         testsupport::ReadFile(installation.Path("log.db")).substr(0, 8192));
  std::filesystem::create_directories(installation.dir() + "/srv");
  installation.NotesctlOk({"server", "add", "Known", installation.dir() + "/srv"});
  const std::string settings = installation.NotesctlOk({"settings"});
  const std::string servers = installation.NotesctlOk({"server", "list"});
  // Every database of the installation, and what else lies in its folder.
  const auto state = [&] {
    std::string all;
    for (const char* name : {"log.db", "text.db", "empty.db", "cut.db"}) {
      all += DatabaseState(installation.Path(name));
    }
    for (const auto& entry : std::filesystem::directory_iterator(installation.data())) {
      const std::string name = entry.path().filename();
      // rfind with position 0 tests only the start of the name. Files whose names begin with
      // "installation.db-" are left out, so they may come and go between cases without counting as
      // a change.
      if (name.rfind("installation.db-", 0) != 0) {
        all += "[" + name + "]";
      }
    }
    return all;
  };
  const std::string before = state();

  struct Case {
    std::vector<std::string> args;
    // 2 stands for arguments that are wrong in themselves, 1 for a well-formed request that fails
    // on what it finds, such as a missing file, a name already taken or a task that is not
    // running.
    int exitCode;
    std::string said;  // a part of standard error
  } cases[] = {
      {{"create"}, 2, "DB is required"},
      {{"create", "new.db", "--bogus"}, 2, "--bogus"},
      {{"create", "new.db", "other.db"}, 2, "other.db"},
      {{"create", "log.db"}, 1, "already exists"},
      {{"create", "log.db", "--log"}, 1, "already exists"},
      {{"import"}, 2, "DB is required"},
      {{"import", "new.db"}, 1, "does not exist"},
      {{"import", "log.db", "missing.jsonl"}, 1, "cannot open"},
      {{"import", "log.db", installation.dir() + "/good.jsonl", "extra"}, 1, "cannot open extra"},
      {{"import", "log.db", "--lines-per-document", "5"}, 2, "goes with --console"},
      {{"import", "log.db", "--console", "--lines-per-document", "0"}, 2, "--lines-per-document"},
      {{"import", "log.db", "--console", "--lines-per-document", "many"},
       2,
       "--lines-per-document"},
      {{"show"}, 2, "DB is required"},
      {{"show", "new.db"}, 1, "does not exist"},
      {{"show", "log.db", "--form"}, 2, "--form"},
      {{"show", "text.db"}, 1, "not a database"},
      {{"import", "text.db", installation.dir() + "/good.jsonl"}, 1, "not a database"},
      {{"import", "log.db", installation.dir()}, 1, "cannot read"},
      {{"generate", "new.db"}, 2, "--documents is required"},
      {{"generate", "new.db", "--documents", "x"}, 2, "--documents"},
      {{"generate", "new.db", "--documents", "-1"}, 2, "--documents"},
      {{"generate", "new.db", "--documents", "1", "--clients", "0"}, 2, "--clients"},
      {{"generate", "new.db", "--documents", "1", "--levels", "0"}, 2, "--levels"},
      {{"generate", "new.db", "--documents", "1", "--lines", "0"}, 2, "--lines"},
      {{"generate", "new.db", "--documents", "1", "--seed", "x"}, 2, "--seed"},
      {{"generate", "log.db", "--documents", "1"}, 1, "already exists"},
      {{"init", "--date-order", "xyz"}, 2, "--date-order"},
      {{"init", "--date-separator", ""}, 2, "the date separator is empty"},
      {{"init", "--date-separator", "1"}, 2, "cannot hold digits"},
      {{"init", "--date-separator", "////"}, 2, "longer than 3 bytes"},
      {{"init", "--date-separator", "\t"}, 2, "control character"},
      {{"init", "--date-separator", "\xe2\x80"}, 2, "the date separator is not valid UTF-8"},
      {{"init", "--user", ""}, 2, "the user name is empty"},
      {{"init", "--user", "CN=A\nB"}, 2, "control character"},
      {{"init", "--user", std::string(257, 'u')}, 2, "longer than 256 bytes"},
      {{"init", "stray"}, 2, "stray"},
      {{"settings", "extra"}, 2, "extra"},
      {{"server"}, 2, "subcommand"},
      {{"server", "add", "CN=Srv/O=Org"}, 2, "DIR is required"},
      {{"server", "add", "", installation.dir()}, 2, "the server name is empty"},
      {{"server", "add", "CN=Srv/O=Org", installation.dir() + "/missing"}, 1, "is not a folder"},
      {{"server", "remove", "CN=Nobody"}, 1, "CN=Nobody"},
      {{"server", "rename"}, 2, "unknown subcommand 'rename'"},
      {{"server", "lst"}, 2, "did you mean 'list'"},
      {{"tell", "worker"}, 2, "REQUEST is required"},
      {{"tell", "worker", "stop"}, 2, "stop"},
      {{"tell", "", "quit"}, 2, "the task name is empty"},
      {{"tell", "worker", "quit"}, 1, "worker"},
      {{"tasks", "extra"}, 2, "extra"},
      {{"events", "-n", "x"}, 2, "--lines"},
      {{"events", "-n", "-3"}, 2, "--lines: -3 is below 0: give 0 or more\n"},
      {{"events", "-n", "99999999999999999999"},
       2,
       "99999999999999999999 is too large: give at most 9223372036854775807\n"},
      {{"create", "new.db", "--b\x1b[31m"}, 2, "--b\\x1b[31m"},
      {{"show", "no\x1b[31mthing.db"}, 1, "no\\x1b[31mthing.db does not exist"},
      {{"tell", "w\x1b[2J", "quit"}, 1, "no task \"w\\x1b[2J\" is running"},
      {{"help", "creat"}, 2, "did you mean 'create'"},
      // Bad files and places, and the arguments not yet named above.
      {{"show", "empty.db"}, 1, "the file is empty, not a database"},
      {{"show", "cut.db"}, 1, "the database is truncated"},
      {{"show", installation.dir()}, 1, "not a regular file"},
      {{"show", "log.db", "--json", "extra"}, 2, "extra"},
      {{"import", "empty.db", installation.dir() + "/good.jsonl"},
       1,
       "the file is empty, not a database; nothing was stored"},
      {{"import", "cut.db", installation.dir() + "/good.jsonl"},
       1,
       "the database is truncated; nothing was stored"},
      {{"import", "log.db", "--console", installation.dir() + "/good.jsonl"},
       1,
       "good.jsonl:1: the line is no entry and there is no entry above it"},
      {{"create", "missing/new.db"}, 1, "no such folder"},
      {{"create", "empty.db"}, 1, "already exists"},
      {{"create", "log.db/new.db"}, 1, "no such folder"},
      {{"generate", "missing/new.db", "--documents", "1"}, 1, "no such folder"},
      {{"generate", "cut.db", "--documents", "1"}, 1, "already exists"},
      {{"init", "--date-order"}, 2, "--date-order"},
      {{"settings", "--bogus"}, 2, "--bogus"},
      {{"server", "add", "Known", installation.dir()}, 1, "the server Known is known already"},
      {{"server", "list", "extra"}, 2, "extra"},
      {{"server", "remove"}, 2, "NAME is required"},
      {{"tell", "worker", "quit", "extra"}, 2, "extra"},
      {{"tasks", "--bogus"}, 2, "--bogus"},
      {{"events", "--bogus"}, 2, "--bogus"},
  };
  for (const Case& c : cases) {
    std::string command;
    // The brackets keep an empty argument visible in the trace, as in `[init][--user][]`.
    for (const std::string& arg : c.args) command += "[" + arg + "]";
    SCOPED_TRACE(command);
    ProcessResult result = installation.Notesctl(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(result.err.back(), '\n');
    // Whatever the arguments hold, no control character reaches the terminal.
    EXPECT_EQ(
        std::count_if(result.err.begin(), result.err.end(),
                      [](unsigned char ch) { return (ch < 0x20 && ch != '\n') || ch == 0x7f; }),
        0)
        << result.err;
    EXPECT_EQ(result.out, "");
    // A usage error must also point to the help of the command that was given. `help creat` is
    // left out because its message is about the misspelt command.
    if (c.exitCode == 2 && c.args[0] != "help") {
      EXPECT_NE(result.err.find("Run 'notesctl " + c.args[0]), std::string::npos) << result.err;
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(testsupport::ReadFile(installation.Path("text.db")), "not a database\n");
    // Many cases name new.db, so a command that made the file before it had checked the rest of
    // its arguments is caught here.
    EXPECT_FALSE(FileExists(installation.Path("new.db")));
    EXPECT_EQ(installation.NotesctlOk({"settings"}), settings);
  }
  // One comparison after the loop is enough, since a server added, removed or moved by any case
  // would still show. It also covers the second `add Known`, which gives another folder and must
  // not replace the first.
  EXPECT_EQ(installation.NotesctlOk({"server", "list"}), servers);
}

TEST(Commands, InitCreatesTheInstallationAndUpdatesOnlyWhatIsGiven) {
  // Made with false, the installation has not been set up yet, which the failure of `settings`
  // just below relies on.
  Installation installation(false);
  ProcessResult missing = installation.Notesctl({"settings"});
  EXPECT_EQ(missing.exitCode, 1);
  // The hint to run init, once.
  EXPECT_EQ(missing.err, "notesctl settings: no installation in " + installation.data() +
                             " (run notesctl init)\n");

  std::string made = installation.NotesctlOk(
      {"init", "--user", "CN=Ann Lee/O=Acme", "--date-order", "dmy", "--date-separator", "."});
  const std::string expected =
      "user            CN=Ann Lee/O=Acme\n"
      "date order      dmy\n"
      "date separator  .\n"
      "data directory  " +
      installation.data() + "\n";
  EXPECT_EQ(made, expected);
  EXPECT_EQ(installation.NotesctlOk({"settings"}), expected);
  EXPECT_TRUE(FileExists(installation.data()));

  // The database is there to show that a second init works on the existing data directory without
  // emptying it.
  installation.NotesctlOk({"create", "kept.db"});
  // Only the separator is given, so the user name and the order dmy from the first init must
  // survive.
  installation.NotesctlOk({"init", "--date-separator", "-"});
  EXPECT_EQ(installation.NotesctlOk({"settings"}),
            "user            CN=Ann Lee/O=Acme\n"
            "date order      dmy\n"
            "date separator  -\n"
            "data directory  " +
                installation.data() + "\n");
  EXPECT_TRUE(FileExists(installation.Path("kept.db")));
}

TEST(Commands, AddsListsAndRemovesServers) {
  Installation installation;
  std::filesystem::create_directories(installation.dir() + "/srv1");
  std::filesystem::create_directories(installation.dir() + "/srv2");
  EXPECT_EQ(installation.NotesctlOk({"server", "list"}),
            "No servers are known; add one with 'notesctl server add NAME DIR'.\n");
  installation.NotesctlOk({"server", "add", "CN=Alpha/O=Org", installation.dir() + "/srv1"});
  // The path is untidy on purpose: "." drops out and "srv2/.." cancels, which leaves the plain
  // /srv2 expected in the list.
  installation.NotesctlOk({"server", "add", "Beta", installation.dir() + "/./srv2/../srv2"});
  // Sorted by name; the folder stored absolute and plain.
  std::string list = installation.NotesctlOk({"server", "list"});
  // The first column is as wide as its longest entry plus two spaces: 14 + 2 = 16 with
  // CN=Alpha/O=Org in the list. Once that server is removed, the heading SERVER is the longest and
  // the width falls to 8. Beta comes first although it was added second.
  EXPECT_EQ(list,
            "SERVER          DIRECTORY\n"
            "Beta            " +
                installation.dir() +
                "/srv2\n"
                "CN=Alpha/O=Org  " +
                installation.dir() + "/srv1\n");
  installation.NotesctlOk({"server", "remove", "CN=Alpha/O=Org"});
  EXPECT_EQ(installation.NotesctlOk({"server", "list"}),
            "SERVER  DIRECTORY\nBeta    " + installation.dir() + "/srv2\n");
}

// The queue is held by this process while the request comes from a separate notesctl process, so
// the test covers the way between processes. The task "worker" is reached through the queue named
// "MQ$worker".
TEST(Commands, TellPostsAQuitToTheTasksQueue) {
  Installation installation;
  InProcessRuntime runtime(installation);
  ASSERT_EQ(CreateQueue("MQ$worker", 0, 0), NOTES_NOERROR);
  QueueHandle queue = 0;
  ASSERT_EQ(OpenQueue("MQ$worker", 0, &queue), NOTES_NOERROR);
  // Checked before the request as well, so that the nonzero answer afterwards can only come from
  // `tell`.
  EXPECT_EQ(QueueStopRequested(queue), 0);
  ProcessResult told = installation.Notesctl({"tell", "worker", "quit"});
  EXPECT_EQ(told.exitCode, 0) << told.err;
  EXPECT_EQ(told.err, "");
  EXPECT_NE(QueueStopRequested(queue), 0);
  // This was the only handle. With it closed nobody holds the queue any more, and the same request
  // must now fail.
  CloseQueue(queue, 0);

  ProcessResult gone = installation.Notesctl({"tell", "worker", "quit"});
  EXPECT_EQ(gone.exitCode, 1);
  // Only the start of the message is compared; the reason after the colon is left open.
  EXPECT_EQ(gone.err.rfind("notesctl tell: cannot tell worker to quit: ", 0), 0u) << gone.err;
}

// In a child process: holds the queue "MQ$worker" (made or opened), writes
// a byte to `ready`, waits for `check` to close and sends whether a quit
// reached its handle.
[[noreturn]] void HoldWorkerQueue(int ready, int check, int answer) {
  // Both children run this at the same time. Whichever comes second finds the queue already made,
  // which is as good as having made it.
  const NotesStatus made = CreateQueue("MQ$worker", 0, 0);
  QueueHandle queue = 0;
  if ((made != NOTES_NOERROR && made != NOTES_ERR_QUEUE_EXISTS) ||
      OpenQueue("MQ$worker", 0, &queue) != NOTES_NOERROR || write(ready, "r", 1) != 1) {
    // _exit skips the exit handlers and the stdio buffers copied from the parent by fork, so the
    // child neither runs the parent's cleanup nor prints its pending output again.
    _exit(1);
  }
  char byte;
  // No one writes to this pipe. read returns 0 once every copy of the write end is closed, so a
  // single close in the parent releases all holders together.
  while (read(check, &byte, 1) > 0) {
  }
  const int stopped = QueueStopRequested(queue) != 0 ? 1 : 0;
  // The exit code is 0 only when the whole answer was written; 2 means it was not, and 1 above
  // means that the queue could not be held or the parent not told.
  _exit(write(answer, &stopped, sizeof stopped) == sizeof stopped ? 0 : 2);
}

// Two children open the queue, then `tell` runs, then this process and a third child open it as
// well. The holders must see the quit and the late openers must not. Three pipes keep that order:
// `ready` before the request, `check` to let the holders look, `answer` for what they saw.
TEST(Commands, TellReachesEveryHolderOfTheMomentAndNoLaterOpener) {
  Installation installation;
  InProcessRuntime runtime(installation);
  int ready[2], check[2], answer[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(check), 0);
  ASSERT_EQ(pipe(answer), 0);
  std::vector<pid_t> holders;
  for (int i = 0; i < 2; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child's own copy of the write end must go, or its read in HoldWorkerQueue would never
      // see the pipe close.
      close(check[1]);
      HoldWorkerQueue(ready[1], check[0], answer[1]);
    }
    holders.push_back(pid);
  }
  // With its own write ends closed, the parent's reads on `ready` and `answer` can end instead of
  // blocking for good if the children die early.
  close(ready[1]);
  close(check[0]);
  close(answer[1]);
  char byte;
  // One byte comes from each holder, so after two reads both have the queue open and the request
  // cannot overtake them.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
  }

  ProcessResult told = installation.Notesctl({"tell", "worker", "quit"});
  EXPECT_EQ(told.exitCode, 0) << told.err;
  EXPECT_EQ(told.err, "");
  // Opened after the request, in this process and in another.
  QueueHandle later = 0;
  ASSERT_EQ(OpenQueue("MQ$worker", 0, &later), NOTES_NOERROR);
  int laterAnswer[2];
  ASSERT_EQ(pipe(laterAnswer), 0);
  // This child also inherits the write end of `check`, but it exits right after its answer and so
  // does not keep the holders waiting.
  const pid_t laterProcess = fork();
  ASSERT_GE(laterProcess, 0);
  if (laterProcess == 0) {
    QueueHandle queue = 0;
    // -1 keeps a failed open apart from 0, which means opened with no quit seen.
    const int stopped = OpenQueue("MQ$worker", 0, &queue) != NOTES_NOERROR ? -1
                        : QueueStopRequested(queue) != 0                   ? 1
                                                                           : 0;
    _exit(write(laterAnswer[1], &stopped, sizeof stopped) == sizeof stopped ? 0 : 2);
  }
  close(laterAnswer[1]);
  int stopped = -1;
  ASSERT_EQ(read(laterAnswer[0], &stopped, sizeof stopped), static_cast<ssize_t>(sizeof stopped));
  EXPECT_EQ(stopped, 0) << "a process that opened the queue after the request";
  close(laterAnswer[0]);
  EXPECT_EQ(QueueStopRequested(later), 0);

  close(check[1]);  // the holders look now
  // The answers arrive in any order, which does not matter because both must be 1. POSIX keeps
  // pipe writes this small whole, so the two integers cannot mix.
  for (int i = 0; i < 2; ++i) {
    stopped = -1;
    ASSERT_EQ(read(answer[0], &stopped, sizeof stopped), static_cast<ssize_t>(sizeof stopped));
    EXPECT_EQ(stopped, 1) << "a holder of the moment";
  }
  for (pid_t pid : holders) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Reaps the holder and confirms that it ended by itself with 0, not by a signal or on one of
    // its error paths.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(laterProcess, &status, 0), laterProcess);
  close(ready[0]);
  close(answer[0]);
  EXPECT_EQ(CloseQueue(later, 0), NOTES_NOERROR);
}

TEST(Commands, TasksListsTheLiveStatusLines) {
  Installation installation;
  // Asked before the runtime starts here, to show that the list begins empty and the row found
  // later belongs to this test.
  EXPECT_EQ(installation.NotesctlOk({"tasks"}), "No live tasks.\n");
  InProcessRuntime runtime(installation);
  StatusLineHandle line = CreateStatusLine("worker");
  SetStatusText(line, "Processing %s", "log.db");
  // The status line lives in this process and is listed by another one, so the row must carry the
  // process id of the test itself.
  std::string tasks = installation.NotesctlOk({"tasks"});
  std::string header = tasks.substr(0, tasks.find('\n'));
  EXPECT_EQ(header.rfind("TASK    ", 0), 0u) << tasks;
  EXPECT_NE(header.find("PID  STATUS"), std::string::npos) << tasks;
  std::string row = tasks.substr(tasks.find('\n') + 1);
  EXPECT_EQ(row.rfind("worker  ", 0), 0u) << tasks;
  // The space before the number keeps a longer id from matching by its last digits: 123 must not
  // be found in 5123.
  EXPECT_NE(row.find(" " + std::to_string(getpid()) + "  Processing log.db  "), std::string::npos)
      << tasks;
  // The row must go as soon as the line is deleted, although the process that made it is still
  // running.
  DeleteStatusLine(line);
  EXPECT_EQ(installation.NotesctlOk({"tasks"}), "No live tasks.\n");
}

TEST(Commands, EventsPrintsTheLogOrItsLastLines) {
  Installation installation;
  const std::string path = installation.Path("events.log");
  const std::string lines =
      "2024-01-01T00:00:00+00:00\t28\tone\n"
      "2024-01-01T00:00:01+00:00\t28\ttwo\n"
      "2024-01-01T00:00:02+00:00\t20\tthree\n";
  testsupport::WriteFile(path, lines);
  EXPECT_EQ(installation.NotesctlOk({"events"}), lines);
  EXPECT_EQ(installation.NotesctlOk({"events", "-n", "2"}),
            "2024-01-01T00:00:01+00:00\t28\ttwo\n2024-01-01T00:00:02+00:00\t20\tthree\n");
  // The ends of the range: 0 prints nothing, and a count above the three lines present prints them
  // all without an error.
  EXPECT_EQ(installation.NotesctlOk({"events", "-n", "0"}), "");
  EXPECT_EQ(installation.NotesctlOk({"events", "-n", "9"}), lines);
  // A last line without a line feed counts as a line and is printed as it stands, with no line
  // feed added.
  testsupport::WriteFile(path, lines + "partial");
  EXPECT_EQ(installation.NotesctlOk({"events", "-n", "1"}), "partial");
  EXPECT_EQ(installation.NotesctlOk({"events", "-n", "2"}),
            "2024-01-01T00:00:02+00:00\t20\tthree\npartial");
  // A log that does not exist reads as an empty one.
  std::filesystem::remove(path);
  EXPECT_EQ(installation.NotesctlOk({"events"}), "");
}

TEST(Commands, EventsFollowKeepsPrintingNewLines) {
  Installation installation;
  const std::string path = installation.Path("events.log");
  testsupport::WriteFile(path, "old\n");
  testsupport::Child follower({NOTESCTL_BIN, "events", "-n", "1", "--follow"},
                              installation.Options());
  // The follower needs time to print "old" before the file grows. If the append came first, the
  // last line at its start would be "new" and "old" would be missing from the output.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    // Appending leaves what the follower has already read in place, and fclose pushes the buffered
    // line out to the file before the wait begins.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("new\n", file);
    std::fclose(file);
  }
  // The follower polls ten times a second; give it a few rounds.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  // With --follow the command is still running at this point, so a signal ends it. The output is
  // what is compared, so the new line must have been written out before the signal arrives.
  follower.Signal(SIGTERM);
  ProcessResult result = follower.Wait();
  EXPECT_EQ(result.out, "old\nnew\n");
}

}  // namespace
}  // namespace notesctl::e2e
