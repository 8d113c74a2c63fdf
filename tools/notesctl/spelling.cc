// Edit distance by the usual two-row table.
#include "tools/notesctl/spelling.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace notesctl {

// Counts the edits between two byte strings and picks a near name by that count. Before round i,
// previous[j] holds the distance from the first i-1 bytes of from to the first j bytes of to.
std::size_t EditDistance(std::string_view from, std::string_view to) {
  std::vector<std::size_t> previous(to.size() + 1), current(to.size() + 1);
  std::iota(previous.begin(), previous.end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      std::size_t replace = previous[j - 1] + (from[i - 1] == to[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
    }
    std::swap(previous, current);
  }
  return previous[to.size()];
}

const char* NearestName(std::string_view word, std::span<const char* const> names,
                        std::size_t maxDistance) {
  const char* best = nullptr;
  // One above the limit, so that the strict comparison still accepts a distance of exactly
  // maxDistance: with 3, a name 3 edits away passes and one 4 away does not.
  std::size_t bestDistance = maxDistance + 1;
  for (const char* name : names) {
    std::size_t distance = EditDistance(word, name);
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace notesctl
