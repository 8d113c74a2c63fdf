// The progress line of the long commands: shown while standard error is a
// terminal, absent otherwise (the other end-to-end tests see none).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tools/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;

// Runs notesctl with a pseudo-terminal as its standard streams and returns
// all it wrote there.
std::string RunOnTerminal(const Installation& installation, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {NOTESCTL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = {"NOTESRT_DATA=" + installation.data(), "TZ=UTC",
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argp, envp;
  for (std::string& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int terminal = -1;
  pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string seen;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(terminal, buffer, sizeof buffer);
    if (n > 0) {
      seen.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has closed its end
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
  // The line is cleared at the end, so that the prompt comes back clean.
  EXPECT_EQ(generated.substr(generated.size() - 4), "\r\033[K") << generated;

  testsupport::WriteFile(installation.dir() + "/in.jsonl", "{\"a\":1}\n{\"b\":2}\n");
  std::string imported =
      RunOnTerminal(installation, {"import", "log.db", installation.dir() + "/in.jsonl"});
  // Read and stored as it streams: one count, of the lines.
  EXPECT_NE(imported.find("lines read"), std::string::npos) << imported;
  EXPECT_EQ(StoredDocuments(installation.Path("log.db")).size(), 5u);
}

}  // namespace
}  // namespace notesctl::e2e
