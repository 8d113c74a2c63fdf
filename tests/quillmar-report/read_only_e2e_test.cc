// quillmar-report only reads: the database and the folder are as they were
// after it ran, and a quillmar -f that writes the database while a read is
// in the middle of it goes on undisturbed.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/quillmar-report/report_e2e_helpers.h"

namespace quillmar_report::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

TEST(ReportReadsOnly, LeavesTheDatabaseAndItsFolderAsTheyWere) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string db = inst.Path("reports.nsf");
  const std::string before = testsupport::ReadFile(db);
  const std::set<std::string> files = Entries(inst.data());
  for (const char* command : {"runs", "levels", "trend", "diff"}) {
    ReportOk(inst, {command, "reports.nsf"});
  }
  ReportOk(inst, {"html", "reports.nsf", "-o", inst.dir() + "/page.html"});
  EXPECT_EQ(testsupport::ReadFile(db), before);
  EXPECT_EQ(Entries(inst.data()), files);
}

TEST(ReportReadsOnly, AWriterInTheMiddleOfAReadIsNotHeldUp) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string db = inst.Path("reports.nsf");
  int seen = 0;
  ProcessResult writer;
  std::chrono::steady_clock::duration took{};
  std::vector<notesrt::admin::SessionInfo> sessions;
  const notesrt::admin::Result read = notesrt::admin::ReadDocumentsWithSessions(
      db, std::string("Quillmar"), &sessions,
      [&](const notesrt::admin::Document&, const std::string&) {
        if (++seen == 1) {
          // The read's transaction is open: a whole run of quillmar -f now.
          const auto start = std::chrono::steady_clock::now();
          writer = inst.Quillmar({"local", "log.nsf", "-dt", "-f", "reports.nsf"});
          took = std::chrono::steady_clock::now() - start;
        }
        return true;
      });
  ASSERT_TRUE(read.ok()) << read.message;
  EXPECT_EQ(writer.exitCode, 0);
  EXPECT_EQ(writer.err, "");
  // Far below the busy timeout that a writer held up would wait out.
  EXPECT_LT(took, std::chrono::seconds(5));
  // The read saw its own snapshot: the three runs' seven documents.
  EXPECT_EQ(seen, 7);
  const nlohmann::json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[3]["levels"], 3);
  EXPECT_EQ(runs[3]["clients"], 6.0);  // two clients at each of three levels
}

}  // namespace
}  // namespace quillmar_report::e2e
