// OpenDatabase and CloseDatabase, and the table of open databases.
#include "notesrt/store/database.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "notesrt/call.h"
#include "notesrt/handle_table.h"
#include "notesrt/net_path.h"
#include "notesrt/store/read_ahead.h"

namespace notesrt::store {
namespace {

// The tag in the high byte of every DbHandle.
constexpr std::uint32_t kDatabaseTag = 0x02;

// A static pointer made by the first call and never deleted, so no destructor runs at exit. Apart
// from Lock(), nothing here guards the table, so callers hold that lock.
HandleTable<Database>& Databases() {
  static auto* table = new HandleTable<Database>(kDatabaseTag);  // outlives late calls
  return *table;
}

}  // namespace

std::mutex& Lock() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

Database& GetDatabase(DbHandle db) {
  Database* d = Databases().Get(db);
  if (d == nullptr) {
    throw Error(Status::kInvalidHandle, "not an open database");
  }
  return *d;
}

std::shared_ptr<ReaderPool> SharedReadsOf(DbHandle db, Database& database) {
  if (!database.conn->walking()) {
    return nullptr;
  }
  if (database.shared == nullptr) {
    const std::thread::id self = std::this_thread::get_id();
    // A default-made thread id names no thread, so here it means that nobody has read in this walk
    // yet. If thread A opens a note first, it is recorded and stays on the connection. When thread
    // B opens one, the pool is built, and from then on A gets the pool too, until the last walk
    // ends.
    if (database.walkReader == std::thread::id{}) {
      database.walkReader = self;
    }
    if (database.walkReader == self) {
      return nullptr;
    }
    // A read-ahead in the order of one thread only gets in the way of several.
    StopReadAhead(db);
    database.conn->EndHeldRead();
    std::vector<std::pair<NoteId, std::uint32_t>> order;
    if (database.walkEntries != nullptr) {
      const std::vector<NoteId>& entries = *database.walkEntries;
      order.reserve(entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        // Each pair is a note id and its position in the view, sorted by id so that a position can
        // be found by note. Entries 7, 3, 9 become (3,1), (7,0), (9,2).
        order.emplace_back(entries[i], static_cast<std::uint32_t>(i));
      }
      std::sort(order.begin(), order.end());
    }
    database.shared = std::make_shared<ReaderPool>(database.conn->path(), std::move(order));
  }
  return database.shared;
}

void WalkBeganOn(Database& database, std::shared_ptr<const std::vector<NoteId>> entries) {
  database.walkEntries = std::move(entries);
  database.conn->WalkBegan();
  if (database.shared != nullptr) {
    database.shared->WalkBegan();
  }
}

void WalkEndedOn(Database& database) noexcept {
  database.conn->WalkEnded();
  // Walks can overlap, so the shared state goes only with the last one. Clearing walkReader lets
  // the next walk start on a different thread without being taken for a second reader.
  if (!database.conn->walking()) {
    // A thread still reading keeps it until its read is done.
    database.shared.reset();
    database.walkEntries.reset();
    database.walkReader = std::thread::id{};
  }
}

void CloseAllDatabases(std::vector<std::string>* leaks) {
  auto& databases = Databases();
  databases.ForEach([&](DbHandle h, const Database&) {
    if (leaks != nullptr) {
      leaks->push_back("DbHandle " + HandleText(h, 8));
    }
  });
  databases.Clear();
}

std::string HandleText(std::uint32_t handle, int digits) {
  // Eight digits, the prefix and the NUL take 11 bytes. Handle 0x02000001 with 8 digits gives
  // "0x02000001"; fewer significant digits are filled with zeros.
  char text[16];
  (void)std::snprintf(text, sizeof text, "0x%0*X", digits, handle);
  return text;
}

}  // namespace notesrt::store

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT NotesStatus OpenDatabase(const char* path, DbHandle* db) {
  Call call("OpenDatabase");
  call.Arg(path).Arg(static_cast<const void*>(db));
  // Stays 0 unless the whole body succeeds, so the trace below names a handle only for a database
  // that was really opened.
  DbHandle opened = 0;
  const NotesStatus result = notesrt::store::Run(call, [&] {
    if (path == nullptr || db == nullptr) {
      return Status::kNullArgument;
    }
    auto database = std::make_unique<notesrt::store::Database>();
    database->conn =
        notesrt::store::Connection::OpenExisting(notesrt::netpath::ResolveDatabasePath(path),
                                                 notesrt::store::Connection::Access::kReadWrite);
    opened = notesrt::store::Databases().Add(std::move(database));
    *db = opened;
    return Status::kOk;
  });
  if (opened != 0) {
    call.Out(" [db " + notesrt::store::HandleText(opened, 8) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus CloseDatabase(DbHandle db) {
  Call call("CloseDatabase");
  call.Arg(db);
  return notesrt::store::Run(call, [&] {
    // The read-ahead is stopped before the handle goes, while its database is still in the table.
    // A handle that is not in the table makes Remove answer false, which becomes kInvalidHandle.
    notesrt::store::StopReadAhead(db);
    return notesrt::store::Databases().Remove(db) ? Status::kOk : Status::kInvalidHandle;
  });
}
