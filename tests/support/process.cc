// Child processes for the end-to-end tests: fork and exec, pipes drained by
// poll so that a child writing much to both streams never blocks.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {
namespace {

// A pseudo-terminal's reading side answers EIO, not 0, once the child's
// side is closed; either ends that stream. A stream of -1 is not there.
void Drain(int outFd, int errFd, std::string& out, std::string& err) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = errFd < 0 ? 1 : 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const ProcessOptions& options)
    : timeoutSeconds_(options.timeoutSeconds) {
  int outPipe[2], errPipe[2], inPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (options.streams == Streams::Terminal) {
    // The reading side is outPipe[0], the terminal the child writes to
    // outPipe[1]; errPipe is the same pair, so both streams end up there.
    if (openpty(&outPipe[0], &outPipe[1], nullptr, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    fcntl(outPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(outPipe[1], F_SETFD, FD_CLOEXEC);
    errPipe[0] = -1;
    errPipe[1] = outPipe[1];
  } else if (pipe2(outPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  } else if (options.streams == Streams::OnePipe) {
    errPipe[0] = -1;
    errPipe[1] = outPipe[1];
  } else if (pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string key = entry.substr(0, entry.find('='));
    bool overridden = false;
    for (const auto& [k, v] : options.env) overridden |= (k == key);
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& [k, v] : options.env) {
    if (v != "\x01unset") envStrings.push_back(k + "=" + v);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    setpgid(0, 0);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  close(outPipe[1]);
  if (errPipe[1] != outPipe[1]) close(errPipe[1]);
  close(inPipe[0]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  // Small inputs only: the pipe buffer holds them without blocking.
  size_t off = 0;
  signal(SIGPIPE, SIG_IGN);
  while (off < options.stdinText.size()) {
    ssize_t n = write(inPipe[1], options.stdinText.data() + off, options.stdinText.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  close(inPipe[1]);
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) { kill(pid_, sig); }

ProcessResult Child::Wait() {
  ProcessResult r;
  // A watchdog child kills a hung process so that a test never hangs.
  pid_t watchdog = fork();
  if (watchdog == 0) {
    sleep(static_cast<unsigned>(timeoutSeconds_));
    kill(pid_, SIGKILL);
    _exit(0);
  }
  Drain(outFd_, errFd_, r.out, r.err);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  kill(watchdog, SIGKILL);
  waitpid(watchdog, nullptr, 0);
  waited_ = true;
  if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options) {
  Child child(argv, options);
  return child.Wait();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace testsupport
