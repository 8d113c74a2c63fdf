// The end of the analysis: the tally goes either to the console or, when a
// report database was opened with -f, into report documents, never both.
#include "report/report_results.h"

#include "report/console_report.h"
#include "report/report_documents.h"
#include "run/run_options.h"

namespace quillmar::report {

NotesStatus ReportResults(const std::array<LevelRecord, MaxLevels>& table) {
  if (analysis::LevelCount == 0) return 0;
  if (run::Options.reportDbOpen) {
    WriteReportDocuments(table);
  } else {
    PrintConsoleReport(table);
  }
  return 0;
}

}  // namespace quillmar::report
