// Text tables, CSV records and JSON documents of the commands.
#include "tools/quillmar-report/output.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "notesrt/admin.h"
#include "tools/quillmar-report/csv.h"
#include "tools/quillmar-report/level_order.h"
#include "tools/quillmar-report/safe_text.h"

namespace quillmar_report {
namespace {

using notesrt::admin::EscapeForDisplay;
using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// A count of clients as a JSON integer: "NumClients" is a whole number
// (checked on reading), so 142 is written 142, never 142.0.
std::uint64_t Whole(double n) { return static_cast<std::uint64_t>(n); }

// Bytes that are not UTF-8 become U+FFFD rather than failing the document.
std::string Dump(const Json& json) {
  return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Columns padded to their widest cell; `right` columns are numbers.
std::string TextTable(const Rows& rows, const std::vector<bool>& right) {
  // Two passes are needed: the first escapes the cells and finds each column's width, and only
  // then can the second pad them. `widths` grows as longer rows turn up, so rows need not have the
  // same number of cells.
  std::vector<std::size_t> widths;
  Rows shown;
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Escaping comes before measuring because it can change a cell's length; widths taken from
      // the raw text would put the columns out of line.
      cells.push_back(EscapeForDisplay(row[c]));
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], DisplayWidth(cells.back()));
    }
    shown.push_back(std::move(cells));
  }
  std::string out;
  for (const auto& row : shown) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // `widths[c]` is the maximum over these same cells, so this unsigned subtraction cannot wrap
      // around.
      const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
      // `right` may be shorter than the row: columns beyond its end are left-aligned, and an empty
      // `right` left-aligns them all.
      const bool isRight = c < right.size() && right[c];
      if (c > 0) line += "  ";
      // A right-aligned 142 under the 7-wide heading "clients" gets four spaces in front. A
      // left-aligned cell is padded behind, except the last of its row, so that lines carry no
      // trailing blanks.
      line += isRight ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
    }
    out += line + "\n";
  }
  return out;
}

// The heading is just the first row. Cells are handed on unescaped, unlike in TextTable, so a CSV
// reader gets the names as they were read.
std::string Csv(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) AppendCsvRecord(row, &out);
  return out;
}

// Works for any element that converts to a string_view, and copies the text into the result. An
// empty list gives an empty string, which the text tables replace by "-" where they want a mark.
template <class Text>
std::string Join(const std::vector<Text>& parts, const char* between) {
  std::string text;
  for (std::string_view p : parts) {
    if (!text.empty()) text += between;
    text += p;
  }
  return text;
}

// The pointers lead into `r.levels`, so the result is good only while the run exists and its
// levels are left alone. The run itself keeps its own order.
std::vector<const Level*> SortedLevels(const Run& r) {
  std::vector<const Level*> sorted;
  for (const Level& l : r.levels) sorted.push_back(&l);
  // CompareLevels returns 0 only for identical names, and the stable sort leaves such entries in
  // the order the run has them.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Level* a, const Level* b) { return LevelLess{}(a->name, b->name); });
  return sorted;
}

const char* YesNo(bool b) { return b ? "yes" : "no"; }

// `ordered_json` writes keys in the order they are first assigned, so moving a line here changes
// the order in the output.
Json RunJson(const RunSet& set, const Run& r) {
  Json j;
  j["run"] = r.id;
  j["database"] = set.databases[r.database];
  j["time"] = FormatInstant(r.time);
  j["server"] = r.server;
  j["log"] = r.log;
  // "period" is an object either way: a derived one has first, last and label, any other has only
  // the reason. Readers can tell them apart by the keys.
  if (r.period.derived) {
    j["period"] = {{"first", FormatDay(r.period.first)},
                   {"last", FormatDay(r.period.last)},
                   {"label", PeriodLabel(r.period)}};
  } else {
    j["period"] = {{"reason", r.period.reason}};
  }
  j["switches"] = r.switches;
  j["replaced"] = r.replaced;
  j["levels"] = r.levels.size();
  j["clients"] = Whole(r.Clients());
  j["clientLists"] = r.HasLists();
  j["stopped"] = r.Stopped();
  // The key is written even for a run whose session is not known, with null as its value, so the
  // runs all have the same top-level keys.
  if (r.known()) {
    j["session"] = {{"id", r.session}, {"program", r.program}, {"arguments", r.arguments}};
  } else {
    j["session"] = nullptr;
  }
  return j;
}

}  // namespace

