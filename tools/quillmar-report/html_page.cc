// The HTML page: markup from the runs and histories, every text through
// HtmlText, and one fixed script that holds no data.
#include "tools/quillmar-report/html_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>

#include "tools/quillmar-report/clients.h"
#include "tools/quillmar-report/level_order.h"
#include "tools/quillmar-report/output.h"
#include "tools/quillmar-report/safe_text.h"

namespace quillmar_report {
namespace {

// Beyond this many servers and log files a chart each would make the page
// long and large; a table of them says more at a glance.
constexpr std::size_t kMostGroupCharts = 12;
// And beyond this many bars in all (periods times levels over the servers):
// the page of 60 periods stays well under 2 MB however many levels there are.
constexpr std::size_t kMostGroupBars = 3000;
// Chart sizes are SVG user units in the viewBox; the stylesheet scales the drawing to the page
// width, so they set proportions rather than pixels on the screen.
constexpr int kPlotHeight = 240;
// The margins hold what is drawn outside the plot: the left one the tick labels and the turned
// axis title, the bottom one the slanted period labels and the word under them.
constexpr int kLeft = 56;
constexpr int kRight = 12;
constexpr int kTop = 14;
constexpr int kBottom = 74;
// With many periods a column takes kBar + kGap = 20 units and the chart grows wider with each one;
// that begins past 32 periods, since 640 / 32 = 20.
constexpr int kBar = 16;
constexpr int kGap = 4;
// A few periods get wider bars rather than a narrow chart that the page's
// width then blows up; the widest bar is this.
constexpr int kLeastPlotWidth = 640;
constexpr int kWidestBar = 48;
// The labels are thinned to about this many; the last column is labelled as well, so there can be
// one more.
constexpr std::size_t kMostXLabels = 15;

// The two radio inputs switch the views through the ~ selectors, so they have to stay earlier
// siblings of the sections that hold the charts; wrapping either in an element of its own would
// stop the switch. Printing hides the inputs and shows both views.
constexpr char kStyle[] = R"(
*{box-sizing:border-box}
body{font-family:sans-serif;margin:0 auto;padding:0 12px 2em;max-width:1200px;color:#222;background:#fff}
h1{font-size:1.5em;margin:.6em 0 .2em}h2{font-size:1.2em;border-bottom:1px solid #ccc;margin-top:1.6em}
h3{font-size:1.05em}
.meta,.note{color:#555}
.cards{display:flex;flex-wrap:wrap;gap:8px;margin:1em 0}
.card{border:1px solid #ddd;border-radius:6px;padding:8px 12px;min-width:9em;flex:1 1 9em}
.figure{display:block;font-size:1.6em;font-weight:bold}.label{font-size:.85em;color:#555}
.wide{overflow-x:auto;max-width:100%}
table{border-collapse:collapse}td,th{padding:3px 8px;text-align:left;border-bottom:1px solid #eee;
overflow-wrap:anywhere}
td.count,th.count{text-align:right}
th button{font:inherit;font-weight:bold;border:0;background:none;padding:0;cursor:pointer}
svg.chart{width:100%;height:auto;max-height:26em;display:block}
.views{margin:.4em 0}
#view-share:checked~section .counts{display:none}
#view-counts:checked~section .shares{display:none}
.legend{list-style:none;padding:0;margin:.3em 0}.legend li{display:inline-block;margin-right:1em}
.swatch{display:inline-block;width:.9em;height:.9em;margin-right:.3em;vertical-align:middle}
.filter{margin:.5em 0;padding:4px;max-width:100%;width:20em}
@media print{input,label[for^=view]{display:none}
.charts svg{display:block!important}section{break-inside:avoid}body{max-width:none}}
)";

// Sorting, filtering, and the filter from the address; reads no data but
// the page's own, and writes none.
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
      var shown = 0;
      for (var j = 0; j < rows.length; j++) {
        var name = rows[j].cells[0].textContent.toLowerCase();
        var level = rows[j].cells[1].textContent.toLowerCase();
        var hide = t !== '' && name.indexOf(t) < 0 && level.indexOf(t) < 0;
        rows[j].hidden = hide;
        if (!hide) shown++;
      }
      var none = tables[i].querySelector('tr.none');
      if (none) none.hidden = shown > 0;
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
  var heads = document.querySelectorAll('table.clients th button');
  for (var k = 0; k < heads.length; k++) {
    heads[k].hidden = false;
    heads[k].addEventListener('click', function (e) {
      var th = e.target.closest('th');
      var table = th.closest('table');
      var col = Array.prototype.indexOf.call(th.parentNode.children, th);
      var up = th.getAttribute('aria-sort') !== 'ascending';
      var ths = th.parentNode.children;
      for (var n = 0; n < ths.length; n++) ths[n].removeAttribute('aria-sort');
      th.setAttribute('aria-sort', up ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.querySelectorAll('tr.client'));
      rows.sort(function (a, b) {
        var x = a.cells[col].getAttribute('data-key') || a.cells[col].textContent;
        var y = b.cells[col].getAttribute('data-key') || b.cells[col].textContent;
        return (x < y ? -1 : x > y ? 1 : 0) * (up ? 1 : -1);
      });
      for (var r = 0; r < rows.length; r++) body.appendChild(rows[r]);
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

// One decimal is enough for coordinates and keeps the markup short. A text longer than the buffer
// would be cut, not overrun.
std::string Fixed(double v) {
  char text[48];
  (void)std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

std::string Int(double v) { return FormatCount(v); }

// A step of 1, 2 or 5 times a power of ten that gives about five ticks.
double TickStep(double top) {
  // For a top of 37, raw is 7.4 and power 1, so the step is 10; for 1200, raw is 240 and power
  // 100, so 200 is too small and 500 is taken. Raising raw to at least 1 keeps the power from
  // dropping below 1, as clients are counted whole.
  const double raw = top / 5;
  const double power = std::pow(10.0, std::floor(std::log10(std::max(raw, 1.0))));
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= raw) return std::max(1.0, m * power);
  }
  // Power is at most raw and raw below ten times it, so the loop finds a step unless rounding in
  // the logarithm gets in the way.
  return 10 * power;
}

// The columns of a chart (periods) and the counts of its levels in each.
struct ChartData {
  std::vector<std::string> labels;          // the periods
  // Left empty for the chart of all servers, where a column can add up several runs; Svg then
  // marks the bars with the period instead of the run.
  std::vector<std::string> runs;            // the run of each column, when one run stands for it
  // Ascending, as both builders fill it from a std::set, so the bars stack from the earliest level
  // at the bottom to the latest on top.
  std::vector<std::size_t> levels;          // indexes into the histories' levels
  // Row i belongs to levels[i], not to level number i: levels absent from the chart have no row.
  std::vector<std::vector<double>> counts;  // [level row][column]
};

// Draws one stacked bar a column, either in clients or scaled to 100 percent. There must be at
// least one column, because the highest total is read through max_element; the callers leave out
// empty charts.
void Svg(const ChartData& d, const std::vector<std::string>& names, bool share, std::string* out) {
  const std::size_t n = d.labels.size();
  // Four periods give slots of 160 with bars held to 48; sixty give 640 / 60 = 10, raised to a
  // slot of 20 with bars of 16, and a width of 56 + 12 + 1200 = 1268.
  const int slot = std::max(kBar + kGap, kLeastPlotWidth / std::max<int>(1, static_cast<int>(n)));
  const int bar = std::min(slot - kGap, kWidestBar);
  const int width = kLeft + kRight + static_cast<int>(n) * slot;
  const int height = kTop + kPlotHeight + kBottom;
  // The column totals set the scale of the counts view, and are what shares and tooltips are
  // reckoned against.
  std::vector<double> totals(n, 0);
  for (const auto& row : d.counts) {
    for (std::size_t c = 0; c < n; ++c) totals[c] += row[c];
  }
  // At least 1, so that a chart whose counts are all zero still has a scale to divide by.
  const double most = share ? 100 : std::max(1.0, *std::max_element(totals.begin(), totals.end()));
  const double step = share ? 20 : TickStep(most);
  // Rounded up to a whole step, so the highest bar ends at or under the top gridline: 37 with a
  // step of 10 gives 40.
  const double top = share ? 100 : std::ceil(most / step) * step;
  // SVG's y grows downwards, so zero lies at 14 + 240 = 254 and the top value at 14.
  const auto y = [&](double v) { return kTop + kPlotHeight - v / top * kPlotHeight; };
  *out += std::string("<svg class=\"chart ") + (share ? "shares" : "counts") + "\" viewBox=\"0 0 " +
          std::to_string(width) + " " + std::to_string(height) + "\" role=\"img\" aria-label=\"" +
          (share ? "share of clients" : "clients") + " by release level and period\">\n";
  // Gridlines and y ticks.
  for (double v = 0; v <= top + step / 2; v += step) {
    // The half step allowed in the loop's bound makes up for rounding in the repeated additions,
    // which could otherwise lose the top gridline.
    const std::string at = Fixed(y(v));
    *out += "<line class=\"grid\" x1=\"" + std::to_string(kLeft) + "\" x2=\"" +
            std::to_string(width - kRight) + "\" y1=\"";
    out->append(at).append("\" y2=\"").append(at);
    *out += "\" stroke=\"#ddd\"/><text class=\"tick\" x=\"" + std::to_string(kLeft - 4) +
            "\" y=\"" + Fixed(y(v) + 4) + "\" font-size=\"11\" text-anchor=\"end\">" + Int(v) +
            (share ? "%" : "") + "</text>\n";
  }
  *out += "<text class=\"axis-title\" transform=\"translate(12 " +
          std::to_string(kTop + kPlotHeight / 2) +
          ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" +
          (share ? "share of clients (%)" : "clients") + "</text>\n";
  *out += "<text class=\"axis-title\" x=\"" + std::to_string(kLeft + (width - kLeft) / 2) +
          "\" y=\"" + std::to_string(height - 4) +
          "\" font-size=\"12\" text-anchor=\"middle\">period</text>\n";
  // Rounded up: 60 periods give 74 / 15 = 4, so every fourth column is labelled, and up to 15
  // periods give 1.
  const std::size_t every = (n + kMostXLabels - 1) / kMostXLabels;
  for (std::size_t c = 0; c < n; ++c) {
    // The bar is centred in its slot: with a slot of 160 and a bar of 48 the first one starts at
    // 56 + 56 = 112.
    const int x = kLeft + static_cast<int>(c) * slot + (slot - bar) / 2;
    // The height stacked so far, in the unit of the view (clients or percent), not in drawing
    // units.
    double base = 0;
    // Escaped once here, as the same text goes into an attribute, the tooltip and the axis label.
    const std::string period = HtmlText(d.labels[c]);
    const std::string runAttr = d.runs.empty() ? " data-period=\"" + period + "\""
                                               : " data-run=\"" + HtmlText(d.runs[c]) + "\"";
    for (std::size_t l = 0; l < d.levels.size(); ++l) {
      const double count = d.counts[l][c];
      // Leaves out rectangles of no height, and also guards the division below: a column with a
      // positive count has a positive total.
      if (count <= 0) continue;
      const double v = share ? 100 * count / totals[c] : count;
      // A rectangle's y is its upper edge, hence base + v. With a top of 40, a base of 10 and v of
      // 20, y is 254 - 180 = 74 and the height 120, so it ends at 194, just where the part below
      // it begins.
      const std::string geometry = " x=\"" + std::to_string(x) + "\" y=\"" + Fixed(y(base + v)) +
                                   "\" width=\"" + std::to_string(bar) + "\" height=\"" +
                                   Fixed(v / top * kPlotHeight) + "\" fill=\"" +
                                   LevelColour(d.levels[l]) + "\"";
      if (share) {
        // The counts' bars carry the data and the tooltips; these only the
        // shape, which keeps the page small.
        *out += "<rect class=\"part\"" + geometry + "/>\n";
      } else {
        // The index in d.levels leads to the name; the loop's l is only the row within this chart.
        const std::string level = HtmlText(names[d.levels[l]]);
        out->append("<rect class=\"bar\"").append(runAttr).append(" data-level=\"");
        out->append(level).append("\" data-clients=\"").append(Int(count)).append("\"");
        out->append(geometry).append("><title>").append(period).append(": ").append(level);
        *out += ", " + Int(count) + " of " + Int(totals[c]) + " " + Noun(totals[c], "client") +
                " (" + Share(count, totals[c]) + ")</title></rect>\n";
      }
      // Only drawn levels get here; a skipped one would have added nothing.
      base += v;
    }
    // The last column is labelled whatever the spacing, so that the latest period shown can be
    // read off the axis.
    if (c % every == 0 || c + 1 == n) {
      // The text ends at this point and is turned about it, so a label runs from under the middle
      // of its bar down to the left, clear of the plot.
      const int lx = x + bar / 2;
      const int ly = kTop + kPlotHeight + 12;
      *out += "<text class=\"period\" x=\"" + std::to_string(lx) + "\" y=\"" + std::to_string(ly) +
              "\" font-size=\"10\" text-anchor=\"end\" transform=\"rotate(-45 " +
              std::to_string(lx) + " " + std::to_string(ly) + ")\">" + period + "</text>\n";
    }
  }
  *out += "</svg>\n";
}

// One legend serves both views, since a colour follows from the level's index alone. It lists the
// levels in stacking order, the bottom one first.
void Legend(const ChartData& d, const std::vector<std::string>& names, std::string* out) {
  *out += "<ul class=\"legend\">";
  for (std::size_t l : d.levels) {
    *out += "<li><span class=\"swatch\" style=\"background:" + LevelColour(l) + "\"></span>" +
            HtmlText(names[l]) + "</li>";
  }
  *out += "</ul>\n";
}

// Both views are always written and the stylesheet hides one, so switching needs no script.
void Chart(const ChartData& d, const std::vector<std::string>& names, std::string* out) {
  *out += "<div class=\"charts\">\n";
  Svg(d, names, false, out);
  Svg(d, names, true, out);
  *out += "</div>\n";
  Legend(d, names, out);
}

// A binary search, so names must be sorted by LevelLess. A level that is not there gives the place
// where it would go, with no sign that it was missing; the callers pass names gathered from all
// runs, so theirs are found.
std::size_t IndexOf(const std::vector<std::string>& names, const std::string& level) {
  return static_cast<std::size_t>(std::lower_bound(names.begin(), names.end(), level, LevelLess{}) -
                                  names.begin());
}

// The chart of one server and log file over the runs shown.
ChartData GroupChart(const RunSet& set, const std::vector<std::size_t>& runs,
                     const std::vector<std::string>& names) {
  // Two passes: the levels of all the runs must be known before the rows can be laid out, and only
  // then are the counts filled in. Columns keep the order of `runs`.
  ChartData d;
  std::set<std::size_t> levels;
  for (std::size_t r : runs) {
    for (const Level& l : set.runs[r].levels) levels.insert(IndexOf(names, l.name));
  }
  d.levels.assign(levels.begin(), levels.end());
  d.counts.assign(d.levels.size(), std::vector<double>(runs.size(), 0));
  for (std::size_t c = 0; c < runs.size(); ++c) {
    const Run& r = set.runs[runs[c]];
    d.labels.push_back(PeriodLabel(r.period));
    d.runs.push_back(r.id);
    for (const Level& l : r.levels) {
      // Turns the index among all names into this chart's row. It is always found, as the first
      // pass put every level of these runs into d.levels.
      const std::size_t row = static_cast<std::size_t>(
          std::find(d.levels.begin(), d.levels.end(), IndexOf(names, l.name)) - d.levels.begin());
      // Added rather than set, so entries of a run that come to the same row are summed.
      d.counts[row][c] += l.clients;
    }
  }
  return d;
}

}  // namespace

// The index is the level's place among all levels, not its row in a chart, so a level keeps its
// colour from chart to chart.
std::string LevelColour(std::size_t index) {
  // Hues a golden angle apart never repeat; three lightnesses in turn keep
  // neighbours in the version order apart as well.
  const double hue = std::fmod(static_cast<double>(index) * 137.508, 360.0);
  // Index 0 gives hsl(0.0,70%,42%), index 1 hsl(137.5,55%,58%), and index 3 wraps round to hue
  // 52.5 with lightness 42 again.
  static constexpr int kLightness[] = {42, 58, 34};
  return "hsl(" + Fixed(hue) + "," + std::to_string(index % 2 == 0 ? 70 : 55) + "%," +
         std::to_string(kLightness[index % 3]) + "%)";
}

// Appends the page to `out` in reading order, without clearing it. The runs in the window are
// chosen once, and the notes and charts share that choice; the summary and the table of clients
// come from the histories, which the window does not narrow.
void WriteHtmlPage(const RunSet& set, const Histories& h, const PageOptions& options,
                   std::string* out) {
  // Every level of every run, in version order: the colours are by it.
  std::set<std::string, LevelLess> all;
  // All runs are taken, also those outside the window, so that choosing another window does not
  // recolour the levels.
  for (const Run& r : set.runs) {
    for (const Level& l : r.levels) all.insert(l.name);
  }
  // Indexes into this list are compared with the same target as the level indexes of the
  // histories, so the two must hold the same levels in the same order.
  const std::vector<std::string> names(all.begin(), all.end());
  // Runs parallel to set.groups: shown[g] belongs to group g, and a group with nothing in the
  // window still has its empty entry.
  std::vector<std::vector<std::size_t>> shown;
  // Starting from the far ends lets the first run set both days. With no run shown they stay
  // there, which is why the covered days are written only when periods is above zero.
  Day first{Day::max()};
  Day last{Day::min()};
  std::size_t periods = 0;
  for (const Group& g : set.groups) {
    shown.push_back(SelectRuns(set, g, options.window));
    for (std::size_t r : shown.back()) {
      first = std::min(first, set.runs[r].period.first);
      last = std::max(last, set.runs[r].period.last);
    }
    // The most runs shown for one group, not the number of distinct periods; it serves only to
    // tell whether there is anything to show.
    periods = std::max(periods, shown.back().size());
  }
  // Without a target given, the latest level of all is taken. A given one is used as an index
  // unchecked, so it must be below names.size() unless there are no names.
  const std::size_t target =
      options.target ? *options.target : (names.empty() ? 0 : names.size() - 1);
  const std::string targetName = names.empty() ? "" : names[target];

  *out +=
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Release adoption</title>\n<style>";
  *out += kStyle;
  *out += "</style>\n</head>\n<body>\n<h1>Release adoption</h1>\n<p class=\"meta\">";
  if (periods > 0) {
    *out += "Periods <span class=\"covered\">" + FormatDay(first) +
            (first == last ? "" : " to " + FormatDay(last)) + "</span>";
  }
  *out += " &#183; made <span class=\"made\">" + HtmlText(options.made) + "</span> &#183; from";
  for (const std::string& db : set.databases) *out += " " + HtmlText(db);
  *out += "</p>\n";

  // The summary: from the clients' histories where the runs have lists,
  // else from the latest run of each server and log file.
  const Day asOf = LatestDay(set);
  // Each client is either seen or unseen, so those two add up to all clients; behind is counted
  // across both.
  std::size_t seen = 0, behind = 0, atTarget = 0, unseen = 0;
  std::vector<ClientRow> behindRows;
  std::set<std::uint32_t> levelsNow;
  for (const ClientSummary& c : h.clients) {
    ClientRow row = MakeClientRow(h, c);
    // Measured from the latest day of the runs, not from today. With 30 unseen days, a client last
    // seen 29 days before that day is seen, and one at 30 is unseen.
    const long days = (asOf - row.lastSeen).count();
    if (days >= options.unseenDays) {
      ++unseen;
    } else {
      ++seen;
      // Levels and share cover only the clients still seen, so machines long gone do not weigh on
      // them.
      levelsNow.insert(row.level);
      if (row.level >= target) ++atTarget;
    }
    // Outside the branch above on purpose of the count: a client that is behind and also unseen is
    // still counted and listed, so behind can exceed seen less atTarget.
    if (row.level < target) {
      ++behind;
      // Moved as the last use of the row; anything read from it has to come before this.
      behindRows.push_back(std::move(row));
    }
  }
  const std::string window = std::to_string(options.unseenDays);
  // Writes figure and label as markup without escaping, so callers pass text from the databases,
  // such as the target's name, through HtmlText first.
  auto card = [&](const char* id, const std::string& figure, const std::string& label) {
    *out += std::string("<div class=\"card\" id=\"") + id + "\"><span class=\"figure\">" + figure +
            "</span><span class=\"label\">" + label + "</span></div>\n";
  };
  *out += "<section class=\"cards\">\n";
  if (h.listedRuns > 0) {
    card("seen", std::to_string(seen),
         Noun(static_cast<double>(seen), "client") + " seen in the " + window + " days to " +
             FormatDay(asOf));
    card("levels", std::to_string(levelsNow.size()),
         Noun(static_cast<double>(levelsNow.size()), "level") + " they are on");
    card("share", Share(static_cast<double>(atTarget), static_cast<double>(seen)),
         "at " + HtmlText(targetName) + " or later");
    card("behind", std::to_string(behind),
         Noun(static_cast<double>(behind), "client") + " behind " + HtmlText(targetName));
    card("unseen", std::to_string(unseen),
         Noun(static_cast<double>(unseen), "client") + " not seen for " + window + " days");
  } else {
    // With no lists there are only counts, so the latest run of each group is added up. A client
    // that used two servers counts at both, as there are no names to match, and the cards for
    // clients behind and unseen are left out.
    double total = 0, at = 0;
    std::set<std::string> now;
    for (const Group& g : set.groups) {
      if (g.runs.empty()) continue;
      const Run& r = set.runs[g.runs.back()];
      total += r.Clients();
      for (const Level& l : r.levels) {
        now.insert(l.name);
        if (IndexOf(names, l.name) >= target) at += l.clients;
      }
    }
    card("seen", Int(total), Noun(total, "client") + " in the latest periods");
    card("levels", std::to_string(now.size()),
         Noun(static_cast<double>(now.size()), "level") + " they are on");
    card("share", Share(at, total), "at " + HtmlText(targetName) + " or later");
  }
  *out += "</section>\n";
  // A stopped run counted part of its log: its figures are short.
  for (std::size_t g = 0; g < set.groups.size(); ++g) {
    // Goes over the runs shown, so a stopped run outside the window gets no note.
    for (std::size_t r : shown[g]) {
      const Run& run = set.runs[r];
      if (!run.Stopped()) continue;
      *out += "<p class=\"note stopped\">This run was stopped: run " + HtmlText(run.id) + " of " +
              HtmlText(PeriodLabel(run.period)) + " (" + HtmlText(set.groups[g].server) + " " +
              HtmlText(set.groups[g].log) +
              ") may have counted part of its log only, and its lists end early; run quillmar "
              "again for that period.</p>\n";
    }
  }
  if (h.listedRuns == 0) {
    *out +=
        "<p class=\"note\">No run stored client lists: run quillmar with -dt or -do for the "
        "clients behind and those not seen.</p>\n";
  }

  // The chart of all servers together, by period.
  *out +=
      "<h2>Adoption by period</h2>\n"
      "<input type=\"radio\" name=\"view\" id=\"view-counts\" checked>"
      "<label for=\"view-counts\">clients</label> "
      "<input type=\"radio\" name=\"view\" id=\"view-share\">"
      "<label for=\"view-share\">share (100 %)</label>\n";
  {
    // Ordered by last day, then first: a run over days 1 to 7 and one over day 7 alone both end on
    // day 7 but get separate columns, the longer one first.
    std::map<std::pair<Day, Day>, std::size_t> column;  // (last, first) -> column
    for (std::size_t g = 0; g < set.groups.size(); ++g) {
      // The bare subscript just inserts the key; the numbers come afterwards, when all the keys
      // are in and their order is settled.
      for (std::size_t r : shown[g]) column[{set.runs[r].period.last, set.runs[r].period.first}];
    }
    // Its runs stay empty, so the bars of this chart carry the period.
    ChartData d;
    std::size_t at = 0;
    for (auto& [key, c] : column) {
      c = at++;
      // The label is made from the key's days rather than from a run, as several runs can share
      // the column.
      Period p;
      p.first = key.second;
      p.last = key.first;
      p.derived = true;
      d.labels.push_back(PeriodLabel(p));
    }
    std::set<std::size_t> levels;
    for (std::size_t g = 0; g < set.groups.size(); ++g) {
      for (std::size_t r : shown[g]) {
        for (const Level& l : set.runs[r].levels) levels.insert(IndexOf(names, l.name));
      }
    }
    // Only levels of the runs shown get a row and a legend entry; their indexes, and so their
    // colours, are still those among all levels.
    d.levels.assign(levels.begin(), levels.end());
    d.counts.assign(d.levels.size(), std::vector<double>(d.labels.size(), 0));
    for (std::size_t g = 0; g < set.groups.size(); ++g) {
      for (std::size_t r : shown[g]) {
        const Run& run = set.runs[r];
        // Finds the number given above: the same runs supplied the keys, so nothing is inserted
        // here.
        const std::size_t c = column[{run.period.last, run.period.first}];
        for (const Level& l : run.levels) {
          const std::size_t row = static_cast<std::size_t>(
              std::find(d.levels.begin(), d.levels.end(), IndexOf(names, l.name)) -
              d.levels.begin());
          // This is where servers are put together: 12 clients at a level on one and 8 on another
          // in the same period make 20.
          d.counts[row][c] += l.clients;
        }
      }
    }
    *out += "<section class=\"all\"><h3>All servers (" + std::to_string(d.labels.size()) +
            " periods)</h3>\n";
    // Svg needs at least one column, so with no run shown the heading stands alone.
    if (!d.labels.empty()) Chart(d, names, out);
    *out += "</section>\n";
  }

  // One for each level of each run shown, so 12 groups of 60 periods with 5 levels make 3600, past
  // the limit, and the table is written although the groups alone would fit.
  std::size_t bars = 0;
  for (const std::vector<std::size_t>& runs : shown) {
    for (std::size_t r : runs) bars += set.runs[r].levels.size();
  }
  if (set.groups.size() <= kMostGroupCharts && bars <= kMostGroupBars) {
    for (std::size_t g = 0; g < set.groups.size(); ++g) {
      if (shown[g].empty()) continue;
      const Group& group = set.groups[g];
      *out += "<section class=\"group\">\n<h3>" + HtmlText(group.server) + " &#8212; " +
              HtmlText(group.log) + " (" + std::to_string(shown[g].size()) + " periods)</h3>\n";
      Chart(GroupChart(set, shown[g], names), names, out);
      *out += "</section>\n";
    }
  } else {
    *out +=
        "<h2>Servers</h2>\n<div class=\"wide\"><table class=\"servers\"><thead><tr>"
        "<th>server</th><th>log</th><th>latest period</th><th class=\"count\">clients</th>"
        "<th class=\"count\">at " +
        HtmlText(targetName) + " or later</th></tr></thead><tbody>\n";
    // The table takes a group's latest run even when it lies outside the window, so a group
    // without charts to show still has its row.
    for (const Group& group : set.groups) {
      if (group.runs.empty()) continue;
      const Run& r = set.runs[group.runs.back()];
      double at = 0;
      for (const Level& l : r.levels) {
        if (IndexOf(names, l.name) >= target) at += l.clients;
      }
      *out += "<tr><td>" + HtmlText(group.server) + "</td><td>" + HtmlText(group.log) +
              "</td><td>" + HtmlText(PeriodLabel(r.period)) + "</td><td class=\"count\">" +
              Int(r.Clients()) + "</td><td class=\"count\">" + Share(at, r.Clients()) +
              "</td></tr>\n";
    }
    *out += "</tbody></table></div>\n";
  }

  // The clients behind the target.
  *out += "<h2>Clients behind " + HtmlText(targetName) + "</h2>\n";
  if (h.listedRuns == 0) {
    *out += "<p class=\"note\">This needs runs with client lists (quillmar -dt or -do).</p>\n";
  } else {
    *out +=
        "<input class=\"filter\" type=\"search\" placeholder=\"Filter by name or level\" "
        "aria-label=\"filter clients\" hidden>\n<div class=\"wide\"><table class=\"clients\">"
        "<thead><tr>";
    // The script shows the buttons when it runs, and noscript gives plain headings without it. It
    // reads the name and level from the first two cells of a row, so the order of the columns
    // matters to the filter.
    for (const char* head : {"client", "level", "last seen", "servers"}) {
      *out += std::string("<th><button type=\"button\" hidden>") + head + "</button><noscript>" +
              head + "</noscript></th>";
    }
    *out += "</tr></thead><tbody>\n";
    // Those furthest behind come first, by name within a level. The script can reorder the rows
    // later, but this is the order without it.
    std::sort(behindRows.begin(), behindRows.end(), [](const ClientRow& a, const ClientRow& b) {
      return a.level != b.level ? a.level < b.level : a.client->name < b.client->name;
    });
    for (const ClientRow& r : behindRows) {
      std::string servers;
      for (std::string_view s : r.servers) {
        // The separator is plain markup; each server's name is escaped on its own.
        servers += (servers.empty() ? "" : ", ") + HtmlText(s);
      }
      // The script compares keys as text, so the level's index is padded with zeros: by name
      // Release 10.0 would sort before Release 8.5, while 000010 follows 000009. Even a ten-digit
      // index fits the buffer.
      char key[16];
      (void)std::snprintf(key, sizeof key, "%06u", r.level);
      *out += "<tr class=\"client\"><td>" + HtmlText(r.client->name) + "</td><td data-key=\"" +
              key + "\">" + HtmlText(h.levels[r.level]) + "</td><td>" + FormatDay(r.lastSeen) +
              "</td><td>" + servers + "</td></tr>\n";
    }
    *out += std::string("<tr class=\"none\"") + (behindRows.empty() ? "" : " hidden") +
            "><td colspan=\"4\">No client matches.</td></tr>\n</tbody></table></div>\n";
  }
  *out += "<script>";
  *out += kScript;
  *out += "</script>\n</body>\n</html>\n";
}

}  // namespace quillmar_report
