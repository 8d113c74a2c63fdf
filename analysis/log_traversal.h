// The main loop: the walk of the log view "Miscellaneous Events".
#ifndef QUILLMAR_ANALYSIS_LOG_TRAVERSAL_H_
#define QUILLMAR_ANALYSIS_LOG_TRAVERSAL_H_

#include "analysis/reporting_period.h"

namespace quillmar::analysis {

// Walks the log view, reports, logs the summary and ends the run through
// EndRun. Never returns.
[[noreturn]] void AnalyzeLog(const ReportingPeriod& period);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_LOG_TRAVERSAL_H_