// The bare number for CSV, where the heading carries the unit: 1 of 3 gives "33.3". A total of
// zero gives "0.0" instead of a division by zero.
std::string Percent(double part, double total) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", total > 0 ? 100.0 * part / total : 0.0);
  return text;
}

// The same figure with its sign, for text: 1 of 3 gives "33.3%", and a total of zero "0.0%".
std::string Share(double clients, double total) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f%%", total > 0 ? 100.0 * clients / total : 0.0);
  return text;
}

// Builds a grid with a row per level and a column per selected run. Runs with {A 5, B 2} and {B 6}
// give levels A, B and clients {5, 0}, {2, 6}. The trend keeps a pointer to `group`, which must
// therefore outlive it.
Trend MakeTrend(const RunSet& set, const Group& group, const Window& window) {
  Trend t;
  t.group = &group;
  // The set both drops repeated names across runs and puts them in level order, which becomes the
  // order of the rows.
  std::set<std::string, LevelLess> levels;
  for (std::size_t r : SelectRuns(set, group, window)) {
    t.runs.push_back(r);
    for (const Level& l : set.runs[r].levels) levels.insert(l.name);
  }
  t.levels.assign(levels.begin(), levels.end());
  // Starting from zero matters: a level that a run does not list is never touched below and has to
  // read as 0 there.
  t.clients.assign(t.levels.size(), std::vector<double>(t.runs.size(), 0));
  // The keys are views of the strings in `t.levels`, so that vector must not change while the map
  // is in use. The map's own byte order plays no part, as it serves only for lookup.
  std::map<std::string_view, std::size_t> row;
  for (std::size_t i = 0; i < t.levels.size(); ++i) row[t.levels[i]] = i;
  for (std::size_t c = 0; c < t.runs.size(); ++c) {
    // Each name was collected from these same runs above, so the lookup always finds its row.
    // Adding rather than assigning means a level listed twice in one run, with 3 and 4, counts as
    // 7.
    for (const Level& l : set.runs[t.runs[c]].levels) t.clients[row[l.name]][c] += l.clients;
  }
  return t;
}

// `chosen` holds indexes into `set.runs`, and the output keeps their order. JSON returns early;
// CSV and text share one table.
std::string FormatRuns(const RunSet& set, const std::vector<std::size_t>& chosen, Format format) {
  if (format == Format::kJson) {
    Json runs = Json::array();
    for (std::size_t i : chosen) runs.push_back(RunJson(set, set.runs[i]));
    return Dump(Json{{"runs", runs}});
  }
  Rows rows;
  rows.push_back({"run", "period", "switches", "time", "server", "log", "levels", "clients",
                  "lists", "stopped", "replaced", "database"});
  for (std::size_t i : chosen) {
    const Run& r = set.runs[i];
    // The "-" for no switches is for text only; in CSV the cell stays empty. The cells must follow
    // the order of the heading above.
    rows.push_back({r.id, PeriodLabel(r.period),
                    format == Format::kText && r.switches.empty() ? "-" : Join(r.switches, " "),
                    FormatInstant(r.time), r.server, r.log, std::to_string(r.levels.size()),
                    FormatCount(r.Clients()), YesNo(r.HasLists()), YesNo(r.Stopped()),
                    YesNo(r.replaced), set.databases[r.database]});
  }
  if (format == Format::kCsv) return Csv(rows);
  // Only the seventh and eighth columns, levels and clients, are numbers; those after them fall
  // back to left alignment.
  return TextTable(rows, {false, false, false, false, false, false, true, true});
}

