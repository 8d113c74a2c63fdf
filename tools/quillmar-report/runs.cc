// Report documents into runs, and the client lists of chosen runs.
#include "tools/quillmar-report/runs.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <thread>
#include <tuple>
#include <utility>

#include "notesrt/document_forms.h"
#include "tools/common/counted_words.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
namespace forms = notesrt::forms;
using namespace std::chrono;

// ReadArguments interprets the arguments of this program only.
constexpr char kProgram[] = "quillmar";
// Documents of one run without a session are written within moments of each
// other; runs of the same server are hours or days apart.
constexpr milliseconds kUnknownRunGap = minutes(1);
// The first length that FinishRuns tries for the ids of runs with a session.
constexpr std::size_t kShortId = 8;

// The first item of that name wins; null when there is none. The pointer leads into `doc` and must
// not be kept longer than it.
const admin::Item* FindItem(const admin::Document& doc, std::string_view name) {
  for (const admin::Item& item : doc.items) {
    if (item.name == name) return &item;
  }
  return nullptr;
}

// "a text", "a number", ...: how a message names an item's type.
std::string TypeName(std::uint16_t type) {
  const std::string_view name = admin::ItemTypeName(type);
  return name.empty() ? std::string("of an unknown type") : "a " + std::string(name);
}

// Reads a date alone, as midnight UTC, or a full instant that ends in "Z", with or without a
// fraction. `used` walks along the text by what %n reports, which does not count in the result of
// sscanf. `t` is written only on success.
bool ParseIso(const std::string& text, Instant* t) {
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0, hh = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "%d-%u-%u%n", &y, &mo, &d, &used) != 3) return false;
  const year_month_day date{year{y}, month{mo}, day{d}};
  // Refuses a date such as 2023-02-30, which the conversion to days would otherwise carry into
  // March.
  if (!date.ok()) return false;
  if (static_cast<std::size_t>(used) != text.size()) {
    int more = 0;
    if (std::sscanf(text.c_str() + used, "T%u:%u:%u%n", &h, &mi, &s, &more) != 3) return false;
    used += more;
    // At the end of the text this reads the terminating null, which std::string allows.
    if (text[static_cast<std::size_t>(used)] == '.') {
      // Two digits are hundredths, ten milliseconds each: ".25" becomes 250 ms.
      if (std::sscanf(text.c_str() + used, ".%2u%n", &hh, &more) != 1) return false;
      used += more;
    }
    if (text.compare(static_cast<std::size_t>(used), std::string::npos, "Z") != 0) return false;
  }
  *t = sys_days(date) + hours(h) + minutes(mi) + seconds(s) + milliseconds(hh * 10);
  return true;
}

std::string QuotedItem(std::string_view name) { return "\"" + std::string(name) + "\""; }

// `what` completes the sentence after the document number; the advice that follows is the same for
// each kind of damage.
Problem Bad(const std::string& database, NoteId note, const std::string& what) {
  return {database + ": document " + std::to_string(note) + ": " + what +
          "; it is not a report document as quillmar -f writes them: leave this database out, "
          "or remove the document"};
}

// The item `name` of type `type`, or a problem; `optional` items may be missing.
Problem TypedItem(const std::string& database, const admin::Document& doc, const char* name,
                  std::uint16_t type, bool optional, const admin::Item** item) {
  *item = FindItem(doc, name);
  if (*item == nullptr) {
    return optional ? Problem{} : Bad(database, doc.id, QuotedItem(name) + " is missing");
  }
  if ((*item)->type != type) {
    return Bad(database, doc.id,
               QuotedItem(name) + " is " + TypeName((*item)->type) + ", not " + TypeName(type));
  }
  return {};
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because std::equal reads `b` as far as `a` goes. The casts keep
  // negative char values away from std::tolower, which is undefined for them.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What quillmar's command line says: the server and log file first, then the
// switches; -s, -e and -p (any case, any tail) take the next argument.
void ReadArguments(Run* run) {
  const std::vector<std::string>& args = run->arguments;
  if (run->program != kProgram || args.size() < 2) {
    run->server = kUnknown;
    run->log = kUnknown;
    return;
  }
  run->server = args[0].empty() || EqualsIgnoringCase(args[0], "local") ? kLocalMachine : args[0];
  run->log = args[1];
  for (std::size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') continue;
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(a[1])));
    if (letter == 's' || letter == 'e' || letter == 'p') {
      run->switches.push_back(a);
      if (i + 1 < args.size()) run->switches.push_back(args[++i]);
    } else if (letter == 'f') {
      ++i;  // its value is the database
    }
  }
}

}  // namespace

