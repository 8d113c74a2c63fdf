// The runtime's status codes: one table, each code with a one-line text that
// LoadStatusText returns. Every failure has nonzero low 8 bits (a POSIX exit
// value keeps only those) and fits in 14 bits (the part a message shows).
#ifndef QUILLMAR_NOTESRT_STATUS_H_
#define QUILLMAR_NOTESRT_STATUS_H_

#include <cstdint>
#include <stdexcept>
#include <string>

#include "notesapi/notesapi.h"

namespace notesrt {

// Every status, once: its name, its code and the one-line text that
// LoadStatusText returns. Ranges: 0x01xx runtime and arguments, 0x02xx
// databases and paths, 0x03xx notes, items and views, 0x04xx time, 0x05xx
// queues (and 1121), 0x06xx installation, event log and status lines.
// docs/status-codes.md lists the same table.
#define NOTESRT_STATUSES(X)                                                                \
  X(kOk, 0, "No error")                                                                    \
  /* runtime and arguments */                                                              \
  X(kInvalidHandle, 0x0101, "Invalid or closed handle")                                    \
  X(kNullArgument, 0x0102, "A required argument is missing (NULL)")                        \
  X(kOutOfMemory, 0x0103, "Not enough memory")                                             \
  X(kInternal, 0x0104, "Internal error in the runtime library")                            \
  X(kBufferTooSmall, 0x0105, "The buffer is too small for the result")                     \
  X(kNotStarted, 0x0106, "The runtime has not been started (StartNotesRuntime)")           \
  X(kAlreadyStarted, 0x0107, "The runtime has already been started in this process")       \
  X(kBadHookSetting, 0x0108,                                                               \
    "Malformed test setting in NOTESRT_FAIL, NOTESRT_TRACE or NOTESRT_BATCH")              \
  X(kTooLong, 0x0109, "A text is too long")                                                \
  X(kBadArgument, 0x010a, "An argument has a value that is not allowed")                   \
  X(kNotLocked, 0x010b, "Memory block is not locked")                                      \
  X(kOwnedByNote, 0x010c, "Memory block belongs to a note and is freed by CloseNote")      \
  /* databases and paths */                                                                \
  X(kFileNotFound, 0x0201, "File does not exist")                                          \
  X(kNotADatabase, 0x0202, "File is not a database")                                       \
  X(kUnknownSchema, 0x0203, "Database has an unknown format version")                      \
  X(kReadOnly, 0x0204, "Database cannot be written (read-only file or folder)")            \
  X(kBusy, 0x0205, "Database is busy in another process")                                  \
  X(kIoError, 0x0206, "Input/output error on a database file")                             \
  X(kCorrupt, 0x0207, "Database file is damaged")                                          \
  X(kUnknownServer, 0x0208, "Server is not known to this installation")                    \
  X(kPathEscapes, 0x0209, "Path leads outside the server's directory")                     \
  X(kPathTooLong, 0x020a, "Path is too long")                                              \
  X(kAbsolutePathOnServer, 0x020b, "An absolute path is not allowed on a server")          \
  X(kFolderNotFound, 0x020c, "Folder does not exist")                                      \
  X(kFileExists, 0x020d, "File already exists")                                            \
  X(kDiskFull, 0x020e, "Disk is full")                                                     \
  /* notes, items, views */                                                                \
  X(kNoteNotFound, 0x0301, "Note does not exist in the database")                          \
  X(kItemNotFound, 0x0302, "Item does not exist in the note")                              \
  X(kViewNotFound, 0x0303, "View does not exist in the database")                          \
  X(kWrongItemType, 0x0304, "Item has another type than the one asked for")                \
  X(kValueTooLarge, 0x0305, "Item value is too large")                                     \
  X(kNoteDeleted, 0x0306, "Note has been deleted")                                         \
  X(kTooManyItems, 0x0307, "Note has too many items")                                      \
  /* time */                                                                               \
  X(kTimeEmpty, 0x0401, "No date or time given (empty text)")                              \
  X(kTimeImpossibleDate, 0x0402, "Date does not exist (day or month out of range)")        \
  X(kTimeTrailingText, 0x0403, "Unexpected text after the date and time")                  \
  X(kTimeOutOfRange, 0x0404, "Date and time out of range (years 1 to 9999)")               \
  X(kTimeBadText, 0x0405, "Text cannot be read as a date and time")                        \
  X(kTimeNoDateOrder, 0x0406, "No date order is set in the international settings")        \
  /* queues */                                                                             \
  X(kQueueNotFound, 0x0501, "Message queue does not exist")                                \
  X(kQueueBadName, 0x0502, "Message queue name is not allowed")                            \
  X(kQueueSystem, 0x0503, "Message queue system error")                                    \
  X(kQueueExists, 1121 /* 0x0461 */, "Message queue already exists")                       \
  /* installation, event log, status lines */                                              \
  X(kNoInstallation, 0x0601, "No installation found (run notesctl init)")                  \
  X(kBadSettings, 0x0602, "Installation settings are missing or invalid")                  \
  X(kEventLogWrite, 0x0603, "Cannot write to the event log")                               \
  X(kStatusLineSystem, 0x0604, "Status line system error")                                 \
  X(kServerExists, 0x0605, "Server is already known to this installation")                 \
  X(kLockTimeout, 0x0606, "A lock of the runtime is held by another process for too long") \
  X(kLockWaitStopped, 0x0607, "A stop signal ended the wait for a lock of the runtime")    \
  X(kUnsafeFolder, 0x0608,                                                                 \
    "The data or runtime folder belongs to another user or is writable by others "         \
    "(set NOTESRT_SAFE_DATA=1 to use it all the same)")

enum class Status : NotesStatus {
// An enumerator's name cannot stand in parentheses.
#define NOTESRT_STATUS_ENUMERATOR(name, code, text) \
  name = code,  // NOLINT(bugprone-macro-parentheses)
  NOTESRT_STATUSES(NOTESRT_STATUS_ENUMERATOR)
#undef NOTESRT_STATUS_ENUMERATOR
};

struct StatusEntry {
  Status status;
  const char* name;  // as in the enum: "kOk"
  const char* text;
};

inline constexpr StatusEntry kStatuses[] = {
#define NOTESRT_STATUS_ENTRY(name, code, text) {Status::name, #name, text},
    NOTESRT_STATUSES(NOTESRT_STATUS_ENTRY)
#undef NOTESRT_STATUS_ENTRY
};

constexpr NotesStatus Code(Status s) { return static_cast<NotesStatus>(s); }

// The text of a code (the low 14 bits of a status); nullptr when unknown.
const char* StatusText(NotesStatus code);

// Thrown inside the library and turned into its NotesStatus at the API
// boundary (call.h); never crosses it.
class Error : public std::runtime_error {
 public:
  Error(Status status, const std::string& detail) : std::runtime_error(detail), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_STATUS_H_
