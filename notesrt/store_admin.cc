// Whole databases for the administrator: a new one made in a file beside the
// target and renamed into place when complete, documents written in one
// transaction, and documents read back in id order.
//
// A new database is made in ".NAME.new-PID-N" beside NAME. Its maker holds an
// exclusive flock on that file for as long as it exists, so a temporary file
// whose lock can be taken belongs to a process that is gone, whatever its pid
// has become since: the next create, generate, import or init of the folder
// removes it and its -wal, -shm and -journal files.
#include "notesrt/store_admin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/document_forms.h"
#include "notesrt/store/connection.h"
#include "notesrt/store/db_file.h"
#include "notesrt/store/read_only_open.h"
#include "notesrt/store/sqlite_status.h"
#include "notesrt/store/view_table.h"

namespace notesrt::admin {
namespace {

std::string JoinPath(const std::string& folder, const std::string& name) {
  std::string path = folder;
  path.append("/").append(name);
  return path;
}

using store::Connection;
namespace forms = notesrt::forms;

constexpr int kTempAttempts = 100;
constexpr char kTempMark[] = ".new-";
constexpr const char* kCompanions[] = {"-wal", "-shm", "-journal"};

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveCompanions(const std::string& path) {
  for (const char* suffix : kCompanions) {
    ::unlink((path + suffix).c_str());
  }
}

void RemoveWithCompanions(const std::string& path) {
  RemoveCompanions(path);
  ::unlink(path.c_str());
}

bool AllDigits(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// The temporary file that `name` is, or is a companion of: ".BASE.new-PID-N"
// with an optional "-wal", "-shm" or "-journal"; empty for any other name.
std::string TempFileOf(std::string_view name) {
  if (name.size() < 2 || name[0] != '.') {
    return "";
  }
  for (const char* suffix : kCompanions) {
    const std::string_view s(suffix);
    if (name.size() > s.size() && name.substr(name.size() - s.size()) == s) {
      name.remove_suffix(s.size());
      break;
    }
  }
  const std::size_t mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark < 2) {
    return "";
  }
  const std::string_view owner = name.substr(mark + std::strlen(kTempMark));
  const std::size_t dash = owner.find('-');
  if (dash == std::string_view::npos || !AllDigits(owner.substr(0, dash)) ||
      !AllDigits(owner.substr(dash + 1))) {
    return "";
  }
  return std::string(name);
}

int FlockNow(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r;
}

// A new empty file beside `target`, hidden, named so that no two makers meet,
// and locked through `*lockFd` (which the caller closes once the file is
// gone or renamed).
std::string MakeTempFile(const std::string& target, int* lockFd) {
  const std::string folder = store::Folder(target);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Error(Status::kFolderNotFound, folder + ": no such folder");
  }
  const std::string base = target.substr(target.find_last_of('/') + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = folder;
    temp.append("/.").append(base);
    temp += kTempMark;
    temp += std::to_string(::getpid());
    temp += "-";
    temp += std::to_string(++counter);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      const int e = errno;
      if (e == EACCES || e == EPERM || e == EROFS) {
        throw Error(Status::kReadOnly, folder + ": the folder is not writable");
      }
      if (e == ENOSPC || e == EDQUOT) {
        throw Error(Status::kDiskFull, folder + ": no space left for a new file");
      }
      if (e == ENAMETOOLONG) {
        throw Error(Status::kPathTooLong, target +
                                              ": the name is too long to be made under a longer "
                                              "hidden name beside it");
      }
      throw Error(Status::kIoError, folder + ": " + std::strerror(e));
    }
    // Between the open and the lock a sweeper may have taken the file for a
    // dead process's: then it holds the lock or has removed the file, and
    // this one is given up for the next name.
    struct stat opened {};
    struct stat named {};
    if (FlockNow(fd, LOCK_EX) == 0 && ::fstat(fd, &opened) == 0 &&
        ::lstat(temp.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
        opened.st_dev == named.st_dev) {
      *lockFd = fd;
      return temp;
    }
    ::close(fd);
  }
  throw Error(Status::kIoError, folder + ": no temporary file could be made");
}

// Moves the finished file into place unless something is there already.
void PutInPlace(const std::string& temp, const std::string& target) {
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    return;
  }
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    // A file system without that rename: a hard link does not replace either.
    if (::link(temp.c_str(), target.c_str()) == 0) {
      ::unlink(temp.c_str());
      return;
    }
    e = errno;
  }
  if (e == EEXIST) {
    throw Error(Status::kFileExists, target + ": the file exists");
  }
  if (e == ENOSPC || e == EDQUOT) {
    throw Error(Status::kDiskFull, target + ": no space left for its name");
  }
  throw Error(Status::kIoError, target + ": " + std::strerror(e));
}

