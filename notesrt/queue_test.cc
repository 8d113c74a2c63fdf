// Queues between real processes: one creator among many at the same moment,
// no queue kept alive by a killed holder, quit requests that reach the
// holders of the moment only, names that never become paths, and the stop
// signals. Children are forked from the test with the runtime already
// started, do their part, report through a pipe and leave with _exit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/status.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

using notesrt::Code;
using notesrt::Status;

// A pipe whose ends close themselves.
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (fds[0] >= 0) {
      close(fds[0]);
    }
    fds[0] = -1;
  }
  void CloseWrite() {
    if (fds[1] >= 0) {
      close(fds[1]);
    }
    fds[1] = -1;
  }
  void Send(int value) const {
    ASSERT_EQ(write(fds[1], &value, sizeof value), static_cast<ssize_t>(sizeof value));
  }
  // The next value, or -1 at the end of the pipe.
  int Receive() const {
    int value = -1;
    return read(fds[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value) ? value : -1;
  }
  // Blocks until every writer has closed its end.
  void WaitForEnd() const {
    char c;
    while (read(fds[0], &c, 1) > 0) {
    }
  }
};

// Runs `body` in a child process, which ends with its result as exit value.
pid_t Fork(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    _exit(body());
  }
  EXPECT_GT(pid, 0);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// A child that creates queue `name`, holds it open and waits to be killed;
// returns once it holds the queue.
void ForkIdleHolder(const char* name, pid_t* holder) {
  Pipe ready;
  *holder = Fork([&] {
    QueueHandle h = 0;
    if (CreateQueue(name, 0, 0) != 0 || OpenQueue(name, 0, &h) != 0) {
      return 1;
    }
    ready.Send(1);
    pause();
    return 0;
  });
  ready.CloseWrite();
  ASSERT_EQ(ready.Receive(), 1);
}

class QueueTest : public testsupport::RuntimeFixture {
 protected:
  // The data directory sits one level down, so that a file made beside it
  // would show.
  QueueTest() : RuntimeFixture(testsupport::DataFolder::kBelow) {}
  void SetUp() override {
    RuntimeFixture::SetUp();
    Start();
  }
  void Start() { ASSERT_EQ(StartRuntime("queuetest"), 0); }
  void Restart() {
    EndNotesRuntime();
    Start();
  }

  std::string QueueFolder() const { return data_ + "/run/queues"; }
};

