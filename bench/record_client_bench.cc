// RecordClient against a table of 25 levels with 2500 names each: a name
// already there (the common case of a long log), a new name for a full level
// (refused, nothing stored), the name search through the index against the
// search in table order, and filling the table from empty. Then the pairs of
// the bench logs (12 levels, 2400 clients, each mostly on its own level and
// now and then on another), recorded and asked about from another thread's
// view as the threaded walk does.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analysis/level_table.h"
#include "bench/bench_text.h"
#include "tools/notesctl/log_generator.h"

namespace {

using quillmar::analysis::MaxLevels;
using quillmar::analysis::MaxNamesPerLevel;
using quillmar::analysis::RecordClient;

struct Pair {
  std::string level;
  std::string name;
};

// `count` pairs of a level of the table and a client name drawn from
// `clients`, in a fixed pseudo-random order.
std::vector<Pair> Pairs(std::size_t count, std::uint64_t clients) {
  notesctl::SplitMix64 random(7);
  std::vector<Pair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    pairs.push_back({notesctl::ReleaseLevelName(random.Below(MaxLevels)),
                     notesctl::ClientName(random.Below(clients))});
  }
  return pairs;
}

void RecordAll(benchmark::State& state, const std::vector<Pair>& pairs) {
  std::size_t at = 0;
  for (auto _ : state) {
    const Pair& p = pairs[at];
    benchmark::DoNotOptimize(RecordClient(p.level.c_str(), p.name.c_str()));
    at = at + 1 == pairs.size() ? 0 : at + 1;
  }
}

void BM_RecordClientKnownName(benchmark::State& state) {
  bench::FillFullTable();
  RecordAll(state, Pairs(4096, MaxNamesPerLevel));
}
BENCHMARK(BM_RecordClientKnownName);

// Names 2500 to 4999: new to every level, refused because it is full.
void BM_RecordClientNewNameFullLevel(benchmark::State& state) {
  bench::FillFullTable();
  std::vector<Pair> pairs = Pairs(4096, MaxNamesPerLevel);
  notesctl::SplitMix64 random(11);
  for (Pair& p : pairs) {
    p.name = notesctl::ClientName(MaxNamesPerLevel + random.Below(2500));
  }
  RecordAll(state, pairs);
}
BENCHMARK(BM_RecordClientNewNameFullLevel);

// The two searches for a name already under its level: through the index,
// and in table order, the reference the index replaced (on average half of
// the 2500 names compared).
template <std::int32_t (*Find)(std::int32_t, const char*)>
void FindKnownName(benchmark::State& state) {
  bench::FillFullTable();
  const std::vector<Pair> pairs = Pairs(4096, MaxNamesPerLevel);
  std::size_t at = 0;
  for (auto _ : state) {
    const Pair& p = pairs[at];
    const std::int32_t record = quillmar::analysis::FindLevel(p.level.c_str());
    benchmark::DoNotOptimize(Find(record, p.name.c_str()));
    at = at + 1 == pairs.size() ? 0 : at + 1;
  }
}
void BM_FindNameIndexed(benchmark::State& state) {
  FindKnownName<quillmar::analysis::FindName>(state);
}
BENCHMARK(BM_FindNameIndexed);
void BM_FindNameInOrder(benchmark::State& state) {
  FindKnownName<quillmar::analysis::FindNameInOrder>(state);
}
BENCHMARK(BM_FindNameInOrder);

// 25 x 2500 distinct names from an empty table, each new name searched for
// among those already under its level.
void BM_FillTableFromEmpty(benchmark::State& state) {
  for (auto _ : state) {
    bench::FillFullTable();
  }
  state.SetItemsProcessed(
      static_cast<std::int64_t>(state.iterations() * MaxLevels * MaxNamesPerLevel));
}
BENCHMARK(BM_FillTableFromEmpty)->Unit(benchmark::kMillisecond);

// The session lines of a bench log: a client drawn from 2400, on its own
// level (client % 12) but one time in eight on any of the 12, as the log
// generator writes them. Enough lines that the pairs do not stay in the
// caches the way a short cycle would, packed one after the other as the scan
// meets them in the text, so that reading them is not what is measured.
struct LogLine {
  std::array<char, 24> level;
  std::array<char, 40> name;
};

std::vector<LogLine> LogLines(std::size_t count) {
  constexpr std::uint64_t Clients = 2400;
  constexpr std::uint64_t Levels = 12;
  notesctl::SplitMix64 random(13);
  std::vector<LogLine> lines(count);
  for (LogLine& line : lines) {
    const std::uint64_t client = random.Below(Clients);
    const std::uint64_t level = random.Below(8) == 0 ? random.Below(Levels) : client % Levels;
    (void)std::snprintf(line.level.data(), line.level.size(), "%s",
                        notesctl::ReleaseLevelName(level).c_str());
    (void)std::snprintf(line.name.data(), line.name.size(), "%s",
                        notesctl::ClientName(client).c_str());
  }
  return lines;
}

// The table as such a log leaves it after its first lines: every pair met
// once, in the order of the log.
const std::vector<LogLine>& FilledFromLog() {
  static const std::vector<LogLine> lines = LogLines(std::size_t{1} << 20);
  quillmar::analysis::ResetLevelTableForTests();
  for (const LogLine& line : lines) {
    RecordClient(line.level.data(), line.name.data());
  }
  return lines;
}

template <class Ask>
void AskAll(benchmark::State& state, Ask ask) {
  const std::vector<LogLine>& lines = FilledFromLog();
  std::size_t at = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ask(lines[at].level.data(), lines[at].name.data()));
    at = at + 1 == lines.size() ? 0 : at + 1;
  }
}

void BM_RecordClientLogShape(benchmark::State& state) {
  AskAll(state, quillmar::analysis::RecordClientSettles);
}
BENCHMARK(BM_RecordClientLogShape);

void BM_IsSettledLogShape(benchmark::State& state) {
  AskAll(state, static_cast<bool (*)(const char*, const char*)>(quillmar::analysis::IsSettled));
}
BENCHMARK(BM_IsSettledLogShape);

}  // namespace

BENCHMARK_MAIN();
