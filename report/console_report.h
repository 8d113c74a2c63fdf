// The console report: the tally on standard output in the layout that -d
// chose (totals, names by level, or levels by name).
#ifndef QUILLMAR_REPORT_CONSOLE_REPORT_H_
#define QUILLMAR_REPORT_CONSOLE_REPORT_H_

#include <array>

#include "analysis/level_table.h"

namespace quillmar::report {

using analysis::LevelRecord;
using analysis::MaxLevels;

// Prints the first analysis::LevelCount records of `table` in the layout of
// run::Options.detailMode; what the writes answer is dropped.
void PrintConsoleReport(const std::array<LevelRecord, MaxLevels>& table);

}  // namespace quillmar::report

#endif  // QUILLMAR_REPORT_CONSOLE_REPORT_H_