double Run::Clients() const {
  double sum = 0;
  for (const Level& l : levels) sum += l.clients;
  return sum;
}

// all_of is true for an empty range, hence the first test. One level without a list is enough for
// false.
bool Run::HasLists() const {
  return !levels.empty() &&
         std::all_of(levels.begin(), levels.end(), [](const Level& l) { return l.hasList; });
}

bool Run::Stopped() const {
  return stopAnswered ||
         std::any_of(levels.begin(), levels.end(), [](const Level& l) { return l.stopped; });
}

RunBuilder::RunBuilder(RunSet* set, std::size_t index, std::vector<admin::SessionInfo> sessions)
    : set_(set), index_(index) {
  for (admin::SessionInfo& s : sessions) {
    // Copied before the call, because `s` itself is moved into the map together with its id.
    std::string id = s.id;
    sessions_.emplace(std::move(id), std::move(s));
  }
}

Problem ReadReportDocument(const std::string& database, const admin::Document& doc, bool* isReport,
                           ReportDocument* out) {
  *isReport = false;
  const admin::Item* form = FindItem(doc, forms::kFormItem);
  if (form == nullptr || form->type != admin::kTypeText || form->value != forms::kReportForm) {
    return {};
  }
  *isReport = true;
  const admin::Item* level = nullptr;
  const admin::Item* count = nullptr;
  const admin::Item* date = nullptr;
  const admin::Item* list = nullptr;
  const admin::Item* user = nullptr;
  for (auto [name, type, optional, item] :
       {std::tuple{forms::kReportReleaseLevel, admin::kTypeText, false, &level},
        std::tuple{forms::kReportNumClients, admin::kTypeNumber, false, &count},
        std::tuple{forms::kReportDateofRun, admin::kTypeTime, false, &date},
        std::tuple{forms::kReportClientList, admin::kTypeTextList, true, &list},
        std::tuple{forms::kReportServerName, admin::kTypeText, true, &user}}) {
    if (Problem p = TypedItem(database, doc, name, type, optional, item); !p.ok()) return p;
  }
  Level& l = out->level;
  l = Level{};
  l.name = level->value;
  l.note = doc.id;
  if (!admin::DecodeNumber(count->value, &l.clients) || !std::isfinite(l.clients) ||
      l.clients < 0 || l.clients != std::floor(l.clients) || l.clients > 4294967296.0) {
    return Bad(database, doc.id,
               QuotedItem(forms::kReportNumClients) + " is not a whole number of clients");
  }
  NotesTime when{};
  if (!admin::DecodeTime(date->value, &when) || !ParseIso(admin::TimeToIso(when), &out->time)) {
    return Bad(database, doc.id, QuotedItem(forms::kReportDateofRun) + " is not a readable time");
  }
  if (list != nullptr) {
    // Only its shape and its last entry matter here: nothing is copied.
    std::string_view last;
    bool any = false;
    if (!admin::VisitTextList(list->value, [&](std::string_view entry) {
          last = entry;
          any = true;
          return true;
        })) {
      return Bad(database, doc.id,
                 QuotedItem(forms::kReportClientList) + " is not a readable text list");
    }
    l.hasList = true;
    l.stopped = any && last == forms::kReportTruncationMarker;
  }
  out->user = user != nullptr ? user->value : std::string();
  return {};
}

