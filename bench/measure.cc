// Times a command: a number of warm-up runs, then the measured runs, each
// with standard output sent to /dev/null (or a file). Prints one line,
//
//   median <s> min <s> max <s> peak_kb <KiB>
//
// where peak_kb is the largest resident set of the command over the
// measured runs, as the kernel reports it for the child (the figure that
// /usr/bin/time -v calls "Maximum resident set size").
//
//   bench_measure [--runs N] [--warmup N] [--out FILE] -- COMMAND ARGS...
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
  long peakKb = 0;
};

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
  sample->peakKb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_measure: %s ended with status %d\n", command[0], status);
    return false;
  }
  return true;
}

int Usage(const char* self) {
  std::fprintf(stderr, "usage: %s [--runs N] [--warmup N] [--out FILE] -- COMMAND ARGS...\n", self);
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
  char** command = argv + at + 1;

  Sample sample;
  for (int i = 0; i < warmup; ++i) {
    if (!RunOnce(command, outPath, &sample)) {
      return 1;
    }
  }
  std::vector<double> seconds;
  long peakKb = 0;
  for (int i = 0; i < runs; ++i) {
    if (!RunOnce(command, outPath, &sample)) {
      return 1;
    }
    seconds.push_back(sample.seconds);
    peakKb = std::max(peakKb, sample.peakKb);
  }
  std::sort(seconds.begin(), seconds.end());
  const std::size_t n = seconds.size();
  const double median = n % 2 == 1 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
  std::printf("median %.6f min %.6f max %.6f peak_kb %ld\n", median, seconds.front(),
              seconds.back(), peakKb);
  return 0;
}