// Flushes the new file to the disk before it takes its name; a failure means
// its data may not be there, so it is one.
void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    throw Error(Status::kIoError, path + ": cannot be opened to flush it: " + std::strerror(errno));
  }
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0 && e != EINVAL) {  // EINVAL: a file system that cannot be synced
    throw Error(e == ENOSPC || e == EDQUOT ? Status::kDiskFull : Status::kIoError,
                path + ": cannot be flushed to the disk: " + std::strerror(e));
  }
}

// Flushes the folder's new entry, once the file has its name: by then the
// database is there and whole, so this is done as far as it can be.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Moves everything the write-ahead log holds into the database file itself,
// so that the file is whole on its own. Without this, closing would try the
// same and, on a full disk, leave a short file and the log beside it.
void WriteOut(Connection& conn) {
  int logFrames = 0;
  int copiedFrames = 0;
  const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           &logFrames, &copiedFrames);
  if (rc != SQLITE_OK || logFrames != copiedFrames) {
    const std::string message =
        conn.path() + ": cannot be written out (" + sqlite3_errmsg(conn.handle()) + ")";
    if (rc == SQLITE_OK) {
      throw Error(Status::kBusy, message);
    }
    throw store::SqliteError(conn.handle(), rc, message);
  }
}

void AddLogView(Connection& conn) {
  const std::string selected = EncodeTextList({forms::kLogForm});
  conn.InsertNote(store::kClassView, {{"$Title", kTypeText, 0, forms::kLogView},
                                      {"$Forms", kTypeTextList, 0, selected},
                                      {"$SortItem", kTypeText, 0, forms::kLogStartTime}});
}

// Stores `doc` as a new note, the `count`th of a write; `refs` is scratch.
NoteId StoreOne(Connection& conn, const Document& doc, std::uint64_t count,
                std::vector<store::ItemRef>& refs) {
  refs.clear();
  for (const Item& item : doc.items) {
    if (item.name.empty()) {
      throw Error(Status::kBadArgument,
                  "document " + std::to_string(count) + ": an item has no name");
    }
    refs.push_back({item.name, item.type, item.flags, item.value});
  }
  if (refs.size() > store::kItemsPerNote) {
    throw Error(Status::kTooManyItems, "document " + std::to_string(count) + ": more than " +
                                           std::to_string(store::kItemsPerNote) + " items");
  }
  return conn.InsertNote(doc.noteClass, refs);
}

// Writes what `next` yields into `conn`, inside the caller's transaction.
void StoreAll(Connection& conn, const std::function<bool(Document*)>& next) {
  std::vector<store::ItemRef> refs;
  for (std::uint64_t count = 1;; ++count) {
    Document doc;
    if (!next(&doc)) {
      return;
    }
    StoreOne(conn, doc, count, refs);
  }
}

// A message about `path` without the path it begins with, to be put in
// brackets after a sentence that names it.
std::string WithoutPath(std::string message, const std::string& path) {
  if (message.rfind(path + ": ", 0) == 0) {
    message.erase(0, path.size() + 2);
  }
  return message;
}

// What a failure in making `path` says: the target's name rather than the
// temporary one, and a full disk said plainly.
Error AboutTarget(const Error& e, const std::string& temp, const std::string& path) {
  std::string message = e.what();
  for (std::size_t at = message.find(temp); at != std::string::npos;
       at = message.find(temp, at + path.size())) {
    message.replace(at, temp.size(), path);
  }
  if (e.status() == Status::kDiskFull) {
    message = path + ": not made, the disk is full (" + WithoutPath(message, path) +
              "); nothing was left behind";
  }
  return Error(e.status(), message);
}

// The runtime's record of imported console sources. It is not part of the
// schema version: the first import that needs it makes it, inside its own
// write transaction, and a database without it simply knows no source. The
// length and CRC of the whole text taken, and the line starts of the last
// document, came later: rows of an earlier import have none (NULL).
constexpr char kCreateImportSources[] =
    "CREATE TABLE IF NOT EXISTS import_sources("
    " id INTEGER PRIMARY KEY,"
    " head BLOB NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " crc INTEGER NOT NULL,"
    " entries INTEGER NOT NULL,"
    " last_note INTEGER NOT NULL,"
    " last_note_entries INTEGER NOT NULL,"
    " imported TEXT NOT NULL,"
    " end_bytes INTEGER,"
    " end_crc INTEGER,"
    " last_lines BLOB)";
