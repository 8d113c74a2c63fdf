// A client's row from its history.
#include "tools/quillmar-report/clients.h"

#include <algorithm>

namespace quillmar_report {

// Only the first argument may be the short form "local"; swapping the two changes the answer.
bool ServerMatches(std::string_view server, std::string_view name) {
  return server == name || (server == "local" && name == kLocalMachine);
}

// The row points at `c` and views names in `h`, so both must outlive it.
ClientRow MakeClientRow(const Histories& h, const ClientSummary& c) {
  ClientRow row;
  row.client = &c;
  row.level = c.level;
  row.firstSeen = c.firstSeen;
  row.lastSeen = c.lastSeen;
  row.previous = c.previous;
  if (row.previous) row.moved = c.moved;
  // Bit by bit in the order of Histories::servers, which is sorted.
  for (std::size_t i = 0; i < h.servers.size(); ++i) {
    // 64 servers to a word: server 70 is bit 6 of word 1.
    if ((c.servers[i / 64] >> (i % 64) & 1) != 0) row.servers.push_back(h.servers[i]);
  }
  return row;
}

// Every filter given must hold. With 7 days, a client last seen exactly 7 days before `latest`
// passes notSeenFor and fails seenWithin.
bool Matches(const ClientRow& row, const ClientFilter& f, Day latest) {
  if (f.level && row.level != *f.level) return false;
  if (f.below && row.level >= *f.below) return false;
  const long unseen = (latest - row.lastSeen).count();
  if (f.notSeenFor && unseen < *f.notSeenFor) return false;
  if (f.seenWithin && unseen >= *f.seenWithin) return false;
  if (!f.server.empty() &&
      std::none_of(row.servers.begin(), row.servers.end(),
                   [&](std::string_view s) { return ServerMatches(f.server, s); })) {
    return false;
  }
  return true;
}

}  // namespace quillmar_report
