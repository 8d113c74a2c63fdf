// The subcommands and their options, reading the databases, and writing what
// they print (standard output) or the page (-o, put in place when whole).
#include "tools/quillmar-report/commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "notesrt/admin.h"
#include "tools/common/command_line.h"
#include "tools/quillmar-report/check.h"
#include "tools/quillmar-report/clients.h"
#include "tools/quillmar-report/diff.h"
#include "tools/quillmar-report/history.h"
#include "tools/quillmar-report/html_page.h"
#include "tools/quillmar-report/output.h"
#include "tools/quillmar-report/progress.h"
#include "tools/quillmar-report/runs.h"
#include "tools/quillmar-report/safe_text.h"

namespace quillmar_report {
namespace {

constexpr int kExitOk = static_cast<int>(Exit::kOk);
constexpr int kExitFailure = static_cast<int>(Exit::kFailure);
constexpr int kExitUsage = static_cast<int>(Exit::kUsage);
// The periods the page shows unless asked for others: two months of nightly
// runs, and a page of at most a few hundred kilobytes whatever the history.
constexpr std::size_t kPagePeriods = 60;

constexpr char kDescription[] =
    "The adoption of release levels over the runs of quillmar -f: reads the report\n"
    "databases that quillmar -f wrote (read only: a running quillmar is never held\n"
    "up) and shows each run, the levels of a run, the trend per server and log\n"
    "file, the clients that changed between two runs, or all of it as one web page.";

constexpr char kFooter[] =
    "A relative database path is taken in the installation's data directory\n"
    "(NOTESRT_DATA), as quillmar -f takes it. Run ids come from 'runs': the first\n"
    "digits of the session that wrote the run, or u<note id> for documents written\n"
    "before sessions were recorded (an unknown session); any unique beginning of an\n"
    "id will do.\n"
    "\n"
    "Exit values: 0 success; 1 a file that is not a report database, a document\n"
    "that quillmar did not write, an unknown run id or level, a period that cannot\n"
    "be derived, or no lists where they are needed; 2 a wrong command line. check\n"
    "exits 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad input and arguments too).";

// Returns the failure value so that a caller can report and leave in one statement. Text from
// elsewhere, such as a Problem's message, goes in through "%s": passed as the format itself, a
// percent sign in a file or level name would be read as a conversion.
[[gnu::format(printf, 2, 3)]] int Fail(const char* command, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const std::string message = tools_common::FormatMessage(format, args);
  va_end(args);
  tools_common::WriteMessage(std::string("quillmar-report ") + command + ": " + message);
  return kExitFailure;
}

// A wrong command line: the message and where the arguments are told.
int UsageError(const std::string& message) {
  tools_common::WriteMessage(
      "quillmar-report: " + message,
      "Run 'quillmar-report --help' (or 'quillmar-report COMMAND --help') for the arguments.\n");
  return kExitUsage;
}

// One set of values serves all the subcommands: each registers the fields it uses, and the rest
// keep the defaults given here. An empty string means that the option was not given, and `last` of
// 0 means no limit on the number of periods.
struct Options {
  std::vector<std::string> databases;
  std::string format = "text";
  std::string run;
  std::string server;
  std::string log;
  std::string since;
  std::string until;
  std::size_t last = 0;
  std::string level;
  std::string below;
  std::optional<long> notSeenFor;
  std::optional<long> seenWithin;
  std::string target;
  long window = 30;
  double maxAge = 26;
  std::vector<std::string> targets;
  std::string events;
  bool yes = false;
  bool all = false;
  std::string from;
  std::string to;
  std::string output;
};

// Any other name gives text; the parser has already limited --format to the three names.
Format FormatOf(const std::string& name) {
  if (name == "csv") return Format::kCsv;
  if (name == "json") return Format::kJson;
  return Format::kText;
}

// The flush belongs to the test: fwrite may only fill the buffer, and a full disk or a closed pipe
// would otherwise show up at exit, after success had been returned.
bool Print(const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

int Output(const char* command, const std::string& text) {
  if (!Print(text)) return Fail(command, "standard output: %s", std::strerror(errno));
  return kExitOk;
}

// --since, --until and --last as the window of periods, or a problem.
Problem ReadWindow(const Options& o, Window* w) {
  // The tuples hold pointers, so the assignment at the end of the loop lands in `w` itself. An
  // option that was not given is skipped and leaves its side of the window open.
  for (auto [name, text, day] :
       {std::tuple{"--since", &o.since, &w->since}, std::tuple{"--until", &o.until, &w->until}}) {
    if (text->empty()) continue;
    Day d{};
    if (!ParseDay(*text, &d)) {
      return {std::string(name) + " \"" + *text + "\" is not a day; write it as YYYY-MM-DD"};
    }
    *day = d;
  }
  // The same day for both is allowed and makes a window of one day.
  if (w->since && w->until && *w->until < *w->since) {
    return {"--until " + o.until + " is before --since " + o.since + "; give --since first"};
  }
  w->last = o.last;
  return {};
}

int RunRuns(const RunSet& set, const Options& o) {
  Window window;
  if (Problem p = ReadWindow(o, &window); !p.ok()) return UsageError(p.message);
  // Every run, replaced ones too; one whose period is not known is shown
  // whatever the window, so that it can be found and removed.
  std::vector<std::size_t> chosen;
  // A period is kept when it overlaps the window, both ends included. One of 12/10 to 12/16 stays
  // with --since 12/16 and goes with --since 12/17; it stays with --until 12/10 and goes with
  // --until 12/09.
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    const Period& p = set.runs[i].period;
    if (p.derived &&
        ((window.since && p.last < *window.since) || (window.until && p.first > *window.until))) {
      continue;
    }
    chosen.push_back(i);
  }
  if (window.last > 0 && chosen.size() > window.last) {
    chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(window.last));
  }
  return Output("runs", FormatRuns(set, chosen, FormatOf(o.format)));
}

int RunLevels(const RunSet& set, const Options& o) {
  std::vector<std::size_t> runs;
  if (!o.run.empty()) {
    std::size_t r = 0;
    if (Problem p = FindRun(set, o.run, &r); !p.ok()) {
      return Fail("levels", "%s", p.message.c_str());
    }
    runs.push_back(r);
  } else {
    // The last run of a group is its latest. back() needs every group to hold at least one run.
    for (const Group& g : set.groups) runs.push_back(g.runs.back());
  }
  return Output("levels", FormatLevels(set, runs, FormatOf(o.format)));
}

// Works group by group, a group being one server and log file. A group that the window leaves
// without runs is dropped, so the single test for an empty result covers a wrong server, a wrong
// log file and a window that nothing falls into.
int RunTrend(const RunSet& set, const Options& o) {
  Window window;
  if (Problem p = ReadWindow(o, &window); !p.ok()) return UsageError(p.message);
  std::vector<Trend> trends;
  for (const Group& g : set.groups) {
    if (!o.server.empty() && !ServerMatches(o.server, g.server)) continue;
    if (!o.log.empty() && g.log != o.log) continue;
    Trend t = MakeTrend(set, g, window);
    if (!t.runs.empty()) trends.push_back(std::move(t));
  }
  if (trends.empty()) {
    return Fail("trend",
                "no runs match the --server, --log, --since and --until given; 'quillmar-report "
                "runs' lists the servers, log files and periods there are");
  }
  return Output("trend", FormatTrends(set, trends, FormatOf(o.format)));
}

// Takes the pairs one at a time: loads the client names of both runs, compares them, and frees the
// names again, so that memory holds the lists of two runs and not of the whole history. A run that
// stands in two pairs is therefore loaded twice, and a Diff must not refer to the names in the set
// after MakeDiff returns.
int RunDiff(RunSet* set, const Options& o) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  if (Problem p = ChooseDiffs(*set, o.from, o.to, &pairs); !p.ok()) {
    return Fail("diff", "%s", p.message.c_str());
  }
  std::vector<Diff> diffs;
  for (auto [a, b] : pairs) {
    if (Problem p = LoadClientLists(set, {a, b}); !p.ok()) {
      return Fail("diff", "%s", p.message.c_str());
    }
    diffs.push_back(MakeDiff(*set, a, b));
    for (std::size_t r : {a, b}) {
      // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
      for (Level& l : set->runs[r].levels) std::vector<std::string>().swap(l.names);
    }
  }
  // When the user chose the runs, a pair that cannot be compared is a failure. With the default
  // pairs its reason goes to FormatDiffs with the rest, so one server without lists does not cost
  // the others their result. front() relies on ChooseDiffs having given at least one pair.
  const bool chosen = !o.from.empty() || !o.to.empty();
  if (chosen && !diffs.front().reason.empty()) {
    return Fail("diff", "%s; choose runs that were made with -dt or -do",
                diffs.front().reason.c_str());
  }
  return Output("diff", FormatDiffs(*set, diffs, FormatOf(o.format)));
}