std::string FormatLevels(const RunSet& set, const std::vector<std::size_t>& runs, Format format) {
  if (format == Format::kJson) {
    Json all = Json::array();
    for (std::size_t i : runs) {
      const Run& r = set.runs[i];
      Json levels = Json::array();
      const double total = r.Clients();
      for (const Level* l : SortedLevels(r)) {
        // The share in JSON is an unrounded fraction from 0 to 1, not a percentage: 71 of 142 is
        // 0.5 here, "50.0" in CSV and "50.0%" in text.
        levels.push_back({{"level", l->name},
                          {"clients", Whole(l->clients)},
                          {"share", total > 0 ? l->clients / total : 0.0}});
      }
      all.push_back({{"run", r.id},
                     {"period", PeriodLabel(r.period)},
                     {"time", FormatInstant(r.time)},
                     {"server", r.server},
                     {"log", r.log},
                     {"clients", Whole(total)},
                     {"levels", levels}});
    }
    return Dump(Json{{"runs", all}});
  }
  Rows rows;
  const bool csv = format == Format::kCsv;
  rows.push_back(
      {"run", "period", "server", "log", "level", "clients", csv ? "share_percent" : "share"});
  for (std::size_t i : runs) {
    const Run& r = set.runs[i];
    // A run without levels adds no row to the table, whereas the JSON above still lists it with an
    // empty array.
    for (const Level* l : SortedLevels(r)) {
      rows.push_back({r.id, PeriodLabel(r.period), r.server, r.log, l->name,
                      FormatCount(l->clients),
                      csv ? Percent(l->clients, r.Clients()) : Share(l->clients, r.Clients())});
    }
  }
  if (format == Format::kCsv) return Csv(rows);
  return TextTable(rows, {false, false, false, false, false, true, true});
}

std::string FormatTrends(const RunSet& set, const std::vector<Trend>& trends, Format format) {
  if (format == Format::kJson) {
    Json all = Json::array();
    for (const Trend& t : trends) {
      Json runs = Json::array();
      for (std::size_t r : t.runs) {
        runs.push_back({{"run", set.runs[r].id},
                        {"period", PeriodLabel(set.runs[r].period)},
                        {"time", FormatInstant(set.runs[r].time)}});
      }
      Json levels = Json::array();
      for (std::size_t l = 0; l < t.levels.size(); ++l) {
        Json counts = Json::array();
        // The counts stand in the order of `t.runs`, so position n here belongs to entry n of
        // "runs" above.
        for (double n : t.clients[l]) counts.push_back(Whole(n));
        levels.push_back({{"level", t.levels[l]}, {"clients", counts}});
      }
      all.push_back(
          {{"server", t.group->server}, {"log", t.group->log}, {"runs", runs}, {"levels", levels}});
    }
    return Dump(Json{{"trends", all}});
  }
  if (format == Format::kCsv) {
    // One record per level and run: a single table, whatever the groups.
    Rows rows;
    rows.push_back({"server", "log", "run", "period", "time", "level", "clients"});
    for (const Trend& t : trends) {
      for (std::size_t l = 0; l < t.levels.size(); ++l) {
        for (std::size_t c = 0; c < t.runs.size(); ++c) {
          const Run& r = set.runs[t.runs[c]];
          rows.push_back({t.group->server, t.group->log, r.id, PeriodLabel(r.period),
                          FormatInstant(r.time), t.levels[l], FormatCount(t.clients[l][c])});
        }
      }
    }
    return Csv(rows);
  }
  std::string out;
  for (const Trend& t : trends) {
    if (!out.empty()) out += "\n";
    // These names go straight into the text without passing through TextTable, so they have to be
    // escaped here.
    out += EscapeForDisplay(t.group->server) + "  " + EscapeForDisplay(t.group->log) + "\n";
    Rows rows;
    std::vector<std::string> head = {"level"};
    // The period labels form a second heading line. It goes in as an ordinary row, so the labels
    // count towards the column widths; the empty first cell sits under "level".
    std::vector<std::string> dates = {""};
    std::vector<bool> right = {false};
    for (std::size_t r : t.runs) {
      head.push_back(set.runs[r].id);
      dates.push_back(PeriodLabel(set.runs[r].period));
      // One flag is added with each run column, which keeps `right` in step with `head`.
      right.push_back(true);
    }
    rows.push_back(head);
    rows.push_back(dates);
    for (std::size_t l = 0; l < t.levels.size(); ++l) {
      std::vector<std::string> row = {t.levels[l]};
      for (double n : t.clients[l]) row.push_back(FormatCount(n));
      rows.push_back(row);
    }
    out += TextTable(rows, right);
  }
  return out;
}

