// The test programs' own way of running a child: its streams, its process
// group, a program that cannot be started and a child that outlives its
// time limit, which every end-to-end test relies on.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::Streams;

TEST(ChildProcess, StreamsReachTheChildAndComeBackAsAsked) {
  struct Case {
    Streams streams;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {Streams::Separate, "from stdin\nout\n", "err\n"},
      {Streams::OnePipe, "from stdin\nout\nerr\n", ""},
      {Streams::Terminal, "from stdin\r\nout\r\nerr\r\n", ""},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.stdinText = "from stdin\n";
    options.streams = c.streams;
    options.env = {{"QUILLMAR_PROCESS_TEST", "out"}};
    const ProcessResult r = testsupport::Run(
        {"/bin/sh", "-c", "cat; echo \"$QUILLMAR_PROCESS_TEST\"; echo err >&2; exit 3"}, options);
    EXPECT_EQ(r.out, c.out) << static_cast<int>(c.streams);
    EXPECT_EQ(r.err, c.err) << static_cast<int>(c.streams);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.signal, 0);
  }
}

TEST(ChildProcess, RunsInAProcessGroupOfItsOwn) {
  // Fields 1 and 5 of /proc/PID/stat: the process and its group.
  const ProcessResult r = testsupport::Run(
      {"/bin/sh", "-c", "cut -d' ' -f1,5 /proc/$$/stat; cut -d' ' -f5 /proc/$PPID/stat"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string own = r.out.substr(0, r.out.find('\n'));
  const std::string pid = own.substr(0, own.find(' '));
  EXPECT_EQ(own, pid + " " + pid) << r.out;
  EXPECT_EQ(r.out.substr(own.size() + 1), std::to_string(getpgrp()) + "\n");
}

TEST(ChildProcess, AProgramThatCannotStartEndsWith127AndNoOutput) {
  const ProcessResult r = testsupport::Run({"/nonexistent/quillmar-process-test"});
  EXPECT_EQ(r.exitCode, 127);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(ChildProcess, AChildPastItsTimeLimitIsKilledAndOneWithinItIsNot) {
  ProcessOptions options;
  options.timeoutSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult hung =
      testsupport::Run({"/bin/sh", "-c", "echo started; exec sleep 30"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(hung.signal, SIGKILL);
  EXPECT_EQ(hung.exitCode, -1);
  EXPECT_EQ(hung.out, "started\n");
  EXPECT_GE(took, std::chrono::seconds(1));
  EXPECT_LT(took, std::chrono::seconds(20));

  // A child that ends first is waited for and not signalled; its end is
  // reported at once, not at the end of the limit.
  options.timeoutSeconds = 30;
  const auto quickStart = std::chrono::steady_clock::now();
  const ProcessResult quick = testsupport::Run({"/bin/sh", "-c", "exit 0"}, options);
  EXPECT_EQ(quick.exitCode, 0);
  EXPECT_EQ(quick.signal, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - quickStart, std::chrono::seconds(20));
}

TEST(ChildProcess, AChildStartedInTheBackgroundCanBeSignalled) {
  testsupport::Child child({"/bin/sh", "-c", "echo up; exec sleep 30"}, ProcessOptions{});
  ASSERT_GT(child.pid(), 0);
  child.Signal(SIGTERM);
  const ProcessResult r = child.Wait();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(r.exitCode, -1);
}

}  // namespace