// The order matters: PrepareHistories comes first because FindLevel looks the names up in `h`, and
// both come before ReadHistories so that a mistyped level is reported before the lists are read.
// The rows refer into `h`, which has to live until they are formatted.
int RunClients(RunSet* set, const Options& o) {
  Histories h;
  if (Problem p = PrepareHistories(*set, &h); !p.ok()) {
    return Fail("clients", "%s", p.message.c_str());
  }
  ClientFilter f;
  for (auto [option, text, index] :
       {std::tuple{"--level", &o.level, &f.level}, std::tuple{"--below", &o.below, &f.below}}) {
    if (text->empty()) continue;
    std::uint32_t i = 0;
    if (Problem p = FindLevel(h, *text, option, &i); !p.ok()) {
      return Fail("clients", "%s", p.message.c_str());
    }
    *index = i;
  }
  if (Problem p = ReadHistories(set, &h, nullptr); !p.ok()) {
    return Fail("clients", "%s", p.message.c_str());
  }
  f.notSeenFor = o.notSeenFor;
  f.seenWithin = o.seenWithin;
  f.server = o.server;
  // Days are counted back from the latest day in the set, not from today, so the answer stays the
  // same until a newer run is added.
  const Day asOf = LatestDay(*set);
  std::vector<ClientRow> rows;
  for (const ClientSummary& c : h.clients) {
    ClientRow row = MakeClientRow(h, c);
    if (Matches(row, f, asOf)) rows.push_back(std::move(row));
  }
  return Output("clients", FormatClients(h, rows, asOf, FormatOf(o.format)));
}

