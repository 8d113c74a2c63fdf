// Whole databases for the administrator: a new one made in a file beside the
// target and renamed into place when complete, documents written in one
// transaction, and documents read back in id order.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "notesrt/admin.h"
#include "notesrt/schema.h"

namespace notesrt::admin {
namespace {

using schema::Connection;

constexpr int kTempAttempts = 100;
constexpr char kLogViewTitle[] = "Miscellaneous Events";
constexpr char kLogForm[] = "Events";
constexpr char kLogSortItem[] = "StartTime";

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

void RemoveWithCompanions(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  ::unlink((path + "-journal").c_str());
}

// A new empty file beside `target`, hidden, named so that no two makers meet.
std::string MakeTempFile(const std::string& target) {
  const std::string folder = schema::Folder(target);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Error(Status::kFolderNotFound, folder + ": no such folder");
  }
  const std::string base = target.substr(target.find_last_of('/') + 1);
  static unsigned counter = 0;
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string temp = folder + "/." + base;
    temp += ".new-";
    temp += std::to_string(::getpid());
    temp += "-";
    temp += std::to_string(++counter);
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return temp;
    }
    if (errno == EEXIST) {
      continue;
    }
    const int e = errno;
    if (e == EACCES || e == EPERM || e == EROFS) {
      throw Error(Status::kReadOnly, folder + ": the folder is not writable");
    }
    throw Error(Status::kIoError, folder + ": " + std::strerror(e));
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
  throw Error(Status::kIoError, target + ": " + std::strerror(e));
}

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  ::fsync(fd);
  ::close(fd);
}

void AddLogView(Connection& conn) {
  const std::string forms = EncodeTextList({kLogForm});
  conn.InsertNote(schema::kClassView, {{"$Title", kTypeText, 0, kLogViewTitle},
                                       {"$Forms", kTypeTextList, 0, forms},
                                       {"$SortItem", kTypeText, 0, kLogSortItem}});
}

// Stores `doc` as a new note, the `count`th of a write; `refs` is scratch.
NoteId StoreOne(Connection& conn, const Document& doc, std::uint64_t count,
                std::vector<schema::ItemRef>& refs) {
  refs.clear();
  for (const Item& item : doc.items) {
    if (item.name.empty()) {
      throw Error(Status::kBadArgument,
                  "document " + std::to_string(count) + ": an item has no name");
    }
    refs.push_back({item.name, item.type, item.flags, item.value});
  }
  if (refs.size() > schema::kItemsPerNote) {
    throw Error(Status::kTooManyItems, "document " + std::to_string(count) + ": more than " +
                                           std::to_string(schema::kItemsPerNote) + " items");
  }
  return conn.InsertNote(doc.noteClass, refs);
}

// Writes what `next` yields into `conn`, inside the caller's transaction.
void StoreAll(Connection& conn, const std::function<bool(Document*)>& next) {
  std::vector<schema::ItemRef> refs;
  for (std::uint64_t count = 1;; ++count) {
    Document doc;
    if (!next(&doc)) {
      return;
    }
    StoreOne(conn, doc, count, refs);
  }
}

// The runtime's record of imported console sources. It is not part of the
// schema version: the first import that needs it makes it, inside its own
// write transaction, and a database without it simply knows no source.
constexpr char kCreateImportSources[] =
    "CREATE TABLE IF NOT EXISTS import_sources("
    " id INTEGER PRIMARY KEY,"
    " head BLOB NOT NULL,"
    " bytes INTEGER NOT NULL,"
    " crc INTEGER NOT NULL,"
    " entries INTEGER NOT NULL,"
    " last_note INTEGER NOT NULL,"
    " last_note_entries INTEGER NOT NULL,"
    " imported TEXT NOT NULL)";

class StoreImport final : public ImportTransaction {
 public:
  explicit StoreImport(Connection& conn) : conn_(conn) {}

