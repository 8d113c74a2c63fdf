// The report documents of -f: one new document of form "Quillmar" per level
// record, stored one at a time. A failure leaves the failing level's document
// unstored and ends the report; documents already stored stay. Stops are
// polled before each level and before each "ClientList" entry.
#include "report/report_documents.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "notesrt/document_forms.h"
#include "run/run_state.h"
#include "run/stop_check.h"

namespace quillmar::report {

namespace {

namespace forms = notesrt::forms;
using run::LastStatus;
using run::Options;

constexpr std::uint16_t TextUpToNul = 0xffff;
constexpr std::uint16_t ServerNameFlags = 68;

[[gnu::format(printf, 1, 2)]] void Complain(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  (void)std::vfprintf(stderr, format, args);
  va_end(args);
}

// Says which item could not be set, with the report database's path.
bool ItemSet(const char* itemName) {
  if (LastStatus == 0) return true;
  Complain("Could not set %s in %s!\n", itemName, Options.reportDbPath.data());
  return false;
}

enum class ListEnd { Complete, Truncated, Failed };

// The record's names in slot order, or, on a stop, the names before it and
// the truncation marker once in place of the rest.
ListEnd WriteClientList(NoteHandle note, const LevelRecord& record) {
  for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
    if (run::StopRequested()) {
      LastStatus = AppendTextListEntry(note, forms::kReportClientList,
                                       forms::kReportTruncationMarker, TextUpToNul, 0);
      if (LastStatus != 0) {
        Complain("Could not truncate ClientList in %s!\n", Options.reportDbPath.data());
      }
      return ListEnd::Truncated;
    }
    LastStatus = AppendTextListEntry(note, forms::kReportClientList,
                                     record.clientNames[slot].data(), TextUpToNul, 0);
    if (!ItemSet(forms::kReportClientList)) return ListEnd::Failed;
  }
  return ListEnd::Complete;
}

// Fills and stores one level's document; false when a step failed, which
// ends the report.
bool WriteLevelDocument(NoteHandle note, const LevelRecord& record) {
  LastStatus = SetTextItem(note, forms::kFormItem, forms::kReportForm, TextUpToNul);
  if (!ItemSet(forms::kFormItem)) return false;

  const char* user = run::userName.data();
  LastStatus = AppendItem(note, ServerNameFlags, forms::kReportServerName,
                          forms::NameLength(forms::kReportServerName), NOTES_TYPE_TEXT, user,
                          static_cast<std::uint32_t>(std::strlen(user)));
  if (!ItemSet(forms::kReportServerName)) return false;

  LastStatus =
      SetTextItem(note, forms::kReportReleaseLevel, record.releaseLevel.data(), TextUpToNul);
  if (!ItemSet(forms::kReportReleaseLevel)) return false;

  const double clients = static_cast<double>(record.lastNameIndex + 1);
  LastStatus = SetNumberItem(note, forms::kReportNumClients, &clients);
  if (!ItemSet(forms::kReportNumClients)) return false;

  if (Options.detailMode != run::DetailMode::TotalsOnly &&
      WriteClientList(note, record) == ListEnd::Failed) {
    return false;
  }

  NotesTime now{};
  GetCurrentTime(&now);
  LastStatus = SetTimeItem(note, forms::kReportDateofRun, &now);
  if (!ItemSet(forms::kReportDateofRun)) return false;

  LastStatus = SetTextItem(note, forms::kReportProgLevel, run::ProgramVersion, TextUpToNul);
  if (!ItemSet(forms::kReportProgLevel)) return false;

  LastStatus = UpdateNote(note, 1);
  if (LastStatus != 0) {
    Complain("Could not update note in %s!\n", Options.reportDbPath.data());
    return false;
  }
  return true;
}

}  // namespace

void WriteReportDocuments(const std::array<LevelRecord, MaxLevels>& table) {
  for (std::int32_t r = 0; r < analysis::LevelCount; ++r) {
    if (run::StopRequested()) return;
    NoteHandle note = 0;
    LastStatus = CreateNote(Options.reportDb, &note);
    if (LastStatus != 0) {
      Complain("Could not create a note in %s!\n", Options.reportDbPath.data());
      return;
    }
    const bool stored = WriteLevelDocument(note, table[r]);
    CloseNote(note);
    if (!stored) return;
  }
}

}  // namespace quillmar::report