constexpr char kCreateImportStarts[] =
    "CREATE TABLE IF NOT EXISTS import_source_starts("
    " source INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " crc INTEGER NOT NULL,"
    " PRIMARY KEY(source, bytes)) WITHOUT ROWID";

// `last_lines` holds its marks as 8 bytes of length and 4 of CRC each,
// little-endian.
constexpr std::size_t kPackedMark = 12;

std::string PackMarks(const std::vector<ImportMark>& marks) {
  std::string packed;
  packed.reserve(marks.size() * kPackedMark);
  for (const ImportMark& mark : marks) {
    for (int i = 0; i < 8; ++i) {
      packed.push_back(static_cast<char>((mark.bytes >> (8 * i)) & 0xff));
    }
    for (int i = 0; i < 4; ++i) {
      packed.push_back(static_cast<char>((mark.crc >> (8 * i)) & 0xff));
    }
  }
  return packed;
}

std::vector<ImportMark> UnpackMarks(std::string_view packed) {
  std::vector<ImportMark> marks;
  for (std::size_t at = 0; at + kPackedMark <= packed.size(); at += kPackedMark) {
    ImportMark mark;
    for (int i = 0; i < 8; ++i) {
      mark.bytes |= static_cast<std::uint64_t>(static_cast<unsigned char>(packed[at + i]))
                    << (8 * i);
    }
    for (int i = 0; i < 4; ++i) {
      mark.crc |= static_cast<std::uint32_t>(static_cast<unsigned char>(packed[at + 8 + i]))
                  << (8 * i);
    }
    marks.push_back(mark);
  }
  return marks;
}

void MakeImportTables(Connection& conn) {
  conn.Exec(kCreateImportSources);
  for (const char* column : {"end_bytes INTEGER", "end_crc INTEGER", "last_lines BLOB"}) {
    const std::string_view name(column, std::strchr(column, ' ') - column);
    store::Statement st =
        conn.Prepare("SELECT count(*) FROM pragma_table_info('import_sources') WHERE name = ?1");
    st.BindText(1, name);
    if (st.Step() && st.Int(0) == 0) {
      conn.Exec(("ALTER TABLE import_sources ADD COLUMN " + std::string(column)).c_str());
    }
  }
  conn.Exec(kCreateImportStarts);
}

class StoreImport final : public ImportTransaction {
 public:
  explicit StoreImport(Connection& conn) : conn_(conn) {}

  std::vector<ImportSource> SourcesMatching(const std::string& text) override {
    std::vector<ImportSource> sources;
    store::Statement st = conn_.Prepare(
        "SELECT id, head, bytes, crc, entries, last_note, last_note_entries, end_bytes, end_crc, "
        "last_lines FROM import_sources ORDER BY bytes, id");
    while (st.Step()) {
      ImportSource source;
      source.id = st.Int(0);
      source.head = std::string(st.Bytes(1));
      const std::size_t common = std::min(source.head.size(), text.size());
      if (source.head.compare(0, common, text, 0, common) != 0) {
        continue;
      }
      source.bytes = static_cast<std::uint64_t>(st.Int(2));
      source.crc = static_cast<std::uint32_t>(st.Int(3));
      source.entries = static_cast<std::uint64_t>(st.Int(4));
      source.lastNote = static_cast<NoteId>(st.Int(5));
      source.lastNoteEntries = static_cast<std::uint64_t>(st.Int(6));
      if (!st.IsNull(7) && !st.IsNull(8)) {
        source.end = ImportMark{static_cast<std::uint64_t>(st.Int(7)),
                                static_cast<std::uint32_t>(st.Int(8))};
      }
      if (!st.IsNull(9)) {
        source.lastLines = UnpackMarks(st.Bytes(9));
      }
      sources.push_back(std::move(source));
    }
    for (ImportSource& source : sources) {
      store::Statement starts = conn_.Prepare(
          "SELECT bytes, crc FROM import_source_starts WHERE source = ?1 AND bytes < ?2 "
          "ORDER BY bytes");
      starts.Bind(1, source.id).Bind(2, static_cast<std::int64_t>(source.bytes));
      while (starts.Step()) {
        source.starts.push_back(
            {static_cast<std::uint64_t>(starts.Int(0)), static_cast<std::uint32_t>(starts.Int(1))});
      }
      // A source remembered before the starts were kept has its last one.
      source.starts.push_back({source.bytes, source.crc});
    }
    return sources;
  }

