// The runs of quillmar -f that a set of report databases holds. A run is the
// report documents (form "Quillmar") one session of the runtime stored; the
// session's arguments say the server, the log file and the period switches.
// Documents stored without a recorded session (before sessions were kept,
// or by an administrator's import) are grouped into runs of an unknown
// session: consecutive documents of one "ServerName" whose "DateofRun" lie
// within a minute of each other and whose levels differ.
//
// Reading keeps, per document, only its level, count and flags; the client
// lists are read again, for the runs that need them, by LoadClientLists, so
// that memory holds the lists of those runs and not of the whole database.
#ifndef QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_H_
#define QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"
#include "notesrt/document_forms.h"
#include "tools/quillmar-report/period.h"

namespace quillmar_report {

using Instant = std::chrono::sys_time<std::chrono::milliseconds>;

inline constexpr char kLocalMachine[] = "local machine";
inline constexpr char kUnknown[] = "(unknown session)";

struct Level {
  std::string name;      // "ReleaseLevel"
  double clients = 0;    // "NumClients"
  bool hasList = false;  // a "ClientList" item is there
  bool stopped = false;  // the list ends with the truncation marker
  NoteId note = 0;
  // Filled by LoadClientLists: the list without the marker.
  std::vector<std::string> names;
};

struct Run {
  std::string id;            // the session id's first 8 digits, or "u" and the first note id
  std::size_t database = 0;  // index into RunSet::databases
  std::string session;       // the full session id; empty when unknown
  std::string program;       // of the session
  std::vector<std::string> arguments;
  Instant time{};                     // the first "DateofRun"
  std::string user;                   // "ServerName": the ID that ran it
  std::string server;                 // "local machine", the name given, or kUnknown
  std::string log;                    // the log file given, or kUnknown
  std::vector<std::string> switches;  // -s/-e/-p and their values, as given
  Period period;                      // the days the run covered
  // Another run of the same server, log file and period, made later, stands
  // for that period instead of this one.
  bool replaced = false;
  std::vector<Level> levels;  // in document order
  Instant started{};          // the session's start (the first "DateofRun" when unknown)
  long utcOffset = 0;         // of the run's local time, seconds east of UTC
  // The runtime told the run that a stop was requested before it stored its
  // documents: its counts may stand for part of the log only.
  bool stopAnswered = false;
  bool known() const { return !session.empty(); }
  double Clients() const;
  bool HasLists() const;  // every level has a list
  bool Stopped() const;   // some list ends with the marker, or a stop was answered
  // For unknown runs: the last document's time.
  Instant lastTime{};
};

// Runs of one server and log file, in period order: the periods' last days,
// then their first days, then the times of the runs. The runs of unknown
// sessions form a group for each database.
struct Group {
  std::string server;
  std::string log;
  std::vector<std::size_t> runs;  // indexes into RunSet::runs: one per period, the newest
  std::vector<std::size_t> all;   // every run, those replaced too
};

struct RunSet {
  std::vector<std::string> databases;  // as given on the command line
  std::vector<std::string> resolved;   // as opened
  std::vector<Run> runs;               // in period order (ties: time, database, first note)
  std::vector<Group> groups;           // ordered by server, then log
  // With ReadRuns(..., keepOpen): each database's read, still open, in
  // which its runs were listed, so that their lists are read as they were.
  std::vector<std::unique_ptr<notesrt::admin::DocumentSnapshot>> snapshots;
};

// A failure to hand to the user: what is wrong, naming the file and the fix.
struct Problem {
  std::string message;
  bool ok() const { return message.empty(); }
};

// Reads the databases (each resolved as quillmar resolves a local -f path).
// With `keepOpen` each one's read stays open in set->snapshots (raising the
// soft limit of open files to the hard one, and a problem saying how many
// fit when they do not), for reading lists later in the same snapshot;
// CloseSnapshots ends them.
Problem ReadRuns(const std::vector<std::string>& databases, RunSet* set, bool keepOpen = false);

// Ends the reads held open: a problem naming the first database whose read
// cannot be trusted (a file read as it stands that a writer began on).
Problem CloseSnapshots(RunSet* set);

// The cores this process may run on (its affinity), at least 1.
unsigned UsableCores();

// The soft limit of open files (SIZE_MAX: none).
std::size_t OpenFilesLimit();

// Raises the soft limit of open files to the hard one; the limit then.
std::size_t AllowOpenFiles();

// A report document as the grouping reads it: its level, and the items
// and session that decide which run it belongs to.
struct ReportDocument {
  Level level;
  Instant time{};       // "DateofRun"
  std::string user;     // "ServerName"; empty when there is none
  std::string session;  // the session that stored it; empty when unknown
};

// Reads `doc` of `database`: *isReport says whether its form is the report
// form; a problem when it is, but lacks an item or holds one of the wrong
// type or an unreadable value. Leaves out->session as it is.
Problem ReadReportDocument(const std::string& database, const notesrt::admin::Document& doc,
                           bool* isReport, ReportDocument* out);

// Builds the runs of database `index` from its documents, one at a time, in
// note-id order. Used by ReadRuns and by the fuzz target.
class RunBuilder {
 public:
  // REQUIRES: set->databases[index] is the database's name; `sessions` are
  // its sessions.
  RunBuilder(RunSet* set, std::size_t index, std::vector<notesrt::admin::SessionInfo> sessions);
  // Takes one document: ReadReportDocument, then Group. Other forms are
  // passed over.
  Problem Add(const notesrt::admin::Document& doc, const std::string& session);
  // Puts a report document into its run: that of its session, else the
  // unknown run being extended when the document has the run's
  // "ServerName", lies at most a minute after the run's last document and
  // adds a level the run does not hold yet, else a new unknown run. A
  // document of a known session ends the unknown run being extended.
  void Group(ReportDocument doc);

