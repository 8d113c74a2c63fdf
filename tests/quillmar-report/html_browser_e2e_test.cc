// The page in a real browser: Debian's chromium, headless, loads it from
// disk. The rendered document holds one bar per level and run with its
// count, the filter of the address leaves only the matching clients, the
// screenshot is not blank, it prints whole, and hostile names stay text.
// Without chromium (or pdftotext, for printing) the tests fail in CI
// (CI=true) and are skipped with the reason elsewhere.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/quillmar-report/report_e2e_helpers.h"
#include "tools/quillmar-report/csv.h"

namespace quillmar_report::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;

// Returns the first executable match in PATH order, or an empty string when there is none.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t at = 0;
  // The last directory has no colon after it, so find gives npos and min turns that into the end
  // of the string. For "/usr/bin:/bin" the pieces are 0 to 8 and 9 to 13; then at becomes 14, past
  // the size of 13, and the loop ends.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

// Only the exact text "true" counts; an unset CI or another value such as "1" means not in CI.
bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// This is a macro because FAIL and GTEST_SKIP return from the function they stand in, which has to
// be the test body itself. It also declares the variable named by its argument there, for the rest
// of the test.
#define REQUIRE_CHROMIUM(browser)                                                      \
  const std::string browser = FindOnPath("chromium");                                  \
  if (browser.empty()) {                                                               \
    if (InCi()) FAIL() << "chromium is not on PATH; scripts/install-deps installs it"; \
    GTEST_SKIP() << "chromium is not on PATH (scripts/install-deps installs it)";      \
  }

// Runs chromium headless on `url` with `extra` arguments in a new profile.
ProcessResult Chromium(const Installation& inst, const std::string& browser,
                       const std::vector<std::string>& extra, const std::string& url) {
  // The counter gives each start a new profile directory, so no lock or saved state of an earlier
  // start can affect a later one.
  static int profiles = 0;
  const std::string profile = inst.dir() + "/chromium-profile-" + std::to_string(++profiles);
  std::vector<std::string> argv = {browser,
                                   "--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile};
  // Chromium refuses to start as root while its sandbox is on, and containers often run tests as
  // root.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  testsupport::ProcessOptions options;
  options.timeoutSeconds = 90;
  // What the browser writes below the home directory lands in the installation's directory and not
  // in that of the user.
  options.env.push_back({"HOME", inst.dir()});
  return testsupport::Run(argv, options);
}

// Returns the document as it stands after its scripts have run, written out as HTML again. The
// checks here do not stop the test, so a caller still gets the text after a failed run.
std::string DumpDom(const Installation& inst, const std::string& browser, const std::string& url,
                    std::vector<std::string> extra = {}) {
  extra.push_back("--dump-dom");
  const ProcessResult r = Chromium(inst, browser, extra, url);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("</html>"), std::string::npos) << r.err;
  return r.out;
}

// The bars of the chart: run -> level -> clients.
std::map<std::string, std::map<std::string, std::string>> Bars(const std::string& dom) {
  std::map<std::string, std::map<std::string, std::string>> bars;
  // The attributes must come in just this order. The pattern is used on the page as written as
  // well as on the browser's output, so both have to keep it. Values stay as they are in the
  // markup, with escapes not undone and the count as text.
  const std::regex bar(
      R"re(<rect class="bar" data-run="([^"]*)" data-level="([^"]*)" data-clients="([^"]*)")re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), bar); it != std::sregex_iterator();
       ++it) {
    // A second bar for the same run and level would replace the first, so duplicates do not show
    // in the map.
    bars[(*it)[1]][(*it)[2]] = (*it)[3];
  }
  return bars;
}

// The first cells of the client rows that are shown (not hidden).
std::vector<std::string> ShownClients(const std::string& dom) {
  std::vector<std::string> shown;
  // The browser writes the boolean attribute as hidden="", and the first group matches only then.
  // A row with a bare hidden would not match at all and would be left out just the same.
  const std::regex row(R"re(<tr class="client"( hidden="")?><td>([^<]*)</td>)re");
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), row); it != std::sregex_iterator();
       ++it) {
    if (!(*it)[1].matched) shown.push_back((*it)[2]);
  }
  return shown;
}