  std::vector<ImportSource> SourcesMatching(const std::string& text) override {
    std::vector<ImportSource> sources;
    schema::Statement st = conn_.Prepare(
        "SELECT id, head, bytes, crc, entries, last_note, last_note_entries "
        "FROM import_sources ORDER BY bytes, id");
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
      sources.push_back(std::move(source));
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
      schema::Statement st = conn_.Use(schema::Query::kNoteWithItems);
      st.Bind(1, note).Bind(2, schema::FirstKey(note)).Bind(3, schema::LastKey(note));
      while (st.Step()) {
        found = st.Int(0) == schema::kClassDocument;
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

  void Remember(const ImportSource& source) override {
    schema::Statement st = conn_.Prepare(
        source.id == 0 ? "INSERT INTO import_sources(head, bytes, crc, entries, last_note, "
                         "last_note_entries, imported) VALUES(?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                       : "UPDATE import_sources SET head = ?2, bytes = ?3, crc = ?4, entries = ?5, "
                         "last_note = ?6, last_note_entries = ?7, imported = ?8 WHERE id = ?1");
    if (source.id != 0) {
      st.Bind(1, source.id);
    }
    st.BindBlob(2, source.head)
        .Bind(3, static_cast<std::int64_t>(source.bytes))
        .Bind(4, source.crc)
        .Bind(5, static_cast<std::int64_t>(source.entries))
        .Bind(6, source.lastNote)
        .Bind(7, static_cast<std::int64_t>(source.lastNoteEntries));
    const std::string now = schema::NowIso();
    st.BindText(8, now);
    st.Step();
  }

 private:
  Connection& conn_;
  std::vector<schema::ItemRef> refs_;
  std::uint64_t stored_ = 0;
};

// Makes `path` whole: `fill` runs on the new database inside a temporary file,
// which takes the name only once everything is written and closed.
void CreateWhole(const std::string& path, bool logView,
                 const std::function<void(Connection&)>& fill) {
  if (Exists(path)) {
    throw Error(Status::kFileExists, path + ": the file exists");
  }
  const std::string temp = MakeTempFile(path);
  try {
    {
      std::unique_ptr<Connection> conn = Connection::CreateNew(temp);
      conn->BeginWrite();
      try {
        if (logView) {
          AddLogView(*conn);
        }
        fill(*conn);
        conn->Commit();
      } catch (...) {
        conn->Rollback();
        throw;
      }
    }  // closing checkpoints the log into the file and removes it
    SyncFile(temp);
    PutInPlace(temp, path);
    SyncFile(schema::Folder(path));
  } catch (...) {
    RemoveWithCompanions(temp);
    throw;
  }
}

// Runs `body`, turning every failure into a Result with its message.
template <class Body>
Result Report(Body&& body) noexcept {
  try {
    body();
    return {};
  } catch (const Error& e) {
    return {e.status(), e.what()};
  } catch (const std::bad_alloc&) {
    return {Status::kOutOfMemory, "out of memory"};
  } catch (const std::exception& e) {
    return {Status::kInternal, e.what()};
  } catch (...) {
    return {Status::kInternal, "unexpected failure"};
  }
}

}  // namespace

Result CreateDatabase(const std::string& path, bool logView) {
  return Report([&] { CreateWhole(path, logView, [](Connection&) {}); });
}

Result WriteDocuments(const std::string& path, bool create, bool logView,
                      const std::function<bool(Document*)>& next) {
  return Report([&] {
    if (create) {
      CreateWhole(path, logView, [&](Connection& conn) { StoreAll(conn, next); });
      return;
    }
    std::unique_ptr<Connection> conn =
        Connection::OpenExisting(path, Connection::Access::kReadWrite);
    conn->BeginWrite();
    try {
      StoreAll(*conn, next);
      conn->Commit();
    } catch (...) {
      conn->Rollback();
      throw;
    }
  });
}

Result ImportConsoleLog(
    const std::string& path,
    const std::function<bool(ImportTransaction& transaction, std::string* error)>& run) {
  return Report([&] {
    std::unique_ptr<Connection> conn =
        Connection::OpenExisting(path, Connection::Access::kReadWrite);
    conn->BeginWrite();
    try {
      {
        schema::Statement st = conn->Use(schema::Query::kFindDesign);
        st.Bind(1, schema::kClassView).BindBlob(2, kLogViewTitle);
        if (!st.Step()) {
          throw Error(Status::kViewNotFound,
                      path + ": the database has no view \"" + std::string(kLogViewTitle) + "\"");
        }
      }
      conn->Exec(kCreateImportSources);
      StoreImport transaction(*conn);
      std::string error;
      if (!run(transaction, &error)) {
        throw Error(Status::kBadArgument, error);
      }
      conn->Commit();
    } catch (...) {
      conn->Rollback();
      throw;
    }
  });
}

Result ReadDocuments(const std::string& path, const std::optional<std::string>& form,
                     const std::function<bool(const Document&)>& visit) {
  return Report([&] {
    // Read-write where allowed, so that closing cleans up the write-ahead
    // log files; a file this process may only read is read all the same.
    std::unique_ptr<Connection> conn;
    try {
      conn = Connection::OpenExisting(path, Connection::Access::kReadWrite);
    } catch (const Error& e) {
      if (e.status() != Status::kReadOnly) {
        throw;
      }
      conn = Connection::OpenExisting(path, Connection::Access::kReadOnly);
    }
    // One statement: the documents and their items in id order, one snapshot.
    schema::Statement st = conn->Prepare(
        "SELECT n.id, i.name, i.type, i.flags, i.value FROM notes AS n "
        "LEFT JOIN items AS i ON i.key BETWEEN n.id * 65536 AND n.id * 65536 + 65535 "
        "WHERE n.class = ?1 ORDER BY n.id, i.key");
    st.Bind(1, schema::kClassDocument);
    Document doc;
    auto finish = [&] {
      if (doc.id == 0) {
        return true;
      }
      if (form) {
        const Item* first = nullptr;
        for (const Item& item : doc.items) {
          if (item.name == "Form") {
            first = &item;
            break;
          }
        }
        if (first == nullptr || !schema::FormMatches(first->type, first->value, *form)) {
          return true;
        }
      }
      return visit(doc);
    };
    while (st.Step()) {
      const auto id = static_cast<NoteId>(st.Int(0));
      if (id != doc.id) {
        if (!finish()) {
          return;
        }
        doc = Document{};
        doc.id = id;
        doc.noteClass = schema::kClassDocument;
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
  });
}

}  // namespace notesrt::admin
