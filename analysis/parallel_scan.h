// The documents of a large log read and scanned on several threads, with the
// tally merged in the view's order, so that every table, counter, message and
// status is the one the single pass leaves.
#ifndef QUILLMAR_ANALYSIS_PARALLEL_SCAN_H_
#define QUILLMAR_ANALYSIS_PARALLEL_SCAN_H_

#include <cstdint>

#include "analysis/reporting_period.h"
#include "notesapi/notesapi.h"

namespace quillmar::analysis {

// The most threads a walk scans on, whatever the settings say.
constexpr unsigned MaxScanThreads = 16;

// How the walk spreads its documents over threads.
struct ScanThreadSettings {
  // Threads that scan; 1 is the single pass.
  unsigned threads;
  // Bytes of event text the single pass scans before the threads take over,
  // so that a small log never starts one.
  std::uint64_t fromBytes;
  // Consecutive view entries that one thread opens and scans in one go.
  std::uint32_t chunkEntries;
};

// From the environment: NOTESRT_THREADS (default: the processors this
// process may run on), NOTESRT_THREADS_FROM and NOTESRT_THREADS_CHUNK. A
// missing or malformed value takes its default.
ScanThreadSettings LoadScanThreadSettings();

// Opens, scans and closes the documents of entries `from` to `count` - 1 of
// one batch (`ids`, packed 32-bit note ids), `threads` threads at a time, as
// the single pass would one after the other: the level table, the counters,
// the messages for a 26th level and LastStatus end as the single pass leaves
// them. Every thread has ended when it returns. False, with nothing done,
// when no thread could be started.
bool ScanEntriesInParallel(DbHandle logDb, const unsigned char* ids, std::uint32_t from,
                           std::uint32_t count, const ReportingPeriod& period,
                           const ScanThreadSettings& settings);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_PARALLEL_SCAN_H_
