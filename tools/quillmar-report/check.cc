// Judging the latest run of each server and log file, and the event log.
#include "tools/quillmar-report/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "notesrt/admin.h"
#include "tools/quillmar-report/level_order.h"
#include "tools/quillmar-report/safe_text.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
using namespace std::chrono;

constexpr char kName[] = "QUILLMAR-REPORT";
// A run with this many levels or more gets a warning, since further levels may be missing from its
// counts.
constexpr std::size_t kMostLevels = 25;
constexpr std::size_t kProblemsShown = 3;

const char* StateName(CheckState s) {
  switch (s) {
    case CheckState::kOk:
      return "OK";
    case CheckState::kWarning:
      return "WARNING";
    case CheckState::kCritical:
      return "CRITICAL";
    case CheckState::kUnknownState:
      break;
  }
  return "UNKNOWN";
}

std::string Number(double v) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// The message after "Notes API PROGRAM - ", when PROGRAM's last path part is
// quillmar.
bool QuillmarMessage(std::string_view text, std::string_view* message) {
  constexpr std::string_view kPrefix = "Notes API ";
  if (text.substr(0, kPrefix.size()) != kPrefix) return false;
  text.remove_prefix(kPrefix.size());
  // The first " - " ends the program: "Notes API /opt/quillmar - Could not open" leaves "Could not
  // open". On a false return *message is untouched.
  const std::size_t dash = text.find(" - ");
  if (dash == std::string_view::npos) return false;
  std::string_view program = text.substr(0, dash);
  if (const std::size_t slash = program.find_last_of("/\\"); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  if (program != "quillmar") return false;
  *message = text.substr(dash + 3);
  return true;
}

// Whether an event-log message of quillmar names a server and log file, and
// whether they are these.
bool NamesOther(std::string_view message, const Group& g) {
  const bool named = message.starts_with("No client sessions found in ") ||
                     message.starts_with("Could not construct a path to ");
  // Any other message names no server and log file here, so Check holds it against every group
  // whose latest run started before it.
  if (!named) return false;
  // The leading space and the closing "!" bound the match, so log.nsf is not found inside
  // mylog.nsf, nor a server whose name merely begins the same way.
  const std::string own = " " + g.log + " on " + g.server + "!";
  return message.find(own) == std::string_view::npos;
}

// The instant a period ended: the local midnight after its last day.
Instant PeriodEnd(const Run& r) {
  // With an offset of 3600 and a last day of 5 March, the period ends at 23:00 UTC on 5 March.
  return Instant(sys_days(r.period.last + days(1))) - seconds(r.utcOffset);
}

}  // namespace

// Splits at the first two tabs and skips the level between them; later tabs stay in the text. *out
// is written only once the whole line has been accepted.
bool ParseEventLine(std::string_view line, EventLine* out) {
  const std::size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return false;
  const std::size_t tab2 = line.find('\t', tab + 1);
  if (tab2 == std::string_view::npos) return false;
  NotesTime t{};
  if (!admin::TimeFromIso(std::string(line.substr(0, tab)), &t) || admin::IsDateOnly(t)) {
    return false;
  }
  // The subtraction turns the day count into days since 1970-01-01, as sys_days needs. The time of
  // day counts hundredths of a second, hence 10 ms for each.
  const auto day = static_cast<long>(t.innards[1]) - 719163;
  out->time = Instant(sys_days(days(day))) + milliseconds(10LL * t.innards[0]);
  out->text = std::string(line.substr(tab2 + 1));
  return true;
}

// The beginnings are compared exactly and only at the start of the message, so a reworded message
// in quillmar would no longer count as a failure.
bool IsQuillmarFailure(std::string_view text) {
  std::string_view message;
  if (!QuillmarMessage(text, &message)) return false;
  for (std::string_view failure : {"Could not ", "Error is: ", "No client sessions found in ",
                                   "No documents found in view "}) {
    if (message.starts_with(failure)) return true;
  }
  return false;
}

CheckResult CheckUnknown(const std::string& why) {
  return {CheckState::kUnknownState,
          std::string(kName) + " UNKNOWN - " + notesrt::admin::EscapeControls(why)};
}

