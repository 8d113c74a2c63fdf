// quillmar-report end to end: three days of a log in which named clients
// upgrade, quillmar -f over each day, then runs, levels, trend and diff in
// every format; concurrent runs, runs without lists, stopped runs, documents
// from before sessions were recorded, and bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/quillmar-report/report_e2e_helpers.h"
#include "tools/quillmar-report/csv.h"

namespace quillmar_report::e2e {
namespace {

using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessResult;

// Expects a JSON string ending in "Z" and puts the missing fraction before that last letter:
// "2026-12-01T08:00:30Z" becomes "2026-12-01T08:00:30.00Z". Compared as text without this, "30Z"
// would sort after "30.12Z", because "." comes before "Z". A time that already has a point is
// returned as it is.
std::string WithHundredths(const json& time) {
  std::string text = time.get<std::string>();
  if (text.find('.') == std::string::npos) text.insert(text.size() - 1, ".00");
  return text;
}

// Says yes for a folder as well as a file, and no for whatever reason stat fails, not just for a
// name that is absent.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A parse error fails the test through EXPECT but does not stop it, so the records come back even
// then. Callers that index into them check the count with ASSERT first.
std::vector<std::vector<std::string>> Csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::string error;
  EXPECT_TRUE(ParseCsv(text, &records, &error)) << error;
  return records;
}

// GoogleTest builds a new fixture object for each TEST_F, so each test gets its own installation
// with the three days already reported. A test may therefore add runs to reports.nsf without
// another test seeing them.
class ReportE2e : public ::testing::Test {
 protected:
  // RunDays creates the log but not the database it reports into, so reports.nsf has to be made
  // first. If an ASSERT in RunDays fails, GoogleTest skips the test body.
  void SetUp() override {
    inst.NotesctlOk({"create", "reports.nsf"});
    RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf");
  }
  Installation inst;
};

// Run ids and times differ from one execution to the next. The JSON output is therefore read
// first, and its values are used to build what the CSV and the text table should contain.
TEST_F(ReportE2e, RunsInEveryFormat) {
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 3u);
  std::set<std::string> ids;
  // The three arrays run in parallel, one entry per day of Days(). On 12/02 four clients are on
  // three levels, since Ann and Cy share 7.0.2. Index 4 of a day is its last digit, so
  // "12/02/2026" gives "2026-12-02"; this holds for days below the tenth.
  const char* days[] = {"12/01/2026", "12/02/2026", "12/03/2026"};
  const double clients[] = {3, 4, 3};
  const std::size_t levels[] = {2, 3, 2};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const json& r = runs[i];
    ids.insert(r["run"].get<std::string>());
    EXPECT_EQ(r["server"], "local machine");
    EXPECT_EQ(r["log"], "log.nsf");
    // A braced list of plain strings becomes a JSON array here, so this compares the switches one
    // by one and in order.
    EXPECT_EQ(r["switches"], json({"-s", days[i], "-e", days[i]}));
    // The period is the day the switches name, not the day the run was made.
    const std::string iso = std::string("2026-12-0") + days[i][4];
    // Every inner pair starts with a string, which makes nlohmann::json build an object from this
    // list instead of an array of arrays.
    EXPECT_EQ(r["period"], json({{"first", iso}, {"last", iso}, {"label", iso}}));
    EXPECT_EQ(r["replaced"], false);
    EXPECT_EQ(r["levels"], levels[i]);
    // JSON numbers compare by value, so the double 3 equals an integer 3 in the output. The
    // integer type itself is checked in the levels test.
    EXPECT_EQ(r["clients"], clients[i]);
    EXPECT_EQ(r["clientLists"], true);
    EXPECT_EQ(r["stopped"], false);
    EXPECT_EQ(r["session"]["program"], "quillmar");
    EXPECT_EQ(r["session"]["arguments"],
              json({"local", "log.nsf", "-s", days[i], "-e", days[i], "-f", "reports.nsf", "-dt"}));
    EXPECT_EQ(r["database"], "reports.nsf");
  }
  // A set drops duplicates, so three entries prove that the three runs have three different ids.
  EXPECT_EQ(ids.size(), 3u);
  // A time on a whole second has no fraction, so the texts compare as
  // instants only once every one has its hundredths.
  EXPECT_LE(WithHundredths(runs[0]["time"]), WithHundredths(runs[1]["time"]));
  // Equal times are accepted, because two short runs may be made within the same hundredth of a
  // second.
  EXPECT_LE(WithHundredths(runs[1]["time"]), WithHundredths(runs[2]["time"]));

  // One header record and one record for each run, so run i is found at record i + 1.
  const auto csv = Csv(ReportOk(inst, {"runs", "reports.nsf", "--format", "csv"}));
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"run", "period", "switches", "time", "server", "log",
                                              "levels", "clients", "lists", "stopped", "replaced",
                                              "database"}));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(csv[i + 1][0], runs[i]["run"]);
    EXPECT_EQ(csv[i + 1][1], runs[i]["period"]["label"]);
    // The switches begin with "-": a spreadsheet would take them for a formula.
    EXPECT_EQ(csv[i + 1][2], std::string("'-s ") + days[i] + " -e " + days[i]);
    EXPECT_EQ(csv[i + 1][4], "local machine");
    // The cast to int matters: std::to_string of the double 3 would give "3.000000", not the "3"
    // the CSV holds.
    EXPECT_EQ(csv[i + 1][7], std::to_string(static_cast<int>(clients[i])));
  }

  const std::string text = ReportOk(inst, {"runs", "reports.nsf"});
  const std::string id0 = runs[0]["run"];
  EXPECT_EQ(
      text.substr(0, text.find('\n')),
      "run       period      switches                     time                     server         "
      "log      levels  clients  lists  stopped  replaced  database");
  // The time column is as wide as its widest time ("...:30Z" or "...:30.12Z").
  std::size_t timeWidth = 0;
  // A time without a fraction is three characters shorter than one with hundredths, so the width
  // has to be taken over all runs and not from the first alone.
  for (const json& r : runs) timeWidth = std::max(timeWidth, r["time"].get<std::string>().size());
  std::string time0 = runs[0]["time"];
  // Resizing pads with blanks on the right, as the table does for a text cell. No time is cut,
  // because the width is the largest of them.
  time0.resize(timeWidth, ' ');
  EXPECT_NE(text.find(id0 + "  2026-12-01  -s 12/01/2026 -e 12/01/2026  " + time0 +
                      "  local machine  log.nsf       2        3  yes    no       no        "
                      "reports.nsf\n"),
            std::string::npos)
      << text;
}

