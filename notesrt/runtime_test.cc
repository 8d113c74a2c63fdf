// Start and end of the runtime, the NOTESRT_FAIL rules, the NOTESRT_TRACE
// lines with the LEAK lines at the end, NOTESRT_BATCH, and the stop signals.
// The runtime is process-wide: every test starts it with its own environment
// and the fixture ends it, so that no state leaks from one test to the next.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

using testsupport::kInvalidHandle;
using testsupport::kNotStarted;

// These two repeat values of the table in status.h, so a code that changes there has to change
// here too. The trace shows statuses in decimal: 0x0108 is 264.
constexpr NotesStatus kAlreadyStarted = 0x0107;
constexpr NotesStatus kBadHookSetting = 0x0108;

class RuntimeTest : public testsupport::RuntimeFixture {
 protected:
  void SetUp() override {
    // The base set-up runs before data_ is copied, so dir_ gets the value it leaves there.
    RuntimeFixture::SetUp();
    dir_ = data_;
  }

  // Sets only the variables whose arguments are given, before the start that reads them. A null or
  // false argument does not unset a variable, so a second Start() in the same test still runs
  // under the settings of the first.
  NotesStatus Start(const char* fail = nullptr, bool trace = false, const char* batch = nullptr) {
    if (fail != nullptr) setenv("NOTESRT_FAIL", fail, 1);
    if (trace) setenv("NOTESRT_TRACE", TracePath().c_str(), 1);
    if (batch != nullptr) setenv("NOTESRT_BATCH", batch, 1);
    return StartRuntime();
  }

  // Whether the runtime runs, from what a call on no handle answers.
  static bool Running() { return FreeMemory(0) != kNotStarted; }

  std::string TracePath() const { return dir_ + "/trace.txt"; }
  std::string Trace() const { return testsupport::ReadFile(TracePath()); }

  std::string dir_;
};

// Status of FreeMemory(0) in three calls in a row under a rule set.
struct RuleCase {
  const char* rules;
  // One entry per call: the loop makes as many calls as there are entries, so the last two rule
  // sets get one and two calls.
  std::vector<NotesStatus> results;
};

class RuleFormTest : public RuntimeTest, public ::testing::WithParamInterface<RuleCase> {};

// Without a rule FreeMemory(0) answers kInvalidHandle, so another status in the list can only come
// from the rule.
TEST_P(RuleFormTest, AppliesToTheCallsItNames) {
  ASSERT_EQ(Start(GetParam().rules), 0);
  std::vector<NotesStatus> got;
  for (std::size_t i = 0; i < GetParam().results.size(); ++i) got.push_back(FreeMemory(0));
  EXPECT_EQ(got, GetParam().results);
}

// 0x0205 and 517 are one status in two spellings (2 * 256 + 5). With "#2=7" the first call passes
// through, the second gets 7 and the third passes through again. A space after the comma is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    Rules, RuleFormTest,
    ::testing::Values(RuleCase{"FreeMemory=0x0205", {0x0205, 0x0205, 0x0205}},
                      RuleCase{"FreeMemory=517", {517, 517, 517}},
                      RuleCase{"FreeMemory#2=7", {kInvalidHandle, 7, kInvalidHandle}},
                      // A rule for one call wins over one for every call, in either order.
                      RuleCase{"FreeMemory=9,FreeMemory#2=7", {9, 7, 9}},
                      RuleCase{"FreeMemory#3=7, FreeMemory=9", {9, 9, 7}},
                      RuleCase{"FreeMemory#1=3,FreeMemory#3=4", {3, kInvalidHandle, 4}},
                      // Counts are per operation: other operations' calls do not move them.
                      RuleCase{"UnlockMemory#1=5",
                               {kInvalidHandle, kInvalidHandle, kInvalidHandle}},
                      RuleCase{"", {kInvalidHandle}},
                      // A status of 0 is a success that did nothing.
                      RuleCase{"FreeMemory=0", {0, 0}}));

