// What the runtime library exports for administration, beside the operations
// of notesapi.h: the installation and its settings, servers, whole databases
// written and read document by document, quit requests, live tasks, and the
// runtime's value encodings. The tools are built on this and notesapi.h only,
// beside the header-only constants of date_rules.h and document_forms.h.
//
// These calls need no StartNotesRuntime and apply no test hook. None throws:
// every failure comes back as a Result with a status and a message that names
// what went wrong.
#ifndef QUILLMAR_NOTESRT_ADMIN_H_
#define QUILLMAR_NOTESRT_ADMIN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/status.h"

#if defined(__GNUC__)
#define NOTESRT_ADMIN __attribute__((visibility("default")))
#else
#define NOTESRT_ADMIN
#endif

namespace notesrt::admin {

struct NOTESRT_ADMIN Result {
  Status status = Status::kOk;
  std::string message;  // empty on success
  bool ok() const { return status == Status::kOk; }
};

// --- texts -------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at `text[i]` (i < size), or 0.
NOTESRT_ADMIN std::size_t Utf8SequenceLength(std::string_view text, std::size_t i);
// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF.
NOTESRT_ADMIN bool IsValidUtf8(std::string_view text);

// The terminal's rule, for every tool that shows outside text: backslash and
// every control character escaped (\\, \t, \n, \r, else \xNN), and every
// byte that is not part of valid UTF-8 as \xNN, so that any value prints
// safely on one line and no byte of it reaches the terminal as a command.
NOTESRT_ADMIN std::string EscapeForDisplay(std::string_view text);
// As EscapeForDisplay, but a backslash stays as it is: for a whole message
// that may hold texts escaped already, so that no byte of it reaches the
// terminal as a control character, and what was escaped once is not escaped
// twice.
NOTESRT_ADMIN std::string EscapeControls(std::string_view text);
// The reverse of the escapes of an event's text and of a status line's texts
// (docs/event-log.md): `\\`, `\t`, `\n`, `\r` and `\xNN`. Only what the
// runtime writes is read: false, with `out` unspecified, for an unknown or cut
// escape, upper-case hexadecimal digits, `\xNN` of a byte written otherwise
// or not escaped at all, and a control byte left bare. So every text it takes
// has one reading, and a line of another writer is never half decoded.
NOTESRT_ADMIN bool Unescape(std::string_view text, std::string* out);

// --- the installation --------------------------------------------------------

// NOTESRT_DATA, or ${XDG_DATA_HOME:-$HOME/.local/share}/notesrt.
NOTESRT_ADMIN std::string DataDirectory();
// The installation database that GetVersionDbPath names.
NOTESRT_ADMIN std::string InstallationDbPath();
NOTESRT_ADMIN std::string EventLogPath();

// Why `value` cannot be stored as the user name, the date separator or a
// server's name, in
// words that follow its name ("is empty", "is longer than 3 bytes", ...), or
// an empty text when it can. Init and ReadSettings apply them; the tools call
// them to refuse a value before anything is touched.
NOTESRT_ADMIN std::string CheckUserName(const std::string& value);
NOTESRT_ADMIN std::string CheckDateSeparator(const std::string& value);
NOTESRT_ADMIN std::string CheckServerName(const std::string& value);

struct NOTESRT_ADMIN Settings {
  std::string user;           // GetUserName
  std::string dateOrder;      // "mdy", "dmy", "ymd" or "none"
  std::string dateSeparator;  // between the parts of a date
};

// Creates the installation, or updates the settings given; keeps what exists.
// Unset values keep their stored value, or get their default on a new
// installation (the login name as CN=..., the locale's date format).
NOTESRT_ADMIN Result Init(const std::optional<std::string>& user,
                          const std::optional<std::string>& dateOrder,
                          const std::optional<std::string>& dateSeparator);
NOTESRT_ADMIN Result ReadSettings(Settings* settings);

NOTESRT_ADMIN Result AddServer(const std::string& name, const std::string& directory);
NOTESRT_ADMIN Result RemoveServer(const std::string& name);
NOTESRT_ADMIN Result ListServers(std::vector<std::pair<std::string, std::string>>* servers);

// --- documents -----------------------------------------------------------------

// Item types beside NOTES_TYPE_TEXT (1280); the value encodings are in
// docs/item-types.md.
constexpr std::uint16_t kTypeText = NOTES_TYPE_TEXT;
constexpr std::uint16_t kTypeTextList = 1312;
constexpr std::uint16_t kTypeNumber = 1808;
constexpr std::uint16_t kTypeTime = 1824;

// The name of an item type as the tools show it to a person ("text", "text
// list", "number", "time"); empty for a type the runtime does not know.
constexpr std::string_view ItemTypeName(std::uint16_t type) {
  switch (type) {
    case kTypeText:
      return "text";
    case kTypeTextList:
      return "text list";
    case kTypeNumber:
      return "number";
    case kTypeTime:
      return "time";
    default:
      return {};
  }
}

struct NOTESRT_ADMIN Item {
  std::string name;
  std::uint16_t type = kTypeText;
  std::uint16_t flags = 0;
  std::string value;  // the value bytes in the runtime's encoding
};

struct NOTESRT_ADMIN Document {
  NoteId id = 0;                // given by the store
  std::uint16_t noteClass = 1;  // 1 document, 8 view
  std::vector<Item> items;
};

// Resolves a database argument as OpenDatabase does for the local machine: a
// relative path in the data directory, an absolute one as it stands.
NOTESRT_ADMIN std::string ResolveLocalPath(const std::string& path);

// A new, empty database; with `logView`, the view "Miscellaneous Events" that
// selects the form "Events" sorted by "StartTime". Fails when the file exists.
NOTESRT_ADMIN Result CreateDatabase(const std::string& path, bool logView);

// Stores the documents that `next` yields (it returns false when there are no
// more) in one transaction: all of them or none, also when the process is
// killed. With `create`, the database is made new (as CreateDatabase, with
// `logView`) and appears only when complete; otherwise it must exist.
NOTESRT_ADMIN Result WriteDocuments(const std::string& path, bool create, bool logView,
                                    const std::function<bool(Document*)>& next);

// Deletes the documents `ids` (class 1) and what the runtime keeps of them
// (their items, view entries and session rows; a session none of whose
// notes remain goes too), in one write transaction: all of them or none.
// Fails, deleting nothing, when one of them is not a document there.
NOTESRT_ADMIN Result DeleteDocuments(const std::string& path, const std::vector<NoteId>& ids);

// A place in a console text: the length, and CRC-32 (zlib's), of what comes
// before it.
struct NOTESRT_ADMIN ImportMark {
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
};

// A console log imported before, as the database remembers it (the tables
// import_sources and import_source_starts, docs/schema.md). A source is known
// by its text, not by a file name: `head` is the first bytes of the text taken
// from it, `bytes` and `crc` the length and CRC-32 of everything taken before
// the first entry of the last document made from it, note `lastNote`, which
// holds the last `lastNoteEntries` of its entries (a document that a grown log
// may fill up). `end` is the whole text taken, through its last line taken;
// a source remembered without it has none. `starts` are the first entries of
// its documents, in the order of the text, the last one at `bytes`;
// `lastLines` every line start of the last document, from `bytes` on.
struct NOTESRT_ADMIN ImportSource {
  std::int64_t id = 0;  // 0 for a source not stored yet
  std::string head;
  std::uint64_t bytes = 0;
  std::uint32_t crc = 0;
  std::uint64_t entries = 0;  // entries taken, those of the last document included
  NoteId lastNote = 0;
  std::uint64_t lastNoteEntries = 0;
  std::optional<ImportMark> end;
  std::vector<ImportMark> lastLines;
  // SourcesMatching gives them all; Remember adds those that are not stored
  // yet and keeps the others.
  std::vector<ImportMark> starts;
};

// At most this many first bytes of a source are kept as its `head`.
constexpr std::size_t kImportHeadBytes = 512;

// What an import may do inside its write transaction. Its calls throw on a
// failure of the store; let the exception pass: ImportConsoleLog catches it,
// undoes everything and reports it.
class NOTESRT_ADMIN ImportTransaction {
 public:
  virtual ~ImportTransaction() = default;
  // The sources the database remembers whose head `text` begins with or
  // begins `text` (`text` being the first bytes of the input).
  virtual std::vector<ImportSource> SourcesMatching(const std::string& text) = 0;
  // Stores a new document; its note id.
  virtual NoteId Store(const Document& document) = 0;
  enum class Replaced { kGone, kUnchanged, kReplaced };
  // Gives the document `note` the items of `document`, unless it has them
  // already; kGone when there is no such document.
  virtual Replaced ReplaceDocument(NoteId note, const Document& document) = 0;
  // Sets a mark that UndoToMark goes back to (one at a time).
  virtual void Mark() = 0;
  // Undoes every change since the mark, which stays set.
  virtual void UndoToMark() = 0;
  virtual void ReleaseMark() = 0;
  // Stores `source` as a new row (id 0) or updates its row, and adds its
  // `starts`; the id of its row. May be called again as more is taken.
  virtual std::int64_t Remember(const ImportSource& source) = 0;
};

// Runs `run` inside one write transaction on the existing database `path`
// (BEGIN IMMEDIATE, so that two imports never both see a source as new) and
// commits when it returns true. False (with `error`) undoes everything and
// comes back as kBadArgument with that message. A database without the view
// "Miscellaneous Events" is refused with kViewNotFound before `run` is called.
NOTESRT_ADMIN Result ImportConsoleLog(
    const std::string& path,
    const std::function<bool(ImportTransaction& transaction, std::string* error)>& run);

// Visits every note of class 1 (with `form`, only those whose "Form" is it) in
// note-id order; `visit` returns false to stop early.
NOTESRT_ADMIN Result ReadDocuments(const std::string& path, const std::optional<std::string>& form,
                                   const std::function<bool(const Document&)>& visit);

// --- reading without disturbing a writer --------------------------------------

// A session of the runtime that stored notes in a database: one
// StartNotesRuntime to EndNotesRuntime of one process.
struct NOTESRT_ADMIN SessionInfo {
  std::string id;                      // 32 hexadecimal digits, unique
  std::string started;                 // UTC ISO 8601 with milliseconds
  std::string program;                 // the last path part of argv[0]
  std::vector<std::string> arguments;  // argv[1..]
  long pid = 0;
  // The installation's date order ("mdy", "dmy", "ymd", "none") and
  // separator that the session read its dates by, and the local time's
  // offset from UTC in seconds at its start; datesKnown is false for a
  // session recorded without them (an older runtime, or no installation).
  bool datesKnown = false;
  std::string dateOrder;
  std::string dateSeparator;
  long utcOffset = 0;
  // The session was told that a stop was requested before it stored its
  // last note here: UTC ISO 8601 of that moment, else empty.
  std::string stopAnswered;
};

// As ReadDocuments, and with each document the id of the session that stored
// it last (empty when unknown: stored by an administrator's write, or before
// sessions were recorded), and the sessions in `sessions` (unless null),
// filled before the first visit. Everything comes
// from one snapshot. The connection never writes: SQLite refuses every
// write statement on it, it takes no write lock, and a writer in another
// process goes on undisturbed while it reads. Closing it as the last
// connection only removes the write-ahead log files it opened.
NOTESRT_ADMIN Result ReadDocumentsWithSessions(
    const std::string& path, const std::optional<std::string>& form,
    std::vector<SessionInfo>* sessions,
    const std::function<bool(const Document&, const std::string& session)>& visit);

// A database held open for reading in one snapshot: what ReadDocuments-
// WithSessions reads, and then documents by note id in any order, all as of
// the moment Open began its read. It never writes and never takes the write
// lock (as ReadDocumentsWithSessions); a writer in another process goes on
// meanwhile, and what it commits later is not seen. One thread at a time.
class NOTESRT_ADMIN DocumentSnapshot {
 public:
  DocumentSnapshot();
  ~DocumentSnapshot();
  DocumentSnapshot(const DocumentSnapshot&) = delete;
  DocumentSnapshot& operator=(const DocumentSnapshot&) = delete;

