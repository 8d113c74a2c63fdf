// The share at the target per period, over a sliding window of days.
#include "tools/quillmar-report/progress.h"

#include <algorithm>
#include <optional>

namespace quillmar_report {
namespace {

void Narrow(std::vector<ProgressPoint>* points, const Window& window) {
  std::erase_if(*points, [&](const ProgressPoint& p) {
    return (window.since && p.day < *window.since) || (window.until && p.day > *window.until);
  });
  if (window.last > 0 && points->size() > window.last) {
    points->erase(points->begin(), points->end() - static_cast<std::ptrdiff_t>(window.last));
  }
}

}  // namespace

ProgressBuilder::ProgressBuilder(const RunSet& set, std::uint32_t target, long windowDays)
    : set_(set), target_(target), windowDays_(windowDays), lineOfRun_(set.runs.size(), SIZE_MAX) {
  // A line per group that has runs with lists, then the line of all.
  std::vector<Day> allDays;
  for (const Group& g : set.groups) {
    Line line;
    line.group = &g;
    for (std::size_t r : g.runs) {
      if (!set.runs[r].HasLists()) continue;
      lineOfRun_[r] = lines_.size();
      line.days.push_back(set.runs[r].period.last);
      line.labels.push_back(PeriodLabel(set.runs[r].period));
      allDays.push_back(set.runs[r].period.last);
    }
    if (line.days.empty()) continue;
    lines_.push_back(std::move(line));
  }
  std::sort(allDays.begin(), allDays.end());
  allDays.erase(std::unique(allDays.begin(), allDays.end()), allDays.end());
  Line total;
  total.days = allDays;
  for (Day d : allDays) total.labels.push_back(FormatDay(d));
  lines_.push_back(std::move(total));
  for (Line& l : lines_) {
    l.seen.assign(l.days.size() + 1, 0);
    l.atTarget.assign(l.days.size() + 1, 0);
    for (Day d : l.days) {
      l.windowEnd.push_back(static_cast<std::uint32_t>(
          std::upper_bound(l.days.begin(), l.days.end(), d + std::chrono::days(windowDays - 1)) -
          l.days.begin()));
    }
  }
  pointOfRun_.assign(set.runs.size(), 0);
  allPointOfRun_.assign(set.runs.size(), 0);
  const Line& all = lines_.back();
  for (std::size_t r = 0; r < set.runs.size(); ++r) {
    if (lineOfRun_[r] == SIZE_MAX) continue;
    const Day day = set.runs[r].period.last;
    const std::vector<Day>& days = lines_[lineOfRun_[r]].days;
    pointOfRun_[r] =
        static_cast<std::uint32_t>(std::lower_bound(days.begin(), days.end(), day) - days.begin());
    allPointOfRun_[r] = static_cast<std::uint32_t>(
        std::lower_bound(all.days.begin(), all.days.end(), day) - all.days.begin());
  }
  pending_.resize(lines_.size());
}

// A sighting on the day of point `point` is the client's latest in the
// window of every point from there until its next sighting on that line
// (at point `next`, the first of its day), and for at most the window's
// length. Its day is a point's: the points of its window follow from it.
void ProgressBuilder::Add(Line* line, std::uint32_t point, std::optional<std::uint32_t> next,
                          bool atTarget) const {
  if (next && *next <= point) return;  // the same day: the later sighting stands
  std::uint32_t hi = line->windowEnd[point];
  if (next) hi = std::min(hi, *next);
  if (point >= hi) return;
  ++line->seen[point];
  --line->seen[hi];
  if (atTarget) {
    ++line->atTarget[point];
    --line->atTarget[hi];
  }
}

// The client's sighting before this one on the line ends where this begins.
void ProgressBuilder::Follow(Line* line, std::vector<Pending>* pending, std::uint32_t client,
                             std::uint32_t point, bool atTarget) const {
  if (client >= pending->size()) pending->resize(client + 1);
  Pending& p = (*pending)[client];
  if (p.point != 0) Add(line, p.point - 1, point, p.atTarget);
  p = {point + 1, atTarget};
}

void ProgressBuilder::See(std::uint32_t run, std::uint32_t client, std::uint32_t level) {
  const std::size_t l = lineOfRun_[run];
  if (l == SIZE_MAX) return;  // a run without lists, or one replaced
  const bool at = level >= target_;
  Follow(&lines_.back(), &pending_.back(), client, allPointOfRun_[run], at);
  Follow(&lines_[l], &pending_[l], client, pointOfRun_[run], at);
}

std::vector<ProgressLine> ProgressBuilder::Finish(const Window& window) {
  std::vector<ProgressLine> out;
  for (std::size_t k = 0; k < lines_.size(); ++k) {
    Line& l = lines_[k];
    for (const Pending& p : pending_[k]) {
      if (p.point != 0) Add(&l, p.point - 1, std::nullopt, p.atTarget);
    }
    std::vector<Pending>().swap(pending_[k]);
    ProgressLine line;
    line.group = l.group;
    long seen = 0;
    long at = 0;
    for (std::size_t i = 0; i < l.days.size(); ++i) {
      seen += l.seen[i];
      at += l.atTarget[i];
      line.points.push_back(
          {l.labels[i], l.days[i], static_cast<std::size_t>(seen), static_cast<std::size_t>(at)});
    }
    Narrow(&line.points, window);
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace quillmar_report