// If the operations shared one count, the first FreeMemory would be call 2 and fail too early.
TEST_F(RuntimeTest, CountsOnlyTheNamedOperation) {
  ASSERT_EQ(Start("FreeMemory#2=0x0301"), 0);
  EXPECT_EQ(UnlockMemory(0), kInvalidHandle);
  EXPECT_EQ(FreeMemory(0), kInvalidHandle);
  EXPECT_EQ(UnlockMemory(0), kInvalidHandle);
  EXPECT_EQ(FreeMemory(0), 0x0301);
}

// The second Start() passes no rule, but NOTESRT_FAIL is still set from the first. The rule
// therefore hits call 1 of the new run again, which it could not do if the count went on from the
// old run.
TEST_F(RuntimeTest, CountsRestartWithEachStart) {
  ASSERT_EQ(Start("FreeMemory#1=0x0301"), 0);
  EXPECT_EQ(FreeMemory(0), 0x0301);
  EndNotesRuntime();
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(FreeMemory(0), 0x0301);
  EXPECT_EQ(FreeMemory(0), kInvalidHandle);
}

// Both buffers hold other text before the call that must empty them, so the checks fail if the
// runtime returns without writing a terminator.
TEST_F(RuntimeTest, EmptyRules) {
  ASSERT_EQ(Start("LoadStatusText#2=empty,GetVersionDbPath=empty"), 0);
  char text[256] = "x";
  EXPECT_EQ(LoadStatusText(0, 0, text, 255), 8u);
  EXPECT_STREQ(text, "No error");
  EXPECT_EQ(LoadStatusText(0, 0, text, 255), 0u);
  EXPECT_STREQ(text, "");
  char path[NOTES_VERSION_DB_PATH_SIZE] = "stale";
  GetVersionDbPath(path);
  EXPECT_STREQ(path, "");
}

// The trace is open before the rule is applied, so even the failed start leaves its line, with
// 0x0103 written as 259.
TEST_F(RuntimeTest, RuleOnStartFailsTheStart) {
  ASSERT_EQ(Start("StartNotesRuntime=0x0103", true), 0x0103);
  EXPECT_EQ(Trace(), "StartNotesRuntime(1, &) -> 259\n");
  EXPECT_FALSE(Running());
}

// The parameter is a variable's name and one malformed value for it.
class MalformedHookTest
    : public RuntimeTest,
      public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

TEST_P(MalformedHookTest, RefusesTheStartAndSaysWhy) {
  auto [variable, value] = GetParam();
  setenv(variable, value, 1);
  ::testing::internal::CaptureStderr();
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  NotesStatus status = StartNotesRuntime(1, argv);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, kBadHookSetting) << variable << "=" << value;
  EXPECT_NE(err.find(variable), std::string::npos) << err;
  EXPECT_EQ(err.back(), '\n');
  EXPECT_FALSE(Running());
  // Nothing of the refused start stays behind: a clean start works.
  unsetenv(variable);
  // Works only with the variable unset; otherwise this start would read the same bad value and be
  // refused again.
  EXPECT_EQ(StartNotesRuntime(1, argv), 0);
  EXPECT_EQ(FreeMemory(0), kInvalidHandle);
}

