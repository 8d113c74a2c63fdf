// A rollout's progress whatever the attendance: of the clients seen in the
// window of days up to a period's last day, how many are at the target
// level or above (in version order), each at the level of its latest
// sighting in the window. One point per period, per server and log file and
// for all of them together (a point per last day of a period there).
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_

#include <cstdint>
#include <optional>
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

// The lines of every group that has runs with lists, then the one of all,
// from the sightings as ReadHistories gives them (each client's in period
// order): a sighting counts at every point from its day until the next
// one of that client on the line, for at most the window's length. What is
// kept is a count a point and the last sighting of each client on a line.
class ProgressBuilder : public SightingSink {
 public:
  ProgressBuilder(const RunSet& set, std::uint32_t target, long windowDays);
  void See(std::uint32_t run, std::uint32_t client, std::uint32_t level) override;
  // The lines, with the points within `window` (the last N of each line
  // with --last). Call once, after the last sighting.
  std::vector<ProgressLine> Finish(const Window& window);

 private:
  // A line's points, with the counts kept as differences while the
  // sightings are added.
  struct Line {
    const Group* group = nullptr;
    std::vector<Day> days;  // the points' window ends, ascending
    std::vector<std::string> labels;
    std::vector<long> seen;  // differences, one more than the points
    std::vector<long> atTarget;
    // By point: the first point past the window of a sighting on its day.
    std::vector<std::uint32_t> windowEnd;
  };
  // A client's last sighting on a line, waiting for its next one there: the
  // first point of its day, plus one (0: none).
  struct Pending {
    std::uint32_t point = 0;
    bool atTarget = false;
  };
  void Add(Line* line, std::uint32_t point, std::optional<std::uint32_t> next, bool atTarget) const;
  void Follow(Line* line, std::vector<Pending>* pending, std::uint32_t client, std::uint32_t point,
              bool atTarget) const;

  const RunSet& set_;
  std::uint32_t target_;
  long windowDays_;
  std::vector<Line> lines_;  // of the groups, then of all
  std::vector<std::size_t> lineOfRun_;
  // By run: the first point of its day on its line and on the line of all.
  std::vector<std::uint32_t> pointOfRun_;
  std::vector<std::uint32_t> allPointOfRun_;
  std::vector<std::vector<Pending>> pending_;  // by line (that of all last), by client
};

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_PROGRESS_H_
