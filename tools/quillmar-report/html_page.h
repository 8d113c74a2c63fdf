// The self-contained page of `html`: the periods it covers and when it was
// made, the summary figures (clients seen, levels, the share at the target,
// clients behind it, clients not seen for 30 days), the adoption chart of
// all servers together (counts and a 100 % view, y ticks, gridlines, axis
// titles, periods on the x axis, a tooltip per bar) and one per server and
// log file when there are few of them, else a table of the servers, and the
// clients behind the target with sortable columns and a filter of names and
// levels. Everything is in the page: no network, no other file. Without
// JavaScript it reads the same (the 100 % view is chosen without it too);
// the script only sorts, filters and takes the filter from the address
// (#filter=TEXT).
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_

#include <cstdint>
#include <optional>
#include <string>

#include "tools/quillmar-report/history.h"
#include "tools/quillmar-report/runs.h"

namespace quillmar_report {

struct PageOptions {
  Window window;                        // the periods shown (the last 60 unless asked)
  std::optional<std::uint32_t> target;  // index into the histories' levels; default the newest
  std::string made;                     // when the page was made, as shown
  long unseenDays = 30;
};

// Appends the page to `out`. `h` holds the client histories (empty when no
// run has lists: the page then says what needs them).
void WriteHtmlPage(const RunSet& set, const Histories& h, const PageOptions& options,
                   std::string* out);

// The fill of level `index` of `count` levels: distinct for every index,
// however many levels there are.
std::string LevelColour(std::size_t index);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_HTML_PAGE_H_
