// One row per client: its latest level (from the latest period that saw it,
// over every database given), when it was first and last seen, the level it
// had before and the first day of the period it was first seen at the latest
// level in, and the servers that saw it.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_CLIENTS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_CLIENTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quillmar-report/history.h"

namespace quillmar_report {

struct ClientRow {
  const ClientSummary* client = nullptr;
  std::uint32_t level = 0;  // index into Histories::levels
  Day firstSeen{};
  Day lastSeen{};
  std::optional<std::uint32_t> previous;  // the level before, when it moved
  Day moved{};                            // set with `previous`
  std::vector<std::string_view> servers;  // sorted; views of Histories::servers
};

struct ClientFilter {
  std::optional<std::uint32_t> level;  // --level: at this level
  std::optional<std::uint32_t> below;  // --below: at a lower level (not yet on it)
  std::optional<long> notSeenFor;      // days before the latest day
  std::optional<long> seenWithin;
  std::string server;  // seen by this server ("local": the local machine)
};

ClientRow MakeClientRow(const Histories& h, const ClientSummary& c);
bool Matches(const ClientRow& row, const ClientFilter& f, Day latest);

// Whether `server` (as given on a command line, "local" for the local
// machine) names the server `name`.
bool ServerMatches(std::string_view server, std::string_view name);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_CLIENTS_H_
