// Times one command or several side by side: a number of warm-up runs, then
// the measured runs, each with standard output sent to /dev/null (or a
// file). Several commands, separated by a lone ---, take turns run by run,
// so that a machine whose speed changes from one minute to the next slows
// them alike and their ratios hold. Prints one line per command, in order,
//
//   median <s> min <s> max <s> peak_kb <KiB> cpu <s>
//
// where peak_kb is the largest resident set of the command over the
// measured runs, as the kernel reports it for the child (the figure that
// /usr/bin/time -v calls "Maximum resident set size"), and cpu the median
// of its user and system time together.
//
//   bench_measure [--runs N] [--warmup N] [--out FILE] --
//                 [--out FILE] COMMAND ARGS... [--- [--out FILE] COMMAND ARGS...]...
//
// An --out before the first -- is every command's; one at the start of a
// command is that command's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Sample {
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKb = 0;
};

struct Command {
  char** argv = nullptr;  // NULL-terminated
  const char* outPath = "/dev/null";
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;
  long peakKb = 0;
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// One run; false when the command could not start or did not exit with 0.
bool RunOnce(char** command, const char* outPath, Sample* sample) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    return false;
  }
  if (pid == 0) {
    const int fd = open(outPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) {
      _exit(126);
    }
    execvp(command[0], command);
    std::perror(command[0]);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) {
    std::perror("wait4");
    return false;
  }
  const auto end = std::chrono::steady_clock::now();
  sample->seconds = std::chrono::duration<double>(end - start).count();
  sample->cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  sample->peakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_measure: %s ended with status %d\n", command[0], status);
    return false;
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Usage(const char* self) {
  std::fprintf(stderr,
               "usage: %s [--runs N] [--warmup N] [--out FILE] -- [--out FILE] COMMAND ARGS... "
               "[--- [--out FILE] COMMAND ARGS...]...\n",
               self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  int warmup = 1;
  const char* outPath = "/dev/null";
  int at = 1;
  for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
    if (at + 1 >= argc) {
      return Usage(argv[0]);
    }
    if (std::strcmp(argv[at], "--runs") == 0) {
      runs = std::atoi(argv[++at]);
    } else if (std::strcmp(argv[at], "--warmup") == 0) {
      warmup = std::atoi(argv[++at]);
    } else if (std::strcmp(argv[at], "--out") == 0) {
      outPath = argv[++at];
    } else {
      return Usage(argv[0]);
    }
  }
  if (at + 1 >= argc || runs < 1 || warmup < 0) {
    return Usage(argv[0]);
  }

  // The commands, cut apart where a --- stands (made the end of the one
  // before, which execvp needs anyway).
  std::vector<Command> commands;
  for (int start = at + 1; start < argc;) {
    Command command;
    command.outPath = outPath;
    if (std::strcmp(argv[start], "--out") == 0) {
      if (start + 2 >= argc) {
        return Usage(argv[0]);
      }
      command.outPath = argv[start + 1];
      start += 2;
    }
    int end = start;
    while (end < argc && std::strcmp(argv[end], "---") != 0) {
      ++end;
    }
    if (end == start) {
      return Usage(argv[0]);  // an empty command
    }
    command.argv = argv + start;
    const bool last = end == argc;
    argv[end] = nullptr;  // argv[argc] is NULL already
    commands.push_back(command);
    if (last) {
      break;
    }
    start = end + 1;
    if (start >= argc) {
      return Usage(argv[0]);  // a --- with nothing after it
    }
  }

  Sample sample;
  for (int i = 0; i < warmup; ++i) {
    for (Command& command : commands) {
      if (!RunOnce(command.argv, command.outPath, &sample)) {
        return 1;
      }
    }
  }
  for (int i = 0; i < runs; ++i) {
    for (Command& command : commands) {
      if (!RunOnce(command.argv, command.outPath, &sample)) {
        return 1;
      }
      command.seconds.push_back(sample.seconds);
      command.cpuSeconds.push_back(sample.cpuSeconds);
      command.peakKb = std::max(command.peakKb, sample.peakKb);
    }
  }
  for (const Command& command : commands) {
    std::printf("median %.6f min %.6f max %.6f peak_kb %ld cpu %.6f\n", Median(command.seconds),
                *std::min_element(command.seconds.begin(), command.seconds.end()),
                *std::max_element(command.seconds.begin(), command.seconds.end()), command.peakKb,
                Median(command.cpuSeconds));
  }
  return 0;
}