Problem RunBuilder::Add(const admin::Document& doc, const std::string& session) {
  bool isReport = false;
  ReportDocument report;
  if (Problem p = ReadReportDocument(set_->databases[index_], doc, &isReport, &report); !p.ok()) {
    return p;
  }
  if (isReport) {
    report.session = session;
    Group(std::move(report));
  }
  return {};
}

std::size_t RunBuilder::KnownRun(const ReportDocument& doc) {
  if (auto found = known_.find(doc.session); found != known_.end()) return found->second;
  Run run;
  run.database = index_;
  run.session = doc.session;
  run.time = doc.time;
  PeriodInputs inputs;
  if (auto s = sessions_.find(doc.session); s != sessions_.end()) {
    run.program = s->second.program;
    run.arguments = s->second.arguments;
    NotesTime started{};
    Instant startedAt{};
    inputs.started = admin::TimeFromIso(s->second.started, &started) &&
                             ParseIso(admin::TimeToIso(started), &startedAt)
                         ? startedAt
                         : doc.time;
    inputs.arguments = run.arguments;
    inputs.datesKnown = s->second.datesKnown;
    inputs.dateOrder = s->second.dateOrder;
    inputs.dateSeparator = s->second.dateSeparator;
    inputs.utcOffset = s->second.utcOffset;
    run.utcOffset = s->second.utcOffset;
    run.stopAnswered = !s->second.stopAnswered.empty();
  }
  run.started = inputs.started == Instant{} ? doc.time : inputs.started;
  ReadArguments(&run);
  run.period = run.program == kProgram ? DerivePeriod(inputs) : DayOf(doc.time);
  run.user = doc.user;
  const std::size_t at = set_->runs.size();
  set_->runs.push_back(std::move(run));
  known_.emplace(doc.session, at);
  return at;
}

std::size_t RunBuilder::UnknownRun(const ReportDocument& doc) {
  if (openUnknown_ != SIZE_MAX) {
    const Run& open = set_->runs[openUnknown_];
    const bool repeated = std::any_of(open.levels.begin(), open.levels.end(),
                                      [&](const Level& x) { return x.name == doc.level.name; });
    if (open.user == doc.user && !repeated && doc.time >= open.lastTime &&
        doc.time - open.lastTime <= kUnknownRunGap) {
      return openUnknown_;
    }
  }
  Run run;
  run.database = index_;
  run.server = kUnknown;
  run.log = kUnknown;
  run.time = doc.time;
  run.period = DayOf(doc.time);
  run.started = doc.time;
  run.user = doc.user;
  run.id =
      "u" + std::to_string(doc.level.note) + (index_ == 0 ? "" : "." + std::to_string(index_ + 1));
  openUnknown_ = set_->runs.size();
  set_->runs.push_back(std::move(run));
  return openUnknown_;
}

void RunBuilder::Group(ReportDocument doc) {
  std::size_t at = 0;
  if (!doc.session.empty()) {
    // A document of a recorded session ends the unknown run before it.
    openUnknown_ = SIZE_MAX;
    at = KnownRun(doc);
  } else {
    at = UnknownRun(doc);
  }
  Run& run = set_->runs[at];
  run.time = std::min(run.time, doc.time);
  run.lastTime = std::max(run.lastTime, doc.time);
  run.levels.push_back(std::move(doc.level));
}

