// A database opened for one read, wherever this process may read the file.
//
// In write-ahead-log mode SQLite reads a database through the shared-memory
// file beside it (NAME-shm), which it makes when it is missing, and through
// the log (NAME-wal), which it makes too. A user who may read the file but
// not write its folder (or anyone on a read-only mount) has neither when
// the last writer closed cleanly, and SQLite refuses to open the file at all.
// The file then holds every committed write by itself: it is read as it
// stands (Access::kFileAsItStands), holding the shared lock SQLite's readers
// hold, so that no writer that starts meanwhile can write the file in place
// without first making the log or the shared memory beside it, which it
// cannot delete again while the lock is held. CheckUnchanged, called after
// the read, finds either and refuses the read, which may have seen a writer's
// pages half copied. A log that holds writes when there is no shared memory
// is refused at once: the file alone lacks those writes, and without the
// shared memory nothing tells which of them the file has already.
//
// Everywhere else it is the read-only connection of Connection::OpenExisting.
#ifndef QUILLMAR_NOTESRT_STORE_READ_ONLY_OPEN_H_
#define QUILLMAR_NOTESRT_STORE_READ_ONLY_OPEN_H_

#include <sys/types.h>

#include <ctime>
#include <memory>
#include <string>

#include "notesrt/store/connection.h"
#include "notesrt/store/db_file.h"

namespace notesrt::store {

class ReadOnlyOpen {
 public:
  // Opens `path` read-write where this process may write it and its folder
  // (so that closing it cleans up the log files, as every connection of the
  // runtime does), else for reading only. Throws Error: those of
  // OpenExisting; kReadOnly naming the log file or shared memory that cannot
  // be read, or the log that holds writes beside a folder where the shared
  // memory cannot be made; kBusy when a writer holds the file locked to
  // write it out for longer than the busy timeout.
  explicit ReadOnlyOpen(const std::string& path);
  ReadOnlyOpen(const ReadOnlyOpen&) = delete;
  ReadOnlyOpen& operator=(const ReadOnlyOpen&) = delete;

  Connection& connection() { return *conn_; }
  // Whether the file is read as it stands.
  bool asItStands() const { return asItStands_; }

  // Call once the read is done, before what it found is used (also after a
  // read that failed, whose failure may be the writer's doing). Throws
  // Error kBusy when a writer began meanwhile on a file read as it stands.
  void CheckUnchanged() const;

 private:
  // What is beside the file, and the file's own size and time.
  struct Companions {
    bool log = false;
    off_t logSize = 0;
    bool sharedMemory = false;
    off_t size = 0;
    struct timespec modified {};
    bool operator==(const Companions& other) const;
  };
  Companions Look() const;

  std::string path_;
  std::string resolved_;  // where SQLite names the log files after
  // Before conn_, so that it is let go after SQLite's descriptors close.
  store::Held file_;
  bool asItStands_ = false;
  Companions before_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_READ_ONLY_OPEN_H_
