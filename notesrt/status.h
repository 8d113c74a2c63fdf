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

// Ranges: 0x01xx runtime and arguments, 0x02xx databases and paths, 0x03xx
// notes, items and views, 0x04xx time, 0x05xx queues (and 1121), 0x06xx
// installation, event log and status lines. The texts live in status.cc.
enum class Status : NotesStatus {
  kOk = 0,
  // runtime and arguments
  kInvalidHandle = 0x0101,
  kNullArgument = 0x0102,
  kOutOfMemory = 0x0103,
  kInternal = 0x0104,
  kBufferTooSmall = 0x0105,
  kNotStarted = 0x0106,
  kAlreadyStarted = 0x0107,
  kBadHookSetting = 0x0108,
  kTooLong = 0x0109,
  kBadArgument = 0x010a,
  kNotLocked = 0x010b,
  kOwnedByNote = 0x010c,
  // databases and paths
  kFileNotFound = 0x0201,
  kNotADatabase = 0x0202,
  kUnknownSchema = 0x0203,
  kReadOnly = 0x0204,
  kBusy = 0x0205,
  kIoError = 0x0206,
  kCorrupt = 0x0207,
  kUnknownServer = 0x0208,
  kPathEscapes = 0x0209,
  kPathTooLong = 0x020a,
  kAbsolutePathOnServer = 0x020b,
  kFolderNotFound = 0x020c,
  kFileExists = 0x020d,
  kDiskFull = 0x020e,
  // notes, items, views
  kNoteNotFound = 0x0301,
  kItemNotFound = 0x0302,
  kViewNotFound = 0x0303,
  kWrongItemType = 0x0304,
  kValueTooLarge = 0x0305,
  kNoteDeleted = 0x0306,
  kTooManyItems = 0x0307,
  // time
  kTimeEmpty = 0x0401,
  kTimeImpossibleDate = 0x0402,
  kTimeTrailingText = 0x0403,
  kTimeOutOfRange = 0x0404,
  kTimeBadText = 0x0405,
  kTimeNoDateOrder = 0x0406,
  // queues
  kQueueNotFound = 0x0501,
  kQueueBadName = 0x0502,
  kQueueSystem = 0x0503,
  kQueueExists = 1121,  // 0x0461
  // installation, event log, status lines
  kNoInstallation = 0x0601,
  kBadSettings = 0x0602,
  kEventLogWrite = 0x0603,
  kStatusLineSystem = 0x0604,
  kServerExists = 0x0605,
  kLockTimeout = 0x0606,
  kLockWaitStopped = 0x0607,
  kUnsafeFolder = 0x0608,
};

constexpr NotesStatus Code(Status s) { return static_cast<NotesStatus>(s); }

// The text of a code (the low 14 bits of a status); nullptr when unknown.
const char* StatusText(NotesStatus code);

// Thrown inside the library and turned into its NotesStatus at the API
// boundary (call.h); never crosses it.
class Error : public std::runtime_error {
 public:
  Error(Status status, const std::string& detail)
      : std::runtime_error(detail), status_(status) {}
  Status status() const { return status_; }

 private:
  Status status_;
};

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_STATUS_H_