// Checks which run levels picks by default, the latest one, and then the same command with a run
// chosen by --run.
TEST_F(ReportE2e, LevelsOfTheLatestRunAndOfARunChosen) {
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  const json latest = ReportJson(inst, {"levels", "reports.nsf"})["runs"];
  ASSERT_EQ(latest.size(), 1u);
  EXPECT_EQ(latest[0]["run"], runs[2]["run"]);
  // On 12/03 Cy is on 7.0.2 and Ann and Dee are on 10.0, so the shares are 1/3 and 2/3 as
  // fractions of one. The doubles are compared exactly, without a tolerance.
  EXPECT_EQ(latest[0]["levels"],
            json::parse(R"([{"level":"Release 7.0.2","clients":1,"share":0.3333333333333333},
                            {"level":"Release 10.0","clients":2,"share":0.6666666666666666}])"));
  // Counts are JSON integers, not 2.0.
  EXPECT_TRUE(latest[0]["clients"].is_number_integer());
  // The comparison with the parsed text cannot show this, since 2 and 2.0 are equal there. The
  // type is therefore asked for separately, in the total and in a level's own count.
  EXPECT_TRUE(latest[0]["levels"][1]["clients"].is_number_integer());
  // A unique beginning of an id is enough.
  const std::string second = runs[1]["run"];
  // Five characters of the id are passed, yet the rows must carry the full id. On 12/02 Ann and Cy
  // make 2 of 4 clients on 7.0.2, hence 50.0, and the other two levels have one client each, hence
  // 25.0.
  const auto csv = Csv(
      ReportOk(inst, {"levels", "reports.nsf", "--run", second.substr(0, 5), "--format", "csv"}));
  // CSV shares are plain numbers, the unit in the header.
  EXPECT_EQ(csv,
            (std::vector<std::vector<std::string>>{
                {"run", "period", "server", "log", "level", "clients", "share_percent"},
                {second, "2026-12-02", "local machine", "log.nsf", "Release 6.5.4", "1", "25.0"},
                {second, "2026-12-02", "local machine", "log.nsf", "Release 7.0.2", "2", "50.0"},
                {second, "2026-12-02", "local machine", "log.nsf", "Release 10.0", "1", "25.0"}}));
  // The table holds the same rows as the CSV, but aligns numbers to the right and writes the
  // percent sign in the cell, because its header has no unit.
  EXPECT_EQ(ReportOk(inst, {"levels", "reports.nsf", "--run", second}),
            "run       period      server         log      level          clients  share\n" +
                second + "  2026-12-02  local machine  log.nsf  Release 6.5.4        1  25.0%\n" +
                second + "  2026-12-02  local machine  log.nsf  Release 7.0.2        2  50.0%\n" +
                second + "  2026-12-02  local machine  log.nsf  Release 10.0         1  25.0%\n");
}

// Version order differs from text order: as text, "Release 10.0" would come before "Release
// 6.5.4", while here it must be the last row.
TEST_F(ReportE2e, TrendIsAMatrixOfLevelsByRunInVersionOrder) {
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  const json trends = ReportJson(inst, {"trend", "reports.nsf"})["trends"];
  ASSERT_EQ(trends.size(), 1u);
  EXPECT_EQ(trends[0]["server"], "local machine");
  EXPECT_TRUE(trends[0]["levels"][0]["clients"][0].is_number_integer());
  // Each array has one count per run, with 0 where nobody was on the level. For 6.5.4 that is Ann
  // and Bob, then Bob, then nobody: 2, 1, 0. Writing some counts as 1.0 makes no difference, as
  // the comparison is by value.
  EXPECT_EQ(trends[0]["levels"], json::parse(R"([
      {"level":"Release 6.5.4","clients":[2,1,0]},
      {"level":"Release 7.0.2","clients":[1.0,2.0,1.0]},
      {"level":"Release 10.0","clients":[0.0,1.0,2.0]}])"));
  // The counts are matched to runs by position alone, so the runs of a trend must be in the same
  // order as the columns.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(trends[0]["runs"][i]["run"], runs[i]["run"]);

  // The CSV has one record for each pair of level and run: 3 levels times 3 runs plus the header
  // is 10. Record 9 is then the last level in the last run, Release 10.0 on 12/03 with 2 clients.
  const auto csv = Csv(ReportOk(inst, {"trend", "reports.nsf", "--format", "csv"}));
  ASSERT_EQ(csv.size(), 10u);
  EXPECT_EQ(csv[0], (std::vector<std::string>{"server", "log", "run", "period", "time", "level",
                                              "clients"}));
  EXPECT_EQ(csv[9][2], runs[2]["run"]);
  EXPECT_EQ(csv[9][3], "2026-12-03");
  EXPECT_EQ(csv[9][5], "Release 10.0");
  EXPECT_EQ(csv[9][6], "2");

  // The columns are 10 wide, as wide as a date. An id of 8 characters is set to the right in its
  // column, which is why four blanks stand between two ids and only two between two dates.
  const std::string text = ReportOk(inst, {"trend", "reports.nsf"});
  // Each column is headed by the day its run covered.
  EXPECT_EQ(text,
            "local machine  log.nsf\n"
            "level            " +
                runs[0]["run"].get<std::string>() + "    " + runs[1]["run"].get<std::string>() +
                "    " + runs[2]["run"].get<std::string>() + "\n" +
                "               2026-12-01  2026-12-02  2026-12-03\n" +
                "Release 6.5.4           2           1           0\n"
                "Release 7.0.2           1           2           1\n"
                "Release 10.0            0           1           2\n");
  // Filters: a server that is not there, and --since after every run.
  EXPECT_EQ(Report(inst, {"trend", "reports.nsf", "--server", "other"}).exitCode, 1);
  // The runs give their server as "local machine", and the filter value "local" has to find them.
  EXPECT_EQ(ReportJson(inst, {"trend", "reports.nsf", "--server", "local"})["trends"].size(), 1u);
  // A date that is well formed but matches nothing is a failure with exit 1. One that cannot be
  // read, as in the check below, is a wrong command line with exit 2.
  const ProcessResult late = Report(inst, {"trend", "reports.nsf", "--since", "2999-01-01"});
  EXPECT_EQ(late.exitCode, 1);
  EXPECT_NE(late.err.find("no runs match"), std::string::npos) << late.err;
  EXPECT_EQ(Report(inst, {"trend", "reports.nsf", "--since", "yesterday"}).exitCode, 2);
}

