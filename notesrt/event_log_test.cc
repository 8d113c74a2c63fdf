// The event log: the line format with its local time and offset, the escaping
// that keeps every event on one line, texts of any length, concurrent writers
// that never mix their lines, and the failures.
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/support/process.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/notesrt-events-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const char* tz = getenv("TZ");
    savedTz_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    for (const char* name : {"NOTESRT_FAIL", "NOTESRT_TRACE", "NOTESRT_BATCH"}) unsetenv(name);
    setenv("NOTESRT_DATA", dir_.c_str(), 1);
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    ASSERT_EQ(StartNotesRuntime(1, argv), 0);
  }
  void TearDown() override {
    EndNotesRuntime();
    savedTz_ ? setenv("TZ", savedTz_->c_str(), 1) : unsetenv("TZ");
    tzset();
    unsetenv("NOTESRT_DATA");
    ASSERT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }

  std::string Events() const { return testsupport::ReadFile(dir_ + "/events.log"); }

  // The text part of the only line in the log.
  std::string OnlyText() const {
    std::string all = Events();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    std::size_t second = all.find('\t', all.find('\t') + 1);
    return all.substr(second + 1, all.size() - second - 2);
  }

  std::string dir_;
  std::optional<std::string> savedTz_;
};

std::string LocalMinute(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &local);
  return text;
}

TEST_F(EventLogTest, LineFormatWithLocalTimeAndOffset) {
  struct Case {
    const char* tz;
    const char* offset;
  };
  const Case cases[] = {{"UTC0", "+00:00"}, {"<+0530>-5:30", "+05:30"}, {"<-03>3", "-03:00"}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    ASSERT_EQ(unlink((dir_ + "/events.log").c_str()) == 0 || errno == ENOENT, true);
    std::time_t before = std::time(nullptr);
    ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "Notes API %s - %d sessions", "prog", 3), 0);
    // time() may answer from the coarse clock, a tick behind the one the log
    // line was stamped with.
    std::time_t after = std::time(nullptr) + 1;
    std::string line = Events();
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        line, m,
        std::regex(R"((\d{4}-\d\d-\d\dT\d\d:\d\d):\d\d\.\d{3}([+-]\d\d:\d\d)\t28\tNotes API prog - 3 sessions\n)")))
        << line;
    EXPECT_EQ(m[2].str(), c.offset) << c.tz;
    EXPECT_TRUE(m[1].str() == LocalMinute(before) || m[1].str() == LocalMinute(after)) << line;
  }
}

TEST_F(EventLogTest, LevelIsWrittenAsANumber) {
  ASSERT_EQ(LogEvent(1, 20, "Events", 0, 0, "a"), 0);
  ASSERT_EQ(LogEvent(1, 65535, "Events", 0, 0, "b"), 0);
  std::string all = Events();
  EXPECT_NE(all.find("\t20\ta\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\t65535\tb\n"), std::string::npos) << all;
}

TEST_F(EventLogTest, EveryControlCharacterAndBackslashIsEscaped) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\\b", "a\\\\b"},
      {"tab\there", "tab\\there"},
      {"two\nlines", "two\\nlines"},
      {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
      {"\x01\x1b[0m\x7f", "\\x01\\x1b[0m\\x7f"},
      {"\\n is not a newline", "\\\\n is not a newline"},
      {"caf\xc3\xa9 %s", "caf\xc3\xa9 %s"},  // other bytes and % from the value as they stand
  };
  for (const Case& c : cases) {
    ASSERT_EQ(unlink((dir_ + "/events.log").c_str()) == 0 || errno == ENOENT, true);
    ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "%s", c.text.c_str()), 0);
    EXPECT_EQ(OnlyText(), c.logged);
  }
  ASSERT_EQ(unlink((dir_ + "/events.log").c_str()), 0);
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "nul%cin", 0), 0);
  EXPECT_EQ(OnlyText(), "nul\\x00in");
}

TEST_F(EventLogTest, TextOfAnyLength) {
  std::string big(200000, 'x');
  big[100000] = '\n';
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "[%s]", big.c_str()), 0);
  EXPECT_EQ(OnlyText(), "[" + big.substr(0, 100000) + "\\n" + big.substr(100001) + "]");
}

TEST_F(EventLogTest, ConcurrentWritersNeverMixTheirLines) {
  constexpr int kWriters = 8;
  constexpr int kLines = 400;
  const std::string padding(300, 'p');
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        failures += LogEvent(1, 28, "Events", 0, 0, "writer %d line %d %s", w, i, padding.c_str()) != 0;
      }
      _exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::istringstream lines(Events());
  std::regex shape("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d\\t28\\t"
                   "writer (\\d) line (\\d+) " + padding);
  std::map<int, int> nextOf;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "mixed line " << count << ": " << line;
    int writer = std::stoi(m[1]);
    // Each writer's lines arrive whole and in its own order.
    EXPECT_EQ(std::stoi(m[2]), nextOf[writer]++) << line;
  }
  EXPECT_EQ(count, kWriters * kLines);
}

TEST_F(EventLogTest, Failures) {
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, nullptr), 0x0102);
  EndNotesRuntime();
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0106);
  setenv("NOTESRT_DATA", (dir_ + "/missing").c_str(), 1);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(StartNotesRuntime(1, argv), 0);
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0603);
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/events.log"), "");
}

}  // namespace
