// What a server's own writer sees beside walks of its log, and how a walk
// answers a stop, for bench/beside-walks:
//
//   bench_beside_walk hold DB
//       takes DB's write lock (BEGIN IMMEDIATE) and keeps it until killed;
//       prints "held" once it has it
//   bench_beside_walk commits DB SECONDS BUSY_MS
//       commits one small write (a row of meta) every millisecond for
//       SECONDS with a busy timeout of BUSY_MS, and prints
//       "commits <n> busy <n> worst_ms <ms> p99_ms <ms> median_ms <ms>
//       worst_lock_ms <ms>" (each commit timed from BEGIN IMMEDIATE to the
//       end of COMMIT; worst_lock_ms the longest BEGIN IMMEDIATE alone, the
//       wait for the write lock)
//   bench_beside_walk interrupt DELAY_MS COMMAND ARGS...
//       starts COMMAND (standard output to /dev/null), sends it SIGINT after
//       DELAY_MS and prints "exit_ms <ms> status <n>": the time from the
//       signal to its exit, and its exit value (-1: it had ended before)
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

sqlite3* Open(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_beside_walk: cannot open %s: %s\n", path, sqlite3_errmsg(db));
    std::exit(1);
  }
  return db;
}

int Hold(const char* path) {
  sqlite3* db = Open(path);
  sqlite3_busy_timeout(db, 60000);
  if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_beside_walk: no write lock: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::printf("held\n");
  (void)std::fflush(stdout);
  for (;;) {
    pause();
  }
}

int Commits(const char* path, double seconds, int busyMs) {
  sqlite3* db = Open(path);
  sqlite3_busy_timeout(db, busyMs);
  sqlite3_stmt* put = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta(key, value) VALUES('bench writer', ?1)",
                         -1, &put, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "bench_beside_walk: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  std::vector<double> took;
  double worstLock = 0;
  long busy = 0;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  for (long n = 0; Clock::now() < until; ++n) {
    const auto begun = Clock::now();
    bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    worstLock = std::max(worstLock, Ms(Clock::now() - begun));
    if (ok) {
      sqlite3_bind_int64(put, 1, n);
      ok = sqlite3_step(put) == SQLITE_DONE;
      sqlite3_reset(put);
      ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!ok) {
      ++busy;
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
      took.push_back(Ms(Clock::now() - begun));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sqlite3_finalize(put);
  sqlite3_close(db);
  std::sort(took.begin(), took.end());
  const auto at = [&](double q) {
    return took.empty()
               ? 0.0
               : took[std::min(took.size() - 1, static_cast<std::size_t>(q * took.size()))];
  };
  std::printf("commits %zu busy %ld worst_ms %.2f p99_ms %.2f median_ms %.3f worst_lock_ms %.2f\n",
              took.size(), busy, took.empty() ? 0.0 : took.back(), at(0.99), at(0.5), worstLock);
  return 0;
}

int Interrupt(int delayMs, char** command) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execvp(command[0], command);
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  int status = 0;
  if (waitpid(child, &status, WNOHANG) == child) {
    std::printf("exit_ms 0 status -1\n");
    return 0;
  }
  const auto sent = Clock::now();
  kill(child, SIGINT);
  waitpid(child, &status, 0);
  std::printf("exit_ms %.1f status %d\n", Ms(Clock::now() - sent),
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "hold") == 0) {
    return Hold(argv[2]);
  }
  if (argc == 5 && std::strcmp(argv[1], "commits") == 0) {
    return Commits(argv[2], std::atof(argv[3]), std::atoi(argv[4]));
  }
  if (argc >= 4 && std::strcmp(argv[1], "interrupt") == 0) {
    return Interrupt(std::atoi(argv[2]), argv + 3);
  }
  std::fprintf(stderr,
               "usage: %s hold DB | commits DB SECONDS BUSY_MS | interrupt DELAY_MS COMMAND...\n",
               argv[0]);
  return 2;
}
