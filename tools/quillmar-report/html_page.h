// The self-contained page of `html`: for each server and log file the chart
// of "NumClients" by level over the runs (stacked bars, SVG), the latest
// run's levels, the diff of its last two runs and the latest run's clients by
// level with a filter box. Everything is in the page: no network, no other
// file. Without JavaScript it reads the same; the script only adds the
// filter, which also takes its text from the address (#filter=TEXT).
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_

#include <string>

#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

// Appends the page to `out`. Reads the client lists of the runs it shows
// (the last two of each group) and drops them once its part is written, so
// memory holds at most the lists of two runs. A problem when they cannot be
// read.
Problem WriteHtmlPage(RunSet* set, std::string* out);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_