// Names are case-sensitive, counts are decimal and start at 1, and a status must fit in 16 bits,
// so 0x10000 is one too many. The words "empty" and "null" are refused for operations that cannot
// answer so, and an empty element between, before or after commas spoils the whole list. The batch
// value 16385 is one above the limit.
INSTANTIATE_TEST_SUITE_P(
    Values, MalformedHookTest,
    ::testing::Values(
        std::pair{"NOTESRT_FAIL", "Nope=1"}, std::pair{"NOTESRT_FAIL", "freememory=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory"}, std::pair{"NOTESRT_FAIL", "FreeMemory="},
        std::pair{"NOTESRT_FAIL", "=1"}, std::pair{"NOTESRT_FAIL", "FreeMemory=abc"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=-1"}, std::pair{"NOTESRT_FAIL", "FreeMemory=0x"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=0x10000"},
        // A failure with zero low 8 bits would exit as success.
        std::pair{"NOTESRT_FAIL", "FreeMemory=0x0100"}, std::pair{"NOTESRT_FAIL", "FreeMemory#0=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory#=1"}, std::pair{"NOTESRT_FAIL", "FreeMemory#x=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory#0x2=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=empty"},
        std::pair{"NOTESRT_FAIL", "OpenDatabase=null"},
        std::pair{"NOTESRT_FAIL", "LoadStatusText=5"}, std::pair{"NOTESRT_FAIL", "CompareTimes=0"},
        std::pair{"NOTESRT_FAIL", "EndNotesRuntime=1"},
        std::pair{"NOTESRT_FAIL", "TaskStopRequested=2"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=1,"}, std::pair{"NOTESRT_FAIL", ",FreeMemory=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=1,,UnlockMemory=1"},
        std::pair{"NOTESRT_FAIL", "FreeMemory=1;UnlockMemory=1"}, std::pair{"NOTESRT_BATCH", "0"},
        std::pair{"NOTESRT_BATCH", "-1"}, std::pair{"NOTESRT_BATCH", "abc"},
        std::pair{"NOTESRT_BATCH", "2x"}, std::pair{"NOTESRT_BATCH", "16385"},
        std::pair{"NOTESRT_TRACE", "/nonexistent-folder/trace.txt"}));

// Checks only that the settings are accepted; none of the ruled operations is called, apart from
// the start itself, whose rule names call 2. The batch values 1 and 16384 are the two ends of the
// allowed range.
TEST_F(RuntimeTest, AcceptsEachKindOfValueWhereItApplies) {
  EXPECT_EQ(Start("QueueStopRequested=1,TaskStopRequested#2=0,GetTimeItem=0,ReadEntries=null,"
                  "OpenNote#1=null,OpenNote#2=0x0301,LockMemory=null,LogEvent=0x0603,"
                  "StartNotesRuntime#2=0x0101",
                  false, "1"),
            0);
  EndNotesRuntime();
  // NOTESRT_FAIL still holds the list above. Its rule for StartNotesRuntime#2 does not hit this
  // second start, because counting begins again and this is call 1.
  EXPECT_EQ(Start(nullptr, false, "16384"), 0);
}

TEST_F(RuntimeTest, StartsOnceUntilEnded) {
  ASSERT_EQ(Start(), 0);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  // The refusal must leave the running runtime as it was, which the next check confirms.
  EXPECT_EQ(StartNotesRuntime(1, argv), kAlreadyStarted);
  EXPECT_TRUE(Running());
  EndNotesRuntime();
  EXPECT_FALSE(Running());
  EndNotesRuntime();  // a second end is harmless
  EXPECT_EQ(StartNotesRuntime(1, argv), 0);
}

TEST_F(RuntimeTest, TraceLines) {
  ASSERT_EQ(Start("TaskStopRequested=1", true), 0);
  // The format yields three bytes, x, NUL and y, and the trace must show all of them, so the
  // text's length cannot be taken from the first NUL. Quotes and backslashes are escaped, control
  // bytes become \x01 and \x7f, and the UTF-8 pair c3 a9 passes unchanged.
  EXPECT_EQ(LogEvent(1, 28, "q\"b\\s\x01\x7f\xc3\xa9", 0, 0, "%s%c%s", "x", 0, "y"), 0);
  EXPECT_EQ(LogEvent(1, 20, nullptr, 0, 0, "plain"), 0);
  EXPECT_EQ(LoadStatusText(0, 0x0101, nullptr, 255), 0u);
  char text[16];
  // A size of 8 leaves room for 7 characters, so "Invalid or closed handle" is cut to "Invalid".
  EXPECT_EQ(LoadStatusText(0, 0x0101, text, 8), 7u);
  EXPECT_EQ(FreeMemory(0), kInvalidHandle);
  EXPECT_EQ(LockMemory(0), nullptr);
  EXPECT_EQ(TaskStopRequested(), 1);
  EndNotesRuntime();
  EXPECT_EQ(
      Trace(),
      "StartNotesRuntime(1, &) -> 0\n"
      "LogEvent(1, 28, \"q\\\"b\\\\s\\x01\\x7f\xc3\xa9\", 0, 0, \"%s%c%s\", \"x\\x00y\") -> 0\n"
      "LogEvent(1, 20, NULL, 0, 0, \"plain\", \"plain\") -> 0\n"
      "LoadStatusText(0, 257, NULL, 255) -> 0\n"
      "LoadStatusText(0, 257, &, 8) -> 7 \"Invalid\"\n"
      "FreeMemory(0) -> 257\n"
      "LockMemory(0) -> NULL\n"
      "TaskStopRequested() -> 1\n"
      "EndNotesRuntime() -> void\n");
}

TEST_F(RuntimeTest, EndClosesWhatWasLeftOpenWithALeakLineEach) {
  ASSERT_EQ(Start(nullptr, true), 0);
  ASSERT_EQ(CreateQueue("MQ$leak", 0, 0), 0);
  QueueHandle queue = 0;
  ASSERT_EQ(OpenQueue("MQ$leak", 0, &queue), 0);
  StatusLineHandle line = CreateStatusLine("task");
  ASSERT_NE(line, 0u);
  EndNotesRuntime();
  // Read before the next start, which appends to the same file because NOTESRT_TRACE is still set.
  std::string trace = Trace();
  std::string tail =
      "EndNotesRuntime() -> void\n"
      "LEAK QueueHandle " +
      std::to_string(queue) +
      " (\"MQ$leak\")\n"
      "LEAK StatusLineHandle " +
      std::to_string(line) + " (\"task\")\n";
  // Guards the subtraction below: with a shorter trace the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(trace.size(), tail.size());
  EXPECT_EQ(trace.substr(trace.size() - tail.size()), tail);
  // Closed for real: the queue is free for the next run, the handle is gone.
  ASSERT_EQ(Start(), 0);
  EXPECT_EQ(CreateQueue("MQ$leak", 0, 0), 0);
  EXPECT_NE(CloseQueue(queue, 0), 0);
}

// The trace file is opened before the bad rule is refused, so the refusal itself is logged, after
// the text already there.
TEST_F(RuntimeTest, TraceAppendsAndSurvivesARefusedStart) {
  testsupport::WriteFile(TracePath(), "earlier\n");
  ASSERT_EQ(Start("Bogus=1", true), kBadHookSetting);
  EXPECT_EQ(Trace(), "earlier\nStartNotesRuntime(1, &) -> 264\n");
  // The refused start closed the trace: later calls write nothing.
  FreeMemory(0);
  EXPECT_EQ(Trace(), "earlier\nStartNotesRuntime(1, &) -> 264\n");
}

TEST_F(RuntimeTest, StopSignalsAreNotedAndOldHandlersComeBack) {
  // A lambda converts to a plain signal handler only without captures, so the counter is static;
  // volatile sig_atomic_t is the type a handler may write.
  static volatile sig_atomic_t previousCalls = 0;
  previousCalls = 0;  // a repeated run starts from none
  struct sigaction previous {};
  previous.sa_handler = [](int) { previousCalls = previousCalls + 1; };
  sigemptyset(&previous.sa_mask);
  // Installed before the runtime starts, so that it has handlers of the test to put back at its
  // end.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ASSERT_EQ(sigaction(sig, &previous, nullptr), 0);

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    ASSERT_EQ(Start(), 0) << sig;
    // From the second round on, this also shows that a start clears the signal noted in the run
    // before.
    EXPECT_EQ(TaskStopRequested(), 0);
    // raise returns only after the handler has run, so the check that follows needs no wait.
    ASSERT_EQ(raise(sig), 0);
    EXPECT_NE(TaskStopRequested(), 0) << sig;
    // The runtime's handler replaces the old one and does not pass the signal on to it.
    EXPECT_EQ(previousCalls, 0);
    EndNotesRuntime();
    struct sigaction now {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, previous.sa_handler) << sig;
  }
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(previousCalls, 1);
  // Signal handlers belong to the whole process, so the default ones are set again for the tests
  // that follow.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
}

}  // namespace