// Two windows are at work here: o.window is the number of days up to a period's end whose clients
// count, while `window` selects which periods are shown.
int RunProgress(RunSet* set, const Options& o) {
  Window window;
  if (Problem p = ReadWindow(o, &window); !p.ok()) return UsageError(p.message);
  Histories h;
  if (Problem p = PrepareHistories(*set, &h); !p.ok()) {
    return Fail("progress", "%s", p.message.c_str());
  }
  std::uint32_t target = 0;
  if (Problem p = FindLevel(h, o.target, "--target", &target); !p.ok()) {
    return Fail("progress", "%s", p.message.c_str());
  }
  // The builder is handed to ReadHistories and fed as the lists are read. The choice of periods is
  // applied only in Finish, so a client seen before --since can still count for the first period
  // shown.
  ProgressBuilder progress(*set, target, o.window);
  if (Problem p = ReadHistories(set, &h, &progress); !p.ok()) {
    return Fail("progress", "%s", p.message.c_str());
  }
  std::vector<ProgressLine> lines = progress.Finish(window);
  if (!o.server.empty() || !o.log.empty()) {
    // The line without a group is the one for all servers and log files. It stays whatever the
    // filters say, and its figures are not narrowed by them, since the filter runs after the
    // counting.
    std::erase_if(lines, [&](const ProgressLine& l) {
      return l.group != nullptr &&
             ((!o.server.empty() && !ServerMatches(o.server, l.group->server)) ||
              (!o.log.empty() && l.group->log != o.log));
    });
  }
  return Output("progress", FormatProgress(h, lines, target, o.window, FormatOf(o.format)));
}