TEST_F(QueueTest, AQueueExistsWhileHeldAndEndsWithItsLastHolder) {
  const char* name = "MQ$QUILLMARlocallog.nsf";
  EXPECT_EQ(CreateQueue(name, 0, 0), 0);
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  QueueHandle first = 0, second = 0;
  ASSERT_EQ(OpenQueue(name, 0, &first), 0);
  ASSERT_EQ(OpenQueue(name, 0, &second), 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  EXPECT_EQ(CloseQueue(first, 0), 0);
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  EXPECT_EQ(CloseQueue(second, 0), 0);
  EXPECT_EQ(CloseQueue(second, 0), Code(Status::kInvalidHandle));
  // The last holder closed it: it is gone, and made anew by the next create.
  QueueHandle again = 0;
  EXPECT_EQ(OpenQueue(name, 0, &again), Code(Status::kQueueNotFound));
  EXPECT_EQ(CreateQueue(name, 0, 0), 0);
}

TEST_F(QueueTest, OpenQueueFindsOnlyExistingQueues) {
  QueueHandle h = 77;
  EXPECT_EQ(OpenQueue("MQ$nobody", 0, &h), Code(Status::kQueueNotFound));
  EXPECT_EQ(h, 77u);
  EXPECT_EQ(OpenQueue(nullptr, 0, &h), Code(Status::kNullArgument));
  EXPECT_EQ(OpenQueue("MQ$x", 0, nullptr), Code(Status::kNullArgument));
  EXPECT_EQ(CreateQueue(nullptr, 0, 0), Code(Status::kNullArgument));
  EXPECT_EQ(CreateQueue("", 0, 0), Code(Status::kQueueBadName));
}

TEST_F(QueueTest, WrongHandlesFailOrAnswerNo) {
  QueueHandle closed = 0;
  ASSERT_EQ(CreateQueue("MQ$closed", 0, 0), 0);
  ASSERT_EQ(OpenQueue("MQ$closed", 0, &closed), 0);
  ASSERT_TRUE(notesrt::admin::PostQuit("closed").ok());
  ASSERT_NE(QueueStopRequested(closed), 0);
  ASSERT_EQ(CloseQueue(closed, 0), 0);
  for (QueueHandle h : {0u, 1u, 0x05000001u, 0xffffffffu, closed}) {
    EXPECT_EQ(CloseQueue(h, 0), Code(Status::kInvalidHandle)) << h;
    EXPECT_EQ(QueueStopRequested(h), 0) << h;
  }
}

TEST_F(QueueTest, OfSixteenProcessesCreatingOneNameAtOnceExactlyOneMakesIt) {
  constexpr int kProcesses = 16;
  const char* name = "MQ$QUILLMARsrvlog.nsf";
  Pipe start, results, release;
  std::vector<pid_t> children;
  children.reserve(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(Fork([&] {
      start.CloseWrite();
      start.WaitForEnd();  // all children go at once when the test closes it
      // The answer and who gave it, in one write that no other can split.
      const int answer[2] = {CreateQueue(name, 0, 0), static_cast<int>(getpid())};
      if (write(results.fds[1], answer, sizeof answer) != static_cast<ssize_t>(sizeof answer)) {
        return 3;
      }
      release.CloseWrite();
      release.WaitForEnd();  // the winner keeps holding until it is killed
      return 0;
    }));
  }
  start.CloseWrite();
  results.CloseWrite();
  release.CloseRead();
  std::map<int, int> answers;
  pid_t winner = 0;
  for (int i = 0; i < kProcesses; ++i) {
    int answer[2] = {-1, 0};
    ASSERT_EQ(read(results.fds[0], answer, sizeof answer), static_cast<ssize_t>(sizeof answer));
    ++answers[answer[0]];
    if (answer[0] == 0) {
      winner = answer[1];
    }
  }
  EXPECT_EQ(answers, (std::map<int, int>{{0, 1}, {NOTES_ERR_QUEUE_EXISTS, kProcesses - 1}}));
  ASSERT_NE(winner, 0);
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  // Killed, the holder takes the queue with it, though the losers still live.
  kill(winner, SIGKILL);
  EXPECT_EQ(WaitExit(winner), -SIGKILL);
  EXPECT_EQ(CreateQueue(name, 0, 0), 0);
  release.CloseWrite();
  for (pid_t pid : children) {
    if (pid != winner) {
      EXPECT_EQ(WaitExit(pid), 0);
    }
  }
}

TEST_F(QueueTest, AKilledHolderNeverBlocksALaterCreate) {
  const char* name = "MQ$QUILLMARlocalkilled.nsf";
  pid_t holder = 0;
  ASSERT_NO_FATAL_FAILURE(ForkIdleHolder(name, &holder));
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  QueueHandle mine = 0;
  ASSERT_EQ(OpenQueue(name, 0, &mine), 0);
  ASSERT_EQ(CloseQueue(mine, 0), 0);  // closing our own hold leaves the holder's
  EXPECT_EQ(CreateQueue(name, 0, 0), NOTES_ERR_QUEUE_EXISTS);
  kill(holder, SIGKILL);
  EXPECT_EQ(WaitExit(holder), -SIGKILL);
  EXPECT_EQ(CreateQueue(name, 0, 0), 0);
}

TEST_F(QueueTest, AQuitReachesTheHoldersOfTheMomentAndNoLaterOpener) {
  const std::string task = "quillmar";
  const std::string name = "MQ$" + task;
  Pipe ready, check, answer;
  pid_t holder = Fork([&] {
    ready.CloseRead();
    check.CloseWrite();
    answer.CloseRead();
    QueueHandle h = 0;
    // Both 0 and 1121 are fine: whoever made it, this process holds it now.
    NotesStatus made = CreateQueue(name.c_str(), 0, 0);
    if ((made != 0 && made != NOTES_ERR_QUEUE_EXISTS) || OpenQueue(name.c_str(), 0, &h) != 0) {
      return 1;
    }
    ready.Send(QueueStopRequested(h));
    if (check.Receive() != 1) {
      return 2;
    }
    answer.Send(QueueStopRequested(h));
    return 0;
  });
  ready.CloseWrite();
  check.CloseRead();
  answer.CloseWrite();
  ASSERT_EQ(ready.Receive(), 0);  // nothing posted yet

  QueueHandle before = 0, after = 0;
  ASSERT_EQ(OpenQueue(name.c_str(), 0, &before), 0);
  notesrt::admin::Result posted = notesrt::admin::PostQuit(task);
  ASSERT_TRUE(posted.ok()) << posted.message;
  ASSERT_EQ(OpenQueue(name.c_str(), 0, &after), 0);

  check.Send(1);
  EXPECT_EQ(answer.Receive(), 1);
  EXPECT_EQ(WaitExit(holder), 0);
  EXPECT_NE(QueueStopRequested(before), 0);
  EXPECT_NE(QueueStopRequested(before), 0);  // the request stays seen
  EXPECT_EQ(QueueStopRequested(after), 0);

  ASSERT_TRUE(notesrt::admin::PostQuit(task).ok());
  EXPECT_NE(QueueStopRequested(after), 0);
}

TEST_F(QueueTest, AQuitBetweenCreateAndOpenReachesTheCreator) {
  const char* name = "MQ$early";
  ASSERT_EQ(CreateQueue(name, 0, 0), 0);
  ASSERT_TRUE(notesrt::admin::PostQuit("early").ok());
  QueueHandle h = 0;
  ASSERT_EQ(OpenQueue(name, 0, &h), 0);
  EXPECT_NE(QueueStopRequested(h), 0);
}

TEST_F(QueueTest, PostQuitFailsClearlyWithoutAQueue) {
  notesrt::admin::Result r = notesrt::admin::PostQuit("absent");
  EXPECT_EQ(r.status, Status::kQueueNotFound);
  EXPECT_NE(r.message.find("\"MQ$absent\""), std::string::npos) << r.message;

  // A queue whose only holder is gone no longer takes requests.
  pid_t holder = 0;
  ASSERT_NO_FATAL_FAILURE(ForkIdleHolder("MQ$gone", &holder));
  EXPECT_TRUE(notesrt::admin::PostQuit("gone").ok());
  kill(holder, SIGKILL);
  WaitExit(holder);
  EXPECT_EQ(notesrt::admin::PostQuit("gone").status, Status::kQueueNotFound);
}

TEST_F(QueueTest, PostQuitWithoutAnyRuntimeFolderSaysNoTaskRuns) {
  std::filesystem::remove_all(data_ + "/run");
  notesrt::admin::Result r = notesrt::admin::PostQuit("quillmar");
  EXPECT_EQ(r.status, Status::kQueueNotFound);
  EXPECT_FALSE(std::filesystem::exists(data_ + "/run"));
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename());
  }
  return names;
}