std::string FormatClients(const Histories& h, const std::vector<ClientRow>& rows, Day asOf,
                          Format format) {
  if (format == Format::kJson) {
    Json all = Json::array();
    for (const ClientRow& r : rows) {
      // The nulls fix the place of both keys and keep them present for a client that has no
      // previous level; they are overwritten below when there is one.
      Json j = {{"client", r.client->name},
                {"level", h.levels[r.level]},
                {"firstSeen", FormatDay(r.firstSeen)},
                {"lastSeen", FormatDay(r.lastSeen)},
                {"previousLevel", nullptr},
                {"movedOn", nullptr},
                {"servers", Json::array()}};
      for (std::string_view s : r.servers) j["servers"].push_back(s);
      if (r.previous) {
        j["previousLevel"] = h.levels[*r.previous];
        j["movedOn"] = FormatDay(r.moved);
      }
      all.push_back(std::move(j));
    }
    return Dump(Json{{"asOf", FormatDay(asOf)}, {"clients", all}});
  }
  const bool text = format == Format::kText;
  Rows table;
  table.push_back(
      {"client", "level", "first_seen", "last_seen", "previous_level", "moved_on", "servers"});
  for (const ClientRow& r : rows) {
    // `r.moved` is read only together with `r.previous`. Without a previous level both cells are
    // "-" in text and empty in CSV.
    table.push_back({r.client->name, h.levels[r.level], FormatDay(r.firstSeen),
                     FormatDay(r.lastSeen), r.previous ? h.levels[*r.previous] : (text ? "-" : ""),
                     r.previous ? FormatDay(r.moved) : (text ? "-" : ""), Join(r.servers, "; ")});
  }
  if (!text) return Csv(table);
  // The closing count belongs to the text form alone, so the CSV above consists of nothing but
  // records.
  return TextTable(table, {}) + std::to_string(rows.size()) + " " +
         Noun(static_cast<double>(rows.size()), "client") + ", as of " + FormatDay(asOf) + "\n";
}

std::string FormatProgress(const Histories& h, const std::vector<ProgressLine>& lines,
                           std::uint32_t target, long windowDays, Format format) {
  // A line with no group stands for all servers together and is shown as "(all)" in the tables.
  auto serverOf = [](const ProgressLine& l) { return l.group ? l.group->server : "(all)"; };
  auto logOf = [](const ProgressLine& l) { return l.group ? l.group->log : "(all)"; };
  if (format == Format::kJson) {
    Json all = Json::array();
    for (const ProgressLine& l : lines) {
      Json points = Json::array();
      for (const ProgressPoint& p : l.points) {
        // A window in which no client was seen gets the share 0.0, since 0 / 0 would not be a
        // number.
        points.push_back(
            {{"period", p.label},
             {"windowEnd", FormatDay(p.day)},
             {"seen", p.seen},
             {"atTarget", p.atTarget},
             {"share",
              p.seen > 0 ? static_cast<double>(p.atTarget) / static_cast<double>(p.seen) : 0.0}});
      }
      Json line = {{"server", serverOf(l)}, {"log", logOf(l)}, {"points", points}};
      // JSON puts null in place of "(all)" and adds a flag, so the total cannot be confused with a
      // server of that name. Assigning to existing keys leaves their position as it was.
      if (l.group == nullptr) line["server"] = nullptr, line["log"] = nullptr, line["all"] = true;
      all.push_back(std::move(line));
    }
    return Dump(Json{{"target", h.levels[target]}, {"windowDays", windowDays}, {"lines", all}});
  }
  Rows rows;
  rows.push_back({"server", "log", "period", "window_end", "clients_seen", "at_target",
                  format == Format::kCsv ? "share_percent" : "share"});
  for (const ProgressLine& l : lines) {
    for (const ProgressPoint& p : l.points) {
      const double seen = static_cast<double>(p.seen);
      const double at = static_cast<double>(p.atTarget);
      rows.push_back({serverOf(l), logOf(l), p.label, FormatDay(p.day), std::to_string(p.seen),
                      std::to_string(p.atTarget),
                      format == Format::kCsv ? Percent(at, seen) : Share(at, seen)});
    }
  }
  if (format == Format::kCsv) return Csv(rows);
  // `target` must be a valid index into `h.levels`.
  std::string out = EscapeForDisplay(h.levels[target]) + " or later, of the clients seen in the " +
                    std::to_string(windowDays) + " days up to each period's end\n";
  out += TextTable(rows, {false, false, false, false, true, true, true});
  // The closing sentence takes its figures from the last line, and from that line's last point.
  // The order of `lines` therefore matters, and text output needs at least one line; a line
  // without points just leaves the sentence out.
  const ProgressLine& total = lines.back();
  if (!total.points.empty()) {
    const ProgressPoint& now = total.points.back();
    out += "now: " + std::to_string(now.atTarget) + " of " + std::to_string(now.seen) + " " +
           Noun(static_cast<double>(now.seen), "client") + " (" +
           Share(static_cast<double>(now.atTarget), static_cast<double>(now.seen)) + ") in the " +
           std::to_string(windowDays) + " days to " + FormatDay(now.day) + "\n";
  }
  return out;
}