  NoteId Store(const Document& document) override {
    return StoreOne(conn_, document, ++stored_, refs_);
  }

  Replaced ReplaceDocument(NoteId note, const Document& document) override {
    std::vector<Item> items;
    bool found = false;
    {
      store::Statement st = conn_.Use(store::Query::kNoteWithItems);
      st.Bind(1, note).Bind(2, store::FirstKey(note)).Bind(3, store::LastKey(note));
      while (st.Step()) {
        found = st.Int(0) == store::kClassDocument;
        if (!found) {
          return Replaced::kGone;
        }
        if (!st.IsNull(1)) {
          items.push_back({std::string(st.Bytes(1)), static_cast<std::uint16_t>(st.Int(2)),
                           static_cast<std::uint16_t>(st.Int(3)), std::string(st.Bytes(4))});
        }
      }
    }
    if (!found) {
      return Replaced::kGone;
    }
    const auto same = [](const Item& a, const Item& b) {
      return a.name == b.name && a.type == b.type && a.flags == b.flags && a.value == b.value;
    };
    if (std::equal(items.begin(), items.end(), document.items.begin(), document.items.end(),
                   same)) {
      return Replaced::kUnchanged;
    }
    refs_.clear();
    for (const Item& item : document.items) {
      refs_.push_back({item.name, item.type, item.flags, item.value});
    }
    conn_.ReplaceNote(note, refs_);
    return Replaced::kReplaced;
  }

  void Mark() override { conn_.Exec("SAVEPOINT import_known_prefix"); }
  void UndoToMark() override { conn_.Exec("ROLLBACK TO import_known_prefix"); }
  void ReleaseMark() override { conn_.Exec("RELEASE import_known_prefix"); }

  std::int64_t Remember(const ImportSource& source) override {
    store::Statement st = conn_.Prepare(
        source.id == 0 ? "INSERT INTO import_sources(head, bytes, crc, entries, last_note, "
                         "last_note_entries, imported, end_bytes, end_crc, last_lines) "
                         "VALUES(?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"
                       : "UPDATE import_sources SET head = ?2, bytes = ?3, crc = ?4, entries = ?5, "
                         "last_note = ?6, last_note_entries = ?7, imported = ?8, end_bytes = ?9, "
                         "end_crc = ?10, last_lines = ?11 WHERE id = ?1");
    if (source.id != 0) {
      st.Bind(1, source.id);
    }
    const ImportMark end = source.end.value_or(ImportMark{source.bytes, source.crc});
    const std::string lastLines = PackMarks(source.lastLines);  // bound, not copied
    st.BindBlob(2, source.head)
        .Bind(3, static_cast<std::int64_t>(source.bytes))
        .Bind(4, source.crc)
        .Bind(5, static_cast<std::int64_t>(source.entries))
        .Bind(6, source.lastNote)
        .Bind(7, static_cast<std::int64_t>(source.lastNoteEntries))
        .Bind(9, static_cast<std::int64_t>(end.bytes))
        .Bind(10, end.crc)
        .BindBlob(11, lastLines);
    const std::string now = store::NowIso();
    st.BindText(8, now);
    st.Step();
    const std::int64_t id = source.id != 0 ? source.id : sqlite3_last_insert_rowid(conn_.handle());
    // All in one statement: an import sends them a few thousand at a time.
    std::string starts = "[";
    for (const ImportMark& mark : source.starts) {
      starts += (starts.size() > 1 ? ",[" : "[") + std::to_string(mark.bytes) + "," +
                std::to_string(mark.crc) + "]";
    }
    starts += "]";
    store::Statement insert = conn_.Prepare(
        "INSERT OR IGNORE INTO import_source_starts(source, bytes, crc) "
        "SELECT ?1, json_extract(value, '$[0]'), json_extract(value, '$[1]') FROM json_each(?2)");
    insert.Bind(1, id).BindText(2, starts);
    insert.Step();
    return id;
  }

 private:
  Connection& conn_;
  std::vector<store::ItemRef> refs_;
  std::uint64_t stored_ = 0;
};