TEST_F(QueueTest, NamesNeverBecomePaths) {
  const std::vector<std::string> names = {"../x",  "a/b",  "../../escape",       "/abs", ".", "..",
                                          ".lock", "x\ny", std::string(300, '/')};
  std::vector<QueueHandle> handles;
  for (const std::string& name : names) {
    EXPECT_EQ(CreateQueue(name.c_str(), 0, 0), 0) << name;
    QueueHandle h = 0;
    ASSERT_EQ(OpenQueue(name.c_str(), 0, &h), 0) << name;
    handles.push_back(h);
  }
  EXPECT_EQ(Entries(root_), std::set<std::string>{"data"});
  EXPECT_EQ(Entries(data_), std::set<std::string>{"run"});
  EXPECT_EQ(Entries(data_ + "/run"), std::set<std::string>{"queues"});
  std::set<std::string> files = Entries(QueueFolder());
  EXPECT_EQ(files.size(), names.size() + 1);  // and the lock file
  EXPECT_EQ(files.count(".lock"), 1u);
  for (const std::string& f : files) {
    EXPECT_TRUE(f == ".lock" || f[0] == 'q' || f[0] == 'h') << f;
    EXPECT_EQ(f.find_first_not_of("qh0123456789abcdef-"), f == ".lock" ? 0 : std::string::npos)
        << f;
  }
  // The queue named ".lock" is not the folder's lock: it still works.
  EXPECT_EQ(CreateQueue(".lock", 0, 0), NOTES_ERR_QUEUE_EXISTS);
  for (QueueHandle h : handles) {
    EXPECT_EQ(CloseQueue(h, 0), 0);
  }
  EXPECT_EQ(Entries(QueueFolder()), std::set<std::string>{".lock"});
}

TEST_F(QueueTest, LongNamesStayApart) {
  // Too long to be spelled out in a file name; they differ in the last byte.
  std::string a(400, 'n'), b(400, 'n'), c(401, 'n');
  a.back() = 'a';
  b.back() = 'b';
  EXPECT_EQ(CreateQueue(a.c_str(), 0, 0), 0);
  EXPECT_EQ(CreateQueue(b.c_str(), 0, 0), 0);
  EXPECT_EQ(CreateQueue(c.c_str(), 0, 0), 0);
  EXPECT_EQ(CreateQueue(a.c_str(), 0, 0), NOTES_ERR_QUEUE_EXISTS);
  std::string every;
  for (int byte = 1; byte < 256; ++byte) {
    every += static_cast<char>(byte);
  }
  EXPECT_EQ(CreateQueue(every.c_str(), 0, 0), 0);
  EXPECT_EQ(CreateQueue(every.c_str(), 0, 0), NOTES_ERR_QUEUE_EXISTS);
  for (const auto& e : std::filesystem::directory_iterator(QueueFolder())) {
    EXPECT_LE(e.path().filename().string().size(), 255u);
  }
}