// The event log's lines, or a problem; a log that is not there has none.
// Never through a link, and nothing but a plain file is read.
Problem ReadEventLog(const std::string& path, std::vector<EventLine>* lines) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe, and
  // O_NOCTTY keeps a terminal from becoming the controlling one; the test for a plain file then
  // turns both away. O_NOFOLLOW concerns the last part of the path, so the folders before it may
  // still be links.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return {"the event log " + path + ": " + std::strerror(errno) +
            "; give a readable one with --events"};
  }
  struct stat st {};
  // Asked of the open descriptor and not of the path, so the file judged is the file read, even if
  // the name is replaced in between.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {"the event log " + path + " is not a plain file; give the log with --events"};
  }
  // Holds what follows the last newline until the next read completes it. If one read ends in
  // "ab\ncd" and the next begins with "ef\n", the lines are "ab" and "cdef".
  std::string pending;
  char buffer[65536];
  EventLine line;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(fd);
      return {"the event log " + path + ": " + std::strerror(e)};
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      // Only quillmar's failures are kept: the log may be long.
      if (ParseEventLine(std::string_view(pending).substr(start, nl - start), &line) &&
          IsQuillmarFailure(line.text)) {
        lines->push_back(line);
      }
    }
    pending.erase(0, start);
  }
  ::close(fd);
  // A last line without a newline is judged like the others.
  if (!pending.empty() && ParseEventLine(pending, &line) && IsQuillmarFailure(line.text)) {
    lines->push_back(line);
  }
  return {};
}

// The exit value is the state itself, not one of the kExit values. A problem met here goes through
// CheckUnknown, so that a scheduler gets a status line and the value 3, where Fail would return a
// value that reads as a state of its own.
int RunCheck(const RunSet& set, const Options& o) {
  auto finish = [](const CheckResult& r) {
    (void)Print(r.line + "\n");
    return static_cast<int>(r.state);
  };
  // A target has to be a level of at least one run, though not necessarily of the latest. A
  // mistyped name thus ends as UNKNOWN instead of being reported as a share.
  for (const std::string& target : o.targets) {
    const bool known = std::any_of(set.runs.begin(), set.runs.end(), [&](const Run& r) {
      return std::any_of(r.levels.begin(), r.levels.end(),
                         [&](const Level& l) { return l.name == target; });
    });
    if (!known) {
      return finish(CheckUnknown("--target \"" + target +
                                 "\" is not a level any run saw; give one that "
                                 "'quillmar-report levels' lists"));
    }
  }
  std::vector<EventLine> events;
  const std::string path = o.events.empty() ? notesrt::admin::EventLogPath() : o.events;
  if (Problem p = ReadEventLog(path, &events); !p.ok()) return finish(CheckUnknown(p.message));
  CheckOptions options;
  options.maxAgeHours = o.maxAge;
  options.targets = o.targets;
  const Instant now =
      std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
  return finish(Check(set, events, now, options));
}

