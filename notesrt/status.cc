// The text of every status the runtime returns. One table, so that a code
// without a text cannot slip in unnoticed: the tests walk the enum's ranges
// against it.
#include "notesrt/status.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "notesrt/call.h"

namespace notesrt {
namespace {

struct Entry {
  Status status;
  const char* text;
};

constexpr Entry kTexts[] = {
    {Status::kOk, "No error"},
    // runtime and arguments
    {Status::kInvalidHandle, "Invalid or closed handle"},
    {Status::kNullArgument, "A required argument is missing (NULL)"},
    {Status::kOutOfMemory, "Not enough memory"},
    {Status::kInternal, "Internal error in the runtime library"},
    {Status::kBufferTooSmall, "The buffer is too small for the result"},
    {Status::kNotStarted, "The runtime has not been started (StartNotesRuntime)"},
    {Status::kAlreadyStarted, "The runtime has already been started in this process"},
    {Status::kBadHookSetting,
     "Malformed test setting in NOTESRT_FAIL, NOTESRT_TRACE or NOTESRT_BATCH"},
    {Status::kTooLong, "A text is too long"},
    {Status::kBadArgument, "An argument has a value that is not allowed"},
    {Status::kNotLocked, "Memory block is not locked"},
    {Status::kOwnedByNote, "Memory block belongs to a note and is freed by CloseNote"},
    // databases and paths
    {Status::kFileNotFound, "File does not exist"},
    {Status::kNotADatabase, "File is not a database"},
    {Status::kUnknownSchema, "Database has an unknown format version"},
    {Status::kReadOnly, "Database cannot be written (read-only file or folder)"},
    {Status::kBusy, "Database is busy in another process"},
    {Status::kIoError, "Input/output error on a database file"},
    {Status::kCorrupt, "Database file is damaged"},
    {Status::kUnknownServer, "Server is not known to this installation"},
    {Status::kPathEscapes, "Path leads outside the server's directory"},
    {Status::kPathTooLong, "Path is too long"},
    {Status::kAbsolutePathOnServer, "An absolute path is not allowed on a server"},
    {Status::kFolderNotFound, "Folder does not exist"},
    {Status::kFileExists, "File already exists"},
    {Status::kDiskFull, "Disk is full"},
    // notes, items, views
    {Status::kNoteNotFound, "Note does not exist in the database"},
    {Status::kItemNotFound, "Item does not exist in the note"},
    {Status::kViewNotFound, "View does not exist in the database"},
    {Status::kWrongItemType, "Item has another type than the one asked for"},
    {Status::kValueTooLarge, "Item value is too large"},
    {Status::kNoteDeleted, "Note has been deleted"},
    {Status::kTooManyItems, "Note has too many items"},
    // time
    {Status::kTimeEmpty, "No date or time given (empty text)"},
    {Status::kTimeImpossibleDate, "Date does not exist (day or month out of range)"},
    {Status::kTimeTrailingText, "Unexpected text after the date and time"},
    {Status::kTimeOutOfRange, "Date and time out of range (years 1 to 9999)"},
    {Status::kTimeBadText, "Text cannot be read as a date and time"},
    {Status::kTimeNoDateOrder, "No date order is set in the international settings"},
    // queues
    {Status::kQueueNotFound, "Message queue does not exist"},
    {Status::kQueueBadName, "Message queue name is not allowed"},
    {Status::kQueueSystem, "Message queue system error"},
    {Status::kQueueExists, "Message queue already exists"},
    // installation, event log, status lines
    {Status::kNoInstallation, "No installation found (run notesctl init)"},
    {Status::kBadSettings, "Installation settings are missing or invalid"},
    {Status::kEventLogWrite, "Cannot write to the event log"},
    {Status::kStatusLineSystem, "Status line system error"},
    {Status::kServerExists, "Server is already known to this installation"},
    {Status::kLockTimeout, "A lock of the runtime is held by another process for too long"},
    {Status::kLockWaitStopped, "A stop signal ended the wait for a lock of the runtime"},
    {Status::kUnsafeFolder,
     "The data or runtime folder belongs to another user or is writable by others "
     "(set NOTESRT_SAFE_DATA=1 to use it all the same)"},
};

}  // namespace

const char* StatusText(NotesStatus code) {
  for (const Entry& e : kTexts) {
    if (Code(e.status) == code) return e.text;
  }
  return nullptr;
}

}  // namespace notesrt

extern "C" NOTES_EXPORT uint16_t LoadStatusText(uint16_t module, NotesStatus code, char* text,
                                                uint16_t bufferSize) {
  notesrt::Call call("LoadStatusText");
  call.Arg(module).Arg(code).Arg(static_cast<const void*>(text)).Arg(bufferSize);
  if (text == nullptr || bufferSize == 0) return static_cast<uint16_t>(call.ResultValue(0));
  std::string message;
  if (auto f = call.fault(); !f || f->kind != notesrt::Fault::Kind::kEmpty) {
    NotesStatus masked = static_cast<NotesStatus>(code & 0x3fff);
    if (const char* known = notesrt::StatusText(masked)) {
      message = known;
    } else {
      char unknown[32];
      std::snprintf(unknown, sizeof unknown, "Unknown status 0x%04x", masked);
      message = unknown;
    }
  }
  std::size_t length = std::min<std::size_t>(message.size(), bufferSize - 1u);
  std::memcpy(text, message.data(), length);
  text[length] = '\0';
  call.Out(" \"" + message.substr(0, length) + "\"");
  return static_cast<uint16_t>(call.ResultValue(static_cast<std::int64_t>(length)));
}