TEST_F(QueueTest, EndingTheRuntimeReleasesWhatWasLeftOpen) {
  setenv("NOTESRT_TRACE", (root_ + "/trace").c_str(), 1);
  Restart();
  QueueHandle h = 0;
  ASSERT_EQ(CreateQueue("MQ$left", 0, 0), 0);
  ASSERT_EQ(OpenQueue("MQ$left", 0, &h), 0);
  ASSERT_EQ(CreateQueue("MQ$madeOnly", 0, 0), 0);
  Restart();
  const std::string trace = testsupport::ReadFile(root_ + "/trace");
  EXPECT_NE(trace.find("LEAK QueueHandle " + std::to_string(h) + " (\"MQ$left\")\n"),
            std::string::npos)
      << trace;
  // A queue made but never opened has no handle to report.
  EXPECT_EQ(trace.find("madeOnly\")"), std::string::npos) << trace;
  EXPECT_EQ(CreateQueue("MQ$left", 0, 0), 0);
  EXPECT_EQ(CreateQueue("MQ$madeOnly", 0, 0), 0);
}

TEST_F(QueueTest, FaultRulesReachTheQueueOperations) {
  setenv("NOTESRT_FAIL", "CreateQueue#1=0x0503,QueueStopRequested#2=1,TaskStopRequested=1", 1);
  Restart();
  EXPECT_EQ(CreateQueue("MQ$faulty", 0, 0), 0x0503);
  // The refused call made nothing.
  QueueHandle h = 0;
  EXPECT_EQ(OpenQueue("MQ$faulty", 0, &h), Code(Status::kQueueNotFound));
  EXPECT_EQ(CreateQueue("MQ$faulty", 0, 0), 0);
  ASSERT_EQ(OpenQueue("MQ$faulty", 0, &h), 0);
  EXPECT_EQ(QueueStopRequested(h), 0);
  EXPECT_EQ(QueueStopRequested(h), 1);
  EXPECT_EQ(QueueStopRequested(h), 0);
  EXPECT_EQ(TaskStopRequested(), 1);
}

TEST_F(QueueTest, TaskStopRequestedAfterEachStopSignal) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    Restart();
    EXPECT_EQ(TaskStopRequested(), 0) << sig;
    ASSERT_EQ(raise(sig), 0);
    EXPECT_NE(TaskStopRequested(), 0) << sig;
  }
  Restart();
  EXPECT_EQ(TaskStopRequested(), 0);
}

TEST_F(QueueTest, AQueueFolderThatCannotBeMadeFailsEveryCallCleanly) {
  // A file where the runtime's folder belongs: no queue folder can be made.
  testsupport::WriteFile(data_ + "/run", "in the way");
  EXPECT_EQ(CreateQueue("MQ$blocked", 0, 0), Code(Status::kQueueSystem));
  QueueHandle h = 77;
  const NotesStatus opened = OpenQueue("MQ$blocked", 0, &h);
  EXPECT_TRUE(opened == Code(Status::kQueueSystem) || opened == Code(Status::kQueueNotFound))
      << opened;
  EXPECT_EQ(h, 77u);
  EXPECT_NE(notesrt::admin::PostQuit("blocked").status, Status::kOk);
  EXPECT_EQ(testsupport::ReadFile(data_ + "/run"), "in the way");
  // Once the folder can be made, queues work again.
  std::filesystem::remove(data_ + "/run");
  EXPECT_EQ(CreateQueue("MQ$blocked", 0, 0), 0);
}

TEST_F(QueueTest, QueueCallsNeedAStartedRuntime) {
  EndNotesRuntime();
  QueueHandle h = 0;
  EXPECT_EQ(CreateQueue("MQ$early", 0, 0), Code(Status::kNotStarted));
  EXPECT_EQ(OpenQueue("MQ$early", 0, &h), Code(Status::kNotStarted));
  EXPECT_FALSE(std::filesystem::exists(data_ + "/run"));
  Start();
}

}  // namespace