// Removes one run's documents from its database, in one transaction, only
// when asked with --yes; says what it removed (or would remove).
int RunForget(const RunSet& set, const Options& o) {
  std::size_t at = 0;
  if (Problem p = FindRun(set, o.run, &at); !p.ok()) return Fail("forget", "%s", p.message.c_str());
  const Run& r = set.runs[at];
  const std::string& database = set.databases[r.database];
  // A run is stored as one document per level, so the note ids of its levels are what has to be
  // deleted.
  std::vector<NoteId> ids;
  std::string notes;
  for (const Level& l : r.levels) {
    ids.push_back(l.note);
    notes += (notes.empty() ? "" : " ") + std::to_string(l.note);
  }
  // Composed once, before anything is deleted, so that the offer without --yes and the report
  // after the removal describe the run in the same words.
  const std::string what = "run " + r.id + " (" + PeriodLabel(r.period) + ", " + r.server + " " +
                           r.log + ", made " + FormatInstant(r.time) +
                           "): " + std::to_string(ids.size()) + " document" +
                           (ids.size() == 1 ? "" : "s") + " (note ids " + notes + "), " +
                           FormatCount(r.Clients()) + " " + Noun(r.Clients(), "client");
  // Returns a failure although nothing went wrong, so that a script which left out --yes cannot
  // take the offer for a removal.
  if (!o.yes) {
    (void)Print(notesrt::admin::EscapeControls("would remove from " + database + " " + what) +
                "\n");
    return Fail("forget", "nothing was removed; give --yes to remove the run");
  }
  // The resolved path is the one acted on, while messages use the name as the user gave it; the
  // two vectors share the index r.database.
  const notesrt::admin::Result done =
      notesrt::admin::DeleteDocuments(set.resolved[r.database], ids);
  if (!done.ok()) {
    return Fail("forget", "%s; nothing was removed",
                AboutDatabase(database, set.resolved[r.database], done.message).c_str());
  }
  return Output("forget",
                notesrt::admin::EscapeControls("removed from " + database + " " + what) + "\n");
}

// Writes `text` to `path` through a new file beside it, renamed into place
// once complete, so a reader of the page never sees half of it.
int WriteWhole(const std::string& path, const std::string& text) {
  // Looked at before the new file is made, to give a clearer message than the one rename would
  // fail with. A path that does not exist yet passes.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return Fail("html", "-o %s: that is a folder; give a file name such as %s/report.html",
                path.c_str(), path.c_str());
  }
  const std::size_t slash = path.find_last_of('/');
  // The folder with its slash: "dir/" of "dir/page.html", "./" of "page.html".
  const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  // It has to be in the target's own folder, since rename cannot move a file to another file
  // system. The process id keeps two runs that write at the same time apart.
  const std::string temp = folder + ".quillmar-report-" + std::to_string(::getpid()) + ".tmp";
  // O_EXCL refuses a name that already exists, a link included, so no other file is written
  // through it.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Fail("html", "-o %s: %s; give a file in a folder that exists and can be written",
                path.c_str(), std::strerror(errno));
  }
  std::size_t done = 0;
  // write may take only part of the text, so `done` advances by what was accepted and the rest is
  // offered again.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno; it is reported as a full disk, which also keeps the loop from
      // running on without progress.
      const int e = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(temp.c_str());
      return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // The data has to reach the disk before the rename, or a crash could leave the new name on an
  // incomplete page. close is tested too because some file systems report a failed write only
  // there.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
  }
  // Replaces an existing page in one step; until this succeeds, the earlier page is still there
  // unchanged.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return Fail("html", "-o %s: %s; nothing was written", path.c_str(), std::strerror(e));
  }
  return kExitOk;
}

