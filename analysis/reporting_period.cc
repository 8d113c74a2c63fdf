// The reporting period: from -p (today moved back), from the -s and -e texts,
// or from the first day of 1900 and the last day of 2099 written in the date
// order of the international settings. The start is settled before the end is
// converted, so a bad start never gets an end message as well.
#include "analysis/reporting_period.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "notesapi/notesapi.h"
#include "run/event_message.h"
#include "run/fixed_text.h"
#include "run/run_options.h"
#include "run/run_state.h"

namespace quillmar::analysis {
namespace {

using run::AppendText;
using run::LastStatus;
using run::Options;

struct DateOrder {
  std::uint16_t bit;
  // The three pieces of each bound, in the order they are written.
  std::array<std::string_view, 3> start;
  std::array<std::string_view, 3> end;
};

// Tested in this order; a later set bit overrides an earlier one.
constexpr std::array<DateOrder, 3> DateOrders{{
    {NOTES_INTL_MDY, {"01", "01", "1900"}, {"12", "31", "2099"}},
    {NOTES_INTL_DMY, {"01", "01", "1900"}, {"31", "12", "2099"}},
    {NOTES_INTL_YMD, {"1900", "01", "01"}, {"2099", "12", "31"}},
}};

void JoinDate(std::array<char, DefaultDateTextSize>& text,
              const std::array<std::string_view, 3>& pieces, std::string_view separator) {
  // The buffer holds three pieces and two of the longest separators, so
  // none of these appends can fail.
  text[0] = '\0';
  (void)AppendText(text, pieces[0]);
  (void)AppendText(text, separator);
  (void)AppendText(text, pieces[1]);
  (void)AppendText(text, separator);
  (void)AppendText(text, pieces[2]);
}

bool ConvertDate(const char* text, NotesTime* time) {
  const char* cursor = text;
  LastStatus =
      TextToTime(nullptr, nullptr, &cursor, static_cast<std::uint16_t>(std::strlen(text)), time);
  return LastStatus == NOTES_NOERROR;
}

}  // namespace

DefaultDateTexts BuildDefaultDateTexts(const unsigned char* settings) {
  std::uint16_t flags = 0;
  std::memcpy(&flags, settings + NOTES_INTL_FLAGS_OFFSET, sizeof flags);
  // A record without a terminating NUL gives the separator up to its end.
  const char* separatorStart =
      reinterpret_cast<const char*>(settings) + NOTES_INTL_DATE_SEPARATOR_OFFSET;
  const std::string_view separator(
      separatorStart,
      strnlen(separatorStart, NOTES_INTL_SETTINGS_SIZE - NOTES_INTL_DATE_SEPARATOR_OFFSET));

  DefaultDateTexts texts;
  for (const DateOrder& order : DateOrders) {
    if ((flags & order.bit) == 0) {
      continue;
    }
    JoinDate(texts.start, order.start, separator);
    JoinDate(texts.end, order.end, separator);
  }
  return texts;
}

bool ComputeReportingPeriod(ReportingPeriod* period) {
  std::array<unsigned char, NOTES_INTL_SETTINGS_SIZE> settings{};
  (void)GetIntlSettings(settings.data(), NOTES_INTL_SETTINGS_SIZE);
  const DefaultDateTexts defaults = BuildDefaultDateTexts(settings.data());

  if (Options.previousDays != 0) {
    GetCurrentTime(&period->start);
    LastStatus = AdjustTime(&period->start, 0, 0, 0, -Options.previousDays, 0, 0);
    if (LastStatus != NOTES_NOERROR) {
      QUILLMAR_LOG_EVENT("Notes API %s - Could not adjust start time!");
      return false;
    }
  } else {
    const char* startText =
        Options.startText[0] != '\0' ? Options.startText.data() : defaults.start.data();
    if (!ConvertDate(startText, &period->start)) {
      QUILLMAR_LOG_EVENT("Notes API %s - Could not convert start time (%s) to date format!",
                         startText);
      return false;
    }
  }

  const char* endText = Options.endText[0] != '\0' ? Options.endText.data() : defaults.end.data();
  if (!ConvertDate(endText, &period->end)) {
    QUILLMAR_LOG_EVENT("Notes API %s - Could not convert end time (%s) to date format!", endText);
    return false;
  }
  return true;
}

}  // namespace quillmar::analysis
