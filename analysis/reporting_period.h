// The span of time whose log documents are analysed.
#ifndef QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_
#define QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

struct ReportingPeriod {
  NotesTime start;
  NotesTime end;
};

// Fills `period` from -s, -e, -p or the default dates of the international
// settings. On failure it has logged its message and returns false.
bool ComputeReportingPeriod(ReportingPeriod* period);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_
