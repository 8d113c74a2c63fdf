// A log that is being written while it is walked, as a live server's log is:
// another process appends one document per transaction, in a loop, while
// quillmar walks the log and stores its report documents into that same
// database. Every walk must count at least the sessions of the documents
// that were committed before it began, and every report document whose
// UpdateNote returned 0 must be there afterwards, as must every appended
// document. With the read-ahead and without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Count;

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

constexpr int kLogDocuments = 20000;
// Under the address sanitizer a walk takes ten times as long; there the walks
// look for memory faults, and a few of them do. g++ says it builds with that
// sanitizer through __SANITIZE_ADDRESS__, clang only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define LIVE_LOG_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LIVE_LOG_UNDER_ASAN 1
#endif
#endif
#if defined(LIVE_LOG_UNDER_ASAN)
constexpr int kWalks = 4;
#else
constexpr int kWalks = 20;
#endif
// The two levels of the generated log and the appended one.
constexpr long kLevels = 3;

// One document with one session line, in the view and inside every period.
constexpr char kAppended[] = R"j({"Form":"Events","StartTime":{"time":"2024-01-02T00:00:00Z"},)j"
                             R"j("FinishTime":{"time":"2024-01-02T00:00:00Z"},)j"
                             R"j("Events":"Opened session for CN=Appended/O=Org (Release 9.0)"})j";

// Appends one document per notesctl import (one transaction and one close
// each) until the file "stop" exists; one line in "count" per document
// stored. The pause leaves the walks most of two cores and still closes the
// log some ten times during each walk.
constexpr char kAppender[] =
    "cd \"$1\" || exit 9\n"
    "while [ ! -e stop ]; do\n"
    "  printf '%s\\n' \"$3\" | \"$2\" import log.nsf || exit 1\n"
    "  echo >> count\n"
    "  sleep 0.02\n"
    "done\n";

// The N of the summary "Analyzed N client sessions", or -1.
long SessionsOfSummary(const std::string& events) {
  const std::string marker = " - Analyzed ";
  const std::size_t at = events.rfind(marker);
  return at == std::string::npos ? -1 : std::stol(events.substr(at + marker.size()));
}

class LiveLog : public ::testing::TestWithParam<const char*> {};

TEST_P(LiveLog, WalksCountEveryCommittedDocumentAndStoreEveryReport) {
  Installation inst;
  inst.NotesctlOk({"generate", "log.nsf", "--documents", std::to_string(kLogDocuments), "--lines",
                   "1", "--clients", "50", "--levels", "2"});
  const std::vector<std::pair<std::string, std::string>> env = {{"NOTESRT_READAHEAD", GetParam()}};
  ProcessOptions options;
  options.env = env;
  const ProcessResult alone = inst.Quillmar({"local", "log.nsf", "-do"}, options);
  ASSERT_EQ(alone.exitCode, 0) << alone.err;
  const long generated = SessionsOfSummary(inst.Events());
  ASSERT_GT(generated, 0) << inst.Events();

  const std::string countPath = inst.data() + "/count";
  testsupport::WriteFile(countPath, "");
  testsupport::Child appender(
      {"/bin/sh", "-c", kAppender, "sh", inst.data(), NOTESCTL_BIN, kAppended}, inst.Options());
  // The appended level counts from the first walk on.
  for (int tries = 0; Count(testsupport::ReadFile(countPath), "\n") == 0; ++tries) {
    ASSERT_LT(tries, 60000) << "the appender stored nothing";
    usleep(1000);
  }
  long stored = 0;  // report documents whose UpdateNote returned 0
  for (int walk = 0; walk < kWalks; ++walk) {
    // Documents the appender has seen stored: committed before this walk.
    const long before = Count(testsupport::ReadFile(countPath), "\n");
    testsupport::WriteFile(inst.Path("events.log"), "");
    const ProcessResult run = inst.Quillmar({"local", "log.nsf", "-f", "log.nsf"}, options);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Every UpdateNote that fails says so here: a run without a word stored
    // one report document per level.
    EXPECT_EQ(run.err, "");
    const long sessions = SessionsOfSummary(inst.Events());
    EXPECT_GE(sessions, generated + before)
        << "walk " << walk << " lost documents; " << before << " were appended before it began\n"
        << inst.Events();
    if (run.err.empty()) stored += kLevels;
  }
  testsupport::WriteFile(inst.data() + "/stop", "");
  const ProcessResult appended = appender.Wait();
  EXPECT_EQ(appended.exitCode, 0) << appended.err;
  const long appendedCount = Count(testsupport::ReadFile(countPath), "\n");
  EXPECT_GT(appendedCount, 0) << "nothing was appended while the log was walked";

  const std::string reports = inst.NotesctlOk({"show", "log.nsf", "--form", "Quillmar", "--json"});
  EXPECT_EQ(Count(reports, "\n"), stored) << "report documents said stored are missing";
  const std::string events = inst.NotesctlOk({"show", "log.nsf", "--form", "Events", "--json"});
  EXPECT_EQ(Count(events, "CN=Appended/O=Org"), appendedCount);
  EXPECT_EQ(Count(events, "\n"), kLogDocuments + appendedCount);
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, LiveLog, ::testing::Values("1", "0"));

}  // namespace
