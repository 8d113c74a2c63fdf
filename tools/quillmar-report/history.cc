// Client histories from the client lists of the standing runs, read in
// period order across the databases.
#include "tools/quillmar-report/history.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "notesrt/document_forms.h"
#include "tools/quillmar-report/level_order.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
namespace forms = notesrt::forms;

constexpr std::uint32_t kNone = UINT32_MAX;

// The standing runs with lists, in period order: those whose lists are read.
std::vector<std::uint32_t> ListedRuns(const RunSet& set) {
  std::vector<std::uint32_t> runs;
  for (const Group& g : set.groups) {
    for (std::size_t r : g.runs) {
      if (set.runs[r].HasLists()) runs.push_back(static_cast<std::uint32_t>(r));
    }
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

std::uint32_t LevelIndex(const Histories& h, const std::string& name) {
  return static_cast<std::uint32_t>(
      std::lower_bound(h.levels.begin(), h.levels.end(), name, LevelLess{}) - h.levels.begin());
}

// Names to numbers through one open-addressed table of the numbers, whose
// names are kept in place (a deque's elements never move, so the views
// handed out stay valid): a name is copied once, and looking one up touches
// the slot, its hash and its name, with nothing allocated.
class Names {
 public:
  // The number of `name`, and whether it is new.
  std::pair<std::uint32_t, bool> Intern(std::string_view name) {
    const std::size_t hash = std::hash<std::string_view>{}(name);
    if ((names_.size() + 1) * 2 > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t at = slots_[i];
      if (at == 0) {
        const auto id = static_cast<std::uint32_t>(names_.size());
        names_.emplace_back(name);
        hashes_.push_back(hash);
        slots_[i] = id + 1;
        return {id, true};
      }
      if (hashes_[at - 1] == hash && names_[at - 1] == name) return {at - 1, false};
    }
  }
  std::string_view operator[](std::uint32_t id) const { return names_[id]; }
  // The name, moved out: for the end, when nothing is looked up any more.
  std::string Take(std::uint32_t id) { return std::move(names_[id]); }

 private:
  void Grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint32_t id = 0; id < hashes_.size(); ++id) {
      std::size_t i = hashes_[id] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = id + 1;
    }
  }

  std::deque<std::string> names_;
  std::vector<std::size_t> hashes_;   // by number
  std::vector<std::uint32_t> slots_;  // a number plus one, 0 where free; a power of two
};

// The clients' summaries from the runs fed in period order.
class Builder {
 public:
  Builder(const RunSet& set, Histories* out, SightingSink* sink)
      : set_(set), out_(out), sink_(sink), serverOfRun_(set.runs.size(), 0) {
    for (std::size_t r = 0; r < set.runs.size(); ++r) {
      serverOfRun_[r] = static_cast<std::uint32_t>(
          std::lower_bound(out->servers.begin(), out->servers.end(), set.runs[r].server) -
          out->servers.begin());
    }
    serverWords_ = (out->servers.size() + 63) / 64;
  }

  std::uint32_t Intern(std::string_view name) {
    auto [id, added] = names_.Intern(name);
    if (added) {
      summaries_.emplace_back();
      summaries_.back().servers.assign(serverWords_, 0);
      stamp_.push_back(kNone);
      runLevel_.push_back(0);
    }
    return id;
  }

  void BeginRun(std::uint32_t run) { run_ = run; }

  // A client in the run's list of `level`; of two levels the higher stands,
  // once EndRun takes them.
  void See(std::uint32_t client, std::uint32_t level) {
    if (stamp_[client] != run_) {
      stamp_[client] = run_;
      runLevel_[client] = level;
      touched_.push_back(client);
    } else {
      runLevel_[client] = std::max(runLevel_[client], level);
    }
  }

  void EndRun() {
    for (std::uint32_t client : touched_) Take(client, runLevel_[client]);
    touched_.clear();
  }

  // A client's one sighting in the run begun (its higher level there).
  void Take(std::uint32_t client, std::uint32_t level) {
    const Run& run = set_.runs[run_];
    const std::uint32_t server = serverOfRun_[run_];
    ClientSummary& s = summaries_[client];
    if (s.firstSeen == Day::max()) {
      s.level = level;
      s.moved = run.period.first;
    } else if (level != s.level) {
      s.previous = s.level;
      s.level = level;
      s.moved = run.period.first;
    }
    s.firstSeen = std::min(s.firstSeen, run.period.first);
    s.lastSeen = std::max(s.lastSeen, run.period.last);
    s.servers[server / 64] |= std::uint64_t{1} << (server % 64);
    if (sink_ != nullptr) sink_->See(run_, client, level);
  }

  void Finish() {
    for (std::uint32_t i = 0; i < summaries_.size(); ++i) summaries_[i].name = names_.Take(i);
    std::sort(summaries_.begin(), summaries_.end(),
              [](const ClientSummary& a, const ClientSummary& b) { return a.name < b.name; });
    out_->clients = std::move(summaries_);
  }

