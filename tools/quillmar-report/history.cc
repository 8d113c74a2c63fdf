// Client histories from the client lists of the standing runs.
#include "tools/quillmar-report/history.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "notesrt/document_forms.h"
#include "tools/quillmar-report/level_order.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;

const admin::Item* ListItem(const admin::Document& doc) {
  for (const admin::Item& item : doc.items) {
    if (item.name == notesrt::forms::kReportClientList) return &item;
  }
  return nullptr;
}

}  // namespace

Problem ReadHistories(const RunSet& set, Histories* out) {
  *out = Histories{};
  std::set<std::string, LevelLess> names;
  for (const Run& r : set.runs) {
    for (const Level& l : r.levels) names.insert(l.name);
  }
  out->levels.assign(names.begin(), names.end());
  std::unordered_map<std::string_view, std::uint32_t> levelIndex;
  for (std::size_t i = 0; i < out->levels.size(); ++i) {
    levelIndex.emplace(out->levels[i], static_cast<std::uint32_t>(i));
  }

  std::unordered_map<std::string, std::uint32_t> clientIndex;
  for (std::size_t db = 0; db < set.databases.size(); ++db) {
    // The documents of this database whose lists are wanted: note -> run, level.
    std::unordered_map<NoteId, Sighting> wanted;
    for (const Group& g : set.groups) {
      for (std::size_t r : g.runs) {
        const Run& run = set.runs[r];
        if (run.database != db || !run.HasLists()) continue;
        ++out->listedRuns;
        for (const Level& l : run.levels) {
          wanted[l.note] = {static_cast<std::uint32_t>(r), levelIndex.at(l.name)};
        }
      }
    }
    if (wanted.empty()) continue;
    std::vector<std::string> entries;
    const admin::Result result = admin::ReadDocumentsWithSessions(
        set.resolved[db], std::string(notesrt::forms::kReportForm), nullptr,
        [&](const admin::Document& doc, const std::string&) {
          auto found = wanted.find(doc.id);
          if (found == wanted.end()) return true;
          const admin::Item* list = ListItem(doc);
          entries.clear();
          if (list == nullptr || !admin::DecodeTextList(list->value, &entries)) return true;
          if (!entries.empty() && entries.back() == notesrt::forms::kReportTruncationMarker) {
            entries.pop_back();
          }
          for (std::string& name : entries) {
            auto [at, added] =
                clientIndex.try_emplace(name, static_cast<std::uint32_t>(out->clients.size()));
            if (added) out->clients.push_back({std::move(name), {}});
            out->clients[at->second].seen.push_back(found->second);
          }
          return true;
        });
    if (!result.ok()) {
      return {AboutDatabase(set.databases[db], set.resolved[db], result.message)};
    }
  }
  if (out->listedRuns == 0) {
    std::string all;
    for (const std::string& d : set.databases) all += (all.empty() ? "" : ", ") + d;
    return {all +
            ": no run has client lists; run quillmar with -dt or -do (and -f) so that its "
            "report documents list the clients"};
  }
  for (ClientHistory& c : out->clients) {
    std::sort(c.seen.begin(), c.seen.end(), [](const Sighting& a, const Sighting& b) {
      return a.run != b.run ? a.run < b.run : a.level > b.level;
    });
    c.seen.erase(std::unique(c.seen.begin(), c.seen.end(),
                             [](const Sighting& a, const Sighting& b) { return a.run == b.run; }),
                 c.seen.end());
  }
  std::sort(out->clients.begin(), out->clients.end(),
            [](const ClientHistory& a, const ClientHistory& b) { return a.name < b.name; });
  return {};
}

Problem FindLevel(const Histories& h, const std::string& level, const char* option,
                  std::uint32_t* index) {
  for (std::size_t i = 0; i < h.levels.size(); ++i) {
    if (h.levels[i] == level) {
      *index = static_cast<std::uint32_t>(i);
      return {};
    }
  }
  std::string known;
  for (const std::string& l : h.levels) known += (known.empty() ? "\"" : ", \"") + l + "\"";
  return {std::string(option) + " \"" + level + "\" is not a level any run saw; give one of " +
          known + " ('quillmar-report levels' lists them)"};
}

Day LatestDay(const RunSet& set) {
  Day latest{};
  for (const Run& r : set.runs) latest = std::max(latest, r.period.last);
  return latest;
}

}  // namespace quillmar_report