namespace {

// The runs of database `i` into `part` (whose databases and resolved are
// the whole set's), and its snapshot, held open, into `keep` when given.
Problem ReadDatabase(std::size_t i, RunSet* part, std::unique_ptr<admin::DocumentSnapshot>* keep) {
  std::vector<admin::SessionInfo> sessions;
  std::optional<RunBuilder> builder;
  Problem problem;
  auto snapshot = std::make_unique<admin::DocumentSnapshot>();
  admin::Result r = snapshot->Open(part->resolved[i]);
  if (r.ok()) {
    r = snapshot->Visit(std::string(forms::kReportForm), &sessions,
                        [&](const admin::Document& doc, const std::string& session) {
                          if (!builder) builder.emplace(part, i, sessions);
                          problem = builder->Add(doc, session);
                          return problem.ok();
                        });
  }
  // Held open, the snapshot's lists are read later as they were when the
  // runs were listed; else the read ends here, and with it the check of
  // a file read as it stands.
  if (const admin::Result closed = keep != nullptr && r.ok() ? admin::Result{} : snapshot->Close();
      r.ok() && !closed.ok()) {
    r = closed;
  }
  if (keep != nullptr) *keep = std::move(snapshot);
  const std::string& given = part->databases[i];
  if (!r.ok()) {
    // A file that cannot be read as it is (no permission, a writer
    // meanwhile) is named with that cause alone: it may well be the right one.
    using notesrt::Status;
    const bool wrongFile = r.status == Status::kFileNotFound || r.status == Status::kNotADatabase ||
                           r.status == Status::kUnknownSchema || r.status == Status::kCorrupt;
    return {AboutDatabase(given, part->resolved[i], r.message) +
            (wrongFile ? "; give a report database that quillmar -f wrote (a relative path is "
                         "taken in " +
                             admin::DataDirectory() + ")"
                       : std::string())};
  }
  if (!problem.ok()) return problem;
  if (part->runs.empty()) {
    return {given + ": no report documents (form " + QuotedItem(forms::kReportForm) +
            ") in this database; give the database that quillmar -f wrote"};
  }
  return {};
}

}  // namespace

Problem ReadRuns(const std::vector<std::string>& databases, RunSet* set, bool keepOpen) {
  *set = RunSet{};
  set->databases = databases;
  for (std::size_t i = 0; i < databases.size(); ++i) {
    set->resolved.push_back(admin::ResolveLocalPath(databases[i]));
  }
  // Each database open keeps its file, log and shared memory open (and the
  // runtime's own descriptor of the file).
  constexpr std::size_t kEach = 4;
  constexpr std::size_t kSpare = 32;  // standard streams, the event log, SQLite's temporaries
  const std::size_t most = keepOpen ? AllowOpenFiles() : OpenFilesLimit();
  if (keepOpen) {
    if (most < kSpare + kEach * databases.size()) {
      const std::size_t fit = most > kSpare ? (most - kSpare) / kEach : 0;
      return {std::to_string(databases.size()) +
              " databases cannot be held open at once under this process's limit of " +
              std::to_string(most) + " open files: give at most " + std::to_string(fit) +
              ", or raise the limit (ulimit -n)"};
    }
  }
  // The databases are read side by side, each into a part of its own; the
  // parts are joined in the order given, so the runs and the problem named
  // (that of the first database that has one) are as if read one by one.
  const std::size_t n = databases.size();
  std::vector<RunSet> parts(n);
  std::vector<Problem> problems(n);
  if (keepOpen) set->snapshots.resize(n);
  for (RunSet& part : parts) {
    part.databases = set->databases;
    part.resolved = set->resolved;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) {
      try {
        problems[i] = ReadDatabase(i, &parts[i], keepOpen ? &set->snapshots[i] : nullptr);
      } catch (const std::exception& e) {
        problems[i] = {databases[i] + ": " + e.what()};
      }
    }
  };
  // As many at once as there are cores and, when they are not held open,
  // as the limit of open files leaves room for.
  const std::size_t threads = std::max<std::size_t>(
      1, std::min<std::size_t>(
             {n, UsableCores(), keepOpen || most < kSpare + kEach ? n : (most - kSpare) / kEach}));
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  std::size_t total = 0;
  for (const RunSet& part : parts) total += part.runs.size();
  set->runs.reserve(total);
  for (std::size_t i = 0; i < n; ++i) {
    if (!problems[i].ok()) return problems[i];
    for (Run& r : parts[i].runs) set->runs.push_back(std::move(r));
    std::vector<Run>().swap(parts[i].runs);
  }
  FinishRuns(set);
  return {};
}

