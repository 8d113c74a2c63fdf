// Child processes for the end-to-end tests: started with posix_spawn, pipes
// drained by poll so that a child writing much to both streams never blocks.
// posix_spawn, not fork: a test program under the address sanitizer has a
// large address space, and a fork copies its page tables and then takes a
// copy-on-write fault for every page either side touches, which made most
// of the sanitizer run's time system time.
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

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

  // The child gets the pipes as its standard streams and a process group of
  // its own. A program that cannot be started ends as a shell reports it:
  // exit value 127 and no output.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  if (options.stdinFile.empty()) {
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, options.stdinFile.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data()) != 0) {
    pid = -1;
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  pid_ = pid;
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
  if (options.holdInput) {
    inFd_ = inPipe[1];
  } else {
    close(inPipe[1]);
  }
}

bool Child::WriteInput(const std::string& bytes) {
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t n = write(inFd_, bytes.data() + at, bytes.size() - at);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

void Child::CloseInput() {
  if (inFd_ >= 0) {
    close(inFd_);
    inFd_ = -1;
  }
}

Child::~Child() {
  CloseInput();
  if (!waited_) {
    Signal(SIGKILL);
    Wait();
  }
}

void Child::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

ProcessResult Child::Wait() {
  ProcessResult r;
  if (pid_ <= 0) {
    Drain(outFd_, errFd_, r.out, r.err);
    waited_ = true;
    r.exitCode = 127;
    return r;
  }
  // A watchdog thread kills a hung process so that a test never hangs. The
  // child is only reaped once the watchdog has ended, so that it can never
  // signal a process that took over the number.
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!ended.wait_for(lock, std::chrono::seconds(timeoutSeconds_), [&] { return done; })) {
      kill(pid_, SIGKILL);
    }
  });
  Drain(outFd_, errFd_, r.out, r.err);
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  ended.notify_one();
  watchdog.join();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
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
