// Views and their collections: FindDesignNote finds a view by its title,
// OpenCollection takes a snapshot of the ids of the view's documents in the
// view's order, and ReadEntries hands them out batch by batch.
#include "notesrt/store/collection.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "notesrt/call.h"
#include "notesrt/handle_table.h"
#include "notesrt/memory.h"
#include "notesrt/signals.h"
#include "notesrt/status_line.h"
#include "notesrt/store/database.h"
#include "notesrt/store/note.h"
#include "notesrt/store/read_ahead.h"
#include "notesrt/store/view_table.h"

namespace notesrt::store {
namespace {

std::atomic<std::uint32_t> g_batchLimit{kDefaultBatch};

struct Collection {
  DbHandle data = 0;  // the database of the documents, walked while this is open
  // The view's entries in its order; shared with the database while this
  // is the walk begun last on it (its reader pool places notes by it).
  std::shared_ptr<std::vector<NoteId>> ids = std::make_shared<std::vector<NoteId>>();
  std::unique_ptr<ReadAhead> readAhead;  // nullptr when turned off or stopped
};

// Without the setting the read-ahead is on where the process may run on more
// than one processor (its CPU affinity). On one, its thread and the walk's
// take turns: the walk waits for each note it asks for while the thread
// loads it, and a walk of 100 MB took 0.51 s with the read-ahead against
// 0.36 s without.
bool ReadAheadWanted() {
  const char* setting = std::getenv("NOTESRT_READAHEAD");
  if (setting != nullptr) {
    return std::string_view(setting) != "0";
  }
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
}

// The end of a collection's walk on its database's connection, unless the
// database was closed first and its connection went with it.
void EndWalk(const Collection& c) {
  try {
    WalkEndedOn(GetDatabase(c.data));
  } catch (const Error&) {
  }
}

HandleTable<Collection, CollectionHandle>& Collections() {
  static auto* table = new HandleTable<Collection, CollectionHandle>(0);
  return *table;
}

// The design of a view note in memory.
store::Design DesignOfView(const Note& view) {
  std::vector<store::ItemRef> items;
  items.reserve(view.items.size());
  for (const NoteItem& item : view.items) {
    items.push_back({view.Name(item), item.type, item.flags, view.Value(item)});
  }
  return store::DesignOf(items);
}

}  // namespace

void SetBatchLimit(std::uint32_t limit) { g_batchLimit.store(limit, std::memory_order_relaxed); }

void CloseAllCollections(std::vector<std::string>* leaks) {
  auto& collections = Collections();
  collections.ForEach([&](CollectionHandle h, const Collection& c) {
    if (leaks != nullptr) {
      leaks->push_back("CollectionHandle " + HandleText(h, 4));
    }
    EndWalk(c);
  });
  collections.Clear();
}

}  // namespace notesrt::store

using notesrt::Call;
using notesrt::Status;
namespace store = notesrt::store;

