// Starting and ending the runtime of a process: the test hooks, the stop
// signals, and at the end the release of everything the caller left open,
// each left-over handle traced as a LEAK line.
#include <signal.h>
#include <sqlite3.h>

#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/call.h"
#include "notesrt/escaping.h"
#include "notesrt/folder_safety.h"
#include "notesrt/installation.h"
#include "notesrt/memory.h"
#include "notesrt/queue.h"
#include "notesrt/session_record.h"
#include "notesrt/signals.h"
#include "notesrt/status.h"
#include "notesrt/status_line.h"
#include "notesrt/store/collection.h"
#include "notesrt/store/database.h"
#include "notesrt/store/shutdown.h"

namespace notesrt {
namespace {

// The hook only ever makes batches smaller: a larger one would not fit the
// 16-bit buffer length of ReadEntries any better than the default does.
constexpr std::uint32_t kMaxBatch = store::kDefaultBatch;

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// Read by other threads than the one the handler runs on (the read-ahead, the
// program's scanning threads): an atomic, lock-free and so safe in a handler.
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::array<struct sigaction, kStopSignals.size()> g_previous{};

extern "C" void OnStopSignal(int) { g_stopSignal.store(1, std::memory_order_relaxed); }

// SQLite keeps memory statistics by default, under one process-wide mutex
// taken on every allocation and free it makes; the reading threads of a walk
// then queue on it. Nothing here reads them. The setting is only taken before
// SQLite initialises, hence at the library's loading, before any call can
// open a file (later, SQLite refuses it and nothing changes).
[[maybe_unused]] const bool g_memoryStatisticsOff =
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
// Nor does a connection take a block of page-cache memory up front (20
// pages, sized by the default cache before any pragma of ours can shrink
// it): its pages come one at a time as they are read, so a tool that holds
// a hundred databases open in their snapshots holds what it read of them.
[[maybe_unused]] const bool g_pageCacheBlocksOff =
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) == SQLITE_OK;

bool ReadBatch(std::string* error) {
  store::SetBatchLimit(store::kDefaultBatch);
  const char* text = std::getenv("NOTESRT_BATCH");
  if (text == nullptr || *text == '\0') return true;
  std::string_view s(text);
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size() || n == 0 || n > kMaxBatch) {
    *error = "NOTESRT_BATCH: \"" + std::string(s) + "\" is not a whole number from 1 to " +
             std::to_string(kMaxBatch);
    return false;
  }
  store::SetBatchLimit(n);
  return true;
}

void InstallSignalHandlers() {
  g_stopSignal.store(0, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume: the stop is seen at the next check.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &action, &g_previous[i]);
  }
}

void RestoreSignalHandlers() {
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    sigaction(kStopSignals[i], &g_previous[i], nullptr);
  }
}

Status Begin() {
  installation::LoadCache();
  InstallSignalHandlers();
  MarkStarted(true);
  return Status::kOk;
}

// Closes what the caller left open; every description becomes a LEAK line.
void ReleaseAll() {
  std::vector<std::string> leaks;
  auto collect = [&](auto&& close) {
    try {
      close(&leaks);
    } catch (...) {
      leaks.push_back("(an error while closing left-over handles)");
    }
  };
  // Notes first: their memory blocks go with them.
  collect(CloseAllStore);
  collect(CloseAllQueues);
  collect(DeleteAllStatusLines);
  collect(memory::FreeAll);
  for (const std::string& leak : leaks) TraceLine("LEAK " + leak);
}

// A refusal of the start, which names settings and paths from the
// environment: their control characters are shown escaped.
void SayOnStandardError(const std::string& message) {
  std::string line = "notesrt: ";
  AppendEscaped(&line, message);
  line += '\n';
  (void)std::fputs(line.c_str(), stderr);
}

}  // namespace

bool StopSignalReceived() { return g_stopSignal.load(std::memory_order_relaxed) != 0; }

}  // namespace notesrt

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT NotesStatus StartNotesRuntime(int argc, char** argv) {
  if (notesrt::Started()) {
    Call call("StartNotesRuntime");
    call.Arg(static_cast<std::int32_t>(argc)).Arg(static_cast<const void*>(argv));
    return call.Result(Status::kAlreadyStarted);
  }
  std::string error;
  bool hooksOk = notesrt::LoadHooks(&error) && notesrt::ReadBatch(&error);
  NotesStatus result;
  {
    Call call("StartNotesRuntime");
    call.Arg(static_cast<std::int32_t>(argc)).Arg(static_cast<const void*>(argv));
    if (!hooksOk) {
      notesrt::SayOnStandardError(error);
      result = call.Result(Status::kBadHookSetting);
    } else if (notesrt::CheckDataFolders(&error) != Status::kOk) {
      // Said here, since the program's own message can only show the code.
      notesrt::SayOnStandardError(error);
      result = call.Result(Status::kUnsafeFolder);
    } else if (auto f = call.fault()) {
      result = call.Result(f->status);
    } else {
      result = call.Result(notesrt::Guard(notesrt::Begin));
      if (result == 0) notesrt::session::Begin(argc, argv);
    }
  }
  if (result != 0) notesrt::UnloadHooks();
  return result;
}

extern "C" NOTES_EXPORT void EndNotesRuntime(void) {
  {
    Call call("EndNotesRuntime");
    call.ResultNone();
  }
  if (notesrt::Started()) {
    notesrt::ReleaseAll();
    notesrt::RestoreSignalHandlers();
    notesrt::MarkStarted(false);
    notesrt::session::End();
    notesrt::installation::DropCache();
  }
  notesrt::UnloadHooks();
}
