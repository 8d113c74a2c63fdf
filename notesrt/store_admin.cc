// Whole databases for the administrator: a new one made in a file beside the
// target and renamed into place when complete, documents written in one
// transaction, and documents read back in id order.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "notesrt/admin.h"
#include "notesrt/db_file.h"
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
    if (e == ENAMETOOLONG) {
      throw Error(Status::kPathTooLong,
                  target + ": the name is too long to be made under a longer hidden name beside it");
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

// Writes what `next` yields into `conn`, inside the caller's transaction.
void StoreAll(Connection& conn, const std::function<bool(Document*)>& next) {
  std::vector<schema::ItemRef> refs;
  for (std::uint64_t count = 1;; ++count) {
    Document doc;
    if (!next(&doc)) {
      return;
    }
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
    conn.InsertNote(doc.noteClass, refs);
  }
}

// Makes `path` whole: `fill` runs on the new database inside a temporary file,
// which takes the name only once everything is written and closed.
void CreateWhole(const std::string& path, bool logView,
                 const std::function<void(Connection&)>& fill) {
  if (Exists(path)) {
    throw Error(Status::kFileExists, path + ": the file exists");
  }
  const std::string temp = MakeTempFile(path);
  try {
    dbfile::CheckFullPath(temp, path, " while it is made (under a longer hidden name beside it)");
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
