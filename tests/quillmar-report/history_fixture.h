// The report histories of tests/support/report_history.h, for gtest: a run
// written or the test fails.
#ifndef QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_
#define QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "tests/support/report_history.h"

namespace quillmar_report::e2e {

using testsupport::FakeRun;

// Appends the run to the database `path` (made when missing); `serial`
// makes its session id.
inline void WriteRun(const std::string& path, FakeRun* run, int serial) {
  ASSERT_EQ(testsupport::WriteRuns(path, {run}, serial), "");
}

}  // namespace quillmar_report::e2e

#endif  // QUILLMAR_TESTS_QUILLMAR_REPORT_HISTORY_FIXTURE_H_
