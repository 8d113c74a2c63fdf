// The client histories as the runs' lists stream by, against a plain
// reckoning of every sighting kept, and the lists read from real databases
// on any number of threads, in the snapshot the runs were listed in.
#include "tools/quillmar-report/history.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/report_history.h"
#include "tools/quillmar-report/clients.h"
#include "tools/quillmar-report/progress.h"

namespace quillmar_report {
namespace {

using namespace std::chrono;

// Report databases of three servers, one each, over twelve nights of -p 1
// -dt: clients at random levels, some absent some nights, some at two
// levels in one run, a stopped run whose list ends with the marker, and a
// past day run again later (which stands for it instead).
class ClientHistories : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quillmar-history-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::mt19937 random(20261201);
    const std::vector<std::string> levels = {"Release 8.5", "Release 9.0", "Release 9.0.1",
                                             "Release 10.0"};
    int serial = 0;
    for (int s = 0; s < 3; ++s) {
      const std::string db = dir_ + "/s" + std::to_string(s) + ".nsf";
      databases_.push_back(db);
      std::vector<testsupport::FakeRun> runs;
      for (int day = 1; day <= 12; ++day) {
        if ((day + s) % 4 == 0) continue;  // a night without a run here
        for (int again = 0; again < (s == 0 && day == 5 ? 2 : 1); ++again) {
          testsupport::FakeRun run;
          run.started = "2026-12-" + std::string(day + 1 < 10 ? "0" : "") +
                        std::to_string(day + 1) + (again ? "T09:00:00.000Z" : "T00:30:00.000Z");
          run.args = {"Server " + std::to_string(s), "log.nsf", "-p", "1", "-dt", "-f", "r.nsf"};
          run.stopped = s == 2 && day == 7;
          for (int c = 0; c < 40; ++c) {
            if (random() % 5 == 0) continue;
            // Later nights lean to later levels; now and then a client is
            // seen at two in one run.
            const std::size_t at = std::min<std::size_t>(
                levels.size() - 1, (random() % 3 + static_cast<unsigned>(day) / 4));
            const std::string name = "CN=Client " + std::to_string(c) + "/O=Acme";
            run.levels[levels[at]].push_back(name);
            if (random() % 20 == 0) run.levels[levels[(at + 1) % levels.size()]].push_back(name);
          }
          runs.push_back(std::move(run));
        }
      }
      std::vector<testsupport::FakeRun*> all;
      for (testsupport::FakeRun& r : runs) all.push_back(&r);
      ASSERT_EQ(testsupport::WriteRuns(db, all, serial), "");
      serial += static_cast<int>(runs.size());
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::vector<std::string> databases_;
};

// The standing runs with lists, as the commands read them.
std::vector<std::size_t> Listed(const RunSet& set) {
  std::vector<std::size_t> runs;
  for (const Group& g : set.groups) {
    for (std::size_t r : g.runs) {
      if (set.runs[r].HasLists()) runs.push_back(r);
    }
  }
  return runs;
}

// Every sighting, kept: from the lists read whole, the marker left out, of
// two levels in one run the higher.
SightingTable Table(RunSet* set, const Histories& h) {
  EXPECT_TRUE(LoadClientLists(set, Listed(*set)).ok());
  std::map<std::string, std::map<std::uint32_t, std::uint32_t>> seen;
  for (std::size_t r : Listed(*set)) {
    for (const Level& l : set->runs[r].levels) {
      const auto level = static_cast<std::uint32_t>(
          std::find(h.levels.begin(), h.levels.end(), l.name) - h.levels.begin());
      for (const std::string& name : l.names) {
        auto [at, added] = seen[name].try_emplace(static_cast<std::uint32_t>(r), level);
        if (!added) at->second = std::max(at->second, level);
      }
    }
  }
  SightingTable table;
  for (const auto& [name, runs] : seen) {
    table.push_back({name, {}});
    for (auto [run, level] : runs) table.back().second.push_back({run, level});
  }
  return table;
}

std::string RowText(const Histories& h, const ClientRow& r) {
  std::string text = r.client->name + " " + h.levels[r.level] + " " + FormatDay(r.firstSeen) + " " +
                     FormatDay(r.lastSeen) + " " +
                     (r.previous ? h.levels[*r.previous] + " " + FormatDay(r.moved) : "-");
  for (std::string_view s : r.servers) text += " " + std::string(s);
  return text;
}

// A client's row reckoned plainly from all its sightings in period order.
std::string PlainRow(const RunSet& set, const Histories& h, const std::string& name,
                     std::vector<Sighting> seen) {
  std::sort(seen.begin(), seen.end(),
            [](const Sighting& a, const Sighting& b) { return a.run < b.run; });
  const Sighting& latest = seen.back();
  Day first = Day::max();
  Day last = Day::min();
  std::set<std::string> servers;
  for (const Sighting& s : seen) {
    first = std::min(first, set.runs[s.run].period.first);
    last = std::max(last, set.runs[s.run].period.last);
    servers.insert(set.runs[s.run].server);
  }
  std::string before = "-";
  for (std::size_t i = seen.size(); i-- > 0;) {
    if (seen[i].level != latest.level) {
      before = h.levels[seen[i].level] + " " + FormatDay(set.runs[seen[i + 1].run].period.first);
      break;
    }
  }
  std::string text = name + " " + h.levels[latest.level] + " " + FormatDay(first) + " " +
                     FormatDay(last) + " " + before;
  for (const std::string& s : servers) text += " " + s;
  return text;
}

std::string PointsText(const std::vector<ProgressLine>& lines) {
  std::string text;
  for (const ProgressLine& l : lines) {
    text += l.group ? l.group->server : "(all)";
    for (const ProgressPoint& p : l.points) {
      text += " " + p.label + ":" + std::to_string(p.atTarget) + "/" + std::to_string(p.seen);
    }
    text += "\n";
  }
  return text;
}

// Progress reckoned plainly: at each point, each client seen on the line in
// the window of days up to it, at the level of its latest such sighting.
std::string PlainProgress(const RunSet& set, const SightingTable& table, std::uint32_t target,
                          long window) {
  std::vector<std::size_t> listed = Listed(set);
  std::string text;
  auto line = [&](const Group* g) {
    std::vector<std::pair<Day, std::string>> points;  // day, label
    for (std::size_t r : listed) {
      if (g != nullptr && std::find(g->runs.begin(), g->runs.end(), r) == g->runs.end()) continue;
      const Day d = set.runs[r].period.last;
      const std::string label = g ? PeriodLabel(set.runs[r].period) : FormatDay(d);
      if (std::find(points.begin(), points.end(), std::pair{d, label}) == points.end()) {
        points.push_back({d, label});
      }
    }
    std::sort(points.begin(), points.end());
    text += g ? g->server : "(all)";
    for (const auto& [day, label] : points) {
      std::size_t seen = 0;
      std::size_t at = 0;
      for (const auto& [name, sightings] : table) {
        const Sighting* latest = nullptr;
        for (const Sighting& s : sightings) {
          if (g != nullptr && std::find(g->runs.begin(), g->runs.end(), s.run) == g->runs.end()) {
            continue;
          }
          const Day d = set.runs[s.run].period.last;
          if (d > day || (day - d).count() >= window) continue;
          if (latest == nullptr || s.run > latest->run) latest = &s;
        }
        if (latest == nullptr) continue;
        ++seen;
        if (latest->level >= target) ++at;
      }
      text += " " + label + ":" + std::to_string(at) + "/" + std::to_string(seen);
    }
    text += "\n";
  };
  for (const Group& g : set.groups) {
    if (std::any_of(g.runs.begin(), g.runs.end(),
                    [&](std::size_t r) { return set.runs[r].HasLists(); })) {
      line(&g);
    }
  }
  line(nullptr);
  return text;
}

struct Figures {
  std::vector<std::string> rows;
  std::string progress;
};

// The rows and progress lines once every sighting went by.
Figures Collect(const Histories& h, ProgressBuilder* progress) {
  Figures f;
  for (const ClientSummary& c : h.clients) f.rows.push_back(RowText(h, MakeClientRow(h, c)));
  f.progress = PointsText(progress->Finish(Window{}));
  return f;
}

Figures FromTable(const RunSet& set, const SightingTable& table, std::uint32_t target,
                  long window) {
  Histories h;
  EXPECT_TRUE(PrepareHistories(set, &h).ok());
  ProgressBuilder progress(set, target, window);
  FeedHistories(set, table, &h, &progress);
  return Collect(h, &progress);
}

Figures Read(RunSet* set, unsigned threads, std::uint32_t target, long window) {
  Histories h;
  EXPECT_TRUE(PrepareHistories(*set, &h).ok());
  ProgressBuilder progress(*set, target, window);
  const Problem p = ReadHistories(set, &h, &progress, threads);
  EXPECT_TRUE(p.ok()) << p.message;
  return Collect(h, &progress);
}

TEST_F(ClientHistories, StreamedFiguresAreThoseOfAPlainReckoningOfEverySighting) {
  RunSet set;
  ASSERT_TRUE(ReadRuns(databases_, &set).ok());
  Histories h;
  ASSERT_TRUE(PrepareHistories(set, &h).ok());
  const SightingTable table = Table(&set, h);
  ASSERT_GT(table.size(), 30u);
  std::vector<std::string> plain;
  for (const auto& [name, seen] : table) plain.push_back(PlainRow(set, h, name, seen));
  std::sort(plain.begin(), plain.end());
  for (std::uint32_t target = 0; target < h.levels.size(); ++target) {
    for (long window : {1L, 3L, 30L}) {
      SCOPED_TRACE(std::to_string(target) + " " + std::to_string(window));
      const Figures streamed = FromTable(set, table, target, window);
      EXPECT_EQ(streamed.rows, plain);
      EXPECT_EQ(streamed.progress, PlainProgress(set, table, target, window));
    }
  }
  // The history holds clients that moved, whose rows say from what and when.
  EXPECT_TRUE(std::any_of(plain.begin(), plain.end(),
                          [](const std::string& r) { return r.find(" - ") == std::string::npos; }));
}

TEST_F(ClientHistories, ListsReadOnAnyNumberOfThreadsGiveTheSameFigures) {
  RunSet plain;
  ASSERT_TRUE(ReadRuns(databases_, &plain).ok());
  Histories h;
  ASSERT_TRUE(PrepareHistories(plain, &h).ok());
  const Figures want = FromTable(plain, Table(&plain, h), 2, 3);
  for (unsigned threads : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    RunSet set;
    ASSERT_TRUE(ReadRuns(databases_, &set, true).ok());
    ASSERT_EQ(set.snapshots.size(), databases_.size());
    const Figures got = Read(&set, threads, 2, 3);
    EXPECT_EQ(got.rows, want.rows);
    EXPECT_EQ(got.progress, want.progress);
    EXPECT_TRUE(set.snapshots.empty());  // the reads ended
  }
}

// A run removed (as forget does) and another added after the runs were
// listed: read in the snapshot they were listed in, the figures are those of
// the databases as listed; opened again, the run that is gone is a problem,
// never a silent gap.
TEST_F(ClientHistories, ADatabaseChangedAfterTheRunsWereListed) {
  RunSet before;
  ASSERT_TRUE(ReadRuns(databases_, &before).ok());
  Histories h;
  ASSERT_TRUE(PrepareHistories(before, &h).ok());
  const Figures want = FromTable(before, Table(&before, h), 1, 30);

  RunSet held;
  ASSERT_TRUE(ReadRuns(databases_, &held, true).ok());
  RunSet reopened;
  ASSERT_TRUE(ReadRuns(databases_, &reopened).ok());
  // The latest standing run of the second database goes.
  std::vector<NoteId> notes;
  for (std::size_t r : Listed(before)) {
    if (before.runs[r].database != 1) continue;
    notes.clear();
    for (const Level& l : before.runs[r].levels) notes.push_back(l.note);
  }
  ASSERT_FALSE(notes.empty());
  ASSERT_TRUE(notesrt::admin::DeleteDocuments(databases_[1], notes).ok());
  testsupport::FakeRun later;
  later.started = "2026-12-20T00:30:00.000Z";
  later.args = {"Server 1", "log.nsf", "-p", "1", "-dt", "-f", "r.nsf"};
  later.levels["Release 8.5"] = {"CN=Newcomer/O=Acme"};
  ASSERT_EQ(testsupport::WriteRuns(databases_[1], {&later}, 900), "");

  const Figures got = Read(&held, 3, 1, 30);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.progress, want.progress);

  Histories again;
  ASSERT_TRUE(PrepareHistories(reopened, &again).ok());
  const Problem p = ReadHistories(&reopened, &again, nullptr, 2);
  EXPECT_NE(p.message.find(databases_[1] + ": "), std::string::npos) << p.message;
  EXPECT_NE(p.message.find("there is no document " + std::to_string(notes.front())),
            std::string::npos)
      << p.message;
  EXPECT_NE(p.message.find("run the command again"), std::string::npos) << p.message;
}

}  // namespace
}  // namespace quillmar_report
