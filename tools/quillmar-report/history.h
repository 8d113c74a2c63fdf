// Each client's history over the runs that stored client lists: in which
// runs (so which periods and servers) it was seen, and at which level. The
// clients and progress commands answer from it. A client seen at two levels
// in one run counts at the higher of them there (it upgraded that day).
// Only the runs that stand for their periods are read; a stopped run's list
// ends early, so a client missing from it is not taken as gone.
//
// The sightings are never kept: the runs are fed in period order, and what
// the commands need of a client (its latest level, the level before and
// when it moved, first and last seen, the servers) follows from the
// sightings one at a time, as does each sighting's next one on a line of
// progress (a SightingSink). Memory grows with the clients, not the runs.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

struct Sighting {
  std::uint32_t run = 0;    // index into RunSet::runs (so in period order)
  std::uint32_t level = 0;  // index into Histories::levels (so in version order)
};

// What is kept of one client once its sightings have gone by.
struct ClientSummary {
  std::string name;
  std::uint32_t level = 0;                // at its latest sighting
  std::optional<std::uint32_t> previous;  // at the latest sighting at another level
  Day moved{};  // the first day of the first run of the last stretch at `level`
  Day firstSeen{Day::max()};
  Day lastSeen{Day::min()};
  std::vector<std::uint64_t> servers;  // bit i: Histories::servers[i] saw it
};

struct Histories {
  std::vector<std::string> levels;     // every level of every run, in version order
  std::vector<std::string> servers;    // every run's server, sorted
  std::vector<ClientSummary> clients;  // by name
  std::size_t listedRuns = 0;          // standing runs whose lists are read
};

// Takes each client's sightings in period order, one a run (the higher
// level of two in one run), as the lists are read.
class SightingSink {
 public:
  virtual ~SightingSink() = default;
  // `client` numbers the clients in the order they were first seen.
  virtual void See(std::uint32_t run, std::uint32_t client, std::uint32_t level) = 0;
};

// Fills the levels, servers and listedRuns of `out`: what the runs alone
// tell. A problem when no run has lists, naming the databases and the fix.
Problem PrepareHistories(const RunSet& set, Histories* out);

// Reads the lists of every standing run that has them into `out` (prepared),
// giving `sink` (unless null) every sighting. Each database is read in the
// snapshot ReadRuns kept open for it, so what was listed is what is read;
// without one (a RunSet made otherwise) the database is opened again and a
// document gone meanwhile is a problem. The databases are read on
// `threads` threads (0: one a core, at most one a database), a bounded
// number of runs ahead of the one being taken in.
Problem ReadHistories(RunSet* set, Histories* out, SightingSink* sink, unsigned threads = 0);

// A table of histories (each client's sightings, in any order, at most one
// a run) fed as ReadHistories feeds what it reads: for tests, and for
// histories that come from elsewhere. `out` is prepared.
using SightingTable = std::vector<std::pair<std::string, std::vector<Sighting>>>;
void FeedHistories(const RunSet& set, const SightingTable& table, Histories* out,
                   SightingSink* sink);

// The index of `level` in `levels`, or a problem naming the levels there are.
Problem FindLevel(const Histories& h, const std::string& level, const char* option,
                  std::uint32_t* index);

// The last day of the latest period of any run: the day the figures are "as
// of", so that they do not change with the day they are asked on.
Day LatestDay(const RunSet& set);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_HISTORY_H_