  // Opens `path` and begins the read; a snapshot open already is closed first.
  Result Open(const std::string& path);
  // As ReadDocumentsWithSessions, in this snapshot.
  Result Visit(const std::optional<std::string>& form, std::vector<SessionInfo>* sessions,
               const std::function<bool(const Document&, const std::string& session)>& visit);
  // The document `id` (class 1) as the snapshot holds it; kNoteNotFound when
  // there is none.
  Result Read(NoteId id, Document* doc);
  // Ends the read and closes the database. Call it before what was read is
  // used: a file read as it stands (read_only_open.h) that a writer began
  // on meanwhile comes back as kBusy, as from ReadDocumentsWithSessions.
  Result Close();
  bool open() const { return state_ != nullptr; }

 private:
  struct State;
  State* state_ = nullptr;
};

// --- value encodings -----------------------------------------------------------

NOTESRT_ADMIN std::string EncodeNumber(double number);
NOTESRT_ADMIN bool DecodeNumber(const std::string& value, double* number);
NOTESRT_ADMIN std::string EncodeTextList(const std::vector<std::string>& entries);
NOTESRT_ADMIN bool DecodeTextList(const std::string& value, std::vector<std::string>* entries);
// Calls `visit` with each entry of the text list `value`, in order, without
// copying it; false, visiting nothing, when `value` is not exactly one
// well-formed text list. `visit` returns false to stop early.
NOTESRT_ADMIN bool VisitTextList(std::string_view value,
                                 const std::function<bool(std::string_view entry)>& visit);
NOTESRT_ADMIN std::string EncodeTime(const NotesTime& time);
NOTESRT_ADMIN bool DecodeTime(const std::string& value, NotesTime* time);

// An ISO 8601 instant ("2024-01-31T23:59:00Z", "...+02:00", fractions to
// 1/100 s) or a date alone ("2024-01-31").
NOTESRT_ADMIN bool TimeFromIso(const std::string& text, NotesTime* time);
NOTESRT_ADMIN bool DateFromIso(const std::string& text, NotesTime* time);
NOTESRT_ADMIN bool IsDateOnly(const NotesTime& time);
// Reads `text` as TextToTime does under the date order ("mdy", "dmy", "ymd"
// or "none") and separator given instead of the installation's: how a run
// that recorded them read its date texts. A time of day is taken in the
// local time of this process.
NOTESRT_ADMIN bool TextToTimeAs(const std::string& text, const std::string& dateOrder,
                                const std::string& dateSeparator, NotesTime* time);
// An instant as UTC "YYYY-MM-DDTHH:MM:SS[.hh]Z", a date alone as "YYYY-MM-DD".
NOTESRT_ADMIN std::string TimeToIso(const NotesTime& time);
// An instant in the local time of the process (TZ) with its offset,
// "YYYY-MM-DDTHH:MM:SS[.hh]+HH:MM"; a date alone as "YYYY-MM-DD".
NOTESRT_ADMIN std::string TimeToLocalIso(const NotesTime& time);
// From a moment of the local calendar (for console logs, whose times are
// local): year, month, day, hour, minute, second, hundredths.
NOTESRT_ADMIN bool TimeFromLocal(int year, int month, int day, int hour, int minute, int second,
                                 int hundredths, NotesTime* time);

// Both instants a moment of the local calendar may stand for: `first` and
// `later` differ only for a time that the end of summer time shows twice. A time that the start of
// summer time skips is read as the clock reads it after the change, as TimeFromLocal does.
NOTESRT_ADMIN bool TimesFromLocal(int year, int month, int day, int hour, int minute, int second,
                                  int hundredths, NotesTime* first, NotesTime* later);

// --- tasks ---------------------------------------------------------------------

// One view of a database as it keeps its entries and as its items give them
// (docs/schema.md, "The view entries"), both read in one snapshot.
struct NOTESRT_ADMIN ViewEntries {
  NoteId view = 0;
  bool kept = false;             // the database keeps this view's entries
  std::vector<NoteId> keptIds;   // those entries in the view's order, when kept
  std::vector<NoteId> computed;  // from the items, in the view's order
};

// Every view note of the database at `path` (class 8, by id), read-only in
// one read transaction: nothing in the file changes.
NOTESRT_ADMIN Result ReadViewEntries(const std::string& path, std::vector<ViewEntries>* views);

// Posts a quit request to the queue "MQ$" followed by `task`.
NOTESRT_ADMIN Result PostQuit(const std::string& task);

struct NOTESRT_ADMIN TaskInfo {
  std::string name;
  long pid = 0;
  std::string status;
  std::string since;  // ISO 8601 local time with offset
  std::optional<std::uint64_t> entriesRead;
  // The entries of the view being walked, once a walk has reported any.
  std::optional<std::uint64_t> entriesTotal;
};
// The live tasks; entries of dead processes are never listed.
NOTESRT_ADMIN Result ListTasks(std::vector<TaskInfo>* tasks);

// A task of a program that does not start the runtime (notesctl's long
// commands): a status line under `name`, listed by ListTasks, and a hold of
// the queue "MQ$" followed by `name`, so that PostQuit(name) reaches it.
struct NOTESRT_ADMIN TaskPresence {
  StatusLineHandle line = 0;
  QueueHandle queue = 0;
};
NOTESRT_ADMIN Result StartTask(const std::string& name, TaskPresence* task);
NOTESRT_ADMIN void SetTaskStatus(const TaskPresence& task, const std::string& text);
// True once a quit request was posted to the task's queue after StartTask.
NOTESRT_ADMIN bool TaskQuitRequested(const TaskPresence& task);
// Removes the status line and lets go of the queue.
NOTESRT_ADMIN void EndTask(TaskPresence* task);

}  // namespace notesrt::admin

#endif  // QUILLMAR_NOTESRT_ADMIN_H_
