// The event log: the line format with its local time and offset, the escaping
// that keeps every event on one line, texts of any length, concurrent writers
// that never mix their lines, and the failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"
#include "tests/support/small_disk.h"

namespace {

// Drives LogEvent against a log file on disk and compares the bytes read back with what each call
// should have written. The runtime is already started when a test body begins, and its log is
// events.log in the fixture's directory. Tests that need another data directory end the runtime,
// change NOTESRT_DATA and start it again, in that order. Tests that check one line at a time
// remove the log between cases, since the helper that extracts the text expects a single line.
class EventLogTest : public testsupport::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = data_;
    ASSERT_EQ(StartRuntime(), 0);
  }

  std::string Events() const { return testsupport::ReadFile(dir_ + "/events.log"); }

  // The text part of the only line in the log.
  std::string OnlyText() const {
    std::string all = Events();
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 1) << all;
    // The text starts after the second tab, and the length leaves out that tab and the closing
    // newline. For "T\t28\tab\n" the second tab is at 4 and the size is 8, so 8 - 4 - 2 = 2
    // characters, "ab", come back.
    std::size_t second = all.find('\t', all.find('\t') + 1);
    return all.substr(second + 1, all.size() - second - 2);
  }

  std::string dir_;
};

// Formats in the process's current zone, so TZ must still be the one the line was logged under.
// Seconds are left out because the call and the comparison may fall in different ones.
std::string LocalMinute(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M", &local);
  return text;
}

TEST_F(EventLogTest, LineFormatWithLocalTimeAndOffset) {
  struct Case {
    // POSIX zone strings count hours west of UTC as positive, so their sign is the reverse of the
    // logged offset: "<+0530>-5:30" is +05:30.
    const char* tz;
    const char* offset;
  };
  // Offsets to the second and beyond a day, as the zone rules allow: each
  // line names its instant exactly.
  const Case cases[] = {{"UTC0", "+00:00"},
                        {"<+0530>-5:30", "+05:30"},
                        {"<-03>3", "-03:00"},
                        {"UTC+24:59:59", "-24:59:59"},
                        {"<+013015>-1:30:15", "+01:30:15"},
                        {"UTC-24", "+24:00"}};
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    // localtime_r need not look at TZ again by itself, so the new zone is loaded explicitly.
    tzset();
    // The first case may find no log yet, hence ENOENT passes. Later cases need the old line gone
    // because the pattern below must match the whole file.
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
        std::regex(
            R"((\d{4}-\d\d-\d\dT\d\d:\d\d):\d\d\.\d{3}([+-]\d\d:\d\d(:\d\d)?)\t28\tNotes API prog - 3 sessions\n)")))
        << line;
    EXPECT_EQ(m[2].str(), c.offset) << c.tz;
    // The minute may turn during the call, so the stamp may agree with either side of it.
    EXPECT_TRUE(m[1].str() == LocalMinute(before) || m[1].str() == LocalMinute(after)) << line;
  }
}

TEST_F(EventLogTest, LevelIsWrittenAsANumber) {
  ASSERT_EQ(LogEvent(1, 20, "Events", 0, 0, "a"), 0);
  // The largest 16-bit value has to come out unsigned, as 65535 and not as -1.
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
    // The text goes in as a value, not as the format, so the "%s" inside the last case must reach
    // the log unexpanded.
    ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "%s", c.text.c_str()), 0);
    EXPECT_EQ(OnlyText(), c.logged);
  }
  ASSERT_EQ(unlink((dir_ + "/events.log").c_str()), 0);
  // A string passed through %s would end at the NUL, so %c puts one in the middle. The text after
  // it must survive too, which shows that the length does not come from searching for a
  // terminator.
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "nul%cin", 0), 0);
  EXPECT_EQ(OnlyText(), "nul\\x00in");
}

