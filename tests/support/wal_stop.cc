/*
 * Puts a default SQLite VFS in front of the real one and compares writes to log files with a
 * single armed stop. InstallWalStop has to run before the database is opened, since Open is where
 * a file gets the watching methods and its log mark; ArmWalStop then resets the shared `armed`
 * state. From there Write and Sync advance that state as SQLite commits, and StopHere ends the
 * watch. Calls that cannot bear on a stop go straight to the layer kept in `real`.
 */
#include "tests/support/wal_stop.h"

#include <signal.h>
#include <sqlite3.h>

namespace storetest {
namespace {

constexpr int kFrameHeaderSize = 24;
constexpr sqlite3_int64 kLogHeaderSize = 32;  // the log's own header, before the first frame

// Progress towards the one stop of the process, shared by all log files rather than kept for each.
struct Armed {
  bool pending = false;
  WalStop point = WalStop::kBeforeFrame;
  int frame = 0;             // for kBeforeFrame: the frame to stop before
  int framesSeen = 0;        // frame headers written since ArmWalStop
  bool inCommit = false;     // the committing frame's header written, its page not
  bool commitWhole = false;  // the committing frame written whole
};

Armed armed;
// Null until InstallWalStop succeeds, which also makes it the mark of an installed layer.
sqlite3_vfs* real = nullptr;  // the layer that does the work
// SQLite keeps a pointer to a registered VFS, so this has to live as long as the process.
sqlite3_vfs watching{};

// A file of the watching layer; the real layer's file follows it in memory.
struct WatchedFile {
  // Has to stay the first member: SQLite knows the file by this address, and Watched casts it
  // back.
  sqlite3_file base;
  bool log;
  // The real file starts right after this struct, in the room that InstallWalStop adds to
  // szOsFile.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

WatchedFile* Watched(sqlite3_file* f) { return reinterpret_cast<WatchedFile*>(f); }
sqlite3_file* Real(sqlite3_file* f) { return Watched(f)->Real(); }

// Clears `pending` before the signal, so a process resumed with SIGCONT runs on without stopping
// again.
void StopHere() {
  armed.pending = false;
  raise(SIGSTOP);
}

// Any nonzero byte will do, so byte order does not matter: a size of 3 pages is stored as 0, 0, 0,
// 3 and gives true.
bool IsCommitHeader(const void* data) {
  const auto* b = static_cast<const unsigned char*>(data);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

// Stops that come before a frame are raised ahead of the real write, the others after it, so a
// kill at the stop leaves exactly the bytes the stop's name promises.
int Write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  const bool watch = armed.pending && Watched(f)->log;
  // Length and offset tell a frame header from the log's own header and from pages, which are at
  // least 512 bytes. With 4096-byte pages, headers land at 32, 4152 and so on.
  const bool header = watch && amount == kFrameHeaderSize && offset >= kLogHeaderSize;
  const bool commit = header && IsCommitHeader(data);
  if (header) {
    ++armed.framesSeen;
    if ((armed.point == WalStop::kBeforeFrame && armed.framesSeen == armed.frame) ||
        (armed.point == WalStop::kBeforeCommitFrame && commit)) {
      StopHere();
    }
  }
  const int rc = Real(f)->pMethods->xWrite(Real(f), data, amount, offset);
  if (!watch) {
    return rc;
  }
  // The write after a committing header is taken as that frame's page, so `inCommit` lasts for one
  // write.
  if (commit) {
    armed.inCommit = true;
    if (armed.point == WalStop::kInsideCommitFrame) {
      StopHere();
    }
  } else if (armed.inCommit) {
    armed.inCommit = false;
    armed.commitWhole = true;
    if (armed.point == WalStop::kAfterCommitFrame) {
      StopHere();
    }
  }
  return rc;
}

// The log may also be synced before the commit, for instance after its own header; `commitWhole`
// keeps such a sync from counting. The real sync runs first, so the stop finds it done.
int Sync(sqlite3_file* f, int flags) {
  const int rc = Real(f)->pMethods->xSync(Real(f), flags);
  if (armed.pending && Watched(f)->log && armed.commitWhole &&
      armed.point == WalStop::kAfterLogSync) {
    StopHere();
  }
  return rc;
}

// These pass Real(f), never `f`, because the real methods expect their own file structure.
int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
  return Real(f)->pMethods->xRead(Real(f), data, amount, offset);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
  return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), offset, amount, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
  return Real(f)->pMethods->xUnfetch(Real(f), offset, p);
}

// Version 3 covers the shared-memory calls that a write-ahead log needs and the memory-mapped
// Fetch and Unfetch.
const sqlite3_io_methods kMethods = {
    .iVersion = 3,
    .xClose = Close,
    .xRead = Read,
    .xWrite = Write,
    .xTruncate = Truncate,
    .xSync = Sync,
    .xFileSize = FileSize,
    .xLock = Lock,
    .xUnlock = Unlock,
    .xCheckReservedLock = CheckReservedLock,
    .xFileControl = FileControl,
    .xSectorSize = SectorSize,
    .xDeviceCharacteristics = DeviceCharacteristics,
    .xShmMap = ShmMap,
    .xShmLock = ShmLock,
    .xShmBarrier = ShmBarrier,
    .xShmUnmap = ShmUnmap,
    .xFetch = Fetch,
    .xUnfetch = Unfetch,
};

int Open(sqlite3_vfs* /*vfs*/, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  WatchedFile* file = Watched(f);
  // SQLite calls xClose after an open, even a failed one, only when pMethods is set, so it must
  // not hold leftover memory here.
  file->base.pMethods = nullptr;
  file->log = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = real->xOpen(real, name, file->Real(), flags, outFlags);
  // The real file's methods are of the third version on this platform; one
  // of an older version would lack the calls passed on above.
  if (file->Real()->pMethods != nullptr) {
    file->base.pMethods = file->Real()->pMethods->iVersion >= 3 ? &kMethods : nullptr;
    if (file->base.pMethods == nullptr) {
      // With base.pMethods null SQLite will not call Close, so the real file is closed here or it
      // would leak.
      file->Real()->pMethods->xClose(file->Real());
      return SQLITE_CANTOPEN;
    }
  }
  return rc;
}

// The VFS calls hand on `real` in place of the watching layer, so the real layer sees its own
// structure.
int Delete(sqlite3_vfs* /*vfs*/, const char* name, int syncDir) {
  return real->xDelete(real, name, syncDir);
}
int Access(sqlite3_vfs* /*vfs*/, const char* name, int flags, int* out) {
  return real->xAccess(real, name, flags, out);
}
int FullPathname(sqlite3_vfs* /*vfs*/, const char* name, int size, char* out) {
  return real->xFullPathname(real, name, size, out);
}
void* DlOpen(sqlite3_vfs* /*vfs*/, const char* name) { return real->xDlOpen(real, name); }
void DlError(sqlite3_vfs* /*vfs*/, int size, char* out) { real->xDlError(real, size, out); }
void (*DlSym(sqlite3_vfs* /*vfs*/, void* library, const char* symbol))() {
  return real->xDlSym(real, library, symbol);
}
void DlClose(sqlite3_vfs* /*vfs*/, void* library) { real->xDlClose(real, library); }
int Randomness(sqlite3_vfs* /*vfs*/, int size, char* out) {
  return real->xRandomness(real, size, out);
}
int Sleep(sqlite3_vfs* /*vfs*/, int micros) { return real->xSleep(real, micros); }
int CurrentTime(sqlite3_vfs* /*vfs*/, double* out) { return real->xCurrentTime(real, out); }
int GetLastError(sqlite3_vfs* /*vfs*/, int size, char* out) {
  return real->xGetLastError(real, size, out);
}
int CurrentTimeInt64(sqlite3_vfs* /*vfs*/, sqlite3_int64* out) {
  return real->xCurrentTimeInt64(real, out);
}

}  // namespace