 private:
  std::size_t KnownRun(const ReportDocument& doc);
  std::size_t UnknownRun(const ReportDocument& doc);

  RunSet* set_;
  std::size_t index_;
  std::map<std::string, notesrt::admin::SessionInfo> sessions_;
  std::map<std::string, std::size_t> known_;  // session id -> run
  std::size_t openUnknown_ = SIZE_MAX;        // the unknown run being extended
};

// Orders the runs by time and forms the groups; REQUIRES: every database added.
void FinishRuns(RunSet* set);

// Fills Level::names of the runs named (indexes into set->runs).
Problem LoadClientLists(RunSet* set, const std::vector<std::size_t>& runs);

// A problem naming the first run whose period cannot be derived, for the
// commands that order or compare runs by their periods.
Problem CheckPeriods(const RunSet& set);

// The run whose id is `id` or begins with it, or a problem naming the ids.
Problem FindRun(const RunSet& set, const std::string& id, std::size_t* run);

// Which periods a command looks at: those that reach into [since, until]
// (either may be open), and of those the last `last` (0: all).
struct Window {
  std::optional<Day> since;
  std::optional<Day> until;
  std::size_t last = 0;
};

// The runs of `group` that stand for their periods, within `window`.
std::vector<std::size_t> SelectRuns(const RunSet& set, const Group& group, const Window& window);

// The group that holds run `run`.
const Group& GroupOf(const RunSet& set, std::size_t run);

// A message of the runtime about a database, `given` as on the command line
// and opened as `resolved`: the runtime's messages begin with the path they
// opened, so an absolute path given as it was opened is named once.
std::string AboutDatabase(const std::string& given, const std::string& resolved,
                          const std::string& message);

// "client" or "clients" as `n` is 1 or not: the noun after a count.
std::string Noun(double n, std::string_view singular);

// "2026-12-22T06:30:15Z" (hundredths when there are any).
std::string FormatInstant(Instant t);
// A count of clients: a whole number without a fraction.
std::string FormatCount(double n);

}  // namespace quillmar_report

#endif  // QUILLMAR_TOOLS_QUILLMAR_REPORT_RUNS_H_
