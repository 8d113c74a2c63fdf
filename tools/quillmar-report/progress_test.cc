#include "tools/quillmar-report/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tools/quillmar-report/runs_fixture.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
using namespace std::chrono;

// Nightly runs of -p 1 (each over the day before it started), with lists:
// server A over 12/10 to 12/13, server B over 12/11 and 12/13.
RunSet Nightly() {
  RunSet set;
  set.databases = {"reports.nsf"};
  std::vector<admin::SessionInfo> sessions;
  const std::vector<std::pair<const char*, int>> runs = {{"A", 11}, {"A", 12}, {"B", 12},
                                                         {"A", 13}, {"A", 14}, {"B", 14}};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::string started = "2026-12-" + std::to_string(runs[i].second) + "T00:30:00.000Z";
    sessions.push_back(fixture::Session(std::to_string(10000000 + i), "quillmar", started.c_str(),
                                        {runs[i].first, "log.nsf", "-p", "1"}));
  }
  RunBuilder builder(&set, 0, sessions);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    ReportDocument r = fixture::Report(sessions[i].id, "R1", 2 + 2 * static_cast<NoteId>(i),
                                       sys_days(year{2026} / 12 / runs[i].second) + minutes(31));
    r.level.hasList = true;
    builder.Group(r);
  }
  FinishRuns(&set);
  return set;
}

// The run of `server` over 2026-12-`day`.
std::uint32_t RunOf(const RunSet& set, const char* server, int day) {
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    if (set.runs[i].server == server &&
        set.runs[i].period.last == sys_days(year{2026} / 12 / day)) {
      return static_cast<std::uint32_t>(i);
    }
  }
  ADD_FAILURE() << "no run of " << server << " over 12/" << day;
  return 0;
}

std::string Points(const ProgressLine& line) {
  std::string text;
  for (const ProgressPoint& p : line.points) {
    text += (text.empty() ? "" : " ") + p.label + ":" + std::to_string(p.atTarget) + "/" +
            std::to_string(p.seen);
  }
  return text;
}

// Levels R1 and R2 (the target). x moves up on A; y is seen once on A and
// leaves the window; z is at R2 on B, then at R1 on A: its latest sighting
// counts in the line of all.
TEST(Progress, EachClientAtItsLatestSightingInTheWindowPerLineAndInAll) {
  const RunSet set = Nightly();
  const SightingTable table = {{"x", {{RunOf(set, "A", 10), 0}, {RunOf(set, "A", 12), 1}}},
                               {"y", {{RunOf(set, "A", 10), 0}}},
                               {"z", {{RunOf(set, "B", 11), 1}, {RunOf(set, "A", 13), 0}}}};
  const auto MakeProgress = [&](std::uint32_t target, long windowDays, const Window& window) {
    Histories h;
    (void)PrepareHistories(set, &h);
    h.levels = {"R1", "R2"};
    ProgressBuilder progress(set, target, windowDays);
    FeedHistories(set, table, &h, &progress);
    return progress.Finish(window);
  };
  const std::vector<ProgressLine> lines = MakeProgress(1, 2, Window{});
  ASSERT_EQ(lines.size(), 3u);
  ASSERT_NE(lines[0].group, nullptr);
  EXPECT_EQ(lines[0].group->server, "A");
  EXPECT_EQ(Points(lines[0]), "2026-12-10:0/2 2026-12-11:0/2 2026-12-12:1/1 2026-12-13:1/2");
  EXPECT_EQ(Points(lines[1]), "2026-12-11:1/1 2026-12-13:0/0");
  EXPECT_EQ(lines[2].group, nullptr);
  EXPECT_EQ(Points(lines[2]), "2026-12-10:0/2 2026-12-11:1/3 2026-12-12:2/2 2026-12-13:1/2");

  // A window of one day: only that day's sightings.
  const std::vector<ProgressLine> day = MakeProgress(1, 1, Window{});
  EXPECT_EQ(Points(day[2]), "2026-12-10:0/2 2026-12-11:1/1 2026-12-12:1/1 2026-12-13:0/1");

  // --since and --last choose points; the window still reaches before them.
  Window w;
  w.since = sys_days(year{2026} / 12 / 11);
  w.last = 2;
  const std::vector<ProgressLine> chosen = MakeProgress(1, 2, w);
  EXPECT_EQ(Points(chosen[0]), "2026-12-12:1/1 2026-12-13:1/2");
  EXPECT_EQ(Points(chosen[2]), "2026-12-12:2/2 2026-12-13:1/2");
}

}  // namespace
}  // namespace quillmar_report