 private:
  const RunSet& set_;
  Histories* out_;
  SightingSink* sink_;
  std::vector<std::uint32_t> serverOfRun_;
  std::size_t serverWords_ = 0;
  Names names_;
  std::vector<ClientSummary> summaries_;
  std::uint32_t run_ = 0;
  std::vector<std::uint32_t> stamp_;     // the last run a client was seen in
  std::vector<std::uint32_t> runLevel_;  // its level there
  std::vector<std::uint32_t> touched_;   // the clients of the run being fed
};

// One run's lists as a reading thread hands them over: its own numbers of
// the clients (with the names it has not handed over before) and levels.
struct Batch {
  bool ready = false;
  Problem problem;
  std::vector<std::string_view> newNames;  // numbered on from the last batch's
  // (local client, level), a client once: at the higher of two levels.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
};

// The lists of the runs in period order, read on threads that each own some
// databases: a thread reads its runs in order, at most kAheadEach runs a
// thread beyond the one the caller is taking (so memory holds a few runs'
// lists a thread, whatever the history), numbering the names in a table of
// its own.
class ListReader {
 public:
  static constexpr std::size_t kAheadEach = 4;

  ListReader(RunSet* set, const Histories& h, std::vector<std::uint32_t> runs, unsigned threads)
      : set_(set), h_(h), runs_(std::move(runs)), batches_(runs_.size()) {
    const std::size_t databases = set->databases.size();
    if (threads == 0) threads = UsableCores();
    threads =
        static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(databases, 1)));
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back();
    ahead_ = kAheadEach * threads;
    owner_.resize(runs_.size());
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      const std::size_t db = set->runs[runs_[k]].database;
      owner_[k] = db % threads;
      workers_[owner_[k]].jobs.push_back(k);
    }
  }

  ~ListReader() { Stop(); }
  ListReader(const ListReader&) = delete;
  ListReader& operator=(const ListReader&) = delete;

  void Start() {
    for (Worker& w : workers_) {
      w.thread = std::thread([this, &w] { Work(&w); });
    }
  }

  // Feeds every run to `builder` in order; the first problem met.
  Problem Feed(Builder* builder) {
    std::vector<std::vector<std::uint32_t>> global(workers_.size());
    for (std::size_t k = 0; k < runs_.size(); ++k) {
      Batch batch;
      Worker* wake = nullptr;
      {
        std::unique_lock lock(mutex_);
        if (!batches_[k].ready) {
          awaited_ = k;
          ready_.wait(lock, [&] { return batches_[k].ready; });
          awaited_ = SIZE_MAX;
        }
        batch = std::move(batches_[k]);
        batches_[k] = Batch{};
        next_ = k + 1;
        // Taking it lets one more run be read: wake its thread if it waits.
        if (const std::size_t j = k + ahead_; j < runs_.size() && workers_[owner_[j]].waiting) {
          wake = &workers_[owner_[j]];
        }
      }
      if (wake != nullptr) wake->room.notify_one();
      if (!batch.problem.ok()) return batch.problem;
      std::vector<std::uint32_t>& map = global[owner_[k]];
      for (std::string_view name : batch.newNames) map.push_back(builder->Intern(name));
      builder->BeginRun(runs_[k]);
      for (auto [local, level] : batch.seen) builder->Take(map[local], level);
    }
    return {};
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    for (Worker& w : workers_) w.room.notify_one();
    for (Worker& w : workers_) {
      if (w.thread.joinable()) w.thread.join();
    }
  }

 private:
  struct Worker {
    std::vector<std::size_t> jobs;  // indexes into runs_, ascending
    std::thread thread;
    Names names;
    // By local client: the last run it was seen in (plus one), and where in
    // that run's batch.
    std::vector<std::uint32_t> stamp;
    std::vector<std::uint32_t> slot;
    std::condition_variable room;  // its next run may be read, or stop
    bool waiting = false;          // on `room`
  };

  void Work(Worker* w) {
    admin::Document doc;
    for (std::size_t k : w->jobs) {
      {
        std::unique_lock lock(mutex_);
        if (!stopping_ && k >= next_ + ahead_) {
          w->waiting = true;
          w->room.wait(lock, [&] { return stopping_ || k < next_ + ahead_; });
          w->waiting = false;
        }
        if (stopping_) return;
      }
      Batch batch;
      try {
        batch.problem = Read(w, runs_[k], &doc, &batch);
      } catch (const std::exception& e) {
        batch.problem = {std::string("reading the client lists: ") + e.what()};
      }
      const bool failed = !batch.problem.ok();
      batch.ready = true;
      bool awaited = false;
      {
        std::lock_guard lock(mutex_);
        batches_[k] = std::move(batch);
        awaited = awaited_ == k;
      }
      if (awaited) ready_.notify_one();
      if (failed) return;
    }
  }

  Problem Read(Worker* w, std::uint32_t r, admin::Document* doc, Batch* batch) {
    const Run& run = set_->runs[r];
    const std::size_t db = run.database;
    admin::DocumentSnapshot& snapshot = *set_->snapshots[db];
    for (const Level& l : run.levels) {
      const std::uint32_t level = LevelIndex(h_, l.name);
      const admin::Result result = snapshot.Read(l.note, doc);
      const admin::Item* list = nullptr;
      for (const admin::Item& item : doc->items) {
        if (item.name == forms::kReportClientList) list = &item;
      }
      if (!result.ok() || list == nullptr || list->type != admin::kTypeTextList) {
        return {AboutDatabase(set_->databases[db], set_->resolved[db],
                              result.ok() ? "document " + std::to_string(l.note) +
                                                " no longer lists its clients"
                                          : result.message) +
                "; the database changed while it was read: run the command again"};
      }
      // The entry before the last is taken when the next one comes, so
      // that the truncation marker, always last, is never taken for a name.
      std::optional<std::string_view> held;
      auto take = [&](std::string_view name) {
        auto [id, added] = w->names.Intern(name);
        if (added) {
          batch->newNames.push_back(w->names[id]);
          w->stamp.push_back(0);
          w->slot.push_back(0);
        }
        if (w->stamp[id] == r + 1) {
          std::uint32_t& at = batch->seen[w->slot[id]].second;
          at = std::max(at, level);
          return;
        }
        w->stamp[id] = r + 1;
        w->slot[id] = static_cast<std::uint32_t>(batch->seen.size());
        batch->seen.emplace_back(id, level);
      };
      if (!admin::VisitTextList(list->value, [&](std::string_view entry) {
            if (held) take(*held);
            held = entry;
            return true;
          })) {
        return {AboutDatabase(set_->databases[db], set_->resolved[db],
                              "document " + std::to_string(l.note) +
                                  ": \"ClientList\" is not a readable text list") +
                "; the database changed while it was read: run the command again"};
      }
      if (held && *held != forms::kReportTruncationMarker) take(*held);
    }
    return {};
  }

  RunSet* set_;
  const Histories& h_;
  std::vector<std::uint32_t> runs_;
  std::deque<Worker> workers_;  // never moved: each holds its thread and waits
  std::mutex mutex_;
  std::vector<std::size_t> owner_;  // by index into runs_: the worker that reads it
  std::condition_variable ready_;   // the batch the caller waits for is ready
  std::size_t awaited_ = SIZE_MAX;  // that batch
  std::vector<Batch> batches_;      // by index into runs_
  std::size_t next_ = 0;            // the batch the caller takes next
  std::size_t ahead_ = 0;           // how far beyond it the threads may read
  bool stopping_ = false;
};

}  // namespace

