// Each client's history over the runs that stored client lists: in which
// runs (so which periods and servers) it was seen, and at which level. The
// clients and progress commands answer from it. A client seen at two levels
// in one run counts at the higher of them there (it upgraded that day).
// Only the runs that stand for their periods are read; a stopped run's list
// ends early, so a client missing from it is not taken as gone.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

struct Sighting {
  std::uint32_t run = 0;    // index into RunSet::runs (so in period order)
  std::uint32_t level = 0;  // index into Histories::levels (so in version order)
};

struct ClientHistory {
  std::string name;
  std::vector<Sighting> seen;  // by run, one a run
};

struct Histories {
  std::vector<std::string> levels;     // every level of every run, in version order
  std::vector<ClientHistory> clients;  // by name
  std::size_t listedRuns = 0;          // standing runs whose lists were read
};

// Reads the lists of every standing run that has them, one pass over each
// database. A problem when no run has lists, naming the databases and the fix.
Problem ReadHistories(const RunSet& set, Histories* out);

// The index of `level` in `levels`, or a problem naming the levels there are.
Problem FindLevel(const Histories& h, const std::string& level, const char* option,
                  std::uint32_t* index);

// The last day of the latest period of any run: the day the figures are "as
// of", so that they do not change with the day they are asked on.
Day LatestDay(const RunSet& set);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_
