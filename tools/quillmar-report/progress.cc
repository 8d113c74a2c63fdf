// The share at the target per period, over a sliding window of days.
#include "tools/quillmar-report/progress.h"

#include <algorithm>
#include <optional>

namespace quillmar_report {
namespace {

// The points of one line, with the counts kept as differences while the
// sightings are added: one pass over them, nothing copied.
struct Line {
  const Group* group = nullptr;
  std::vector<Day> days;  // the points' window ends, ascending
  std::vector<std::string> labels;
  std::vector<long> seen;  // differences, one more than the points
  std::vector<long> atTarget;
};

// A sighting on day `day` is the client's latest in the window of every
// point from `day` until its next sighting on that line, and for at most
// the window's length.
void Add(Line* line, Day day, std::optional<Day> next, long windowDays, bool atTarget) {
  Day until = day + std::chrono::days(windowDays - 1);
  if (next) {
    if (*next <= day) return;
    until = std::min(until, *next - std::chrono::days(1));
  }
  const auto lo = std::lower_bound(line->days.begin(), line->days.end(), day) - line->days.begin();
  const auto hi =
      std::upper_bound(line->days.begin(), line->days.end(), until) - line->days.begin();
  if (lo >= hi) return;
  ++line->seen[static_cast<std::size_t>(lo)];
  --line->seen[static_cast<std::size_t>(hi)];
  if (atTarget) {
    ++line->atTarget[static_cast<std::size_t>(lo)];
    --line->atTarget[static_cast<std::size_t>(hi)];
  }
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

std::vector<ProgressLine> MakeProgress(const RunSet& set, const Histories& h, std::uint32_t target,
                                       long windowDays, const Window& window) {
  // A line per group that has runs with lists, then the line of all.
  std::vector<Line> lines;
  std::vector<std::size_t> lineOfRun(set.runs.size(), SIZE_MAX);
  std::vector<Day> allDays;
  for (const Group& g : set.groups) {
    Line line;
    line.group = &g;
    for (std::size_t r : g.runs) {
      if (!set.runs[r].HasLists()) continue;
      lineOfRun[r] = lines.size();
      line.days.push_back(set.runs[r].period.last);
      line.labels.push_back(PeriodLabel(set.runs[r].period));
      allDays.push_back(set.runs[r].period.last);
    }
    if (line.days.empty()) continue;
    lines.push_back(std::move(line));
  }
  std::sort(allDays.begin(), allDays.end());
  allDays.erase(std::unique(allDays.begin(), allDays.end()), allDays.end());
  Line total;
  total.days = allDays;
  for (Day d : allDays) total.labels.push_back(FormatDay(d));
  for (Line* l : [&] {
         std::vector<Line*> all;
         all.reserve(lines.size() + 1);
         for (Line& x : lines) all.push_back(&x);
         all.push_back(&total);
         return all;
       }()) {
    l->seen.assign(l->days.size() + 1, 0);
    l->atTarget.assign(l->days.size() + 1, 0);
  }

  // Each client's sightings in period order: the one before on the same
  // line ends where the next begins.
  std::vector<const Sighting*> pending(lines.size(), nullptr);
  std::vector<std::size_t> touched;
  for (const ClientHistory& c : h.clients) {
    const Sighting* before = nullptr;
    for (const Sighting& s : c.seen) {
      const std::size_t l = lineOfRun[s.run];
      if (l == SIZE_MAX) continue;  // a run without lists, or one replaced
      const Day day = set.runs[s.run].period.last;
      if (before != nullptr) {
        Add(&total, set.runs[before->run].period.last, day, windowDays, before->level >= target);
      }
      before = &s;
      if (pending[l] == nullptr) {
        touched.push_back(l);
      } else {
        Add(&lines[l], set.runs[pending[l]->run].period.last, day, windowDays,
            pending[l]->level >= target);
      }
      pending[l] = &s;
    }
    if (before != nullptr) {
      Add(&total, set.runs[before->run].period.last, std::nullopt, windowDays,
          before->level >= target);
    }
    for (std::size_t l : touched) {
      Add(&lines[l], set.runs[pending[l]->run].period.last, std::nullopt, windowDays,
          pending[l]->level >= target);
      pending[l] = nullptr;
    }
    touched.clear();
  }

  std::vector<ProgressLine> out;
  auto finish = [&](const Line& l) {
    ProgressLine line;
    line.group = l.group;
    long seen = 0;
    long at = 0;
    for (std::size_t k = 0; k < l.days.size(); ++k) {
      seen += l.seen[k];
      at += l.atTarget[k];
      line.points.push_back(
          {l.labels[k], l.days[k], static_cast<std::size_t>(seen), static_cast<std::size_t>(at)});
    }
    Narrow(&line.points, window);
    out.push_back(std::move(line));
  };
  for (const Line& l : lines) finish(l);
  finish(total);
  return out;
}

}  // namespace quillmar_report
