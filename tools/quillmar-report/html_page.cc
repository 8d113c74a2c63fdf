// The HTML page: markup from the runs, every text through HtmlText, and one
// fixed script that holds no data.
#include "tools/quillmar-report/html_page.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include "tools/quillmar-report/diff.h"
#include "tools/quillmar-report/level_order.h"
#include "tools/quillmar-report/output.h"
#include "tools/quillmar-report/safe_text.h"

namespace quillmar_report {
namespace {

constexpr std::array<const char*, 12> kColours = {"#4e79a7", "#f28e2b", "#59a14f", "#e15759",
                                                  "#76b7b2", "#edc948", "#b07aa1", "#ff9da7",
                                                  "#9c755f", "#bab0ac", "#1b9e77", "#7570b3"};
constexpr int kChartHeight = 220;
constexpr int kBarWidth = 18;
constexpr int kBarGap = 6;
constexpr int kMargin = 40;

constexpr char kStyle[] = R"(
body{font-family:sans-serif;margin:1.5em;color:#222;background:#fff}
h1{font-size:1.5em}h2{font-size:1.25em;border-bottom:1px solid #ccc;margin-top:2em}
h3{font-size:1.05em}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;border-bottom:1px solid #eee}
td.count{text-align:right}
.chart{overflow-x:auto}
.legend{list-style:none;padding:0}.legend li{display:inline-block;margin-right:1em}
.swatch{display:inline-block;width:.9em;height:.9em;margin-right:.3em;vertical-align:middle}
.meter{display:inline-block;height:.9em;min-width:1px}
.filter{margin:.5em 0;padding:3px}
.note{color:#555}
)";

// Only the filter: it reads no data but the page's own, and writes none.
constexpr char kScript[] = R"(
(function () {
  function fromAddress() {
    var m = /^#filter=(.*)$/.exec(window.location.hash);
    if (!m) return null;
    try { return decodeURIComponent(m[1].replace(/\+/g, ' ')); } catch (e) { return m[1]; }
  }
  function apply(text) {
    var t = text.toLowerCase();
    var tables = document.querySelectorAll('table.clients');
    for (var i = 0; i < tables.length; i++) {
      var rows = tables[i].querySelectorAll('tr.client');
      for (var j = 0; j < rows.length; j++) {
        var name = rows[j].cells[0].textContent.toLowerCase();
        rows[j].hidden = t !== '' && name.indexOf(t) < 0;
      }
    }
  }
  var boxes = document.querySelectorAll('input.filter');
  function setAll(text) {
    for (var i = 0; i < boxes.length; i++) boxes[i].value = text;
    apply(text);
  }
  for (var i = 0; i < boxes.length; i++) {
    boxes[i].hidden = false;
    boxes[i].addEventListener('input', function (e) {
      setAll(e.target.value);
      history.replaceState(null, '', e.target.value === '' ? '#' :
          '#filter=' + encodeURIComponent(e.target.value));
    });
  }
  window.addEventListener('hashchange', function () {
    var t = fromAddress();
    if (t !== null) setAll(t);
  });
  var t = fromAddress();
  if (t !== null) setAll(t);
})();
)";

std::string Num(double n) { return FormatCount(n); }

std::string Px(double v) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

void Chart(const RunSet& set, const Trend& t, std::string* out) {
  double top = 1;
  for (std::size_t c = 0; c < t.runs.size(); ++c) {
    double total = 0;
    for (std::size_t l = 0; l < t.levels.size(); ++l) total += t.clients[l][c];
    top = std::max(top, total);
  }
  const int width = kMargin * 2 + static_cast<int>(t.runs.size()) * (kBarWidth + kBarGap);
  const int height = kChartHeight + 90;
  *out += "<div class=\"chart\"><svg class=\"adoption\" width=\"" + std::to_string(width) +
          "\" height=\"" + std::to_string(height) +
          "\" role=\"img\" aria-label=\"clients by release level over runs\">\n";
  *out += "<text x=\"4\" y=\"14\" font-size=\"11\">" + Num(top) + "</text>\n";
  *out += "<line x1=\"" + std::to_string(kMargin - 4) + "\" y1=\"" +
          std::to_string(kChartHeight + 10) + "\" x2=\"" + std::to_string(width - kMargin) +
          "\" y2=\"" + std::to_string(kChartHeight + 10) + "\" stroke=\"#888\"/>\n";
  // Date labels, thinned out so that they do not overlap.
  const std::size_t every = std::max<std::size_t>(1, t.runs.size() / 20);
  for (std::size_t c = 0; c < t.runs.size(); ++c) {
    const Run& r = set.runs[t.runs[c]];
    const int x = kMargin + static_cast<int>(c) * (kBarWidth + kBarGap);
    *out += "<g class=\"run\" data-run=\"" + HtmlText(r.id) + "\">";
    double y = kChartHeight + 10;
    for (std::size_t l = 0; l < t.levels.size(); ++l) {
      const double n = t.clients[l][c];
      if (n <= 0) continue;
      const double h = n / top * kChartHeight;
      y -= h;
      const std::string level = HtmlText(t.levels[l]);
      *out += "<rect class=\"bar\" data-run=\"" + HtmlText(r.id) + "\" data-level=\"" + level +
              "\" data-clients=\"" + Num(n) + "\" x=\"" + std::to_string(x) + "\" y=\"" + Px(y) +
              "\" width=\"" + std::to_string(kBarWidth) + "\" height=\"" + Px(h) + "\" fill=\"";
      *out += kColours[l % kColours.size()];
      *out += "\"><title>" + level + ": " + Num(n) + " clients in run " + HtmlText(r.id) +
              "</title></rect>";
    }
    *out += "</g>\n";
    if (c % every == 0) {
      *out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(kChartHeight + 26) +
              "\" font-size=\"10\" transform=\"rotate(45 " + std::to_string(x) + " " +
              std::to_string(kChartHeight + 26) + ")\">" + FormatInstant(r.time).substr(0, 10) +
              "</text>\n";
    }
  }
  *out += "</svg></div>\n<ul class=\"legend\">";
  for (std::size_t l = 0; l < t.levels.size(); ++l) {
    *out += std::string("<li><span class=\"swatch\" style=\"background:") +
            kColours[l % kColours.size()] + "\"></span>" + HtmlText(t.levels[l]) + "</li>";
  }
  *out += "</ul>\n";
}

void LatestLevels(const RunSet& set, const Trend& t, std::size_t latest, std::string* out) {
  const Run& r = set.runs[latest];
  *out += "<h3>Latest run: " + HtmlText(r.id) + ", " + FormatInstant(r.time) + "</h3>\n";
  const std::size_t c = t.runs.size() - 1;
  const double total = r.Clients();
  double top = 1;
  for (std::size_t l = 0; l < t.levels.size(); ++l) top = std::max(top, t.clients[l][c]);
  *out +=
      "<table class=\"levels\"><tr><th>level</th><th>clients</th><th>share</th><th></th></tr>\n";
  for (std::size_t l = 0; l < t.levels.size(); ++l) {
    const double n = t.clients[l][c];
    if (n <= 0) continue;
    *out += "<tr class=\"level\"><td>" + HtmlText(t.levels[l]) + "</td><td class=\"count\">" +
            Num(n) + "</td><td class=\"count\">" + Share(n, total) +
            "</td><td><span class=\"meter\" style=\"width:" + Px(n / top * 300) +
            "px;background:" + kColours[l % kColours.size()] + "\"></span></td></tr>\n";
  }
  *out += "</table>\n";
}

void DiffPart(const RunSet& set, const Diff& d, std::string* out) {
  const Run& a = set.runs[d.from];
  const Run& b = set.runs[d.to];
  *out += "<h3>Changes from " + HtmlText(a.id) + " to " + HtmlText(b.id) + "</h3>\n";
  if (!d.reason.empty()) {
    *out += "<p class=\"note reason\">No diff: " + HtmlText(d.reason) + ".</p>\n";
    return;
  }
  *out += "<p class=\"counts\">new <b>" + std::to_string(d.counts[0]) + "</b>, gone <b>" +
          std::to_string(d.counts[1]) + "</b>, moved <b>" + std::to_string(d.counts[2]) +
          "</b>, unchanged <b>" + std::to_string(d.unchanged) + "</b></p>\n";
  for (const std::string& c : d.cautions) *out += "<p class=\"note\">" + HtmlText(c) + "</p>\n";
  if (d.changes.empty()) return;
  *out +=
      "<table class=\"changes\"><tr><th>change</th><th>client</th><th>from</th><th>to</th></tr>\n";
  for (const Change& c : d.changes) {
    *out += std::string("<tr class=\"change\"><td>") +
            kChangeNames[static_cast<std::size_t>(c.kind)] + "</td><td>" + HtmlText(c.client) +
            "</td><td>" + HtmlText(c.from) + "</td><td>" + HtmlText(c.to) + "</td></tr>\n";
  }
  *out += "</table>\n";
}

void Clients(const RunSet& set, std::size_t latest, std::string* out) {
  const Run& r = set.runs[latest];
  *out += "<h3>Clients of run " + HtmlText(r.id) + "</h3>\n";
  if (!r.HasLists()) {
    *out +=
        "<p class=\"note\">This run stored no client lists (quillmar ran without -dt or "
        "-do).</p>\n";
    return;
  }
  if (r.Stopped()) {
    *out += "<p class=\"note\">This run was stopped: its lists end early.</p>\n";
  }
  *out +=
      "<input class=\"filter\" type=\"search\" placeholder=\"Filter clients\" "
      "aria-label=\"filter clients\" hidden>\n";
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Level& l : r.levels) {
    for (const std::string& name : l.names) rows.push_back({name, l.name});
  }
  std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) {
    if (x.second != y.second) return LevelLess{}(x.second, y.second);
    return x.first < y.first;
  });
  *out += "<table class=\"clients\"><tr><th>client</th><th>level</th></tr>\n";
  for (const auto& [name, level] : rows) {
    *out += "<tr class=\"client\"><td>" + HtmlText(name) + "</td><td>" + HtmlText(level) +
            "</td></tr>\n";
  }
  *out += "</table>\n";
}

}  // namespace