// The reader of the log takes back every text the log was given, and takes
// nothing that the log would not have written.
TEST_F(EventLogTest, UnescapeReadsBackEveryTextAndOnlyWhatTheLogWrites) {
  std::string every;
  for (int c = 1; c < 256; ++c) {
    every.push_back(static_cast<char>(c));
  }
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "%s", every.c_str()), 0);
  std::string read;
  ASSERT_TRUE(notesrt::admin::Unescape(OnlyText(), &read));
  EXPECT_EQ(read, every);

  const std::pair<std::string, std::string> taken[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\\\\b\\t\\n\\r", "a\\b\t\n\r"},
      {"\\x00\\x1f\\x7f", std::string("\x00\x1f\x7f", 3)},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& [text, expected] : taken) {
    std::string out = "left over";
    EXPECT_TRUE(notesrt::admin::Unescape(text, &out)) << text;
    EXPECT_EQ(out, expected) << text;
  }
  const char* const refused[] = {
      "end\\",      // a cut escape
      "\\x4",       // a cut hexadecimal escape
      "\\xg0",      // not hexadecimal
      "\\q",        // an unknown escape
      "\\x1F",      // upper-case digits: the log writes lower case
      "\\x41",      // a byte the log writes as it stands
      "\\x09",      // a tab, which the log writes as \t
      "\\x5c",      // a backslash, which the log doubles
      "bare\ttab",  // a control byte the log never leaves bare
      "bare\x01one",
  };
  for (const char* text : refused) {
    std::string out;
    EXPECT_FALSE(notesrt::admin::Unescape(text, &out)) << text;
  }
}

TEST_F(EventLogTest, TextOfAnyLength) {
  std::string big(200000, 'x');
  // The line break sits in the middle, so escaping makes the text one byte longer: 200,000 becomes
  // 200,001, plus the two brackets.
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
    // Separate processes share no mutex in memory, so only what is done on the file itself can
    // keep their lines apart.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < kLines; ++i) {
        failures +=
            LogEvent(1, 28, "Events", 0, 0, "writer %d line %d %s", w, i, padding.c_str()) != 0;
      }
      // Leaves without running the parent's exit handlers or flushing its copied stdio buffers.
      // The status carries the child's result, as its own gtest assertions would not reach the
      // parent.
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
  std::regex shape(
      "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d\\t28\\t"
      "writer (\\d) line (\\d+) " +
      padding);
  // A writer met for the first time starts at 0, so a repeated, skipped or swapped line breaks the
  // sequence.
  std::map<int, int> nextOf;
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << "mixed line " << count << ": " << line;
    int writer = std::stoi(m[1]);
    // Each writer's lines arrive whole and in its own order.
    EXPECT_EQ(std::stoi(m[2]), nextOf[writer]++) << line;
  }
  // 8 writers with 400 lines each make 3200. This catches lines lost at the end of a writer's run,
  // which the sequence check cannot notice.
  EXPECT_EQ(count, kWriters * kLines);
}

TEST_F(EventLogTest, Failures) {
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, nullptr), 0x0102);
  EndNotesRuntime();
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0106);
  setenv("NOTESRT_DATA", (dir_ + "/missing").c_str(), 1);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  // Starting succeeds although the folder is missing; it is the event that then fails.
  ASSERT_EQ(StartNotesRuntime(1, argv), 0);
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0603);
  // None of the refused calls may have left a line in the first directory's log.
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/events.log"), "");
}

// Every line of the log is one whole event.
void ExpectOnlyWholeLines(const std::string& log, int expected) {
  static const std::regex shape(
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d(:\d\d)?\t28\tevent \d+ p+)");
  // getline also returns a last line without its newline, so an unfinished one has to be caught
  // here.
  ASSERT_TRUE(log.empty() || log.back() == '\n') << "the log ends inside a line";
  std::istringstream lines(log);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, shape)) << "line " << count << ": " << line;
  }
  EXPECT_EQ(count, expected);
}

