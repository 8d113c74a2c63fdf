// The run's queue names and what EndRun releases.
#include "run/run_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace quillmar::run {
namespace {

// Both name buffers are read as C strings, so the comparison stops at the first null and shows
// that they hold just their prefixes before a run adds to them.
TEST(RunStateNames, QueueNamesStartWithTheirPrefixes) {
  EXPECT_STREQ(instanceQueueName.data(), "MQ$QUILLMAR");
  EXPECT_STREQ(taskQueueName.data(), "MQ$");
  EXPECT_EQ(ProgramFileNameMax, 496u);
  // The sizeof counts the prefix's terminating null, hence the minus 1: the longest server and log
  // name behind the prefix fills a queue name exactly.
  EXPECT_EQ(ServerAndLogNameMax + (sizeof InstanceQueuePrefix - 1), QueueNameMax);
}

// The names of the traced calls, in order.
std::vector<std::string> TracedOperations(const std::string& trace) {
  std::vector<std::string> names;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    // A line such as "CloseQueue(5) -> 0" gives "CloseQueue"; one with neither "(" nor a space is
    // kept whole, since substr then gets npos as its length.
    names.push_back(line.substr(0, line.find_first_of("( ")));
  }
  return names;
}

// In a death test's child: the runtime of `installation`, traced to `trace`.
char ChildName[] = "endrun";
void StartTracedRuntime(const testsupport::Installation& installation, const std::string& trace) {
  // Both variables must be set before the runtime starts, and the final 1 replaces values
  // inherited from the environment.
  setenv("NOTESRT_DATA", installation.data().c_str(), 1);
  setenv("NOTESRT_TRACE", trace.c_str(), 1);
  char* argv[] = {ChildName, nullptr};
  if (StartNotesRuntime(1, argv) != NOTES_NOERROR) std::exit(90);
}

// Holds every stage, then EndRun: each is released once, in the order of
// the stages, the runtime last, and the exit value is the one given.
TEST(EndRunDeathTest, ReleasesEveryHeldStageInOrderAndExitsWithTheValue) {
  testsupport::Installation installation(testsupport::Installation::DefaultSettings());
  const notesrt::admin::Result created =
      notesrt::admin::CreateDatabase(installation.Path("report.nsf"), false);
  ASSERT_TRUE(created.ok()) << created.message;
  const std::string trace = installation.dir() + "/trace.txt";
  // Runs in the death test's child, so the handles and flags set here never reach the parent,
  // which sees just the exit value and the trace file. Each setup step exits with its own value,
  // 90 to 95, so a failed expectation tells which step broke.
  const auto holdEverythingAndEnd = [&] {
    StartTracedRuntime(installation, trace);
    if (OpenDatabase("report.nsf", &Options.reportDb) != NOTES_NOERROR) std::exit(91);
    Options.reportDbOpen = true;
    if (CreateQueue("MQ$QUILLMARtest", 0, 0) != NOTES_NOERROR) std::exit(92);
    if (OpenQueue("MQ$QUILLMARtest", 0, &instanceQueueHandle) != NOTES_NOERROR) std::exit(93);
    instanceQueueHeld = true;
    if (CreateQueue("MQ$endrun", 0, 0) != NOTES_NOERROR) std::exit(94);
    if (OpenQueue("MQ$endrun", 0, &taskQueueHandle) != NOTES_NOERROR) std::exit(95);
    statusLine = CreateStatusLine(ChildName);
    taskQueueHeld = true;
    // The system keeps the low 8 bits of an exit value: 0x0203 is 515, and 515 - 2 * 256 leaves
    // the 0x03 expected below.
    LastStatus = 0x0203;
    EndRun(LastStatus);
  };
  EXPECT_EXIT(holdEverythingAndEnd(), testing::ExitedWithCode(0x03), "");

  const std::string traced = testsupport::ReadFile(trace);
  const std::vector<std::string> names = TracedOperations(traced);
  const std::vector<std::string> tail = {"CloseDatabase", "CloseQueue", "CloseQueue",
                                         "DeleteStatusLine", "EndNotesRuntime"};
  // With fewer than five names, the iterator arithmetic below would start before the vector, so
  // the test ends here instead.
  ASSERT_GE(names.size(), tail.size()) << traced;
  EXPECT_EQ(std::vector<std::string>(names.end() - static_cast<long>(tail.size()), names.end()),
            tail)
      << traced;
  EXPECT_EQ(traced.find("LEAK"), std::string::npos) << traced;
}

// Nothing but the runtime held: EndRun closes nothing else.
TEST(EndRunDeathTest, WithOnlyTheRuntimeHeldEndsJustTheRuntime) {
  testsupport::Installation installation(testsupport::Installation::DefaultSettings());
  const std::string trace = installation.dir() + "/trace.txt";
  const auto startAndEnd = [&] {
    StartTracedRuntime(installation, trace);
    EndRun(0);
  };
  EXPECT_EXIT(startAndEnd(), testing::ExitedWithCode(0), "");
  const std::vector<std::string> names = TracedOperations(testsupport::ReadFile(trace));
  // The whole list is compared, not just its tail, so a single extra close call fails the test.
  EXPECT_EQ(names, (std::vector<std::string>{"StartNotesRuntime", "EndNotesRuntime"}));
}

}  // namespace
}  // namespace quillmar::run