std::uint32_t BigEndian(const std::string& s, std::size_t at) {
  // Each byte goes through unsigned char first; a plain char of 0x80 or more may be negative and
  // would fill the upper bits with ones. The caller sees to it that four bytes are there.
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The distinct colours of an 8-bit RGB or RGBA PNG, and the share of pixels
// that are not white; false when the file is not such a PNG.
bool PngColours(const std::string& png, std::size_t* colours, double* inked) {
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4).
  // With 33 bytes present, the header reads below, up to byte 28, are in range.
  if (png.size() < 33 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  const std::uint32_t width = BigEndian(png, 16);
  const std::uint32_t height = BigEndian(png, 20);
  const int depth = static_cast<unsigned char>(png[24]);
  const int type = static_cast<unsigned char>(png[25]);
  // Colour type 2 is RGB and 6 is RGBA. Byte 28 is the interlace method; an interlaced picture is
  // refused because the rows below are taken in a single pass from top to bottom.
  if (depth != 8 || (type != 2 && type != 6) || png[28] != 0) return false;
  const std::size_t channels = type == 6 ? 4 : 3;
  std::string data;
  // A chunk is its data plus 12 bytes for length, type and checksum. The compressed stream may be
  // split over several IDAT chunks at any byte, so the pieces are joined before they are unpacked.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::uint32_t length = BigEndian(png, at);
    if (png.compare(at + 4, 4, "IDAT") == 0) data += png.substr(at + 8, length);
    at += 12 + length;
  }
  const std::size_t stride = width * channels;
  // Each row has one filter byte in front of its pixels. An RGB picture of 1000 by 900 has a
  // stride of 3000 and unpacks to 3001 * 900 = 2700900 bytes.
  std::vector<unsigned char> raw((stride + 1) * height);
  uLongf size = raw.size();
  if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) !=
          Z_OK ||
      size != raw.size()) {
    return false;
  }
  // The row above the first one counts as all zeros for the filters, hence the zeroed prev.
  std::vector<unsigned char> prev(stride, 0), line(stride);
  std::set<std::uint32_t> seen;
  std::size_t ink = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const unsigned char filter = raw[y * (stride + 1)];
    const unsigned char* in = &raw[y * (stride + 1) + 1];
    for (std::size_t x = 0; x < stride; ++x) {
      // These are the restored bytes one pixel to the left, above, and above to the left. In the
      // first pixel of a row the two on the left count as 0.
      const int a = x >= channels ? line[x - channels] : 0;
      const int b = prev[x];
      const int c = x >= channels ? prev[x - channels] : 0;
      int predictor = 0;
      switch (filter) {
        case 1:
          predictor = a;
          break;
        case 2:
          predictor = b;
          break;
        case 3:
          predictor = (a + b) / 2;
          break;
        case 4: {
          // The Paeth filter takes the neighbour closest to a + b - c, with ties going to a, then
          // b. With a = 100, b = 50 and c = 60, p is 90 and the distances are 10, 40 and 30, so a
          // is the predictor.
          const int p = a + b - c;
          const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          break;
      }
      // The sum wraps at 256, as the format demands: 200 + 100 is stored as 44.
      line[x] = static_cast<unsigned char>(in[x] + predictor);
    }
    for (std::size_t x = 0; x < stride; x += channels) {
      // Alpha is left out, so pixels that differ only in it count as one colour.
      const std::uint32_t rgb = (line[x] << 16) | (line[x + 1] << 8) | line[x + 2];
      seen.insert(rgb);
      if (rgb != 0xffffff) ++ink;
    }
    // The next row is predicted from the restored bytes of this one, not from the filtered input.
    prev = line;
  }
  *colours = seen.size();
  *inked = static_cast<double>(ink) / (static_cast<double>(width) * height);
  // The two results are set only on this path; after false the caller's values are unchanged.
  return true;
}

// The report with a probe appended to the test's own copy of it: once the
// page has laid out, the probe writes the document's width and the window's
// into the DOM, where --dump-dom shows them.
std::string WithWidthProbe(const std::string& html) {
  std::string probed = html;
  probed.insert(probed.rfind("</body>"),
                "<div id=\"probe\"></div><script>document.getElementById('probe').textContent"
                "='width '+document.documentElement.scrollWidth+' window '+window.innerWidth;"
                "</script>");
  return probed;
}

