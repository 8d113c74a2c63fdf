// The upgrade campaign end to end: two weeks of nightly runs on two servers
// (one database each) in which clients upgrade, one downgrades, one vanishes
// and comes back, attendance changes by the day, a past day is run again
// (with other switches and another date order), one run has no lists and
// one was stopped. Every figure of clients and progress is checked against
// a plain computation over the same history.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tests/quillmar-report/history_fixture.h"
#include "tests/quillmar-report/report_e2e_helpers.h"

namespace quillmar_report::e2e {
namespace {

using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessResult;

const std::vector<std::string> kLevels = {"Release 8.5.3", "Release 9.0.1", "Release 10.0.1"};
constexpr int kDays = 14;
constexpr int kClients = 12;
const std::vector<std::string> kServers = {"local", "Hub/Acme"};
const std::vector<std::string> kShownServers = {"local machine", "Hub/Acme"};
const std::vector<std::string> kDatabases = {"a.nsf", "b.nsf"};

std::string Client(int c) { return "CN=User " + std::to_string(c) + "/O=Acme"; }

std::string Day(int d) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-12-%02d", d + 1);
  return text;
}

// The level of client c on day d: upgrades on its own days; client 5 goes
// back down on day 9.
int LevelOf(int c, int d) {
  int level = d >= 3 + c % 5 ? 1 : 0;
  if (d >= 6 + c % 7) level = 2;
  if (c == 5 && d >= 9) level = 0;
  return level;
}

// Whether server s saw client c on day d: each client has a home server and
// a day off a week; client 7 is away from day 4 to day 9; client 3 visits
// the other server on even days.
bool Sees(int s, int c, int d) {
  if (c == 7 && d >= 4 && d <= 9) return false;
  if ((d + c) % 7 == 0) return false;
  return c % 2 == s || (c == 3 && d % 2 == 0);
}

struct Sight {
  int day;
  std::string started;
  int server;
  int level;
};

class Campaign : public ::testing::Test {
 protected:
  void SetUp() override {
    int serial = 0;
    auto add = [&](int s, int d, FakeRun run) {
      WriteRun(inst.Path(kDatabases[s]), &run, ++serial);
      standing[{s, d}] = run;
    };
    for (int d = 0; d < kDays; ++d) {
      for (int s = 0; s < 2; ++s) {
        FakeRun run;
        char started[40];
        // Each night just after midnight, over the day before.
        std::snprintf(started, sizeof started, "2026-12-%02dT00:%02d:00.000Z", d + 2, 30 + s);
        run.started = started;
        run.args = {kServers[s], "log.nsf", "-p", "1", "-f", kDatabases[s], "-dt"};
        for (int c = 0; c < kClients; ++c) {
          if (Sees(s, c, d))
            run.levels[kLevels[static_cast<std::size_t>(LevelOf(c, d))]].push_back(Client(c));
        }
        if (s == 1 && d == 4) {
          run.lists = false;  // no -dt that night
          run.args.pop_back();
        }
        if (s == 0 && d == 2) {
          // A bad night, run again below: a client that was not there.
          run.levels[kLevels[0]].push_back("CN=Ghost/O=Acme");
        }
        if (s == 0 && d == 6) {
          // Stopped while it wrote the last list: its last client is missing.
          run.stopped = true;
          run.levels.rbegin()->second.pop_back();
        }
        add(s, d, run);
      }
    }
    // 12/03 again, on 12/13, by its dates: it takes that day's place.
    FakeRun again;
    again.started = "2026-12-13T10:00:00.000Z";
    again.args = {"local", "log.nsf", "-s", "12/03/2026", "-e", "12/03/2026", "-f", "a.nsf", "-dt"};
    for (int c = 0; c < kClients; ++c) {
      if (Sees(0, c, 2))
        again.levels[kLevels[static_cast<std::size_t>(LevelOf(c, 2))]].push_back(Client(c));
    }
    add(0, 2, again);
    // And 12/09 of the hub in another date order, later still.
    FakeRun dmy;
    dmy.started = "2026-12-14T09:00:00.000Z";
    dmy.args = {"Hub/Acme",   "log.nsf", "-s",    "09.12.2026", "-e",
                "09.12.2026", "-f",      "b.nsf", "-do"};
    dmy.order = "dmy";
    dmy.separator = ".";
    for (int c = 0; c < kClients; ++c) {
      if (Sees(1, c, 8))
        dmy.levels[kLevels[static_cast<std::size_t>(LevelOf(c, 8))]].push_back(Client(c));
    }
    add(1, 8, dmy);
  }