TEST_F(EventLogTest, AWriteCutShortByAFullDiskIsTakenBack) {
  testsupport::SmallDisk disk(256);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  EndNotesRuntime();
  setenv("NOTESRT_DATA", disk.path().c_str(), 1);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(StartNotesRuntime(1, argv), 0);
  const std::string padding(300, 'p');
  int written = 0;
  // Written while there is still room, so that the log exists before the disk fills.
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "event %d %s", written, padding.c_str()), 0);
  ++written;
  disk.Fill();
  // The first lines fill what is left of the log's last block; then every
  // write falls short or fails.
  int failed = 0;
  // Forty lines of over 300 bytes come to more than 12,000, well past the remainder of a 4 KiB
  // block.
  for (int i = 0; i < 40; ++i) {
    if (LogEvent(1, 28, "Events", 0, 0, "event %d %s", written, padding.c_str()) == 0) {
      // Advances on success only, so it is both the next event's number and the count of lines the
      // log must hold.
      ++written;
    } else {
      ++failed;
    }
  }
  EXPECT_GT(failed, 0) << "the disk never filled";
  const std::string log = testsupport::ReadFile(disk.path() + "/events.log");
  ExpectOnlyWholeLines(log, written);
  disk.Free();
  // With room again, the next event must start on a line of its own, with nothing left of the
  // failed writes before it.
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "event %d %s", written, padding.c_str()), 0);
  ExpectOnlyWholeLines(testsupport::ReadFile(disk.path() + "/events.log"), written + 1);
  // Moves the runtime back to the fixture's directory before the small disk goes out of scope.
  EndNotesRuntime();
  setenv("NOTESRT_DATA", dir_.c_str(), 1);
  ASSERT_EQ(StartNotesRuntime(1, argv), 0);
}

TEST_F(EventLogTest, ALineLeftUnfinishedGetsNoEventGluedOnIt) {
  const std::string fragment = "2026-12-22T06:30:00.123+01:00\t28\tNotes API prog - Ana";
  testsupport::WriteFile(dir_ + "/events.log", fragment);
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "next"), 0);
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "and next"), 0);
  const std::string log = Events();
  // Searching backwards from position 0 can match only at the start: the fragment must be kept as
  // it was and closed with a newline.
  ASSERT_EQ(log.rfind(fragment + "\n", 0), 0u) << log;
  std::istringstream lines(log.substr(fragment.size() + 1));
  std::vector<std::string> texts;
  // A blank line would show up as an empty text, because npos + 1 wraps to 0, and would fail the
  // comparison.
  for (std::string line; std::getline(lines, line);)
    texts.push_back(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(texts, (std::vector<std::string>{"next", "and next"}));
}

TEST_F(EventLogTest, NeverThroughALinkNorIntoAnythingButAFile) {
  const std::string log = dir_ + "/events.log";
  const std::string target = dir_ + "-target";
  const std::string dangling = dir_ + "-dangling";
  testsupport::WriteFile(target, "someone's\n");
  // An existing target must not be appended to, and a missing one must not be created through the
  // link.
  for (const std::string& to : {target, dangling}) {
    // Removes the link itself, never its target.
    std::filesystem::remove(log);
    std::filesystem::create_symlink(to, log);
    EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0603);
  }
  EXPECT_EQ(testsupport::ReadFile(target), "someone's\n");
  EXPECT_FALSE(std::filesystem::exists(dangling));
  std::filesystem::remove(target);
  // A FIFO with no reader would block the open for good.
  std::filesystem::remove(log);
  ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "x"), 0x0603);
}

TEST_F(EventLogTest, ALockHeldElsewhereDelaysALineAtMostASecond) {
  ASSERT_EQ(LogEvent(1, 28, "Events", 0, 0, "first"), 0);
  const int fd = open((dir_ + "/events.log").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A flock belongs to the open file description, so this one conflicts with the log's own open
  // even within one process.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  // The wait running out does not lose the event: it is written all the same and reported as a
  // success.
  EXPECT_EQ(LogEvent(1, 28, "Events", 0, 0, "second"), 0);
  const auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  EXPECT_GE(took, std::chrono::milliseconds(900));
  // The upper bound leaves room for a slow machine yet stays under the 3000 ms of kLockWait.
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_NE(Events().find("\tsecond\n"), std::string::npos);
}

}  // namespace