Problem PrepareHistories(const RunSet& set, Histories* out) {
  *out = Histories{};
  std::set<std::string, LevelLess> names;
  std::set<std::string> servers;
  for (const Run& r : set.runs) {
    for (const Level& l : r.levels) names.insert(l.name);
    servers.insert(r.server);
  }
  out->levels.assign(names.begin(), names.end());
  out->servers.assign(servers.begin(), servers.end());
  out->listedRuns = ListedRuns(set).size();
  if (out->listedRuns == 0) {
    std::string all;
    for (const std::string& d : set.databases) all += (all.empty() ? "" : ", ") + d;
    return {all +
            ": no run has client lists; run quillmar with -dt or -do (and -f) so that its "
            "report documents list the clients"};
  }
  return {};
}

Problem ReadHistories(RunSet* set, Histories* out, SightingSink* sink, unsigned threads) {
  if (set->snapshots.size() != set->databases.size()) {
    // Opened now: a run listed before may be gone, which the reading finds.
    set->snapshots.clear();
    (void)AllowOpenFiles();
    for (std::size_t db = 0; db < set->databases.size(); ++db) {
      set->snapshots.push_back(std::make_unique<admin::DocumentSnapshot>());
      if (const admin::Result r = set->snapshots.back()->Open(set->resolved[db]); !r.ok()) {
        return {AboutDatabase(set->databases[db], set->resolved[db], r.message)};
      }
    }
  }
  Builder builder(*set, out, sink);
  Problem problem;
  {
    ListReader reader(set, *out, ListedRuns(*set), threads);
    reader.Start();
    problem = reader.Feed(&builder);
    reader.Stop();
  }
  if (Problem closed = CloseSnapshots(set); problem.ok()) problem = closed;
  set->snapshots.clear();
  if (!problem.ok()) return problem;
  builder.Finish();
  return {};
}

void FeedHistories(const RunSet& set, const SightingTable& table, Histories* out,
                   SightingSink* sink) {
  Builder builder(set, out, sink);
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> byRun(set.runs.size());
  for (const auto& [name, seen] : table) {
    const std::uint32_t client = builder.Intern(name);
    for (const Sighting& s : seen) byRun[s.run].emplace_back(client, s.level);
  }
  for (std::uint32_t r = 0; r < byRun.size(); ++r) {
    if (byRun[r].empty()) continue;
    builder.BeginRun(r);
    for (auto [client, level] : byRun[r]) builder.See(client, level);
    builder.EndRun();
  }
  builder.Finish();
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