// Everything that can fail on input comes before WriteWhole, and the page is built in memory
// first, so a wrong option or an unreadable list leaves an existing page as it was.
int RunHtml(RunSet* set, const Options& o) {
  PageOptions page;
  if (Problem p = ReadWindow(o, &page.window); !p.ok()) return UsageError(p.message);
  // The default applies only when neither --all nor --last was given. --last 10 shows 10 periods,
  // with --all as well, since --all lifts the default and not an explicit limit.
  if (!o.all && page.window.last == 0) page.window.last = kPagePeriods;
  // Without lists the page shows the runs' counts alone.
  Histories h;
  // Here a problem is not an error, unlike in RunClients and RunProgress: only its absence is
  // remembered, and it decides below whether the histories are read or the snapshots just closed.
  const bool lists = PrepareHistories(*set, &h).ok();
  if (!o.target.empty()) {
    std::uint32_t target = 0;
    if (Problem p = FindLevel(h, o.target, "--target", &target); !p.ok()) {
      return Fail("html", "%s", p.message.c_str());
    }
    page.target = target;
  }
  // Either way every read has ended, and been found sound, before the page
  // is written.
  if (Problem p = lists ? ReadHistories(set, &h, nullptr) : CloseSnapshots(set); !p.ok()) {
    return Fail("html", "%s", p.message.c_str());
  }
  page.made =
      FormatInstant(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
  std::string text;
  WriteHtmlPage(*set, h, page, &text);
  return WriteWhole(o.output, text);
}

// --since, --until and --last: which periods a command looks at.
void AddWindow(CLI::App* command, Options* o) {
  // A validator answers with an empty string for a good value and with the message for a bad one.
  // Checking here makes a bad date a parse error, reported before any database is opened.
  const CLI::Validator day(
      [](std::string& text) {
        Day d{};
        return ParseDay(text, &d) ? std::string()
                                  : "\"" + text + "\" is not a date; write it as YYYY-MM-DD";
      },
      "YYYY-MM-DD");
  command
      ->add_option("--since", o->since,
                   "only periods that reach this day or later, YYYY-MM-DD (the runs' dates)")
      ->check(day);
  command->add_option("--until", o->until, "only periods that begin on or before this day")
      ->check(day);
  // 0 is refused because Options::last uses it for "not given".
  command->add_option("--last", o->last, "only the last N periods (of each server and log file)")
      ->check(CLI::PositiveNumber);
}

// How a command reads the runs before it runs.
enum class Needs {
  kRuns,     // any runs: a period that cannot be derived is shown, or removed
  kPeriods,  // runs whose periods can all be derived
  kCheck,    // as kPeriods, with every failure an UNKNOWN status line
  kLists,    // as kPeriods, and the lists read later in the runs' own snapshot
};

// One command: its name and help (the top-level --help), whether a run id
// comes before its databases and whether it takes --format, its own
// options, what it needs and what runs it.
struct Command {
  const char* name;
  const char* help;
  bool takesRun;
  bool format;
  void (*options)(CLI::App* command, Options* o);
  Needs needs;
  int (*run)(RunSet* set, const Options& o);
};

void RunsOptions(CLI::App* runs, Options* o) { AddWindow(runs, o); }

void LevelsOptions(CLI::App* levels, Options* o) {
  levels->add_option("--run", o->run, "the run (an id from 'runs')");
}

void TrendOptions(CLI::App* trend, Options* o) {
  trend->add_option("--server", o->server, "only this server (\"local\": the local machine)");
  trend->add_option("--log", o->log, "only this log file");
  AddWindow(trend, o);
}

void DiffOptions(CLI::App* diff, Options* o) {
  diff->add_option("--from", o->from, "the earlier run (default: the one before --to)");
  diff->add_option("--to", o->to, "the later run (default: the latest of --from's server and log)");
}

void ClientsOptions(CLI::App* clients, Options* o) {
  clients->add_option("--level", o->level, "only the clients now at this level");
  clients->add_option("--below", o->below,
                      "only the clients now below this level in version order (not yet on it)");
  clients
      ->add_option("--not-seen-for", o->notSeenFor,
                   "only the clients last seen DAYS or more before the latest period's end")
      ->check(CLI::NonNegativeNumber);
  // At least 1, whereas --not-seen-for may be 0: a client seen on the latest day counts 0 days
  // unseen, so 1 keeps exactly those clients and 0 would keep none.
  clients
      ->add_option("--seen-within", o->seenWithin,
                   "only the clients seen in the last DAYS days up to the latest period's end")
      ->check(CLI::PositiveNumber);
  clients->add_option("--server", o->server,
                      "only the clients this server saw (\"local\": the "
                      "local machine)");
}

void ProgressOptions(CLI::App* progress, Options* o) {
  progress->add_option("--target", o->target, "the level being rolled out")->required();
  progress
      ->add_option("--window", o->window,
                   "the days up to each period's end whose clients count (default 30)")
      ->check(CLI::Range(1L, 100000L));
  progress->add_option("--server", o->server, "only this server's line, and the line of all");
  progress->add_option("--log", o->log, "only this log file's line, and the line of all");
  AddWindow(progress, o);
}

// From here to the end of the unnamed namespace this name hides the struct CheckOptions of
// check.h. RunCheck uses the struct and so has to stay above this function, or qualify the name.
void CheckOptions(CLI::App* check, Options* o) {
  check
      ->add_option("--max-age", o->maxAge,
                   "CRITICAL when the latest period of a server and log file ended longer ago, "
                   "in hours (default 26)")
      ->check(CLI::PositiveNumber);
  check->add_option("--target", o->targets,
                    "a level whose share (at it or later) of the latest runs' clients is reported");
  check->add_option("--events", o->events,
                    "the event log to read (default: events.log in the data directory)");
}

void ForgetOptions(CLI::App* forget, Options* o) {
  forget->add_flag("--yes", o->yes, "remove them; without it, only say what would be removed");
}

void HtmlOptions(CLI::App* html, Options* o) {
  html->add_option("-o,--output", o->output, "the page to write, e.g. report.html")->required();
  html->add_option("--target", o->target,
                   "the level being rolled out (default: the newest level any run saw)");
  AddWindow(html, o);
  html->add_flag("--all", o->all, "every period, not only the last 60");
}

// Parsing, dispatch and the list of names all work from this table, so a new command needs an
// entry here and its two functions. The lambdas adapt commands that only read the set; RunDiff,
// RunClients, RunProgress and RunHtml fit directly, as they take the set by pointer to read lists
// into it or to close its snapshots.
constexpr std::array kCommands = {
    Command{"runs",
            "one row per run: id, time, server, log file, period, levels, clients, lists, stopped",
            false, true, RunsOptions, Needs::kRuns,
            [](RunSet* set, const Options& o) { return RunRuns(*set, o); }},
    Command{"levels",
            "the levels of one run with NumClients and share (default: the latest run of each "
            "server and log file)",
            false, true, LevelsOptions, Needs::kPeriods,
            [](RunSet* set, const Options& o) { return RunLevels(*set, o); }},
    Command{"trend",
            "NumClients per level (rows) and run (columns, in time order), per server and log file",
            false, true, TrendOptions, Needs::kPeriods,
            [](RunSet* set, const Options& o) { return RunTrend(*set, o); }},
    Command{"diff",
            "per client between two runs of one server and log file: new, gone, moved (default: "
            "the last two runs of each)",
            false, true, DiffOptions, Needs::kPeriods, RunDiff},
    Command{"clients",
            "one row per client: latest level, first and last seen, the level before and when it "
            "moved, the servers that saw it (needs runs with -dt or -do)",
            false, true, ClientsOptions, Needs::kLists, RunClients},
    Command{"progress",
            "of the clients seen in the window up to each period, how many are at --target or "
            "later, per server and log file and in all (needs runs with -dt or -do)",
            false, true, ProgressOptions, Needs::kLists, RunProgress},
    Command{"check",
            "for schedulers and monitoring: one status line with performance data, exit 0 OK, 1 "
            "WARNING, 2 CRITICAL, 3 UNKNOWN",
            false, false, CheckOptions, Needs::kCheck,
            [](RunSet* set, const Options& o) { return RunCheck(*set, o); }},
    Command{"forget", "removes one run's documents from its report database (only with --yes)",
            true, false, ForgetOptions, Needs::kRuns,
            [](RunSet* set, const Options& o) { return RunForget(*set, o); }},
    Command{"html",
            "one self-contained web page: the periods covered, summary figures, the adoption chart "
            "(counts and share) and the clients behind the target",
            false, false, HtmlOptions, Needs::kLists, RunHtml},
};

constexpr auto kCommandNames = tools_common::CommandNames(kCommands);

// The subcommand of one table entry: the databases (after the run for
// forget, whose first argument it is), --format when it takes one, then its
// own options.
void AddCommand(CLI::App& app, const Command& c, Options* o) {
  // The parser keeps pointers into `o`, which must therefore live until parsing is done.
  CLI::App* command = app.add_subcommand(c.name, c.help);
  if (c.takesRun) {
    command->add_option("RUN", o->run, "the run (an id from 'runs')")->required();
  }
  // Takes one or more paths. Positional arguments are filled in the order they were added, so RUN
  // has to be added first.
  command->add_option("DB", o->databases, "report databases written by quillmar -f")->required();
  if (c.format) {
    command->add_option("--format", o->format, "text (aligned columns), csv (RFC 4180) or json")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->capture_default_str();
  }
  c.options(command, o);
}

// check's answer when it cannot judge: the UNKNOWN status line.
int Unknown(const std::string& why) {
  (void)Print(CheckUnknown(why).line + "\n");
  return static_cast<int>(CheckState::kUnknownState);
}

}  // namespace

