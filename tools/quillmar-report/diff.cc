// Per-client changes between two runs.
#include "tools/quillmar-report/diff.h"

#include <algorithm>
#include <map>
#include <set>

#include "tools/quillmar-report/level_order.h"

namespace quillmar_report {
namespace {

using Levels = std::set<std::string, LevelLess>;

// Turns the lists round, from names by level to levels by client. The sets drop a name repeated
// within one level, and a client listed at two levels keeps both.
std::map<std::string, Levels> ClientLevels(const Run& run) {
  std::map<std::string, Levels> clients;
  for (const Level& l : run.levels) {
    for (const std::string& name : l.names) clients[name].insert(l.name);
  }
  return clients;
}

// The set's order fixes the order of the text, so equal sets always read the same; levels A and B
// give "A; B".
std::string Join(const Levels& levels) {
  std::string text;
  for (const std::string& l : levels) {
    if (!text.empty()) text += "; ";
    text += l;
  }
  return text;
}

std::string WithoutLists(const Run& run) {
  return "run " + run.id +
         " has no client lists (quillmar ran without -dt or -do), so no diff can be made";
}

}  // namespace

// The indexes are not checked here. Without client lists on either side it returns early, with the
// reason set and no changes; if both lack them, the reason names the earlier run.
Diff MakeDiff(const RunSet& set, std::size_t from, std::size_t to) {
  Diff diff;
  diff.from = from;
  diff.to = to;
  const Run& a = set.runs[from];
  const Run& b = set.runs[to];
  if (!a.HasLists()) {
    diff.reason = WithoutLists(a);
    return diff;
  }
  if (!b.HasLists()) {
    diff.reason = WithoutLists(b);
    return diff;
  }
  // A stopped run is still compared; it only adds a caution, and both runs may add one.
  for (const Run* r : {&a, &b}) {
    if (r->Stopped()) {
      diff.cautions.push_back("run " + r->id +
                              " was stopped: its client lists end early, so not every client "
                              "listed as new or gone really is");
    }
  }
  const std::map<std::string, Levels> before = ClientLevels(a);
  const std::map<std::string, Levels> after = ClientLevels(b);
  for (const auto& [client, levels] : after) {
    auto old = before.find(client);
    if (old == before.end()) {
      diff.changes.push_back({ChangeKind::kNew, client, "", Join(levels)});
    } else if (old->second != levels) {
      // Whole sets are compared, so a client once at A and now at A and B has moved, from "A" to
      // "A; B".
      diff.changes.push_back({ChangeKind::kMoved, client, Join(old->second), Join(levels)});
    } else {
      ++diff.unchanged;
    }
  }
  // Clients in both runs were settled above, so this pass adds just the missing ones and no client
  // is counted twice.
  for (const auto& [client, levels] : before) {
    if (after.find(client) == after.end()) {
      diff.changes.push_back({ChangeKind::kGone, client, Join(levels), ""});
    }
  }
  // Kinds sort in the order of the enum: new, gone, moved.
  std::stable_sort(diff.changes.begin(), diff.changes.end(), [](const Change& x, const Change& y) {
    if (x.kind != y.kind) return x.kind < y.kind;
    return x.client < y.client;
  });
  // The enum's value is the index, so another kind needs a larger array in Diff.
  for (const Change& c : diff.changes) ++diff.counts[static_cast<std::size_t>(c.kind)];
  return diff;
}

// Whenever a problem is returned, `pairs` is left empty.
Problem ChooseDiffs(const RunSet& set, const std::string& from, const std::string& to,
                    std::vector<std::pair<std::size_t, std::size_t>>* pairs) {
  pairs->clear();
  if (from.empty() && to.empty()) {
    for (const Group& g : set.groups) {
      // The size test also keeps the unsigned size() - 2 from wrapping. Runs 4, 7, 9 give the pair
      // 7, 9; a group with one run is passed over.
      if (g.runs.size() >= 2) pairs->push_back({g.runs[g.runs.size() - 2], g.runs.back()});
    }
    if (pairs->empty()) {
      return {
          "no server and log file has two runs to compare; run quillmar -f again, or give "
          "--from and --to"};
    }
    return {};
  }
  std::size_t a = 0;
  std::size_t b = 0;
  if (!to.empty()) {
    if (Problem p = FindRun(set, to, &b); !p.ok()) return p;
  }
  if (!from.empty()) {
    if (Problem p = FindRun(set, from, &a); !p.ok()) return p;
  }
  if (to.empty()) {
    // With --from alone, the later run is the last of its group; if that is the same run, the
    // check for equal runs below refuses it.
    b = GroupOf(set, a).runs.back();
  }
  if (from.empty()) {
    // A run that another of its period replaced is compared within all the
    // runs, so that it can still be looked at.
    const Group& g = GroupOf(set, b);
    const std::vector<std::size_t>& runs =
        std::find(g.runs.begin(), g.runs.end(), b) != g.runs.end() ? g.runs : g.all;
    auto at = std::find(runs.begin(), runs.end(), b);
    // Stops before at - 1 would step in front of the first run. With runs 2, 5, 8 and --to at 5,
    // the earlier run is 2.
    if (at == runs.begin()) {
      return {"run " + set.runs[b].id + " is the first of its server and log file; give --from"};
    }
    a = *(at - 1);
  }
  const Run& x = set.runs[a];
  const Run& y = set.runs[b];
  if (x.server != y.server || x.log != y.log) {
    return {"runs " + x.id + " and " + y.id +
            " are of different servers or log files; give two runs of one (see "
            "'quillmar-report runs')"};
  }
  if (a == b) return {"--from and --to name the same run; give two different runs"};
  pairs->push_back({a, b});
  return {};
}

}  // namespace quillmar_report
