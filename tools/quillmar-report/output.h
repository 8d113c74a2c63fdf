// What runs, levels, trend and diff print: aligned columns for a person
// (control characters shown as \xNN), CSV by RFC 4180, or one JSON document.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_OUTPUT_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_OUTPUT_H_

#include <optional>
#include <string>
#include <vector>

#include "tools/quillmar-report/clients.h"
#include "tools/quillmar-report/diff.h"
#include "tools/quillmar-report/progress.h"
#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

enum class Format { kText, kCsv, kJson };

// "NumClients" per level (rows, in version order) and run (columns, in time
// order) of one server and log file.
struct Trend {
  const Group* group = nullptr;
  std::vector<std::size_t> runs;
  std::vector<std::string> levels;
  std::vector<std::vector<double>> clients;  // [level][run]
};

// The trend of `group` over the runs of `window`.
Trend MakeTrend(const RunSet& set, const Group& group, const Window& window);

// The runs `chosen` (indexes into set.runs), in that order.
std::string FormatRuns(const RunSet& set, const std::vector<std::size_t>& chosen, Format format);
std::string FormatLevels(const RunSet& set, const std::vector<std::size_t>& runs, Format format);
std::string FormatTrends(const RunSet& set, const std::vector<Trend>& trends, Format format);
std::string FormatDiffs(const RunSet& set, const std::vector<Diff>& diffs, Format format);

// The clients' rows, with the day they are as of.
std::string FormatClients(const Histories& h, const std::vector<ClientRow>& rows, Day asOf,
                          Format format);

std::string FormatProgress(const Histories& h, const std::vector<ProgressLine>& lines,
                           std::uint32_t target, long windowDays, Format format);

// A share as a plain number of percent with one decimal, "62.5", for CSV
// (whose header says the unit).
std::string Percent(double part, double total);
// A level's share of its run's clients, "62.5%".
std::string Share(double clients, double total);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_OUTPUT_H_