// Goes from the command line to the runs to the command: parses, reads the databases in the way
// the command's Needs asks for, tests the periods unless the command can do without them, and then
// hands over. The command's return value is the exit value of the program.
int Main(int argc, char** argv) {
  // Answered before the parser is built, and only when it is the sole argument.
  if (argc == 2 && std::string_view(argv[1]) == tools_common::kListCommands) {
    return tools_common::PrintNames(kCommandNames);
  }
  CLI::App app(kDescription, "quillmar-report");
  app.footer(kFooter);
  app.require_subcommand(1);
  Options o;
  for (const Command& c : kCommands) AddCommand(app, c, &o);

  // Looked up from the raw arguments because it is needed when parsing fails, to tell whether the
  // caller was running check. An argument that begins with a dash, such as --help, is left to the
  // parser.
  const Command* named = argc > 1 ? tools_common::FindCommand(kCommands, argv[1]) : nullptr;
  if (argc > 1 && argv[1][0] != '-' && named == nullptr) {
    return UsageError(std::string("unknown command \"") + argv[1] + "\"; the commands are " +
                      tools_common::JoinNames(kCommandNames));
  }
  // The two help exceptions derive from ParseError, so their handlers have to come first;
  // otherwise asking for help would be reported as a wrong command line.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& e) {
    // A scheduler reads check's exit value as a state: a wrong command line
    // is UNKNOWN there, never CRITICAL or WARNING.
    if (named != nullptr && named->needs == Needs::kCheck) {
      (void)UsageError(e.what());
      return Unknown(std::string("bad arguments: ") + e.what());
    }
    return UsageError(e.what());
  }

  // Neither dereference can miss: exactly one subcommand is required, and the parser knows only
  // names that came from this table.
  const Command& chosen =
      *tools_common::FindCommand(kCommands, app.get_subcommands().front()->get_name());
  RunSet set;
  // The last argument is true for the commands that read client lists later; ReadHistories or
  // CloseSnapshots then ends those reads. The others are finished with list reading here, apart
  // from diff, which loads its lists through LoadClientLists.
  Problem p = ReadRuns(o.databases, &set, chosen.needs == Needs::kLists);
  if (p.ok() && chosen.needs != Needs::kRuns) p = CheckPeriods(set);
  if (!p.ok()) {
    return chosen.needs == Needs::kCheck ? Unknown(p.message)
                                         : Fail(chosen.name, "%s", p.message.c_str());
  }
  return chosen.run(&set, o);
}

}  // namespace quillmar_report