// Makes `path` whole: `fill` runs on the new database inside a temporary file,
// which takes the name only once everything is written and closed.
void CreateWhole(const std::string& path, bool logView,
                 const std::function<void(Connection&)>& fill) {
  if (Exists(path)) {
    throw Error(Status::kFileExists, path + ": the file exists");
  }
  SweepTemporaryFiles(store::Folder(path));
  int lockFd = -1;
  const std::string temp = MakeTempFile(path, &lockFd);
  try {
    store::CheckFullPath(temp, path, " while it is made (under a longer hidden name beside it)");
    {
      std::unique_ptr<Connection> conn = Connection::CreateNew(temp);
      {
        store::Transaction write(*conn, store::Transaction::Kind::kWrite);
        if (logView) {
          AddLogView(*conn);
        }
        fill(*conn);
        write.Commit();
      }
      WriteOut(*conn);
    }
    // The log is empty and the connection closed: its files are no one's.
    RemoveCompanions(temp);
    SyncFile(temp);
    PutInPlace(temp, path);
    SyncFolder(store::Folder(path));
  } catch (const Error& e) {
    RemoveWithCompanions(temp);
    ::close(lockFd);
    throw AboutTarget(e, temp, path);
  } catch (...) {
    RemoveWithCompanions(temp);
    ::close(lockFd);
    throw;
  }
  ::close(lockFd);
}

// Runs `read` on the database opened for reading (read_only_open.h), and
// refuses what it read, or the failure it met, when a writer began meanwhile
// on a file read as it stands.
void ReadOnce(const std::string& path, const std::function<void(Connection&)>& read) {
  store::ReadOnlyOpen open(path);
  try {
    read(open.connection());
  } catch (...) {
    open.CheckUnchanged();
    throw;
  }
  open.CheckUnchanged();
}

bool HasTable(Connection& conn, const char* name) {
  store::Statement st =
      conn.Prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1");
  st.BindText(1, name);
  return st.Step() && st.Int(0) == 1;
}

// Databases written before sessions were recorded have none of their tables.
bool HasSessionTables(Connection& conn) {
  store::Statement st = conn.Prepare(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
      "name IN ('sessions', 'session_arguments', 'note_sessions')");
  return st.Step() && st.Int(0) == 3;
}

void ReadSessions(Connection& conn, std::vector<SessionInfo>* sessions) {
  store::Statement st =
      conn.Prepare("SELECT id, started, program, pid FROM sessions ORDER BY started, id");
  while (st.Step()) {
    SessionInfo info;
    info.id = std::string(st.Bytes(0));
    info.started = std::string(st.Bytes(1));
    info.program = std::string(st.Bytes(2));
    info.pid = static_cast<long>(st.Int(3));
    sessions->push_back(std::move(info));
  }
  store::Statement args =
      conn.Prepare("SELECT session_id, value FROM session_arguments ORDER BY session_id, seq");
  std::size_t at = 0;
  while (args.Step()) {
    const std::string_view id = args.Bytes(0);
    if (at >= sessions->size() || (*sessions)[at].id != id) {
      at = 0;
      while (at < sessions->size() && (*sessions)[at].id != id) {
        ++at;
      }
      if (at == sessions->size()) {
        continue;  // the arguments of a session row that is gone
      }
    }
    (*sessions)[at].arguments.emplace_back(args.Bytes(1));
  }
  if (!HasTable(conn, "session_dates")) {
    return;  // recorded by a runtime that kept no dates
  }
  std::map<std::string, SessionInfo*, std::less<>> byId;
  for (SessionInfo& s : *sessions) {
    byId.emplace(s.id, &s);
  }
  store::Statement dates =
      conn.Prepare("SELECT session_id, date_order, date_separator, utc_offset FROM session_dates");
  while (dates.Step()) {
    auto found = byId.find(dates.Bytes(0));
    if (found == byId.end()) {
      continue;
    }
    SessionInfo& s = *found->second;
    s.datesKnown = true;
    s.dateOrder = std::string(dates.Bytes(1));
    s.dateSeparator = std::string(dates.Bytes(2));
    s.utcOffset = static_cast<long>(dates.Int(3));
  }
  if (!HasTable(conn, "session_stops")) {
    return;
  }
  store::Statement stops = conn.Prepare("SELECT session_id, answered FROM session_stops");
  while (stops.Step()) {
    if (auto found = byId.find(stops.Bytes(0)); found != byId.end()) {
      found->second->stopAnswered = std::string(stops.Bytes(1));
    }
  }
}