Problem WriteHtmlPage(RunSet* set, std::string* out) {
  std::size_t runs = set->runs.size();
  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>Release adoption</title>\n<style>";
  *out += kStyle;
  *out += "</style>\n</head>\n<body>\n<h1>Release adoption</h1>\n<p class=\"note\">" +
          std::to_string(runs) + " runs of quillmar -f from";
  for (const std::string& db : set->databases) *out += " " + HtmlText(db);
  *out += ".</p>\n";
  for (const Group& g : set->groups) {
    const Trend t = MakeTrend(*set, g, std::nullopt);
    const std::size_t latest = g.runs.back();
    std::vector<std::size_t> shown = {latest};
    if (g.runs.size() >= 2) shown.push_back(g.runs[g.runs.size() - 2]);
    if (Problem p = LoadClientLists(set, shown); !p.ok()) return p;
    *out += "<section class=\"group\">\n<h2>" + HtmlText(g.server) + " &#8212; " + HtmlText(g.log) +
            "</h2>\n<h3>Adoption over " + std::to_string(g.runs.size()) + " runs</h3>\n";
    Chart(*set, t, out);
    LatestLevels(*set, t, latest, out);
    if (g.runs.size() >= 2) {
      DiffPart(*set, MakeDiff(*set, shown[1], latest), out);
    }
    Clients(*set, latest, out);
    *out += "</section>\n";
    for (std::size_t r : shown) {
      for (Level& l : set->runs[r].levels) std::vector<std::string>().swap(l.names);
    }
  }
  *out += "<script>";
  *out += kScript;
  *out += "</script>\n</body>\n</html>\n";
  return {};
}

}  // namespace quillmar_report