TEST_F(ReportE2e, ARerunOfAPastDayTakesThatDaysPlace) {
  // The ids are kept from before the rerun, so that old and new runs can be told apart afterwards
  // by where they stand in the list.
  const json before = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  // Today, 12/02 once more: it is not the latest, and it stands for 12/02.
  const ProcessResult again = inst.Quillmar(
      {"local", "log.nsf", "-s", "12/02/2026", "-e", "12/02/2026", "-f", "reports.nsf", "-dt"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  // The expected order is 12/01, the old 12/02, the new 12/02, 12/03. Runs are ordered by the
  // period they cover, and within one period the replaced run comes first, although the new one
  // was made after all the others.
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0]["run"], before[0]["run"]);
  EXPECT_EQ(runs[1]["run"], before[1]["run"]);
  EXPECT_EQ(runs[1]["replaced"], true);
  EXPECT_EQ(runs[2]["period"]["label"], "2026-12-02");
  EXPECT_EQ(runs[2]["replaced"], false);
  EXPECT_EQ(runs[3]["run"], before[2]["run"]);
  // The rerun is the newest by the clock, but levels still takes 12/03, the latest period.
  EXPECT_EQ(ReportJson(inst, {"levels", "reports.nsf"})["runs"][0]["run"], before[2]["run"]);
  // Three columns, not four: the replaced run of 12/02 drops out of the trend and the rerun takes
  // the middle column.
  const json trend = ReportJson(inst, {"trend", "reports.nsf"})["trends"][0]["runs"];
  ASSERT_EQ(trend.size(), 3u);
  EXPECT_EQ(trend[1]["run"], runs[2]["run"]);
  // The last two periods are still 12/02 and 12/03: the same clients as before.
  const json diff = ReportJson(inst, {"diff", "reports.nsf"})["diffs"][0];
  EXPECT_EQ(diff["from"], runs[2]["run"]);
  EXPECT_EQ(diff["to"], runs[3]["run"]);
  // From 12/02 to 12/03 Bob is gone, Ann moves from 7.0.2 to 10.0, and Cy and Dee stay where they
  // were.
  EXPECT_EQ(diff["counts"], json::parse(R"({"new":0,"gone":1,"moved":1,"unchanged":2})"));
  // --last and --since choose periods, not times of the runs.
  EXPECT_EQ(
      ReportJson(inst, {"trend", "reports.nsf", "--last", "1"})["trends"][0]["runs"][0]["run"],
      runs[3]["run"]);
  const json since = ReportJson(inst, {"trend", "reports.nsf", "--since", "2026-12-02", "--until",
                                       "2026-12-02"})["trends"][0]["runs"];
  // Both bounds include the day they name, so the same date for --since and --until selects
  // exactly that day.
  ASSERT_EQ(since.size(), 1u);
  EXPECT_EQ(since[0]["run"], runs[2]["run"]);
  // runs lists the replaced run too, by its period.
  const json both = ReportJson(
      inst, {"runs", "reports.nsf", "--since", "2026-12-02", "--until", "2026-12-02"})["runs"];
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0]["run"], runs[1]["run"]);
  EXPECT_EQ(both[1]["run"], runs[2]["run"]);
  // The last two periods hold three runs here, counting the replaced one, but --last 2 of the runs
  // command returns two.
  const json last = ReportJson(inst, {"runs", "reports.nsf", "--last", "2"})["runs"];
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[1]["run"], runs[3]["run"]);
  // A day that is not one, and days the wrong way round, are wrong command lines.
  EXPECT_EQ(Report(inst, {"runs", "reports.nsf", "--since", "12/02/2026"}).exitCode, 2);
  EXPECT_EQ(Report(inst, {"runs", "reports.nsf", "--since", "2026-12-03", "--until", "2026-12-01"})
                .exitCode,
            2);
}

