// A client's row from its history.
#include "tools/quillmar-report/clients.h"

#include <algorithm>

namespace quillmar_report {

bool ServerMatches(const std::string& server, const std::string& name) {
  return server == name || (server == "local" && name == kLocalMachine);
}

ClientRow MakeClientRow(const RunSet& set, const ClientHistory& c) {
  ClientRow row;
  row.client = &c;
  const Sighting& latest = c.seen.back();
  row.level = latest.level;
  row.firstSeen = set.runs[c.seen.front().run].period.first;
  row.lastSeen = set.runs[latest.run].period.last;
  // Walking back from the latest sighting: the last one at another level.
  std::size_t since = c.seen.size() - 1;
  for (std::size_t i = c.seen.size(); i-- > 0;) {
    const Sighting& s = c.seen[i];
    row.firstSeen = std::min(row.firstSeen, set.runs[s.run].period.first);
    row.lastSeen = std::max(row.lastSeen, set.runs[s.run].period.last);
    if (!row.previous) {
      if (s.level == latest.level) {
        since = i;
      } else {
        row.previous = s.level;
        row.moved = set.runs[c.seen[since].run].period.first;
      }
    }
    const std::string& server = set.runs[s.run].server;
    if (std::find(row.servers.begin(), row.servers.end(), server) == row.servers.end()) {
      row.servers.push_back(server);
    }
  }
  std::sort(row.servers.begin(), row.servers.end());
  return row;
}

bool Matches(const ClientRow& row, const ClientFilter& f, Day latest) {
  if (f.level && row.level != *f.level) return false;
  if (f.below && row.level >= *f.below) return false;
  const long unseen = (latest - row.lastSeen).count();
  if (f.notSeenFor && unseen < *f.notSeenFor) return false;
  if (f.seenWithin && unseen >= *f.seenWithin) return false;
  if (!f.server.empty() &&
      std::none_of(row.servers.begin(), row.servers.end(),
                   [&](const std::string& s) { return ServerMatches(f.server, s); })) {
    return false;
  }
  return true;
}

}  // namespace quillmar_report
