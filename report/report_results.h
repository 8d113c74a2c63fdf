// The end of the analysis: the tally to standard output, or, with -f, as
// report documents.
#ifndef QUILLMAR_REPORT_REPORT_RESULTS_H_
#define QUILLMAR_REPORT_REPORT_RESULTS_H_

#include <array>

#include "analysis/level_table.h"
#include "notesapi/notesapi.h"

namespace quillmar::report {

using analysis::LevelRecord;
using analysis::MaxLevels;

// Prints the console report, or writes the report documents when a report
// database is open. Always returns 0.
NotesStatus ReportResults(const std::array<LevelRecord, MaxLevels>& table);

}  // namespace quillmar::report

#endif  // QUILLMAR_REPORT_REPORT_RESULTS_H_