void FinishRuns(RunSet* set) {
  std::vector<Run>& runs = set->runs;
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return std::tie(a.period.last, a.period.first, a.time, a.database, a.levels.front().note) <
           std::tie(b.period.last, b.period.first, b.time, b.database, b.levels.front().note);
  });
  // The shortest prefix of the session ids, from 8 digits, that tells them apart.
  std::size_t length = kShortId;
  for (bool clash = true; clash && length < 32;) {
    std::set<std::string> seen;
    clash = false;
    for (const Run& r : runs) {
      if (r.known() && !seen.insert(r.session.substr(0, length)).second) clash = true;
    }
    if (clash) length += 4;
  }
  for (Run& r : runs) {
    if (r.known()) r.id = r.session.substr(0, length);
  }
  // A run of an unknown session names neither its server nor its log, so it
  // is a re-run only of the unknown runs of its own database: with one
  // database a server, the unknown runs of one day on two servers are two
  // runs, and neither stands for the other.
  std::map<std::tuple<std::string, std::string, std::size_t>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const std::size_t database = runs[i].known() ? SIZE_MAX : runs[i].database;
    groups[{runs[i].server, runs[i].log, database}].push_back(i);
  }
  set->groups.clear();
  for (auto& [key, members] : groups) {
    Group g{std::get<0>(key), std::get<1>(key), {}, members};
    // Of the runs of one period the newest stands for it; they are adjacent
    // in period order, the newest last. A period that cannot be derived
    // stands for nothing.
    for (std::size_t k = 0; k < members.size(); ++k) {
      Run& r = runs[members[k]];
      const bool later = k + 1 < members.size() && r.period.derived &&
                         runs[members[k + 1]].period.derived &&
                         runs[members[k + 1]].period == r.period;
      r.replaced = later;
      if (!later && r.period.derived) g.runs.push_back(members[k]);
    }
    if (!g.runs.empty() || !g.all.empty()) set->groups.push_back(std::move(g));
  }
}

Problem CloseSnapshots(RunSet* set) {
  Problem first;
  for (std::size_t db = 0; db < set->snapshots.size(); ++db) {
    const admin::Result r = set->snapshots[db]->Close();
    if (!r.ok() && first.ok()) {
      first = {AboutDatabase(set->databases[db], set->resolved[db], r.message) +
               "; nothing of it is shown: run the command again"};
    }
  }
  return first;
}

unsigned UsableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&cores)));
}

std::size_t OpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t AllowOpenFiles() {
  // Every database held open at once keeps its file, log and shared memory
  // open; the hard limit is the one that matters.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(limit.rlim_cur);
}

Problem LoadClientLists(RunSet* set, const std::vector<std::size_t>& runs) {
  for (std::size_t db = 0; db < set->databases.size(); ++db) {
    std::map<NoteId, Level*> wanted;
    for (std::size_t r : runs) {
      Run& run = set->runs[r];
      if (run.database != db) continue;
      for (Level& l : run.levels) {
        if (l.hasList && l.names.empty()) wanted[l.note] = &l;
      }
    }
    if (wanted.empty()) continue;
    std::vector<admin::SessionInfo> sessions;
    const admin::Result r = admin::ReadDocumentsWithSessions(
        set->resolved[db], std::string(forms::kReportForm), &sessions,
        [&](const admin::Document& doc, const std::string&) {
          auto found = wanted.find(doc.id);
          if (found == wanted.end()) return true;
          const admin::Item* list = FindItem(doc, forms::kReportClientList);
          std::vector<std::string>& names = found->second->names;
          if (list != nullptr && admin::DecodeTextList(list->value, &names) && !names.empty() &&
              names.back() == forms::kReportTruncationMarker) {
            names.pop_back();
          }
          return true;
        });
    if (!r.ok()) return {AboutDatabase(set->databases[db], set->resolved[db], r.message)};
  }
  return {};
}