// Visits the documents (of `form`, if given) in id order from one statement,
// with the session that stored each when `recorded`.
void VisitDocuments(Connection& conn, const std::optional<std::string>& form, bool recorded,
                    const std::function<bool(const Document&, const std::string&)>& visit) {
  store::Statement st = conn.Prepare(
      recorded ? "SELECT n.id, i.name, i.type, i.flags, i.value, s.session_id FROM notes AS n "
                 "LEFT JOIN note_sessions AS s ON s.note_id = n.id "
                 "LEFT JOIN items AS i ON i.key BETWEEN n.id * 65536 AND n.id * 65536 + 65535 "
                 "WHERE n.class = ?1 ORDER BY n.id, i.key"
               : "SELECT n.id, i.name, i.type, i.flags, i.value, NULL FROM notes AS n "
                 "LEFT JOIN items AS i ON i.key BETWEEN n.id * 65536 AND n.id * 65536 + 65535 "
                 "WHERE n.class = ?1 ORDER BY n.id, i.key");
  st.Bind(1, store::kClassDocument);
  Document doc;
  std::string session;
  auto finish = [&] {
    if (doc.id == 0) {
      return true;
    }
    if (form) {
      const Item* first = nullptr;
      for (const Item& item : doc.items) {
        if (item.name == forms::kFormItem) {
          first = &item;
          break;
        }
      }
      if (first == nullptr || !store::FormMatches(first->type, first->value, *form)) {
        return true;
      }
    }
    return visit(doc, session);
  };
  while (st.Step()) {
    const auto id = static_cast<NoteId>(st.Int(0));
    if (id != doc.id) {
      if (!finish()) {
        return;
      }
      doc = Document{};
      doc.id = id;
      doc.noteClass = store::kClassDocument;
      session = st.IsNull(5) ? std::string() : std::string(st.Bytes(5));
    }
    if (st.IsNull(1)) {
      continue;
    }
    Item item;
    item.name = std::string(st.Bytes(1));
    item.type = static_cast<std::uint16_t>(st.Int(2));
    item.flags = static_cast<std::uint16_t>(st.Int(3));
    item.value = std::string(st.Bytes(4));
    doc.items.push_back(std::move(item));
  }
  finish();
}

}  // namespace

void SweepTemporaryFiles(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return;
  }
  // Each temporary file with the names of its companions found beside it.
  std::map<std::string, std::vector<std::string>> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    std::string temp = TempFileOf(name);
    if (!temp.empty()) {
      found[temp].push_back(name);
    }
  }
  ::closedir(dir);
  // This process's own are live: and a descriptor of a file that SQLite
  // holds open here must not be opened and closed beside it, since closing
  // any descriptor of a file drops the process's POSIX locks on it.
  const std::string own = std::string(kTempMark) + std::to_string(::getpid()) + "-";
  for (const auto& [temp, names] : found) {
    if (temp.find(own) != std::string::npos) {
      continue;
    }
    const std::string path = JoinPath(folder, temp);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    struct stat st {};
    if (fd < 0) {
      // Companions without their file: its maker removed it, or died after
      // a sweeper did. A live maker never leaves them so.
      if (errno == ENOENT) {
        for (const std::string& name : names) {
          if (name != temp) {
            ::unlink(JoinPath(folder, name).c_str());
          }
        }
      }
      continue;
    }
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FlockNow(fd, LOCK_EX) == 0) {
      // Holding the lock, nobody else can be using these files.
      RemoveWithCompanions(path);
    }
    ::close(fd);
  }
}

// Runs `fill` on the existing database `path` in one write transaction:
// all of it is stored or nothing. A full disk is said as such, naming the
// database.
void WriteExisting(const std::string& path, const std::function<void(Connection&)>& fill) {
  SweepTemporaryFiles(store::Folder(path));
  try {
    std::unique_ptr<Connection> conn =
        Connection::OpenExisting(path, Connection::Access::kReadWrite);
    store::Transaction write(*conn, store::Transaction::Kind::kWrite);
    fill(*conn);
    write.Commit();
  } catch (const Error& e) {
    if (e.status() != Status::kDiskFull) {
      throw;
    }
    throw Error(e.status(), path + ": the disk is full (" + WithoutPath(e.what(), path) + ")");
  }
}

void CreateDatabaseWith(const std::string& path, const std::function<void(Connection&)>& fill) {
  CreateWhole(path, false, fill);
}

Result CreateDatabase(const std::string& path, bool logView) {
  return AdminCall([&] { CreateWhole(path, logView, [](Connection&) {}); });
}

Result WriteDocuments(const std::string& path, bool create, bool logView,
                      const std::function<bool(Document*)>& next) {
  return AdminCall([&] {
    if (create) {
      CreateWhole(path, logView, [&](Connection& conn) { StoreAll(conn, next); });
      return;
    }
    WriteExisting(path, [&](Connection& conn) { StoreAll(conn, next); });
  });
}

