// The span of time whose log documents are analysed.
#ifndef QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_
#define QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_

#include <array>
#include <cstddef>

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

struct ReportingPeriod {
  NotesTime start;
  NotesTime end;
};

// Fills `period` from -s, -e, -p or the default dates of the international
// settings. On failure it has logged its message and returns false.
bool ComputeReportingPeriod(ReportingPeriod* period);

// The default bounds as date texts in the order of the international
// settings, sized for the longest separator that the settings record can
// carry, so that no separator is ever cut short.
constexpr std::size_t DefaultDateTextSize =
    4 + 2 + 2 + 2 * (NOTES_INTL_SETTINGS_SIZE - NOTES_INTL_DATE_SEPARATOR_OFFSET) + 1;
struct DefaultDateTexts {
  std::array<char, DefaultDateTextSize> start{};
  std::array<char, DefaultDateTextSize> end{};
};

// Builds both texts from a NOTES_INTL_SETTINGS_SIZE-byte settings record.
// Of the order bits the last one tested wins (year-month-day over
// day-month-year over month-day-year); with none of them both stay empty.
DefaultDateTexts BuildDefaultDateTexts(const unsigned char* settings);

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_REPORTING_PERIOD_H_
