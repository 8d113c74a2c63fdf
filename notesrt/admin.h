// What the runtime library exports for administration, beside the operations
// of notesapi.h: the installation and its settings, servers, whole databases
// written and read document by document, quit requests, live tasks, and the
// runtime's value encodings. notesctl is built on this and on notesapi.h only.
//
// These calls need no StartNotesRuntime and apply no test hook. None throws:
// every failure comes back as a Result with a status and a message that names
// what went wrong.
#ifndef QUILLMAR_NOTESRT_ADMIN_H_
#define QUILLMAR_NOTESRT_ADMIN_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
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

// --- the installation --------------------------------------------------------

// NOTESRT_DATA, or ${XDG_DATA_HOME:-$HOME/.local/share}/notesrt.
NOTESRT_ADMIN std::string DataDirectory();
// The installation database that GetVersionDbPath names.
NOTESRT_ADMIN std::string InstallationDbPath();
NOTESRT_ADMIN std::string EventLogPath();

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

struct NOTESRT_ADMIN Item {
  std::string name;
  std::uint16_t type = kTypeText;
  std::uint16_t flags = 0;
  std::string value;  // the value bytes in the runtime's encoding
};

struct NOTESRT_ADMIN Document {
  NoteId id = 0;               // given by the store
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

// Visits every note of class 1 (with `form`, only those whose "Form" is it) in
// note-id order; `visit` returns false to stop early.
NOTESRT_ADMIN Result ReadDocuments(const std::string& path,
                                   const std::optional<std::string>& form,
                                   const std::function<bool(const Document&)>& visit);

// --- value encodings -----------------------------------------------------------

NOTESRT_ADMIN std::string EncodeNumber(double number);
NOTESRT_ADMIN bool DecodeNumber(const std::string& value, double* number);
NOTESRT_ADMIN std::string EncodeTextList(const std::vector<std::string>& entries);
NOTESRT_ADMIN bool DecodeTextList(const std::string& value, std::vector<std::string>* entries);
NOTESRT_ADMIN std::string EncodeTime(const NotesTime& time);
NOTESRT_ADMIN bool DecodeTime(const std::string& value, NotesTime* time);

// An ISO 8601 instant ("2024-01-31T23:59:00Z", "...+02:00", fractions to
// 1/100 s) or a date alone ("2024-01-31").
NOTESRT_ADMIN bool TimeFromIso(const std::string& text, NotesTime* time);
NOTESRT_ADMIN bool DateFromIso(const std::string& text, NotesTime* time);
NOTESRT_ADMIN bool IsDateOnly(const NotesTime& time);
// An instant as UTC "YYYY-MM-DDTHH:MM:SS[.hh]Z", a date alone as "YYYY-MM-DD".
NOTESRT_ADMIN std::string TimeToIso(const NotesTime& time);
// An instant in the local time of the process (TZ) with its offset,
// "YYYY-MM-DDTHH:MM:SS[.hh]+HH:MM"; a date alone as "YYYY-MM-DD".
NOTESRT_ADMIN std::string TimeToLocalIso(const NotesTime& time);
// From a moment of the local calendar (for console logs, whose times are
// local): year, month, day, hour, minute, second, hundredths.
NOTESRT_ADMIN bool TimeFromLocal(int year, int month, int day, int hour, int minute,
                                 int second, int hundredths, NotesTime* time);

// --- tasks ---------------------------------------------------------------------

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
