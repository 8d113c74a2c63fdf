// The scan of one "Events" value: the search for session lines alone, and the
// whole path of a document's lines into the level table when every session
// line names one of 2500 names under a full level.
#include <benchmark/benchmark.h>

#include <string>

#include "analysis/level_table.h"
#include "analysis/log_document.h"
#include "analysis/session_line.h"
#include "bench/bench_text.h"

namespace {

using quillmar::analysis::ScanEventText;

std::int64_t handedOn = 0;

NotesStatus CountLine(char*) {
  ++handedOn;
  return 0;
}

// range(0): lines of the document.
void BM_ScanEventsValue(benchmark::State& state) {
  const std::string text = bench::GeneratedEvents(state.range(0), 2500, 25);
  handedOn = 0;
  for (auto _ : state) {
    ScanEventText(text.data(), text.size(), CountLine);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(handedOn);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["lines"] =
      benchmark::Counter(static_cast<double>(handedOn), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScanEventsValue)->Arg(100)->Arg(1000);

// The same document through ParseSessionLine and RecordClient, the table full.
void BM_ScanEventsValueIntoFullTable(benchmark::State& state) {
  const std::string text = bench::GeneratedEvents(state.range(0), 2500, 25);
  bench::FillFullTable();
  for (auto _ : state) {
    ScanEventText(text.data(), text.size(), quillmar::analysis::ParseSessionLine);
  }
  benchmark::DoNotOptimize(quillmar::analysis::SessionCount);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanEventsValueIntoFullTable)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
