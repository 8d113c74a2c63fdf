// The report documents of -f: one document of form "Quillmar" per level
// record in the report database that run::Options holds open.
#ifndef QUILLMAR_REPORT_REPORT_DOCUMENTS_H_
#define QUILLMAR_REPORT_REPORT_DOCUMENTS_H_

#include <array>

#include "analysis/level_table.h"

namespace quillmar::report {

using analysis::LevelRecord;
using analysis::MaxLevels;

// Stores one document per level record, one at a time; a failure or a stop
// ends the report, says so on standard error and leaves the documents
// already stored.
void WriteReportDocuments(const std::array<LevelRecord, MaxLevels>& table);

}  // namespace quillmar::report

#endif  // QUILLMAR_REPORT_REPORT_DOCUMENTS_H_
