// A database file as this process holds it: the one descriptor of each file
// that the runtime itself opens, kept for as long as any SQLite connection of
// the process may have the file open.
//
// On Linux, closing any descriptor of a file drops every POSIX lock the
// process holds on it, including those SQLite's own descriptors took. A
// check that opened and closed the file while a connection had it would
// take away that connection's shared lock: another process then believes it
// is the last one, checkpoints and deletes the write-ahead log, and the
// connection's snapshot loses the pages it was reading. So the checks before
// SQLite may touch a file (what kind of file it is, its header, whether it
// may be written) all go through one descriptor per file, opened only while
// no connection of the process holds the file and closed only once none
// does.
//
// Only regular files are ever opened: a FIFO, a device, a socket or a folder
// is refused from its stat() before any open, and the open itself never
// blocks (O_NONBLOCK), so a file swapped for a FIFO meanwhile is refused too.
#ifndef QUILLMAR_NOTESRT_STORE_DB_FILE_H_
#define QUILLMAR_NOTESRT_STORE_DB_FILE_H_

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <string>

#include "notesrt/status.h"

namespace notesrt::store {

// SQLite's header is the first 100 bytes of the file.
constexpr std::size_t kHeaderSize = 100;

// A reference to the held descriptor of one file. Move-only; the descriptor
// is closed when the last Held of that file is gone. Keep it until every
// SQLite connection the holder opened on the file is closed.
class Held {
 public:
  Held() = default;
  ~Held() { Release(); }
  Held(Held&& other) noexcept;
  Held& operator=(Held&& other) noexcept;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  bool valid() const { return fd_ >= 0; }
  // Whether this process may write the file (tried by opening it so).
  bool writable() const { return writable_; }
  // The file's size and its first bytes (fewer when it is shorter), read now.
  off_t size() const { return size_; }
  const unsigned char* header() const { return header_; }
  std::size_t headerBytes() const { return headerBytes_; }
  // Reads the size and header again, for a check that met a write in
  // progress. False when the read fails (the earlier values stay).
  bool Reread();
  // Takes, on the held descriptor, the shared lock that SQLite's readers
  // take on the file (a read lock on its shared byte range), for a read that
  // goes around SQLite's own locking: while it is held, no SQLite process
  // gets the exclusive lock that rewriting the file in place, or deleting
  // the write-ahead log and its shared memory, needs. False, at once, while
  // another process holds that exclusive lock. It lasts until the held
  // descriptor closes (or until SQLite, in this process, releases a shared
  // lock of its own on the file: take it only where no connection of this
  // process locks the file through SQLite).
  bool LockAsReader() const;
  // The file's size and modification time now (false when they cannot be had).
  bool Stat(off_t* size, struct timespec* modified) const;
  void Release() noexcept;

 private:
  friend Held Hold(const std::string& path);
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool writable_ = false;
  off_t size_ = 0;
  unsigned char header_[kHeaderSize] = {};
  std::size_t headerBytes_ = 0;
};

// Holds `path`, a regular file that must exist, reading its size and header.
// Throws Error: kFileNotFound, kNotADatabase (not a regular file: the text
// says what it is), kReadOnly (cannot be read), kPathTooLong (also for a
// full path longer than kMaxFullPath), kIoError.
Held Hold(const std::string& path);

// SQLite's file layer opens a database whose full path (absolute, links
// resolved) has at most this many bytes: 512 less room for "-journal". Its
// fixed buffers of that size are why the limit is not raised here.
constexpr std::size_t kMaxFullPath = 504;

// Throws Error kPathTooLong, naming `named`, when the full path of the
// existing file `path` is longer than SQLite opens; `while` says when (""
// or a note such as " while it is made").
void CheckFullPath(const std::string& path, const std::string& named, const char* when = "");

// What kind of file a stat() mode names, for messages: "a FIFO", "a folder", ...
const char* KindOf(mode_t mode);

// The status of an errno from opening or examining a file.
Status StatusOfErrno(int error);

// The folder a file path lies in: "." for a bare name, "/" at the root.
std::string Folder(const std::string& path);

}  // namespace notesrt::store

#endif  // QUILLMAR_NOTESRT_STORE_DB_FILE_H_