bool InstallWalStop() {
  // A second pass would find the watching layer as the default and make `real` point to it, so
  // each call would recurse without end.
  if (real != nullptr) {
    return true;
  }
  sqlite3_vfs* found = sqlite3_vfs_find(nullptr);
  // Version 2 brought xCurrentTimeInt64, which this layer passes on.
  if (found == nullptr || found->iVersion < 2) {
    return false;
  }
  real = found;
  watching = sqlite3_vfs{
      .iVersion = 2,
      .szOsFile = static_cast<int>(sizeof(WatchedFile)) + real->szOsFile,
      .mxPathname = real->mxPathname,
      .pNext = nullptr,
      .zName = "wal-stop",
      .pAppData = nullptr,
      .xOpen = Open,
      .xDelete = Delete,
      .xAccess = Access,
      .xFullPathname = FullPathname,
      .xDlOpen = DlOpen,
      .xDlError = DlError,
      .xDlSym = DlSym,
      .xDlClose = DlClose,
      .xRandomness = Randomness,
      .xSleep = Sleep,
      .xCurrentTime = CurrentTime,
      .xGetLastError = GetLastError,
      .xCurrentTimeInt64 = CurrentTimeInt64,
      // Of the third version, which this layer does not claim.
      .xSetSystemCall = nullptr,
      .xGetSystemCall = nullptr,
      .xNextSystemCall = nullptr,
  };
  // The 1 makes it the default, used by opens that name no VFS.
  if (sqlite3_vfs_register(&watching, 1) != SQLITE_OK) {
    real = nullptr;
    return false;
  }
  return true;
}

// Starts all counts afresh. With kBeforeFrame and 3, two frames are written whole and the third
// header raises the stop; frames of several commits add up.
void ArmWalStop(WalStop point, int frame) { armed = Armed{true, point, frame}; }

bool WalStopPending() { return armed.pending; }

}  // namespace storetest