Result DeleteDocuments(const std::string& path, const std::vector<NoteId>& ids) {
  return AdminCall([&] {
    WriteExisting(path, [&](Connection& conn) {
      const bool recorded = HasSessionTables(conn);
      std::set<std::string> sessions;
      for (NoteId id : ids) {
        {
          store::Statement st = conn.Use(store::Query::kNoteClass);
          st.Bind(1, static_cast<std::int64_t>(id));
          if (!st.Step() || st.Int(0) != store::kClassDocument) {
            throw Error(Status::kNoteNotFound, path + ": there is no document " +
                                                   std::to_string(id) + "; nothing was deleted");
          }
        }
        if (recorded) {
          store::Statement st =
              conn.Prepare("SELECT session_id FROM note_sessions WHERE note_id = ?1");
          st.Bind(1, static_cast<std::int64_t>(id));
          if (st.Step()) sessions.emplace(st.Bytes(0));
        }
        if (HasTable(conn, "view_entries")) {
          store::Statement entries = conn.Prepare("DELETE FROM view_entries WHERE note_id = ?1");
          entries.Bind(1, static_cast<std::int64_t>(id));
          entries.Step();
        }
        // Its items and session row go with it (ON DELETE CASCADE).
        store::Statement note = conn.Prepare("DELETE FROM notes WHERE id = ?1");
        note.Bind(1, static_cast<std::int64_t>(id));
        note.Step();
      }
      for (const std::string& session : sessions) {
        store::Statement left =
            conn.Prepare("SELECT count(*) FROM note_sessions WHERE session_id = ?1");
        left.BindText(1, session);
        if (left.Step() && left.Int(0) > 0) continue;
        for (const char* sql : {"DELETE FROM session_arguments WHERE session_id = ?1",
                                "DELETE FROM sessions WHERE id = ?1"}) {
          store::Statement st = conn.Prepare(sql);
          st.BindText(1, session);
          st.Step();
        }
        for (auto [table, sql] :
             {std::pair{"session_dates", "DELETE FROM session_dates WHERE session_id = ?1"},
              std::pair{"session_stops", "DELETE FROM session_stops WHERE session_id = ?1"}}) {
          if (!HasTable(conn, table)) continue;
          store::Statement st = conn.Prepare(sql);
          st.BindText(1, session);
          st.Step();
        }
      }
    });
  });
}

Result ImportConsoleLog(
    const std::string& path,
    const std::function<bool(ImportTransaction& transaction, std::string* error)>& run) {
  return AdminCall([&] {
    WriteExisting(path, [&](Connection& conn) {
      {
        store::Statement st = conn.Use(store::Query::kFindDesign);
        st.Bind(1, store::kClassView).BindBlob(2, forms::kLogView);
        if (!st.Step()) {
          throw Error(Status::kViewNotFound,
                      path + ": the database has no view \"" + std::string(forms::kLogView) + "\"");
        }
      }
      MakeImportTables(conn);
      StoreImport transaction(conn);
      std::string error;
      if (!run(transaction, &error)) {
        throw Error(Status::kBadArgument, error);
      }
    });
  });
}

Result ReadDocuments(const std::string& path, const std::optional<std::string>& form,
                     const std::function<bool(const Document&)>& visit) {
  return AdminCall([&] {
    ReadOnce(path, [&](Connection& conn) {
      VisitDocuments(conn, form, false,
                     [&](const Document& doc, const std::string&) { return visit(doc); });
    });
  });
}

Result ReadDocumentsWithSessions(
    const std::string& path, const std::optional<std::string>& form,
    std::vector<SessionInfo>* sessions,
    const std::function<bool(const Document&, const std::string& session)>& visit) {
  return AdminCall([&] {
    ReadOnce(path, [&](Connection& conn) {
      conn.Exec("PRAGMA query_only = ON");
      store::Transaction read(conn, store::Transaction::Kind::kRead);
      const bool recorded = HasSessionTables(conn);
      std::vector<SessionInfo> unwanted;
      std::vector<SessionInfo>* into = sessions != nullptr ? sessions : &unwanted;
      into->clear();
      if (recorded) {
        ReadSessions(conn, into);
      }
      VisitDocuments(conn, form, recorded, visit);
      read.Commit();
    });
  });
}

