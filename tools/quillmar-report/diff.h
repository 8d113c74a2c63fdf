// The clients that changed between two runs of one server and log file: new
// (in the later run only), gone (in the earlier run only) and moved (in both,
// at other levels). A client that used two levels in a run is at both.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_DIFF_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_DIFF_H_

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

enum class ChangeKind { kNew, kGone, kMoved };
inline constexpr std::array<const char*, 3> kChangeNames = {"new", "gone", "moved"};

struct Change {
  ChangeKind kind = ChangeKind::kNew;
  std::string client;
  std::string from;  // the earlier run's levels, "; " between them; empty for new
  std::string to;    // the later run's; empty for gone
};

struct Diff {
  std::size_t from = 0;  // indexes into RunSet::runs
  std::size_t to = 0;
  // Why no diff could be made (a run without client lists); empty otherwise.
  std::string reason;
  std::vector<Change> changes;  // by kind, then client name
  std::array<std::size_t, 3> counts{};
  std::size_t unchanged = 0;
  // A run that was stopped: its lists end early, so "gone" may be too many.
  std::vector<std::string> cautions;
};

// REQUIRES: LoadClientLists done for both runs.
Diff MakeDiff(const RunSet& set, std::size_t from, std::size_t to);

// The diffs asked for: --from and --to (either may be empty) within one
// group, or without them the last two runs of each group that has two.
// Returns a problem for an unknown id or two runs of different groups.
Problem ChooseDiffs(const RunSet& set, const std::string& from, const std::string& to,
                    std::vector<std::pair<std::size_t, std::size_t>>* pairs);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_DIFF_H_