// The fills of the bars of each chart: chart -> level -> fills.
std::vector<std::map<std::string, std::set<std::string>>> Fills(const std::string& dom) {
  std::vector<std::map<std::string, std::set<std::string>>> charts;
  const std::regex svg("<svg class=\"chart[^\"]*\"");
  const std::regex bar(R"re(<rect class="bar" [^>]*data-level="([^"]*)"[^>]* fill="([^"]*)")re");
  std::vector<std::size_t> starts;
  for (auto it = std::sregex_iterator(dom.begin(), dom.end(), svg); it != std::sregex_iterator();
       ++it) {
    starts.push_back(static_cast<std::size_t>(it->position()));
  }
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = dom.find("</svg>", starts[i]);
    const std::string part = dom.substr(starts[i], end - starts[i]);
    std::map<std::string, std::set<std::string>> fills;
    for (auto it = std::sregex_iterator(part.begin(), part.end(), bar);
         it != std::sregex_iterator(); ++it) {
      fills[(*it)[1]].insert((*it)[2]);
    }
    charts.push_back(fills);
  }
  return charts;
}

TEST(ReportPageInBrowser, BarsPerLevelAndRunFilterFromTheAddressAndAPicture) {
  REQUIRE_CHROMIUM(browser);
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string page = inst.dir() + "/report.html";
  ReportOk(inst, {"html", "reports.nsf", "-o", page});
  const std::string html = testsupport::ReadFile(page);
  // Nothing outside the page is named: no source, link or style sheet.
  for (const char* outside : {"src=", "href=", "url(", "http:", "https:", "@import"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  const nlohmann::json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  const std::string r0 = runs[0]["run"], r1 = runs[1]["run"], r2 = runs[2]["run"];
  const std::map<std::string, std::map<std::string, std::string>> expected = {
      {r0, {{"Release 6.5.4", "2"}, {"Release 7.0.2", "1"}}},
      {r1, {{"Release 6.5.4", "1"}, {"Release 7.0.2", "2"}, {"Release 10.0", "1"}}},
      {r2, {{"Release 7.0.2", "1"}, {"Release 10.0", "2"}}},
  };
  const std::string url = "file://" + page;
  const std::string dom = DumpDom(inst, browser, url);
  EXPECT_EQ(Bars(dom), expected);
  // The periods covered, and the summary: 4 clients seen; Ann and Dee on the
  // newest level (50 %), Bob and Cy behind it.
  EXPECT_NE(dom.find("Periods <span class=\"covered\">2026-12-01 to 2026-12-03</span>"),
            std::string::npos);
  EXPECT_NE(dom.find("<div class=\"card\" id=\"seen\"><span class=\"figure\">4</span>"),
            std::string::npos);
  EXPECT_NE(dom.find("<div class=\"card\" id=\"share\"><span class=\"figure\">50.0%</span>"),
            std::string::npos);
  EXPECT_NE(dom.find("<div class=\"card\" id=\"behind\"><span class=\"figure\">2</span>"),
            std::string::npos);
  // The chart of the periods: ticks, gridlines, axis titles, the period labels.
  for (const char* part :
       {"class=\"grid\"", ">clients</text>", ">period</text>", ">2026-12-02</text>",
        "<title>2026-12-02: Release 7.0.2, 2 of 4 clients (50.0%)</title>"}) {
    EXPECT_NE(dom.find(part), std::string::npos) << part;
  }
  // No two levels of a chart share a fill.
  for (const auto& chart : Fills(dom)) {
    std::set<std::string> used;
    for (const auto& [level, fills] : chart) {
      EXPECT_EQ(fills.size(), 1u) << level;
      for (const std::string& f : fills) EXPECT_TRUE(used.insert(f).second) << level << " " << f;
    }
  }
  EXPECT_EQ(ShownClients(dom),
            (std::vector<std::string>{"CN=Bob Ray/O=Acme", "CN=Cy Dunn/O=Acme"}));
  // The filter box is shown once the script runs.
  EXPECT_NE(dom.find("<input class=\"filter\" type=\"search\""), std::string::npos);
  EXPECT_EQ(dom.find("aria-label=\"filter clients\" hidden"), std::string::npos);

  // Names and levels both filter; nothing that matches says so.
  EXPECT_EQ(ShownClients(DumpDom(inst, browser, url + "#filter=bob")),
            (std::vector<std::string>{"CN=Bob Ray/O=Acme"}));
  EXPECT_EQ(ShownClients(DumpDom(inst, browser, url + "#filter=7.0.2")),
            (std::vector<std::string>{"CN=Cy Dunn/O=Acme"}));
  EXPECT_EQ(ShownClients(DumpDom(inst, browser, url + "#filter=o%3DACME")).size(), 2u);
  const std::string none = DumpDom(inst, browser, url + "#filter=Nobody");
  EXPECT_TRUE(ShownClients(none).empty());
  EXPECT_NE(none.find("<tr class=\"none\"><td colspan=\"4\">No client matches.</td></tr>"),
            std::string::npos);
  EXPECT_NE(dom.find("<tr class=\"none\" hidden=\"\">"), std::string::npos);

  // Without JavaScript the page as written is what shows: the chart and
  // every row are in it, and the filter box stays hidden.
  EXPECT_EQ(Bars(html), expected);
  EXPECT_EQ(ShownClients(html).size(), 2u);
  EXPECT_NE(html.find("aria-label=\"filter clients\" hidden>"), std::string::npos);

  // At 1400 and at 400 pixels: no sideways scrolling, and a picture.
  const std::string probed = inst.dir() + "/probed.html";
  testsupport::WriteFile(probed, WithWidthProbe(html));
  for (int width : {1400, 400}) {
    SCOPED_TRACE(width);
    const std::string size = "--window-size=" + std::to_string(width) + ",900";
    const std::string measured = DumpDom(inst, browser, "file://" + probed, {size});
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(measured, found, std::regex("width (\\d+) window (\\d+)"));
      return found;
    }();
    ASSERT_EQ(m.size(), 3u) << measured.substr(measured.size() > 400 ? measured.size() - 400 : 0);
    EXPECT_LE(std::stoi(m[1]), std::stoi(m[2]));
    const std::string shot = inst.dir() + "/report-" + std::to_string(width) + ".png";
    const ProcessResult r = Chromium(inst, browser, {"--screenshot=" + shot, size}, url);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::size_t colours = 0;
    double inked = 0;
    ASSERT_TRUE(PngColours(testsupport::ReadFile(shot), &colours, &inked));
    EXPECT_GE(colours, 4u);  // the level colours of the bars, at least
    EXPECT_GT(inked, 0.01);
    if (const char* keep = std::getenv("QUILLMAR_KEEP_SCREENSHOT")) {
      testsupport::WriteFile(std::string(keep) + "-" + std::to_string(width) + ".png",
                             testsupport::ReadFile(shot));
    }
  }
}

// The page as chromium prints it, to PDF, read back by pdftotext: the
// clients table keeps its column heads (the sort buttons that hold them on
// screen print as plain text), every row and both views of the chart are
// there (chromium leaves out what falls past the paper's edge), and the
// filter box is not.
TEST(ReportPageInBrowser, PrintsWithItsHeadsAndEveryRow) {
  REQUIRE_CHROMIUM(browser);
  const std::string pdftotext = FindOnPath("pdftotext");
  if (pdftotext.empty()) {
    if (InCi()) FAIL() << "pdftotext is not on PATH; scripts/install-deps installs it";
    GTEST_SKIP() << "pdftotext is not on PATH (scripts/install-deps installs it)";
  }
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  const std::string page = inst.dir() + "/report.html";
  ReportOk(inst, {"html", "reports.nsf", "-o", page});
  const std::string pdf = inst.dir() + "/report.pdf";
  const ProcessResult printed = Chromium(
      inst, browser, {"--print-to-pdf=" + pdf, "--no-pdf-header-footer"}, "file://" + page);
  ASSERT_EQ(printed.exitCode, 0) << printed.err;

  const ProcessResult text = testsupport::Run({pdftotext, "-layout", pdf, "-"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::regex heads(R"(client\s+level\s+last seen\s+servers)");
  EXPECT_TRUE(std::regex_search(text.out, heads)) << text.out;
  for (const char* part :
       {"CN=Bob Ray/O=Acme", "Release 6.5.4 2026-12-02 local machine", "CN=Cy Dunn/O=Acme",
        "Release 7.0.2 2026-12-03 local machine", "2026-12-02", "100%"}) {
    EXPECT_NE(text.out.find(part), std::string::npos) << part << "\n" << text.out;
  }
  EXPECT_EQ(text.out.find("Filter by name"), std::string::npos);
}

// Names and levels as hostile as a log can make them.
const std::vector<std::string> kHostile = {"<script>alert(1)</script>", "A&B \"quoted\" 'single'",
                                           "comma, and \"quote\"",      "</script><b>bold</b>",
                                           "ctl\x01\x1b[31mred\x7f",    "line\r\nbreak"};
// The level goes into attributes of the bars as well as into text, so it holds a quote besides the
// angle brackets and the ampersand.
const std::string kHostileLevel = "Release <9> & \"</script>\"";

TEST(ReportHostileText, StaysTextInThePageCsvAndJson) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  nlohmann::json doc = {{"Form", "Quillmar"},
                        {"ServerName", "CN=<Admin>"},
                        {"ReleaseLevel", kHostileLevel},
                        {"NumClients", kHostile.size()},
                        {"ClientList", kHostile},
                        {"DateofRun", {{"time", "2026-12-01T08:00:00Z"}}},
                        {"ProgLevel", "1.0"}};
  // A run the day before with one plain client: in the diff every hostile
  // name is new. Its level sorts after the hostile one, so that on the page
  // the hostile clients are behind it.
  nlohmann::json before = {{"Form", "Quillmar"},
                           {"ServerName", "CN=<Admin>"},
                           {"ReleaseLevel", "Release ~1"},
                           {"NumClients", 1},
                           {"ClientList", {"plain"}},
                           {"DateofRun", {{"time", "2026-11-30T08:00:00Z"}}},
                           {"ProgLevel", "1.0"}};
  inst.NotesctlOk({"import", "reports.nsf"}, before.dump() + "\n" + doc.dump() + "\n");
  std::vector<std::string> sorted = kHostile;
  std::sort(sorted.begin(), sorted.end());
  const nlohmann::json diff = ReportJson(inst, {"diff", "reports.nsf"})["diffs"][0];
  std::vector<std::string> added;
  for (const nlohmann::json& change : diff["changes"]) {
    if (change["kind"] == "new") {
      added.push_back(change["client"]);
      EXPECT_EQ(change["to"], kHostileLevel);
    }
  }
  EXPECT_EQ(added, sorted);
  std::vector<std::vector<std::string>> diffCsv;
  std::string csvError;
  ASSERT_TRUE(
      ParseCsv(ReportOk(inst, {"diff", "reports.nsf", "--format", "csv"}), &diffCsv, &csvError))
      << csvError;
  ASSERT_EQ(diffCsv.size(), 1 + kHostile.size() + 1);  // header, new ones, plain gone
  for (std::size_t i = 0; i < kHostile.size(); ++i) {
    EXPECT_EQ(diffCsv[1 + i][5], sorted[i]);
    EXPECT_EQ(diffCsv[1 + i][7], kHostileLevel);
  }

  const nlohmann::json levels = ReportJson(inst, {"levels", "reports.nsf"});
  EXPECT_EQ(levels["runs"][0]["levels"][0]["level"], kHostileLevel);
  std::vector<std::vector<std::string>> csv;
  std::string error;
  ASSERT_TRUE(ParseCsv(ReportOk(inst, {"levels", "reports.nsf", "--format", "csv"}), &csv, &error))
      << error;
  ASSERT_EQ(csv.size(), 2u);  // the latest run's one level
  EXPECT_EQ(csv[1][4], kHostileLevel);
  const std::string text = ReportOk(inst, {"levels", "reports.nsf"});
  EXPECT_EQ(text.find('\x1b'), std::string::npos);

  const std::string page = inst.dir() + "/hostile.html";
  ReportOk(inst, {"html", "reports.nsf", "-o", page});
  const std::string html = testsupport::ReadFile(page);
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_EQ(html.find("<b>bold"), std::string::npos);
  EXPECT_EQ(html.find('\x01'), std::string::npos);
  std::size_t scripts = 0;
  for (std::size_t at = html.find("</script>"); at != std::string::npos;
       at = html.find("</script>", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);

  REQUIRE_CHROMIUM(browser);
  const std::string dom = DumpDom(inst, browser, "file://" + page);
  // The rendered cells hold the names as text (the browser escapes them again).
  EXPECT_NE(dom.find("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("<td>&lt;/script&gt;&lt;b&gt;bold&lt;/b&gt;</td>"), std::string::npos);
  EXPECT_NE(dom.find("ctl\\x01\\x1b[31mred\\x7f"), std::string::npos);
  EXPECT_EQ(dom.find("<b>bold"), std::string::npos);
  EXPECT_EQ(ShownClients(dom).size(), kHostile.size());
  const nlohmann::json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  EXPECT_EQ(Bars(dom).at(runs[1]["run"]).size(), 1u);
}

}  // namespace
}  // namespace quillmar_report::e2e