  // The plain reference: what each standing run's lists say, per client.
  std::map<std::string, std::vector<Sight>> Sightings(int onlyServer = -1) const {
    std::map<std::string, std::vector<Sight>> seen;
    for (const auto& [key, run] : standing) {
      if (!run.lists || (onlyServer >= 0 && key.first != onlyServer)) continue;
      for (std::size_t l = 0; l < kLevels.size(); ++l) {
        auto names = run.levels.find(kLevels[l]);
        if (names == run.levels.end()) continue;
        for (const std::string& n : names->second) {
          seen[n].push_back({key.second, run.started, key.first, static_cast<int>(l)});
        }
      }
    }
    for (auto& [name, list] : seen) {
      std::sort(list.begin(), list.end(), [](const Sight& a, const Sight& b) {
        return a.day != b.day ? a.day < b.day : a.started < b.started;
      });
    }
    return seen;
  }

  json ReferenceClients() const {
    json rows = json::array();
    for (const auto& [name, list] : Sightings()) {
      json row;
      row["client"] = name;
      const Sight& latest = list.back();
      row["level"] = kLevels[static_cast<std::size_t>(latest.level)];
      row["firstSeen"] = Day(list.front().day);
      row["lastSeen"] = Day(latest.day);
      row["previousLevel"] = nullptr;
      row["movedOn"] = nullptr;
      for (std::size_t i = list.size() - 1; i-- > 0;) {
        if (list[i].level != latest.level) {
          row["previousLevel"] = kLevels[static_cast<std::size_t>(list[i].level)];
          row["movedOn"] = Day(list[i + 1].day);
          break;
        }
      }
      std::set<std::string> servers;
      for (const Sight& s : list) servers.insert(kShownServers[static_cast<std::size_t>(s.server)]);
      row["servers"] = json(std::vector<std::string>(servers.begin(), servers.end()));
      rows.push_back(row);
    }
    return rows;
  }

