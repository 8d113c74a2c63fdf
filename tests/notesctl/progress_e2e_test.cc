// The progress line of the long commands: shown while standard error is a
// terminal, absent otherwise (the other end-to-end tests see none).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;

// Starts notesctl with a pseudo-terminal as its standard streams; `terminal`
// gets the test's end of it.
pid_t StartOnTerminal(const Installation& installation, const std::vector<std::string>& args,
                      int* terminal) {
  std::vector<std::string> argv = {NOTESCTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"NOTESRT_DATA=" + installation.data(), "TZ=UTC",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = forkpty(terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  return pid;
}

// Appends what the terminal has to `seen`; false once the child has closed
// its end (EIO).
bool ReadSome(int terminal, std::string* seen) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      seen->append(buffer, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0 || errno != EINTR) {
      return false;
    }
  }
}

// Runs notesctl with a pseudo-terminal as its standard streams and returns
// all it wrote there.
std::string RunOnTerminal(const Installation& installation, const std::vector<std::string>& args) {
  int terminal = -1;
  pid_t pid = StartOnTerminal(installation, args, &terminal);
  std::string seen;
  for (;;) {
    if (!ReadSome(terminal, &seen)) {
      break;
    }
  }
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  return seen;
}

TEST(Progress, LongCommandsShowItOnATerminal) {
  Installation installation;
  std::string generated =
      RunOnTerminal(installation, {"generate", "log.db", "--documents", "3", "--lines", "2"});
  EXPECT_NE(generated.find("3 of 3 documents (100%)"), std::string::npos) << generated;
  std::string one = RunOnTerminal(installation, {"generate", "one.db", "--documents", "1"});
  EXPECT_NE(one.find("1 of 1 document (100%)"), std::string::npos) << one;
  // The line is cleared at the end, so that the prompt comes back clean.
  EXPECT_EQ(generated.substr(generated.size() - 4), "\r\033[K") << generated;

  testsupport::WriteFile(installation.dir() + "/in.jsonl", "{\"a\":1}\n{\"b\":2}\n");
  std::string imported =
      RunOnTerminal(installation, {"import", "log.db", installation.dir() + "/in.jsonl"});
  // Read and stored as it streams: one count, of the lines.
  EXPECT_TRUE(ShowsLinesRead(imported)) << imported;
  EXPECT_EQ(StoredDocuments(installation.Path("log.db")).size(), 5u);
}

TEST(Progress, CtrlCWhileAnImportReadsClearsTheLineBeforeItsMessage) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  const std::string before = DatabaseState(installation.Path("memo.db"));
  const std::string fifo = installation.dir() + "/input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int terminal = -1;
  pid_t pid = StartOnTerminal(installation, {"import", "memo.db", fifo}, &terminal);
  ASSERT_GT(pid, 0);
  // The input stays open and unfinished: the import waits for more.
  int input = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(input, 0);
  std::string lines;
  for (int i = 0; i < 100; ++i) lines += "{\"n\":" + std::to_string(i) + "}\n";
  ASSERT_EQ(write(input, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  std::string seen;
  bool signalled = false;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (!signalled && ShowsLinesRead(seen)) {
      kill(pid, SIGINT);
      signalled = true;
    }
    struct pollfd ready {
      terminal, POLLIN, 0
    };
    if (poll(&ready, 1, 100) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);  // the test fails below rather than hang
        timedOut = true;
      }
      continue;
    }
    if (!ReadSome(terminal, &seen)) {
      break;
    }
  }
  close(input);
  close(terminal);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(signalled) << seen;
  EXPECT_FALSE(timedOut) << seen;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << seen;
  const std::string message = "notesctl import: interrupted; nothing was stored\r\n";
  ASSERT_GE(seen.size(), message.size() + 4) << seen;
  EXPECT_EQ(seen.substr(seen.size() - message.size() - 4), "\r\033[K" + message) << seen;
  EXPECT_EQ(DatabaseState(installation.Path("memo.db")), before);
}

}  // namespace
}  // namespace notesctl::e2e
