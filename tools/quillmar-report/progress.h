// A rollout's progress whatever the attendance: of the clients seen in the
// window of days up to a period's last day, how many are at the target
// level or above (in version order), each at the level of its latest
// sighting in the window. One point per period, per server and log file and
// for all of them together (a point per last day of a period there).
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quillmar-report/history.h"

namespace quillmar_report {

struct ProgressPoint {
  std::string label;  // the period (all servers: its last day)
  Day day{};          // the window's last day
  std::size_t seen = 0;
  std::size_t atTarget = 0;
};

struct ProgressLine {
  const Group* group = nullptr;  // null: all servers together
  std::vector<ProgressPoint> points;
};

// The lines of every group that has runs with lists, then the one of all;
// the points within `window` (the last N of each line with --last).
std::vector<ProgressLine> MakeProgress(const RunSet& set, const Histories& h, std::uint32_t target,
                                       long windowDays, const Window& window);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_