  Installation inst;
  std::map<std::pair<int, int>, FakeRun> standing;  // (server, day) -> the run that stands
};

json Only(const json& rows, const std::function<bool(const json&)>& keep) {
  json out = json::array();
  for (const json& r : rows) {
    if (keep(r)) out.push_back(r);
  }
  return out;
}

TEST_F(Campaign, ClientsMatchAPlainReckoningOfTheHistory) {
  const json all = ReferenceClients();
  const json got = ReportJson(inst, {"clients", "a.nsf", "b.nsf"});
  EXPECT_EQ(got["asOf"], Day(kDays - 1));
  EXPECT_EQ(got["clients"], all);
  // The re-run of 12/03 stands for it: the ghost of the first run is gone.
  for (const json& r : got["clients"]) EXPECT_NE(r["client"], "CN=Ghost/O=Acme");
  // The figures cover what they say: a downgrade and a client who came back.
  const json five = Only(all, [](const json& r) { return r["client"] == Client(5); });
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(five[0]["level"], kLevels[0]);
  EXPECT_EQ(five[0]["previousLevel"], kLevels[1]);
  EXPECT_EQ(five[0]["movedOn"], Day(10));  // day 9 was its day off

  const std::string last = Day(kDays - 1);
  auto daysBefore = [&](const json& r) {
    const std::string seen = r["lastSeen"];
    return std::stoi(last.substr(8)) - std::stoi(seen.substr(8));
  };
  struct Filter {
    std::vector<std::string> args;
    std::function<bool(const json&)> keep;
  };
  const std::vector<Filter> filters = {
      {{"--below", kLevels[2]}, [](const json& r) { return r["level"] != kLevels[2]; }},
      {{"--below", kLevels[1]}, [](const json& r) { return r["level"] == kLevels[0]; }},
      {{"--level", kLevels[1]}, [](const json& r) { return r["level"] == kLevels[1]; }},
      {{"--server", "Hub/Acme"},
       [](const json& r) {
         const auto& s = r["servers"];
         return std::find(s.begin(), s.end(), "Hub/Acme") != s.end();
       }},
      {{"--server", "local"},
       [](const json& r) {
         const auto& s = r["servers"];
         return std::find(s.begin(), s.end(), "local machine") != s.end();
       }},
      {{"--not-seen-for", "1"}, [&](const json& r) { return daysBefore(r) >= 1; }},
      {{"--seen-within", "1"}, [&](const json& r) { return daysBefore(r) < 1; }},
      {{"--below", kLevels[2], "--server", "Hub/Acme", "--seen-within", "2"},
       [&](const json& r) {
         const auto& s = r["servers"];
         return r["level"] != kLevels[2] && daysBefore(r) < 2 &&
                std::find(s.begin(), s.end(), "Hub/Acme") != s.end();
       }},
  };
  for (const Filter& f : filters) {
    std::vector<std::string> args = {"clients", "a.nsf", "b.nsf"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    SCOPED_TRACE(f.args[0] + " " + f.args[1]);
    const json rows = ReportJson(inst, args)["clients"];
    EXPECT_EQ(rows, Only(all, f.keep));
  }
  EXPECT_FALSE(Only(all, filters[5].keep).empty());

  // The same rows as CSV, with the servers in one field.
  const std::string csv = ReportOk(inst, {"clients", "a.nsf", "b.nsf", "--format", "csv"});
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "client,level,first_seen,last_seen,previous_level,moved_on,servers\r");
  EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), all.size() + 1);
  const std::string text = ReportOk(inst, {"clients", "a.nsf", "b.nsf"});
  EXPECT_NE(text.find(std::to_string(all.size()) + " clients, as of " + last + "\n"),
            std::string::npos)
      << text;
}

// The reference point: of the sightings in [day - window + 1, day], each
// client's latest, and how many of those are at `target` or later.
std::pair<std::size_t, std::size_t> ReferencePoint(
    const std::map<std::string, std::vector<Sight>>& seen, int day, int window, int target) {
  std::size_t count = 0;
  std::size_t at = 0;
  for (const auto& [name, list] : seen) {
    const Sight* latest = nullptr;
    for (const Sight& s : list) {
      if (s.day <= day && s.day > day - window) latest = &s;
    }
    if (latest == nullptr) continue;
    ++count;
    if (latest->level >= target) ++at;
  }
  return {count, at};
}