// The first half leaves the choice of runs to diff and the second names them. The pairs differ, so
// the same clients give different counts.
TEST_F(ReportE2e, DiffOfTheLastTwoRunsAndOfTwoChosen) {
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  // With neither --from nor --to, the two latest runs are compared, the earlier one as "from".
  const json last = ReportJson(inst, {"diff", "reports.nsf"})["diffs"];
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["from"], runs[1]["run"]);
  EXPECT_EQ(last[0]["to"], runs[2]["run"]);
  EXPECT_EQ(last[0]["counts"], json::parse(R"({"new":0,"gone":1,"moved":1,"unchanged":2})"));
  // Unchanged clients appear in the counts but not in this list. A client that is gone has an
  // empty "to".
  EXPECT_EQ(last[0]["changes"], json::parse(R"([
      {"kind":"gone","client":"CN=Bob Ray/O=Acme","from":"Release 6.5.4","to":""},
      {"kind":"moved","client":"CN=Ann Lee/O=Acme","from":"Release 7.0.2","to":"Release 10.0"}])"));

  const std::string from = runs[0]["run"];
  const std::string to = runs[2]["run"];
  // Only the two ends are compared: Ann goes straight from 6.5.4 to 10.0, and her stop at 7.0.2 on
  // 12/02 leaves no trace. Dee is new, Bob is gone and Cy is the one unchanged.
  const auto csv =
      Csv(ReportOk(inst, {"diff", "reports.nsf", "--from", from, "--to", to, "--format", "csv"}));
  EXPECT_EQ(
      csv,
      (std::vector<std::vector<std::string>>{
          {"server", "log", "from_run", "to_run", "kind", "client", "from_level", "to_level"},
          {"local machine", "log.nsf", from, to, "new", "CN=Dee Fox/O=Acme", "", "Release 10.0"},
          {"local machine", "log.nsf", from, to, "gone", "CN=Bob Ray/O=Acme", "Release 6.5.4", ""},
          {"local machine", "log.nsf", from, to, "moved", "CN=Ann Lee/O=Acme", "Release 6.5.4",
           "Release 10.0"}}));
  // With --from alone the other end is the latest run, so the counts match the pair chosen above.
  // The table shows "-" where the CSV leaves a level empty.
  const std::string text = ReportOk(inst, {"diff", "reports.nsf", "--from", from});
  EXPECT_NE(text.find("new 1, gone 1, moved 1, unchanged 1\n"
                      "kind   client             from           to\n"
                      "new    CN=Dee Fox/O=Acme  -              Release 10.0\n"
                      "gone   CN=Bob Ray/O=Acme  Release 6.5.4  -\n"
                      "moved  CN=Ann Lee/O=Acme  Release 6.5.4  Release 10.0\n"),
            std::string::npos)
      << text;
  // Comparing a run with itself is refused with exit 1, not answered with an empty diff.
  const ProcessResult same = Report(inst, {"diff", "reports.nsf", "--from", to, "--to", to});
  EXPECT_EQ(same.exitCode, 1);
}

// Feeds the same three days to two servers, each reporting into its own database, so that whatever
// is computed for one server must equal the result for the other.
TEST(ReportRuns, TwoServersInTwoDatabases) {
  Installation inst;
  const std::string serverDir = inst.dir() + "/srv2";
  ASSERT_EQ(::mkdir(serverDir.c_str(), 0755), 0);
  // The server has to be registered with its folder before RunDays passes its name to quillmar.
  inst.NotesctlOk({"server", "add", "CN=Srv2/O=Acme", serverDir});
  inst.NotesctlOk({"create", "one.nsf"});
  inst.NotesctlOk({"create", "two.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "one.nsf");
  // notesctl gets the full path of the log, while quillmar gets the server and the log's name in
  // that server's folder. The switch is -do here and -dt for the other server, so the comparison
  // of the diffs covers both.
  RunDays(inst, "CN=Srv2/O=Acme", serverDir + "/log.nsf", "log.nsf", "two.nsf", "-do");
  const json trends = ReportJson(inst, {"trend", "one.nsf", "two.nsf"})["trends"];
  ASSERT_EQ(trends.size(), 2u);
  // The groups come out by server name and not in the order the databases were given:
  // "CN=Srv2/O=Acme" precedes "local machine" although one.nsf, with the local runs, is named
  // first.
  EXPECT_EQ(trends[0]["server"], "CN=Srv2/O=Acme");
  EXPECT_EQ(trends[1]["server"], "local machine");
  EXPECT_EQ(trends[0]["levels"], trends[1]["levels"]);
  const json diffs = ReportJson(inst, {"diff", "one.nsf", "two.nsf"})["diffs"];
  ASSERT_EQ(diffs.size(), 2u);
  EXPECT_EQ(diffs[0]["counts"], diffs[1]["counts"]);
  const json runs = ReportJson(inst, {"runs", "one.nsf", "two.nsf"})["runs"];
  // Two databases with three days each, merged into one list.
  ASSERT_EQ(runs.size(), 6u);
  const ProcessResult mixed = Report(
      inst, {"diff", "one.nsf", "two.nsf", "--from", runs[0]["run"], "--to", runs[5]["run"]});
  // The first and last run of the merged list may belong to one server, depending on how runs of
  // the same day are ordered. The refusal is expected only if their servers differ.
  if (runs[0]["server"] != runs[5]["server"]) {
    EXPECT_EQ(mixed.exitCode, 1);
    EXPECT_NE(mixed.err.find("different servers"), std::string::npos) << mixed.err;
  }
  EXPECT_EQ(
      ReportJson(inst, {"trend", "one.nsf", "two.nsf", "--server", "CN=Srv2/O=Acme"})["trends"]
          .size(),
      1u);
}

// Overlapping writers mean that neither time nor position in the database is enough to say which
// run a document belongs to.
TEST(ReportRuns, TwoRunsWritingOneDatabaseAtOnceAreToldApart) {
  // One run per log at a time: two logs, both runs writing reports.nsf.
  Installation inst;
  // 400 different clients spread over 20 levels, 20 on each: U27 gets 27 % 20, Release 7.0. The
  // lines are built here because DayLog adds a minute per session starting at 10, which leaves
  // room for 50 sessions in its hour.
  std::string lines;
  for (int i = 0; i < 400; ++i) {
    lines += "12/01/2026 08:00:00 AM  Opened session for CN=U" + std::to_string(i) + " (Release " +
             std::to_string(i % 20) + ".0)\n";
  }
  for (const char* log : {"a.nsf", "b.nsf"}) {
    inst.NotesctlOk({"create", log, "--log"});
    inst.NotesctlOk({"import", log, "--console"}, lines);
  }
  inst.NotesctlOk({"create", "reports.nsf"});
  // Both children are started before either is waited for. Waiting in the same loop would run them
  // one after the other and the writes would never overlap.
  std::vector<std::unique_ptr<testsupport::Child>> children;
  for (const char* log : {"a.nsf", "b.nsf"}) {
    children.push_back(std::make_unique<testsupport::Child>(
        std::vector<std::string>{QUILLMAR_BIN, "local", log, "-dt", "-f", "reports.nsf"},
        inst.Options()));
  }
  for (auto& child : children) {
    const ProcessResult r = child->Wait();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.err, "");
  }
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 2u);
  // The two runs share server, database, levels and nearly the same time, so the ids must come out
  // different in spite of that.
  EXPECT_NE(runs[0]["run"], runs[1]["run"]);
  std::set<std::string> logs;
  for (const json& r : runs) {
    logs.insert(r["log"].get<std::string>());
    // A document credited to the wrong run would change these totals, so both runs must have
    // exactly 20 levels and 400 clients.
    EXPECT_EQ(r["levels"], 20);
    EXPECT_EQ(r["clients"], 400.0);
    // The second argument in the recorded session is the log's name; it must agree with the log of
    // the run it was attached to.
    EXPECT_EQ(r["session"]["arguments"][1], r["log"]);
  }
  // Either child may finish first, so the logs are compared as a set.
  EXPECT_EQ(logs, (std::set<std::string>{"a.nsf", "b.nsf"}));
}