// Takes the id that `runs` prints, a whole session id, or a beginning that fits one run only.
// `run` is written only on success.
Problem FindRun(const RunSet& set, const std::string& id, std::size_t* run) {
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < set.runs.size(); ++i) {
    const std::string& candidate = set.runs[i].known() ? set.runs[i].session : set.runs[i].id;
    // An exact match wins at once, even over beginnings found before it: "u4" finds that run
    // although "u42" starts with it too.
    if (candidate == id || set.runs[i].id == id) {
      *run = i;
      return {};
    }
    // An empty id would be the beginning of each run, so it is kept out here.
    if (!id.empty() && candidate.compare(0, id.size(), id) == 0) matches.push_back(i);
  }
  if (matches.size() == 1) {
    *run = matches.front();
    return {};
  }
  if (matches.empty()) {
    return {"no run \"" + id + "\" in the databases given; 'quillmar-report runs' lists their ids"};
  }
  return {"the run id \"" + id + "\" is ambiguous; give more of it ('quillmar-report runs')"};
}

const Group& GroupOf(const RunSet& set, std::size_t run) {
  for (const Group& g : set.groups) {
    if (std::find(g.all.begin(), g.all.end(), run) != g.all.end()) return g;
  }
  return set.groups.front();
}

std::vector<std::size_t> SelectRuns(const RunSet& set, const Group& group, const Window& window) {
  std::vector<std::size_t> chosen;
  for (std::size_t r : group.runs) {
    const Period& p = set.runs[r].period;
    if (window.since && p.last < *window.since) continue;
    if (window.until && p.first > *window.until) continue;
    chosen.push_back(r);
  }
  if (window.last > 0 && chosen.size() > window.last) {
    chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(window.last));
  }
  return chosen;
}

Problem CheckPeriods(const RunSet& set) {
  for (const Run& r : set.runs) {
    if (r.period.derived) continue;
    return {set.databases[r.database] + ": run " + r.id +
            ": its period cannot be derived: " + r.period.reason +
            "; leave this database out, or remove the run with 'quillmar-report forget " + r.id +
            " --yes'"};
  }
  return {};
}

std::string AboutDatabase(const std::string& given, const std::string& resolved,
                          const std::string& message) {
  if (given == resolved && message.starts_with(resolved + ": ")) return message;
  return given + ": " + message;
}

std::string Noun(double n, std::string_view singular) {
  const std::string plural = std::string(singular) + "s";
  return std::string(tools_common::ForCount(n == 1 ? 1 : 0, singular, plural));
}

std::string FormatInstant(Instant t) {
  // floor rather than a cast towards zero: a time before 1970 falls on its own day and the time of
  // day is not negative.
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<milliseconds> hms{t - day};
  // Wide enough for any value the types can hold, so nothing is ever cut.
  char text[128];
  (void)std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02ld",
                      static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                      static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                      static_cast<long>(hms.minutes().count()),
                      static_cast<long>(hms.seconds().count()));
  std::string iso = text;
  // Left out when zero; 50 ms give ".05".
  if (const long hundredths = static_cast<long>(hms.subseconds().count() / 10); hundredths != 0) {
    (void)std::snprintf(text, sizeof text, ".%02ld", hundredths);
    iso += text;
  }
  return iso + "Z";
}

// Prints no decimals, 12.0 as "12"; the counts are whole since Add refuses others, and so are
// their sums.
std::string FormatCount(double n) {
  char text[40];
  (void)std::snprintf(text, sizeof text, "%.0f", n);
  return text;
}

}  // namespace quillmar_report