TEST_F(Campaign, ProgressMatchesAPlainReckoningWhateverTheAttendance) {
  for (int target = 0; target < 3; ++target) {
    for (int window : {1, 3, 30}) {
      SCOPED_TRACE(std::to_string(target) + " " + std::to_string(window));
      const json got = ReportJson(
          inst, {"progress", "a.nsf", "b.nsf", "--target",
                 kLevels[static_cast<std::size_t>(target)], "--window", std::to_string(window)});
      EXPECT_EQ(got["target"], kLevels[static_cast<std::size_t>(target)]);
      EXPECT_EQ(got["windowDays"], window);
      const json& lines = got["lines"];
      ASSERT_EQ(lines.size(), 3u);
      std::set<int> allDays;
      for (int s = 0; s < 2; ++s) {
        // Lines in the order of the servers' names: "Hub/Acme", "local machine".
        const json& line = lines[static_cast<std::size_t>(1 - s)];
        EXPECT_EQ(line["server"], kShownServers[static_cast<std::size_t>(s)]);
        const auto seen = Sightings(s);
        json expected = json::array();
        for (const auto& [key, run] : standing) {
          if (key.first != s || !run.lists) continue;
          allDays.insert(key.second);
          const auto [count, at] = ReferencePoint(seen, key.second, window, target);
          expected.push_back({{"period", Day(key.second)},
                              {"windowEnd", Day(key.second)},
                              {"seen", count},
                              {"atTarget", at}});
        }
        json points = line["points"];
        for (json& p : points) p.erase("share");
        EXPECT_EQ(points, expected);
      }
      const auto seen = Sightings();
      json expected = json::array();
      for (int d : allDays) {
        const auto [count, at] = ReferencePoint(seen, d, window, target);
        expected.push_back(
            {{"period", Day(d)}, {"windowEnd", Day(d)}, {"seen", count}, {"atTarget", at}});
      }
      json points = lines[2]["points"];
      EXPECT_EQ(lines[2]["all"], true);
      for (json& p : points) {
        EXPECT_DOUBLE_EQ(p["share"].get<double>(),
                         p["seen"] > 0 ? p["atTarget"].get<double>() / p["seen"].get<double>() : 0);
        p.erase("share");
      }
      EXPECT_EQ(points, expected);
    }
  }
  // The hub had no lists on 12/05: no point there, and the line of all has it from local.
  const json hub = ReportJson(inst, {"progress", "b.nsf", "--target", kLevels[2]})["lines"][0];
  for (const json& p : hub["points"]) EXPECT_NE(p["period"], Day(4));
  // --last and --since choose the points; the window still looks back before them.
  const json last = ReportJson(inst, {"progress", "a.nsf", "b.nsf", "--target", kLevels[2],
                                      "--last", "2", "--since", Day(5)})["lines"];
  for (const json& line : last) {
    ASSERT_EQ(line["points"].size(), 2u);
    EXPECT_EQ(line["points"][1]["period"], Day(kDays - 1));
  }
  const auto [count, at] = ReferencePoint(Sightings(), kDays - 1, 30, 2);
  const std::string text = ReportOk(inst, {"progress", "a.nsf", "b.nsf", "--target", kLevels[2]});
  EXPECT_NE(text.find("now: " + std::to_string(at) + " of " + std::to_string(count) + " clients"),
            std::string::npos)
      << text;
  const std::string csv =
      ReportOk(inst, {"progress", "a.nsf", "--target", kLevels[2], "--format", "csv"});
  EXPECT_EQ(csv.substr(0, csv.find('\n')),
            "server,log,period,window_end,clients_seen,at_target,share_percent\r");
  const ProcessResult unknown = Report(inst, {"progress", "a.nsf", "--target", "Release 11"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("--target \"Release 11\" is not a level any run saw"),
            std::string::npos);
}

// The figure of the summary card `id` on the page.
std::string Card(const std::string& html, const std::string& id) {
  const std::string head = "<div class=\"card\" id=\"" + id + "\"><span class=\"figure\">";
  const std::size_t at = html.find(head);
  if (at == std::string::npos) return "";
  const std::size_t from = at + head.size();
  return html.substr(from, html.find('<', from) - from);
}

TEST_F(Campaign, ThePagesFiguresMatchAPlainReckoning) {
  const json all = ReferenceClients();
  for (int target = 0; target < 3; ++target) {
    SCOPED_TRACE(target);
    const std::string page = inst.dir() + "/campaign.html";
    ReportOk(inst, {"html", "a.nsf", "b.nsf", "-o", page, "--target",
                    kLevels[static_cast<std::size_t>(target)]});
    const std::string html = testsupport::ReadFile(page);
    // As of the last day; the window of 30 days takes in the whole history.
    std::size_t seen = 0, at = 0, behind = 0;
    std::set<std::string> levels;
    for (const json& r : all) {
      const auto level = static_cast<int>(
          std::find(kLevels.begin(), kLevels.end(), r["level"].get<std::string>()) -
          kLevels.begin());
      ++seen;
      levels.insert(r["level"]);
      if (level >= target) ++at;
      if (level < target) ++behind;
    }
    EXPECT_EQ(Card(html, "seen"), std::to_string(seen));
    EXPECT_EQ(Card(html, "levels"), std::to_string(levels.size()));
    char share[16];
    std::snprintf(share, sizeof share, "%.1f%%", 100.0 * static_cast<double>(at) / seen);
    EXPECT_EQ(Card(html, "share"), share);
    EXPECT_EQ(Card(html, "behind"), std::to_string(behind));
    EXPECT_EQ(Card(html, "unseen"), "0");
    // One row per client behind, and the periods the page covers.
    std::size_t rows = 0;
    for (std::size_t p = html.find("<tr class=\"client\">"); p != std::string::npos;
         p = html.find("<tr class=\"client\">", p + 1)) {
      ++rows;
    }
    EXPECT_EQ(rows, behind);
    EXPECT_NE(html.find("Periods <span class=\"covered\">" + Day(0) + " to " + Day(kDays - 1)),
              std::string::npos);
  }
  // --last 3: three periods on the chart of all servers.
  const std::string page = inst.dir() + "/last.html";
  ReportOk(inst, {"html", "a.nsf", "b.nsf", "-o", page, "--last", "3"});
  const std::string html = testsupport::ReadFile(page);
  EXPECT_NE(html.find("<h3>All servers (3 periods)</h3>"), std::string::npos);
  EXPECT_NE(
      html.find("Periods <span class=\"covered\">" + Day(kDays - 3) + " to " + Day(kDays - 1)),
      std::string::npos);
}

TEST_F(Campaign, ARunWhosePeriodCannotBeDerivedIsNamedAndCanBeForgotten) {
  const json before = ReportJson(inst, {"clients", "a.nsf", "b.nsf"});
  FakeRun odd;
  odd.started = "2026-12-14T09:00:00.000Z";
  odd.args = {"local", "log.nsf", "-s", "14.12.2026", "-f", "a.nsf", "-dt"};  // under mdy
  odd.levels[kLevels[0]] = {"CN=Odd/O=Acme"};
  WriteRun(inst.Path("a.nsf"), &odd, 700);
  const std::string id = odd.session.substr(0, 8);
  const json runs = ReportJson(inst, {"runs", "a.nsf"})["runs"];
  bool listed = false;
  for (const json& r : runs) {
    if (r["run"] != id) continue;
    listed = true;
    EXPECT_NE(r["period"]["reason"].get<std::string>().find(
                  "\"14.12.2026\" does not read as a date in the order mdy"),
              std::string::npos)
        << r;
  }
  EXPECT_TRUE(listed);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"clients", "a.nsf"},
                                               {"trend", "a.nsf"},
                                               {"progress", "a.nsf", "--target", kLevels[1]}}) {
    const ProcessResult r = Report(inst, args);
    EXPECT_EQ(r.exitCode, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("a.nsf: run " + id + ": its period cannot be derived"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("'quillmar-report forget " + id + " --yes'"), std::string::npos) << r.err;
  }
  // Without --yes nothing goes; with it the run's documents and session go.
  const ProcessResult asked = Report(inst, {"forget", id, "a.nsf", "b.nsf"});
  EXPECT_EQ(asked.exitCode, 1);
  EXPECT_NE(asked.out.find("would remove from a.nsf run " + id + " (?, local machine log.nsf"),
            std::string::npos)
      << asked.out;
  EXPECT_NE(asked.err.find("nothing was removed; give --yes"), std::string::npos);
  EXPECT_EQ(Report(inst, {"clients", "a.nsf", "b.nsf"}).exitCode, 1);
  const std::string removed = ReportOk(inst, {"forget", id, "a.nsf", "b.nsf", "--yes"});
  EXPECT_NE(removed.find("removed from a.nsf run " + id +
                         " (?, local machine log.nsf, made "
                         "2026-12-14T09:00:00Z): 1 document (note ids "),
            std::string::npos)
      << removed;
  EXPECT_EQ(ReportJson(inst, {"clients", "a.nsf", "b.nsf"}), before);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(inst.Path("a.nsf").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  for (const char* sql : {"SELECT count(*) FROM sessions WHERE id = ?1",
                          "SELECT count(*) FROM session_arguments WHERE session_id = ?1",
                          "SELECT count(*) FROM session_dates WHERE session_id = ?1",
                          "SELECT count(*) FROM note_sessions WHERE session_id = ?1"}) {
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    sqlite3_bind_text(st, 1, odd.session.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0) << sql;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  // A run that is not there any more.
  const ProcessResult again = Report(inst, {"forget", id, "a.nsf", "--yes"});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("no run \"" + id + "\""), std::string::npos) << again.err;
}

TEST_F(Campaign, ClientsRefuseWhatTheyCannotAnswer) {
  const ProcessResult unknown = Report(inst, {"clients", "a.nsf", "--below", "Release 11"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.err.find("--below \"Release 11\" is not a level any run saw"),
            std::string::npos)
      << unknown.err;
  FakeRun bare;
  bare.started = "2026-12-02T00:30:00.000Z";
  bare.args = {"local", "log.nsf", "-p", "1", "-f", "c.nsf"};
  bare.levels[kLevels[0]] = {"CN=A/O=Acme"};
  bare.lists = false;
  WriteRun(inst.Path("c.nsf"), &bare, 900);
  const ProcessResult none = Report(inst, {"clients", "c.nsf"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("c.nsf: no run has client lists; run quillmar with -dt or -do"),
            std::string::npos)
      << none.err;
}

// Every database of clients, progress and html is held open until its
// lists are read: as many as the limit of open files lets be, and beyond
// that a message saying how many fit, before anything is read.
TEST_F(Campaign, DatabasesBeyondTheLimitOfOpenFilesAreRefusedSayingHowManyFit) {
  const std::vector<std::string> two = {"clients", "a.nsf", "b.nsf"};
  const std::string want = ReportOk(inst, two);
  std::vector<std::string> limited = {"--nofile=44:44", QUILLMAR_REPORT_BIN};
  limited.insert(limited.end(), two.begin(), two.end());
  const ProcessResult fits = inst.Run("/usr/bin/prlimit", limited);
  EXPECT_EQ(fits.exitCode, 0) << fits.err;
  EXPECT_EQ(fits.out, want);

  for (const char* command : {"clients", "progress", "html", "runs"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {"--nofile=44:44", QUILLMAR_REPORT_BIN, command};
    for (int i = 0; i < 5; ++i) {
      args.push_back("a.nsf");
      args.push_back("b.nsf");
    }
    if (std::string(command) == "progress") {
      args.push_back("--target");
      args.push_back(kLevels[1]);
    }
    if (std::string(command) == "html") {
      args.push_back("-o");
      args.push_back(inst.Path("page.html"));
    }
    const ProcessResult r = inst.Run("/usr/bin/prlimit", args);
    if (std::string(command) == "runs") {
      EXPECT_EQ(r.exitCode, 0) << r.err;  // listing runs holds one database at a time
      continue;
    }
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("10 databases cannot be held open at once under this process's limit "
                         "of 44 open files: give at most 3, or raise the limit (ulimit -n)"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(inst.Path("page.html")));
}

}  // namespace
}  // namespace quillmar_report::e2e
