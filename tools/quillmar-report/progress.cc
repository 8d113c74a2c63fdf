// The share at the target per period, over a sliding window of days.
#include "tools/quillmar-report/progress.h"

#include <algorithm>
#include <map>

namespace quillmar_report {
namespace {

struct Seen {
  std::uint32_t client;
  std::uint32_t run;
  std::uint32_t level;
};

// One point: of the sightings (by client, then run), each client's latest
// whose period ends in [day - windowDays + 1, day].
ProgressPoint Point(const RunSet& set, const std::vector<Seen>& seen, Day day, long windowDays,
                    std::uint32_t target) {
  ProgressPoint p;
  p.day = day;
  const Day from = day - std::chrono::days(windowDays - 1);
  for (std::size_t i = 0; i < seen.size();) {
    std::size_t end = i;
    const Seen* latest = nullptr;
    for (; end < seen.size() && seen[end].client == seen[i].client; ++end) {
      const Day last = set.runs[seen[end].run].period.last;
      if (last >= from && last <= day) latest = &seen[end];
    }
    if (latest != nullptr) {
      ++p.seen;
      if (latest->level >= target) ++p.atTarget;
    }
    i = end;
  }
  return p;
}

void Narrow(std::vector<ProgressPoint>* points, const Window& window) {
  std::erase_if(*points, [&](const ProgressPoint& p) {
    return (window.since && p.day < *window.since) || (window.until && p.day > *window.until);
  });
  if (window.last > 0 && points->size() > window.last) {
    points->erase(points->begin(), points->end() - static_cast<std::ptrdiff_t>(window.last));
  }
}

}  // namespace

std::vector<ProgressLine> MakeProgress(const RunSet& set, const Histories& h,
                                       std::uint32_t target, long windowDays,
                                       const Window& window) {
  // The sightings of each group, and of all, by client then run.
  std::map<const Group*, std::vector<Seen>> byGroup;
  std::vector<Seen> all;
  std::vector<const Group*> groupOfRun(set.runs.size(), nullptr);
  for (const Group& g : set.groups) {
    for (std::size_t r : g.runs) groupOfRun[r] = &g;
  }
  for (std::size_t c = 0; c < h.clients.size(); ++c) {
    for (const Sighting& s : h.clients[c].seen) {
      const Seen x{static_cast<std::uint32_t>(c), s.run, s.level};
      byGroup[groupOfRun[s.run]].push_back(x);
      all.push_back(x);
    }
  }
  std::vector<ProgressLine> lines;
  std::vector<Day> days;
  for (const Group& g : set.groups) {
    auto found = byGroup.find(&g);
    if (found == byGroup.end()) continue;
    ProgressLine line;
    line.group = &g;
    for (std::size_t r : g.runs) {
      if (!set.runs[r].HasLists()) continue;
      ProgressPoint p = Point(set, found->second, set.runs[r].period.last, windowDays, target);
      p.label = PeriodLabel(set.runs[r].period);
      line.points.push_back(std::move(p));
      days.push_back(set.runs[r].period.last);
    }
    Narrow(&line.points, window);
    lines.push_back(std::move(line));
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  ProgressLine total;
  for (Day d : days) {
    ProgressPoint p = Point(set, all, d, windowDays, target);
    p.label = FormatDay(d);
    total.points.push_back(std::move(p));
  }
  Narrow(&total.points, window);
  lines.push_back(std::move(total));
  return lines;
}

}  // namespace quillmar_report