// Judges the last run of each group, gathers problems and totals in one pass, then builds a single
// line: state, text, and figures after the bar. The result is the worst state raised. The std::max
// calls and the sort need CheckState's values to rise from OK through WARNING to CRITICAL.
CheckResult Check(const RunSet& set, const std::vector<EventLine>& events, Instant now,
                  const CheckOptions& options) {
  CheckState state = CheckState::kOk;
  std::vector<std::pair<CheckState, std::string>> problems;
  std::size_t stale = 0;
  std::size_t stopped = 0;
  std::size_t warned = 0;
  double oldest = 0;
  Day latestDay{};
  double total = 0;
  std::vector<double> atTarget(options.targets.size(), 0);
  std::size_t groups = 0;
  for (const Group& g : set.groups) {
    // A group without runs is neither counted nor judged.
    if (g.runs.empty()) continue;
    ++groups;
    // Relies on the group's runs being ordered with the latest at the end; older runs affect
    // neither the state nor the totals.
    const Run& r = set.runs[g.runs.back()];
    latestDay = std::max(latestDay, r.period.last);
    const std::string who = g.server + " " + g.log;
    CheckState own = CheckState::kOk;
    // Records one problem under the group's name and lifts the group's state, never lowers it, so
    // the order of the checks below does not matter to the state.
    auto raise = [&](CheckState s, const std::string& what) {
      own = std::max(own, s);
      std::string text = who;
      text.append(": ").append(what);
      problems.emplace_back(s, std::move(text));
    };
    const double age = duration<double, std::ratio<3600>>(now - PeriodEnd(r)).count();
    // Starts from 0, so a period that has not ended yet, whose age is negative, leaves the figure
    // at 0.
    oldest = std::max(oldest, age);
    // The limit itself still passes: with 30 h allowed, a period that ended at midnight turns
    // stale just after 06:00 on the following day.
    if (age > options.maxAgeHours) {
      ++stale;
      raise(CheckState::kCritical, "the latest period, " + PeriodLabel(r.period) + " (run " + r.id +
                                       "), ended " + Number(age) + " h ago, over " +
                                       Number(options.maxAgeHours) + " h");
    }
    if (r.Stopped()) {
      ++stopped;
      raise(CheckState::kCritical,
            "run " + r.id + " of " + PeriodLabel(r.period) +
                " was stopped: its counts may cover part of the log only; run it again");
    }
    // Not counted in any of the figures; it shows only in the state and the text.
    if (r.levels.size() >= kMostLevels) {
      raise(CheckState::kWarning, "run " + r.id + " holds " + std::to_string(r.levels.size()) +
                                      " levels, the most quillmar counts: clients of any other "
                                      "level were left out");
    }
    // The latest failure the event log holds since this run started.
    const EventLine* failure = nullptr;
    for (const EventLine& e : events) {
      std::string_view message;
      // Failures from before the run started are passed over, so a newer run clears the warning of
      // an older failure.
      if (e.time < r.started || !IsQuillmarFailure(e.text)) continue;
      (void)QuillmarMessage(e.text, &message);
      if (NamesOther(message, g)) continue;
      // With equal times the later entry of the list wins. However many failures match, the group
      // raises one problem.
      if (failure == nullptr || e.time >= failure->time) failure = &e;
    }
    if (failure != nullptr) {
      ++warned;
      raise(CheckState::kWarning, "the event log holds a failure since run " + r.id +
                                      " started: \"" + failure->text + "\" at " +
                                      FormatInstant(failure->time));
    }
    state = std::max(state, own);
    total += r.Clients();
    for (std::size_t t = 0; t < options.targets.size(); ++t) {
      for (const Level& l : r.levels) {
        // Counts clients at the target level or above it, so one client may count for several
        // targets.
        if (CompareLevels(l.name, options.targets[t]) >= 0) atTarget[t] += l.clients;
      }
    }
  }
  std::string line = std::string(kName) + " " + StateName(state) + " - ";
  if (problems.empty()) {
    line += std::to_string(groups) + " server and log file" + (groups == 1 ? "" : "s") +
            " up to date, latest period " + FormatDay(latestDay);
  } else {
    // The worst first, and a few of them: one line a monitor can show.
    std::stable_sort(problems.begin(), problems.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    // Five problems show the three worst, then "; and 2 more". The stable sort keeps equally bad
    // ones in the order they were found.
    const std::size_t shown = std::min(problems.size(), kProblemsShown);
    for (std::size_t i = 0; i < shown; ++i) line += (i ? "; " : "") + problems[i].second;
    if (shown < problems.size()) {
      line += "; and " + std::to_string(problems.size() - shown) + " more";
    }
  }
  // The age has an empty warning place and the limit in the critical one, as going over it raises
  // CRITICAL above.
  line += " | groups=" + std::to_string(groups) + " stale=" + std::to_string(stale) +
          " stopped=" + std::to_string(stopped) + " failures=" + std::to_string(warned) +
          " age=" + Number(oldest) + "h;;" + Number(options.maxAgeHours) +
          " clients=" + FormatCount(total);
  for (std::size_t t = 0; t < options.targets.size(); ++t) {
    std::string label = options.targets[t];
    // The label stands in single quotes before an equals sign, so neither character may occur
    // within it.
    std::replace(label.begin(), label.end(), '\'', '"');
    std::replace(label.begin(), label.end(), '=', '-');
    // 30 of 40 clients give 75.0%. Without any clients the share is 0 instead of a division by
    // zero.
    line += " '" + label + "'=" + Number(total > 0 ? 100.0 * atTarget[t] / total : 0) + "%;;;0;100";
  }
  // Escaped as a whole at the end, because server names, log names and event texts have been put
  // in as they came.
  return {state, notesrt::admin::EscapeControls(line)};
}

}  // namespace quillmar_report