extern "C" NOTES_EXPORT NotesStatus FindDesignNote(DbHandle db, const char* name,
                                                   std::uint16_t noteClass, const char* flagPattern,
                                                   NoteId* id, std::uint32_t reserved) {
  Call call("FindDesignNote");
  call.Arg(db).Arg(name).Arg(noteClass).Arg(flagPattern).Arg(static_cast<const void*>(id));
  call.Arg(reserved);
  NoteId found = 0;
  const NotesStatus result = store::Run(call, [&] {
    if (name == nullptr || id == nullptr) {
      return Status::kNullArgument;
    }
    store::Database& database = store::GetDatabase(db);
    notesrt::store::Statement st = database.conn->Use(notesrt::store::Query::kFindDesign);
    st.Bind(1, noteClass).BindBlob(2, name);
    if (!st.Step()) {
      return noteClass == notesrt::store::kClassView ? Status::kViewNotFound
                                                     : Status::kNoteNotFound;
    }
    found = static_cast<NoteId>(st.Int(0));
    *id = found;
    return Status::kOk;
  });
  if (result == 0) {
    call.Out(" [id " + std::to_string(found) + "]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus OpenCollection(DbHandle viewDb, DbHandle dataDb, NoteId viewId,
                                                   std::uint16_t openFlags, MemHandle unreadList,
                                                   CollectionHandle* collection,
                                                   NoteHandle* viewNote, void* viewUnid,
                                                   MemHandle* collapsedList,
                                                   MemHandle* selectedList) {
  Call call("OpenCollection");
  call.Arg(viewDb).Arg(dataDb).Arg(viewId).Arg(openFlags).Arg(unreadList);
  call.Arg(static_cast<const void*>(collection)).Arg(static_cast<const void*>(viewNote));
  call.Arg(static_cast<const void*>(viewUnid)).Arg(static_cast<const void*>(collapsedList));
  call.Arg(static_cast<const void*>(selectedList));
  CollectionHandle opened = 0;
  std::size_t entries = 0;
  const NotesStatus result = store::Run(call, [&] {
    if (collection == nullptr) {
      return Status::kNullArgument;
    }
    store::Database& views = store::GetDatabase(viewDb);
    store::Database& data = store::GetDatabase(dataDb);
    std::unique_ptr<store::Note> view;
    try {
      view = store::LoadNote(*views.conn, viewId);
    } catch (const notesrt::Error& e) {
      if (e.status() == Status::kNoteNotFound) {
        return Status::kViewNotFound;
      }
      throw;
    }
    if (view->noteClass != notesrt::store::kClassView) {
      return Status::kViewNotFound;
    }
    const notesrt::store::Design design = store::DesignOfView(*view);
    auto made = std::make_unique<store::Collection>();
    // All reads in one transaction: one consistent snapshot of the view.
    // The entries the database keeps are one range read; without them (a
    // database written before them, changed past them, or a view in another
    // file than its documents) they are computed from the items.
    notesrt::store::Connection& conn = *data.conn;
    {
      notesrt::store::Transaction read(conn, notesrt::store::Transaction::Kind::kRead);
      if (views.conn->path() != conn.path() ||
          !notesrt::store::ReadKept(conn, viewId, design, made->ids.get())) {
        *made->ids = notesrt::store::ComputeEntries(conn, design);
      }
      read.Commit();
    }
    entries = made->ids->size();
    made->data = dataDb;
    if (store::ReadAheadWanted()) {
      made->readAhead = std::make_unique<store::ReadAhead>(dataDb, conn.path());
    }
    store::WalkBeganOn(data, made->ids);
    opened = store::Collections().Add(std::move(made));
    *collection = opened;
    if (viewNote != nullptr) {
      view->db = viewDb;
      *viewNote = store::AddNote(std::move(view));
    }
    if (collapsedList != nullptr) {
      *collapsedList = 0;
    }
    if (selectedList != nullptr) {
      *selectedList = 0;
    }
    return Status::kOk;
  });
  if (opened != 0) {
    call.Out(" [collection " + store::HandleText(opened, 4) + ", " + std::to_string(entries) +
             " entries]");
  }
  return result;
}

extern "C" NOTES_EXPORT NotesStatus CloseCollection(CollectionHandle collection) {
  Call call("CloseCollection");
  call.Arg(collection);
  return store::Run(call, [&] {
    const std::unique_ptr<store::Collection> closing = store::Collections().Remove(collection);
    if (!closing) {
      return Status::kInvalidHandle;
    }
    store::EndWalk(*closing);
    return Status::kOk;
  });
}

extern "C" NOTES_EXPORT NotesStatus ReadEntries(
    CollectionHandle collection, CollectionPosition* position, std::uint32_t skipNavigator,
    std::uint32_t skipCount, std::uint32_t returnNavigator, std::uint32_t returnCount,
    std::uint32_t returnMask, MemHandle* buffer, std::uint16_t* bufferLength,
    std::uint32_t* entriesSkipped, std::uint32_t* entriesReturned, std::uint16_t* signalFlags) {
  Call call("ReadEntries");
  call.Arg(collection).Arg(static_cast<const void*>(position));
  call.Arg(skipNavigator).Arg(skipCount).Arg(returnNavigator).Arg(returnCount).Arg(returnMask);
  call.Arg(static_cast<const void*>(buffer)).Arg(static_cast<const void*>(bufferLength));
  call.Arg(static_cast<const void*>(entriesSkipped));
  call.Arg(static_cast<const void*>(entriesReturned)).Arg(static_cast<const void*>(signalFlags));

  MemHandle block = 0;
  std::uint32_t returned = 0;
  std::uint32_t skipped = 0;
  std::uint16_t flags = 0;
  auto answer = [&] {
    if (buffer != nullptr) {
      *buffer = block;
    }
    if (bufferLength != nullptr) {
      // The length has 16 bits; a full batch of 16384 ids does not fit.
      const std::uint64_t bytes = std::uint64_t{returned} * sizeof(NoteId);
      *bufferLength = static_cast<std::uint16_t>(std::min<std::uint64_t>(bytes, 0xffff));
    }
    if (entriesSkipped != nullptr) {
      *entriesSkipped = skipped;
    }
    if (entriesReturned != nullptr) {
      *entriesReturned = returned;
    }
    if (signalFlags != nullptr) {
      *signalFlags = flags;
    }
  };
  if (auto f = call.fault()) {
    if (f->kind == notesrt::Fault::Kind::kNull) {
      answer();
      return call.Result(Status::kOk);
    }
    return call.Result(f->status);
  }
  const NotesStatus result = call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    if (position == nullptr) {
      return Status::kNullArgument;
    }
    std::lock_guard<std::mutex> lock(store::Lock());
    store::Collection* c = store::Collections().Get(collection);
    if (c == nullptr) {
      return Status::kInvalidHandle;
    }
    const std::uint64_t total = c->ids->size();
    const std::uint64_t at = std::min<std::uint64_t>(position->tumbler[0], total);
    // Ordinals count from 1; skipping moves from the last entry returned.
    const std::uint64_t first = std::max<std::uint64_t>(at + skipCount, 1);
    skipped = static_cast<std::uint32_t>(std::min<std::uint64_t>(skipCount, total - at));
    std::uint64_t last = std::min(first - 1, total);  // the new position
    if (first <= total && returnCount > 0) {
      const std::uint64_t limit =
          std::min<std::uint64_t>(returnCount, store::g_batchLimit.load(std::memory_order_relaxed));
      const std::uint64_t count = std::min(limit, total - first + 1);
      std::vector<std::uint8_t> bytes(count * sizeof(NoteId));
      std::memcpy(bytes.data(), c->ids->data() + (first - 1), bytes.size());
      if (c->readAhead != nullptr) {
        c->readAhead->Hand(c->ids->data() + (first - 1), count);
      }
      block = notesrt::memory::Allocate(std::move(bytes));
      returned = static_cast<std::uint32_t>(count);
      last = first + count - 1;
      notesrt::NoteEntriesRead(last, total);
    } else if (first <= total) {
      last = first;  // a skip alone stops on the entry it reached
    }
    position->tumbler[0] = static_cast<std::uint32_t>(last);
    if (last < total) {
      flags = NOTES_SIGNAL_MORE_TO_DO;
    }
    answer();
    return Status::kOk;
  }));
  if (result == 0) {
    call.Out(" [" + std::to_string(returned) + " entries, flags " + std::to_string(flags) + "]");
  }
  return result;
}