// The read that a DocumentSnapshot holds open: the connection, its read
// transaction, begun by the first statement after it, and the statement
// that reads one document's items, prepared once.
struct DocumentSnapshot::State {
  explicit State(const std::string& path) : open(path) {}
  ~State() {
    if (items != nullptr) {
      sqlite3_finalize(items);
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  store::ReadOnlyOpen open;
  std::optional<store::Transaction> read;
  bool recorded = false;
  sqlite3_stmt* items = nullptr;
};

DocumentSnapshot::DocumentSnapshot() = default;

DocumentSnapshot::~DocumentSnapshot() { (void)Close(); }

Result DocumentSnapshot::Open(const std::string& path) {
  (void)Close();
  return AdminCall([&] {
    auto state = std::make_unique<State>(path);
    try {
      Connection& conn = state->open.connection();
      conn.Exec("PRAGMA query_only = ON");
      // Many may be open at once, each read through once: a page cache of
      // their own would mostly hold what is never read again.
      conn.Exec("PRAGMA cache_size = -64");
      state->read.emplace(conn, store::Transaction::Kind::kRead);
      // The first read fixes the snapshot.
      state->recorded = HasSessionTables(conn);
      if (sqlite3_prepare_v2(conn.handle(),
                             "SELECT name, type, flags, value FROM items "
                             "WHERE key BETWEEN ?1 * 65536 AND ?1 * 65536 + 65535 ORDER BY key",
                             -1, &state->items, nullptr) != SQLITE_OK) {
        throw Error(Status::kIoError, path + ": " + sqlite3_errmsg(conn.handle()));
      }
    } catch (...) {
      state->read.reset();
      state->open.CheckUnchanged();
      throw;
    }
    state_ = state.release();
  });
}

Result DocumentSnapshot::Visit(
    const std::optional<std::string>& form, std::vector<SessionInfo>* sessions,
    const std::function<bool(const Document&, const std::string& session)>& visit) {
  return AdminCall([&] {
    if (state_ == nullptr) {
      throw Error(Status::kBadArgument, "the snapshot is not open");
    }
    Connection& conn = state_->open.connection();
    std::vector<SessionInfo> unwanted;
    std::vector<SessionInfo>* into = sessions != nullptr ? sessions : &unwanted;
    into->clear();
    if (state_->recorded) {
      ReadSessions(conn, into);
    }
    VisitDocuments(conn, form, state_->recorded, visit);
  });
}

Result DocumentSnapshot::Read(NoteId id, Document* doc) {
  return AdminCall([&] {
    if (state_ == nullptr) {
      throw Error(Status::kBadArgument, "the snapshot is not open");
    }
    if (doc == nullptr) {
      throw Error(Status::kNullArgument, "no document to read into");
    }
    Connection& conn = state_->open.connection();
    {
      store::Statement st = conn.Use(store::Query::kNoteClass);
      st.Bind(1, static_cast<std::int64_t>(id));
      if (!st.Step() || st.Int(0) != store::kClassDocument) {
        throw Error(Status::kNoteNotFound, state_->open.connection().path() +
                                               ": there is no document " + std::to_string(id));
      }
    }
    doc->id = id;
    doc->noteClass = store::kClassDocument;
    std::size_t used = 0;
    store::Statement st(conn.handle(), state_->items);
    st.Bind(1, static_cast<std::int64_t>(id));
    while (st.Step()) {
      // The items' strings are reused from one read to the next.
      if (used == doc->items.size()) {
        doc->items.emplace_back();
      }
      Item& item = doc->items[used++];
      item.name.assign(st.Bytes(0));
      item.type = static_cast<std::uint16_t>(st.Int(1));
      item.flags = static_cast<std::uint16_t>(st.Int(2));
      item.value.assign(st.Bytes(3));
    }
    doc->items.resize(used);
  });
}

Result DocumentSnapshot::Close() {
  if (state_ == nullptr) {
    return Result{};
  }
  std::unique_ptr<State> state(std::exchange(state_, nullptr));
  return AdminCall([&] {
    if (state->read) {
      state->read->Commit();
      state->read.reset();
    }
    state->open.CheckUnchanged();
  });
}

Result ReadViewEntries(const std::string& path, std::vector<ViewEntries>* views) {
  return AdminCall([&] {
    if (views == nullptr) {
      throw Error(Status::kNullArgument, "no list for the views");
    }
    views->clear();
    ReadOnce(path, [&](Connection& conn) {
      conn.Exec("PRAGMA query_only = ON");
      store::Transaction read(conn, store::Transaction::Kind::kRead);
      for (const auto& [id, design] : store::ViewDesigns(conn)) {
        ViewEntries view;
        view.view = id;
        view.kept = store::ReadKept(conn, id, design, &view.keptIds);
        view.computed = store::ComputeEntries(conn, design);
        views->push_back(std::move(view));
      }
      read.Commit();
    });
  });
}

}  // namespace notesrt::admin