// Three kinds of report that lack something: runs without client lists, a run stopped halfway, and
// documents that carry no session. Each kind has a database of its own so that the runs do not
// mix.
TEST(ReportRuns, WithoutListsStoppedAndFromBeforeSessions) {
  Installation inst;
  inst.NotesctlOk({"create", "reports.nsf"});
  RunDays(inst, "local", "log.nsf", "log.nsf", "reports.nsf", "");
  // Without -dt or -do: no lists, and diff names that as the reason.
  json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[2]["clientLists"], false);
  // Without chosen runs, diff still succeeds with exit 0, which ReportOk checks, and gives the
  // reason inside the group. Both runs lack lists and the earlier one is named.
  const json diff = ReportJson(inst, {"diff", "reports.nsf"})["diffs"][0];
  EXPECT_EQ(diff["reason"], "run " + runs[1]["run"].get<std::string>() +
                                " has no client lists (quillmar ran without -dt or -do), so no "
                                "diff can be made");
  // When a run is asked for by id, the same lack is an error with exit 1, since the request itself
  // cannot be met.
  const ProcessResult chosen = Report(inst, {"diff", "reports.nsf", "--to", runs[2]["run"]});
  EXPECT_EQ(chosen.exitCode, 1);
  EXPECT_NE(chosen.err.find("has no client lists"), std::string::npos) << chosen.err;

  // A stop while the first list is written: the marker ends it, is never a client.
  inst.NotesctlOk({"create", "stop.nsf"});
  // The setting goes into the environment of this one quillmar call. The quillmar-report calls
  // that follow are made without it.
  testsupport::ProcessOptions stop;
  stop.env.push_back({"NOTESRT_FAIL", "QueueStopRequested#4=1"});
  const ProcessResult r = inst.Quillmar({"local", "log.nsf", "-do", "-f", "stop.nsf"}, stop);
  // A run that was stopped still ends with exit 0; the stop shows in the report data instead.
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const json stopped = ReportJson(inst, {"runs", "stop.nsf"})["runs"];
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["stopped"], true);
  const std::string page = inst.dir() + "/stop.html";
  ReportOk(inst, {"html", "stop.nsf", "-o", page});
  const std::string html = testsupport::ReadFile(page);
  // The marker's text must not turn up in the page at all, while a notice about the stop must.
  EXPECT_EQ(html.find("List truncated"), std::string::npos);
  EXPECT_NE(html.find("This run was stopped"), std::string::npos);

  // Documents stored without a session, as before sessions were recorded:
  // two runs by their times, of an unknown session.
  inst.NotesctlOk({"create", "old.nsf"});
  std::string docs;
  // The first two documents are 0.20 seconds apart and still form one run; the last two share
  // their time and form the other. The days are far enough apart to separate the two runs.
  for (const auto& [time, level, count] :
       {std::tuple{"2026-11-01T08:00:00Z", "Release 6.5.4", 2},
        std::tuple{"2026-11-01T08:00:00.20Z", "Release 7.0.2", 1},
        std::tuple{"2026-11-02T08:00:00Z", "Release 6.5.4", 1},
        std::tuple{"2026-11-02T08:00:00Z", "Release 7.0.2", 2}}) {
    // Each turn adds one JSON object on a line of its own, the form in which the import takes
    // several documents.
    docs += std::string(R"({"Form":"Quillmar","ServerName":"CN=Admin","ReleaseLevel":")") + level +
            R"(","NumClients":)" + std::to_string(count) + R"(,"DateofRun":{"time":")" + time +
            R"("},"ProgLevel":"1.0"})" + "\n";
  }
  inst.NotesctlOk({"import", "old.nsf"}, docs);
  runs = ReportJson(inst, {"runs", "old.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 2u);
  // The id of a run without a session is "u" and the number of its first document. Documents 1 and
  // 2 are the first run, 3 and 4 the second, hence u1 and u3.
  EXPECT_EQ(runs[0]["run"], "u1");
  EXPECT_EQ(runs[1]["run"], "u3");
  // The documents do hold a ServerName, "CN=Admin", but it is not taken for the server of the run,
  // which stays unknown.
  EXPECT_EQ(runs[0]["server"], "(unknown session)");
  EXPECT_TRUE(runs[0]["session"].is_null());
  // The total is summed over the documents of the run: 1 on 6.5.4 and 2 on 7.0.2.
  EXPECT_EQ(runs[1]["clients"], 3.0);
  EXPECT_EQ(ReportJson(inst, {"trend", "old.nsf"})["trends"][0]["levels"],
            json::parse(R"([{"level":"Release 6.5.4","clients":[2.0,1.0]},
                            {"level":"Release 7.0.2","clients":[1.0,2.0]}])"));
}

TEST(ReportBadInput, EachAClearMessageANonzeroExitAndNothingWritten) {
  Installation inst;
  // Every file prepared from here on has one fault, so that a message can be traced to one cause:
  // no database, no documents, a field missing, a field of the wrong type.
  testsupport::WriteFile(inst.Path("text.nsf"), "not a database\n");
  inst.NotesctlOk({"create", "empty.nsf"});
  inst.NotesctlOk({"create", "missing.nsf"});
  inst.NotesctlOk(
      {"import", "missing.nsf"},
      R"({"Form":"Quillmar","ReleaseLevel":"R1","DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
      "\n");
  inst.NotesctlOk({"create", "wrong.nsf"});
  inst.NotesctlOk(
      {"import", "wrong.nsf"},
      R"({"Form":"Quillmar","ReleaseLevel":"R1","NumClients":"three","DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
      "\n");
  inst.NotesctlOk({"create", "list.nsf"});
  inst.NotesctlOk(
      {"import", "list.nsf"},
      R"({"Form":"Quillmar","ReleaseLevel":"R1","NumClients":1,"ClientList":{"time":"2026-11-01T08:00:00Z"},"DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
      "\n");
  // This one is valid. The cases that use it fail because of their switches or their output path,
  // not because of the data.
  inst.NotesctlOk({"create", "good.nsf"});
  inst.NotesctlOk(
      {"import", "good.nsf"},
      R"({"Form":"Quillmar","ReleaseLevel":"R1","NumClients":1,"DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
      "\n");
  constexpr int kFailure = 1;
  constexpr int kUsage = 2;  // the command line itself is wrong
  // The message is a part to look for in the error output, not the whole of it. Rows that leave
  // out the exit code get kFailure.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exitCode = kFailure;
  };
  const Case cases[] = {
      {{"runs", "text.nsf"}, "text.nsf: " + inst.Path("text.nsf") + ": "},
      {{"runs", "nowhere.nsf"}, "nowhere.nsf: "},
      {{"trend", "empty.nsf"}, "empty.nsf: no report documents (form \"Quillmar\")"},
      {{"levels", "missing.nsf"},
       "missing.nsf: document 1: \"NumClients\" is missing; it is not "
       "a report document as quillmar -f writes them"},
      {{"diff", "wrong.nsf"}, "wrong.nsf: document 1: \"NumClients\" is a text, not a number"},
      {{"runs", "list.nsf"}, "list.nsf: document 1: \"ClientList\" is a time, not a text list"},
      {{"levels", "good.nsf", "--run", "abc"}, "no run \"abc\" in the databases given"},
      {{"runs", "good.nsf", "--format", "xml"}, "--format", kUsage},
      {{"runs"}, "DB is required", kUsage},
      {{"html", "good.nsf"}, "--output is required", kUsage},
      {{"html", "good.nsf", "-o", inst.dir()}, "that is a folder"},
      {{"html", "good.nsf", "-o", inst.dir() + "/no/such/folder/page.html"}, "No such file"},
      {{"html", "wrong.nsf", "-o", inst.dir() + "/page.html"}, "is a text, not a number"},
      {{"frobnicate"}, "frobnicate", kUsage},
      {{"trend", "good.nsf", "--since", "yesterday"}, "\"yesterday\" is not a date", kUsage},
  };
  for (const Case& c : cases) {
    // The size is checked because some cases have a single argument, such as "runs" with no
    // database.
    SCOPED_TRACE(c.args.front() + " " + (c.args.size() > 1 ? c.args[1] : ""));
    const ProcessResult r = Report(inst, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    // Nothing may reach standard output on failure, so that a caller that pipes the result does
    // not take half a report for a whole one.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // The html case with wrong.nsf named this page as its output. Reading the data fails, and the
  // page must not have been created.
  EXPECT_FALSE(Exists(inst.dir() + "/page.html"));
  // Nothing but the given page was left anywhere.
  EXPECT_EQ(
      testsupport::Run({"/bin/sh", "-c", "ls -a " + inst.dir() + " | grep -c quillmar-report"}).out,
      "0\n");
}

// A database given by its absolute path is named once in a message, as it
// is given and opened; a relative one by both, so the folder it was taken
// in shows. One client or document is said in the singular.
TEST(ReportMessages, AnAbsolutePathNamedOnceAndOneClientInTheSingular) {
  Installation inst;
  testsupport::WriteFile(inst.Path("text.nsf"), "not a database\n");
  // The ending that all four messages share. The messages are compared whole, so a path named once
  // too often would fail the test.
  const std::string give =
      "; give a report database that quillmar -f wrote (a relative path is taken in " +
      inst.data() + ")\n";
  // Two causes, a file that is no database and a file that is absent, each asked for by absolute
  // and by relative path.
  for (const char* name : {"text.nsf", "nowhere.nsf"}) {
    const std::string why = std::string(name) == "text.nsf" ? "the file is not a database"
                                                            : "No such file or directory";
    const ProcessResult absolute = Report(inst, {"runs", inst.Path(name)});
    EXPECT_EQ(absolute.exitCode, 1);
    EXPECT_EQ(absolute.err, "quillmar-report runs: " + inst.Path(name) + ": " + why + give);
    const ProcessResult relative = Report(inst, {"levels", name});
    EXPECT_EQ(relative.err, "quillmar-report levels: " + std::string(name) + ": " +
                                inst.Path(name) + ": " + why + give);
  }

  inst.NotesctlOk({"create", "one.nsf"});
  inst.NotesctlOk({"import", "one.nsf"},
                  R"({"Form":"Quillmar","ReleaseLevel":"R1","NumClients":1,)"
                  R"("ClientList":["CN=Ann/O=Acme"],"DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
                  "\n");
  // Without a further switch forget only says what it would remove. The commands below still find
  // run u1 in one.nsf, which shows that nothing was deleted.
  const ProcessResult asked = Report(inst, {"forget", "u1", "one.nsf"});
  EXPECT_EQ(asked.out,
            "would remove from one.nsf run u1 (2026-11-01, (unknown session) (unknown session), "
            "made 2026-11-01T08:00:00Z): 1 document (note ids 1), 1 client\n");
  const std::string clients = ReportOk(inst, {"clients", "one.nsf"});
  EXPECT_NE(clients.find("\n1 client, as of 2026-11-01\n"), std::string::npos) << clients;
  const std::string progress = ReportOk(inst, {"progress", "one.nsf", "--target", "R1"});
  EXPECT_NE(progress.find("now: 1 of 1 client (100.0%)"), std::string::npos) << progress;
  ReportOk(inst, {"html", "one.nsf", "-o", inst.dir() + "/page.html"});
  const std::string page = testsupport::ReadFile(inst.dir() + "/page.html");
  // The last label stays in the plural: the one client is already on R1, so none is behind, and
  // zero takes the plural.
  for (const char* text : {"1 of 1 client (100.0%)</title>", "<span class=\"label\">client seen in",
                           "<span class=\"label\">level they are on</span>",
                           "<span class=\"label\">clients behind R1</span>"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
}

// Names and levels come from whatever client connects: in CSV a cell that a
// spreadsheet would run as a formula is text (one leading quote), in JSON
// every byte stays as it was logged.
TEST(ReportCsv, ACellThatASpreadsheetWouldRunIsTextAndJsonKeepsTheBytes) {
  Installation inst;
  inst.NotesctlOk({"create", "log.nsf", "--log"});
  inst.NotesctlOk({"create", "reports.nsf"});
  // Contains neither a comma nor a double quote, so its CSV cell needs no quoting and the expected
  // rows can be joined by plain commas.
  const std::string calc = "=cmd|' /C calc'!A0";
  // Names and levels here begin with "=", "+", "-" and "@" between them. Ann has an ordinary name
  // and moves from an ordinary level to "=1+1", so one row mixes cells that need the quote with
  // cells that do not.
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> days =
      {{"12/01", {{calc, "+1+2"}, {"CN=Ann", "Release 1"}}},
       {"12/02", {{"@SUM(A1)", "-2"}, {"CN=Ann", "=1+1"}}}};
  // Both days are imported before the first report is made, as RunDays does. RunDays itself cannot
  // be used because it works on the fixed Days().
  for (const auto& [day, sessions] : days) {
    inst.NotesctlOk({"import", "log.nsf", "--console"}, DayLog(day, sessions));
  }
  for (const auto& [day, sessions] : days) {
    const ProcessResult r = inst.Quillmar(
        {"local", "log.nsf", "-s", day + "/2026", "-e", day + "/2026", "-f", "reports.nsf", "-dt"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }
  const json runs = ReportJson(inst, {"runs", "reports.nsf"})["runs"];
  ASSERT_EQ(runs.size(), 2u);
  // a is the run of 12/01 and b that of 12/02. The suffixes of the times and periods below follow
  // the same rule.
  const std::string a = runs[0]["run"], b = runs[1]["run"];
  const std::string ta = runs[0]["time"], tb = runs[1]["time"];
  const std::string group = "local machine,log.nsf,";

  const std::string pa = runs[0]["period"]["label"], pb = runs[1]["period"]["label"];
  // The raw text is compared instead of parsed records, so the line ends "\r\n" and the exact
  // place of the leading quote are checked too.
  EXPECT_EQ(ReportOk(inst, {"levels", "reports.nsf", "--format", "csv"}),
            "run,period,server,log,level,clients,share_percent\r\n" +  //
                b + "," + pb + "," + group + "'-2,1,50.0\r\n" +        //
                b + "," + pb + "," + group + "'=1+1,1,50.0\r\n");
  std::string trend = "server,log,run,period,time,level,clients\r\n";
  // The pair holds the clients in run a and in run b. Each level gives two rows, and a count of 0
  // is written out and not left away.
  for (const auto& [level, counts] : std::vector<std::pair<std::string, std::pair<int, int>>>{
           {"'+1+2", {1, 0}}, {"'-2", {0, 1}}, {"'=1+1", {0, 1}}, {"Release 1", {1, 0}}}) {
    trend +=
        group + a + "," + pa + "," + ta + "," + level + "," + std::to_string(counts.first) + "\r\n";
    trend += group + b + "," + pb + "," + tb + "," + level + "," + std::to_string(counts.second) +
             "\r\n";
  }
  EXPECT_EQ(ReportOk(inst, {"trend", "reports.nsf", "--format", "csv"}), trend);
  // The four leading columns are the same in each row of this diff.
  const std::string pair = group + a + "," + b + ",";
  // An empty field marks the side where the client was absent: before the new level of "@SUM(A1)",
  // and after the old level of the client that is gone.
  EXPECT_EQ(ReportOk(inst, {"diff", "reports.nsf", "--format", "csv"}),
            "server,log,from_run,to_run,kind,client,from_level,to_level\r\n" +  //
                pair + "new,'@SUM(A1),,'-2\r\n" +                               //
                pair + "gone,'" + calc + ",'+1+2,\r\n" +                        //
                pair + "moved,CN=Ann,Release 1,'=1+1\r\n");

  // The same levels as in the CSV above, now without the leading quote.
  const json levels = ReportJson(inst, {"levels", "reports.nsf"})["runs"][0]["levels"];
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(levels[0]["level"], "-2");
  EXPECT_EQ(levels[1]["level"], "=1+1");
  const json changes = ReportJson(inst, {"diff", "reports.nsf"})["diffs"][0]["changes"];
  // The order is new, gone, moved, as in the CSV rows.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0]["client"], "@SUM(A1)");
  EXPECT_EQ(changes[1]["client"], calc);
  EXPECT_EQ(changes[1]["from"], "+1+2");
  EXPECT_EQ(changes[2]["to"], "=1+1");
}

// Paths, run ids, option values and levels come from whoever typed or logged
// them: no byte of them reaches the terminal as a control character, in a
// message or in a table, and a wrong command line exits 2 as notesctl's does.
TEST(ReportMessages, ControlBytesAreShownEscapedAndAWrongCommandLineExitsTwo) {
  Installation inst;
  inst.NotesctlOk({"create", "ctl.nsf"});
  // In the raw string the escapes are left for the JSON reader, so the stored level holds a real
  // escape character, a tab and a single backslash.
  inst.NotesctlOk({"import", "ctl.nsf"},
                  R"({"Form":"Quillmar","ReleaseLevel":"R\u001b[2J\t1\\","NumClients":2,)"
                  R"("DateofRun":{"time":"2026-11-01T08:00:00Z"}})"
                  "\n");
  const std::string hint =
      "Run 'quillmar-report --help' (or 'quillmar-report COMMAND --help') for the arguments.\n";
  // The escaped spelling expected in messages: a backslash, "x" and two hex digits stand for one
  // control byte.
  const std::string title = "no\\x1b]0;pwned\\x07such.nsf";
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int exitCode;
  };
  // Cases with exit 2 end with the hint about --help and those with exit 1 do not. The "\x9b"
  // stands in a literal of its own because a hex escape takes in every hex digit that follows, so
  // the "2" would be read as part of it.
  const Case cases[] = {
      {{"runs", "no\x1b]0;pwned\x07such.nsf"},
       "quillmar-report runs: " + title + ": " + inst.data() + "/" + title +
           ": No such file or directory; give a report database that quillmar -f wrote (a "
           "relative path is taken in " +
           inst.data() + ")\n",
       1},
      {{"fr\x1b[2Job"},
       "quillmar-report: unknown command \"fr\\x1b[2Job\"; the commands are runs, levels, trend, "
       "diff, clients, progress, check, forget and html\n" +
           hint,
       2},
      {{"levels", "ctl.nsf", "--run", "\x1b[2J"},
       "quillmar-report levels: no run \"\\x1b[2J\" in the databases given; 'quillmar-report "
       "runs' lists their ids\n",
       1},
      {{"runs", "ctl.nsf", "--format", "\x1b[31m"},
       "quillmar-report: --format: \\x1b[31m not in {text,csv,json}\n" + hint,
       2},
      {{"trend", "ctl.nsf", "--since",
        "\x9b"
        "2J"},
       "quillmar-report: --since: \"\\x9b2J\" is not a date; write it as YYYY-MM-DD\n" + hint,
       2},
      {{"runs", "ctl.nsf", "--bell\x07"},
       "quillmar-report: The following argument was not expected: --bell\\x07\n" + hint,
       2},
      {{}, "quillmar-report: A subcommand is required\n" + hint, 2},
  };
  for (const Case& c : cases) {
    // The expected error is used as the trace, as the last case has no arguments to show. It also
    // holds the escaped spelling, so the test's own output stays free of control bytes.
    SCOPED_TRACE(c.err);
    const ProcessResult r = Report(inst, c.args);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_EQ(r.out, "");
  }
  // The column is measured on what is shown: the level is 8 bytes long but takes 13 characters
  // once escaped. The backslash is doubled so that a logged "\t" in plain letters cannot be
  // mistaken for a tab.
  EXPECT_EQ(
      ReportOk(inst, {"levels", "ctl.nsf"}),
      "run  period      server             log                level          clients   share\n"
      "u1   2026-11-01  (unknown session)  (unknown session)  R\\x1b[2J\\t1\\\\        2  "
      "100.0%\n");
}

// Asking for help must win over the missing database: "runs" alone exits 2, while "runs --help"
// exits 0 and prints to standard output.
TEST(ReportHelp, EveryCommandHasHelp) {
  Installation inst;
  for (const char* command : {"runs", "levels", "trend", "diff", "html"}) {
    SCOPED_TRACE(command);
    const ProcessResult r = Report(inst, {command, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("DB"), std::string::npos) << r.out;
  }
  // The general help has to name these commands and explain the exit values that the tests above
  // rely on.
  const ProcessResult top = Report(inst, {"--help"});
  EXPECT_EQ(top.exitCode, 0);
  for (const char* word : {"runs", "levels", "trend", "diff", "html", "Exit values"}) {
    EXPECT_NE(top.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace quillmar_report::e2e