std::string FormatDiffs(const RunSet& set, const std::vector<Diff>& diffs, Format format) {
  if (format == Format::kJson) {
    Json all = Json::array();
    for (const Diff& d : diffs) {
      const Run& a = set.runs[d.from];
      const Run& b = set.runs[d.to];
      Json j = {{"server", a.server}, {"log", a.log}, {"from", a.id}, {"to", b.id}};
      // A diff carries either a reason why there is none or the counts, changes and cautions, so
      // readers should look for "reason" first.
      if (!d.reason.empty()) {
        j["reason"] = d.reason;
      } else {
        j["counts"] = {{"new", d.counts[0]},
                       {"gone", d.counts[1]},
                       {"moved", d.counts[2]},
                       {"unchanged", d.unchanged}};
        Json changes = Json::array();
        for (const Change& c : d.changes) {
          // The value of the kind is used as an index, so `kChangeNames` has to keep the order of
          // the enumerators.
          changes.push_back({{"kind", kChangeNames[static_cast<std::size_t>(c.kind)]},
                             {"client", c.client},
                             {"from", c.from},
                             {"to", c.to}});
        }
        j["changes"] = changes;
        j["cautions"] = d.cautions;
      }
      all.push_back(j);
    }
    return Dump(Json{{"diffs", all}});
  }
  if (format == Format::kCsv) {
    Rows rows;
    rows.push_back(
        {"server", "log", "from_run", "to_run", "kind", "client", "from_level", "to_level"});
    for (const Diff& d : diffs) {
      const Run& a = set.runs[d.from];
      const Run& b = set.runs[d.to];
      // CSV has one record per change and nothing else: a diff without changes leaves no trace,
      // and reasons, counts and cautions appear only in the other two formats.
      for (const Change& c : d.changes) {
        rows.push_back({a.server, a.log, a.id, b.id, kChangeNames[static_cast<std::size_t>(c.kind)],
                        c.client, c.from, c.to});
      }
    }
    return Csv(rows);
  }
  std::string out;
  for (const Diff& d : diffs) {
    const Run& a = set.runs[d.from];
    const Run& b = set.runs[d.to];
    if (!out.empty()) out += "\n";
    out += EscapeForDisplay(a.server) + "  " + EscapeForDisplay(a.log) + ": from " + a.id + " (" +
           PeriodLabel(a.period) + ") to " + b.id + " (" + PeriodLabel(b.period) + ")\n";
    if (!d.reason.empty()) {
      out += "no diff: " + d.reason + "\n";
      continue;
    }
    out += "new " + std::to_string(d.counts[0]) + ", gone " + std::to_string(d.counts[1]) +
           ", moved " + std::to_string(d.counts[2]) + ", unchanged " + std::to_string(d.unchanged) +
           "\n";
    for (const std::string& caution : d.cautions) out += "caution: " + caution + "\n";
    // With no changes the counts and cautions stand alone, rather than above a table that has only
    // a heading.
    if (d.changes.empty()) continue;
    Rows rows;
    rows.push_back({"kind", "client", "from", "to"});
    for (const Change& c : d.changes) {
      // An empty level is shown as "-" here, while JSON and CSV keep the empty string.
      rows.push_back({kChangeNames[static_cast<std::size_t>(c.kind)], c.client,
                      c.from.empty() ? "-" : c.from, c.to.empty() ? "-" : c.to});
    }
    out += TextTable(rows, {});
  }
  return out;
}

}  // namespace quillmar_report
