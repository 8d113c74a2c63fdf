// The walk of the log view "Miscellaneous Events": batch by batch, one open
// document at a time, with a stop check before every read. It releases what
// it opened itself, reports, logs the summary and ends the run.
#include "analysis/log_traversal.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "analysis/level_table.h"
#include "analysis/log_document.h"
#include "analysis/parallel_scan.h"
#include "analysis/session_line.h"
#include "notesrt/document_forms.h"
#include "report/report_results.h"
#include "run/event_message.h"
#include "run/run_state.h"
#include "run/stop_check.h"

namespace quillmar::analysis {

namespace {

using run::LastStatus;
using run::Options;

constexpr const char* ViewName = notesrt::forms::kLogView;
constexpr std::uint16_t ViewNoteClass = 8;
constexpr char ViewFlagPattern[] = "-G40n^";

void LoadLastStatusText() {
  LoadStatusText(0, LastStatus & 0x3fff, run::statusText.data(), run::StatusTextLength);
}

void LogStatusText() { QUILLMAR_LOG_EVENT("Notes API %s - Error is: %s", run::statusText.data()); }

void WriteBlankLine() {
  if (Options.endingStyle != run::EndingStyle::BlankLine) return;
  std::printf("\n");
  (void)std::fflush(stdout);
}

// How the walk spreads its documents over threads, and how much event text
// it has scanned by itself so far.
ScanThreadSettings ScanThreads{};
std::uint64_t ScannedBytes = 0;

// Whether the entries from here on are worth the threads: the log has
// proved large, and more than one chunk is left.
bool ScanOnThreads(std::uint32_t entriesLeft) {
  return ScanThreads.threads > 1 && ScannedBytes >= ScanThreads.fromBytes &&
         entriesLeft > ScanThreads.chunkEntries;
}

// Opens every document of one batch in turn and scans it; once the log has
// proved large, the rest of the batch goes to the threads, which leave the
// same tally.
void ScanBatch(DbHandle logDb, MemHandle entryBuffer, std::uint32_t entryCount,
               const ReportingPeriod& period) {
  const auto* ids = static_cast<const unsigned char*>(LockMemory(entryBuffer));
  if (ids == nullptr) return;
  for (std::uint32_t index = 0; index < entryCount; ++index) {
    if (ScanOnThreads(entryCount - index)) {
      if (ScanEntriesInParallel(logDb, ids, index, entryCount, period, ScanThreads)) return;
      ScanThreads.threads = 1;  // none could be started: the single pass goes on
    }
    NoteId id;
    std::memcpy(&id, ids + static_cast<std::size_t>(index) * sizeof(NoteId), sizeof id);
    NoteHandle note = 0;
    LastStatus = OpenNote(logDb, id, 0, &note);
    // A document that cannot be opened is passed over without a word.
    if (LastStatus != 0 || note == 0) continue;
    DocumentScan scan{};
    ScanLogDocumentWith(note, period.start, period.end, ParseSessionLineAt, &scan);
    if (scan.statusTested) LastStatus = scan.status;
    ScannedBytes += scan.textBytes;
    CloseNote(note);
  }
}

enum class WalkEnd { Finished, Failed };

// Reads the view to its end or to a stop request. On a failed read or an
// empty batch it has logged its messages.
WalkEnd WalkView(DbHandle logDb, CollectionHandle logCollection, const ReportingPeriod& period) {
  CollectionPosition readPosition{};
  readPosition.level = 0;
  readPosition.tumbler[0] = 0;
  for (;;) {
    if (run::StopRequested()) return WalkEnd::Finished;

    MemHandle entryBuffer = 0;
    std::uint32_t entryCount = 0;
    std::uint16_t signalFlags = 0;
    LastStatus = ReadEntries(logCollection, &readPosition, 1, 1, 1, 0xFFFFFFFF, 1, &entryBuffer,
                             nullptr, nullptr, &entryCount, &signalFlags);
    if (LastStatus != 0) {
      LoadLastStatusText();
      QUILLMAR_LOG_EVENT("Notes API %s - Could not read the view collection!");
      LogStatusText();
      return WalkEnd::Failed;
    }
    if (entryBuffer == 0) {
      QUILLMAR_LOG_EVENT("Notes API %s - No documents found in view %s!", ViewName);
      return WalkEnd::Failed;
    }
    ScanBatch(logDb, entryBuffer, entryCount, period);
    UnlockMemory(entryBuffer);
    FreeMemory(entryBuffer);
    if ((signalFlags & NOTES_SIGNAL_MORE_TO_DO) == 0) return WalkEnd::Finished;
  }
}

}  // namespace

void AnalyzeLog(const ReportingPeriod& period) {
  const char* logFileName = Options.logFileName.data();
  const char* serverDisplayName = run::serverDisplayName.data();
  QUILLMAR_LOG_EVENT("Notes API %s - Analyzing %s on %s...", logFileName, serverDisplayName);

  std::array<char, NOTES_NET_PATH_SIZE> logPath{};
  LastStatus = BuildNetPath(nullptr, Options.serverName.data(), logFileName, logPath.data());
  if (LastStatus != 0) {
    QUILLMAR_LOG_EVENT("Notes API %s - Could not construct a path to %s on %s!", logFileName,
                       serverDisplayName);
    run::EndRun(LastStatus);
  }

  DbHandle logDb = 0;
  LastStatus = OpenDatabase(logPath.data(), &logDb);
  if (LastStatus != 0) {
    LoadLastStatusText();
    QUILLMAR_LOG_EVENT("Notes API %s - Could not open %s database!", logPath.data());
    LogStatusText();
    run::EndRun(LastStatus);
  }

  SetStatusText(run::statusLine, "Processing log %s", logFileName);

  NoteId viewNoteId = 0;
  LastStatus = FindDesignNote(logDb, ViewName, ViewNoteClass, ViewFlagPattern, &viewNoteId, 0);
  if (LastStatus != 0) {
    LoadLastStatusText();
    QUILLMAR_LOG_EVENT("Notes API %s - Could not open %s view!", ViewName);
    LogStatusText();
    CloseDatabase(logDb);
    run::EndRun(LastStatus);
  }

  CollectionHandle logCollection = 0;
  LastStatus = OpenCollection(logDb, logDb, viewNoteId, 0, 0, &logCollection, nullptr, nullptr,
                              nullptr, nullptr);
  if (LastStatus != 0) {
    LoadLastStatusText();
    QUILLMAR_LOG_EVENT("Notes API %s - Could not open collection on view!");
    LogStatusText();
    CloseDatabase(logDb);
    run::EndRun(LastStatus);
  }

  ScanThreads = LoadScanThreadSettings();
  const WalkEnd walkEnd = WalkView(logDb, logCollection, period);
  CloseCollection(logCollection);
  CloseDatabase(logDb);

  if (walkEnd == WalkEnd::Finished) {
    if (SessionCount > 0) {
      report::ReportResults(LevelTable);
    } else {
      WriteBlankLine();
      QUILLMAR_LOG_EVENT("Notes API %s - No client sessions found in %s on %s!", logFileName,
                         serverDisplayName);
    }
  }

  if (SessionCount > 0) {
    WriteBlankLine();
    QUILLMAR_LOG_EVENT("Notes API %s - Analyzed %ld client sessions in %s on %s.",
                       static_cast<long>(SessionCount), logFileName, serverDisplayName);
  }
  run::EndRun(0);
}

}  // namespace quillmar::analysis
