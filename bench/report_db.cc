// Makes a report database for the benchmark of quillmar-report: RUNS runs of
// quillmar -f, one day apart, each LEVELS report documents holding CLIENTS
// client names in all, written through the runtime's operations as quillmar
// writes them, each run in a session of its own (StartNotesRuntime to
// EndNotesRuntime). Clients move to newer levels as the days go by.
//
//   bench_report_db DB RUNS LEVELS CLIENTS      (DB made with notesctl create)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/document_forms.h"

namespace {

namespace forms = notesrt::forms;

bool Ok(NotesStatus s, const char* what) {
  if (s != 0) std::fprintf(stderr, "bench_report_db: %s failed with %u\n", what, s);
  return s == 0;
}

bool WriteRun(const char* path, int run, int levels, int clients) {
  char program[] = "quillmar";
  char server[] = "local";
  char log[] = "log.nsf";
  char* argv[] = {program, server, log, nullptr};
  if (!Ok(StartNotesRuntime(3, argv), "StartNotesRuntime")) return false;
  DbHandle db = 0;
  bool ok = Ok(OpenDatabase(path, &db), "OpenDatabase");
  NotesTime when{};
  notesrt::admin::TimeFromIso("2024-01-01T08:00:00Z", &when);
  NotesTime day = when;
  ok = ok && Ok(AdjustTime(&day, 0, 0, 0, run, 0, 0), "AdjustTime");
  std::vector<std::vector<std::string>> names(static_cast<std::size_t>(levels));
  for (int c = 0; c < clients; ++c) {
    // Client c starts at level c * levels / clients and moves up one level
    // every 40 runs.
    const int level = std::min(levels - 1, c * levels / clients + run / 40);
    names[static_cast<std::size_t>(level)].push_back("CN=Client " + std::to_string(c) + "/O=Bench");
  }
  for (int l = 0; ok && l < levels; ++l) {
    NoteHandle note = 0;
    if (!Ok(CreateNote(db, &note), "CreateNote")) return false;
    const std::string level = "Release " + std::to_string(1 + l / 5) + "." + std::to_string(l % 5);
    const double count = static_cast<double>(names[static_cast<std::size_t>(l)].size());
    ok = Ok(SetTextItem(note, forms::kFormItem, forms::kReportForm, 0xffff), forms::kFormItem) &&
         Ok(SetTextItem(note, forms::kReportServerName, "CN=Bench Admin", 0xffff),
            forms::kReportServerName) &&
         Ok(SetTextItem(note, forms::kReportReleaseLevel, level.c_str(), 0xffff),
            forms::kReportReleaseLevel) &&
         Ok(SetNumberItem(note, forms::kReportNumClients, &count), forms::kReportNumClients);
    for (const std::string& name : names[static_cast<std::size_t>(l)]) {
      ok = ok && Ok(AppendTextListEntry(note, forms::kReportClientList, name.c_str(), 0xffff, 0),
                    forms::kReportClientList);
    }
    ok = ok && Ok(SetTimeItem(note, forms::kReportDateofRun, &day), forms::kReportDateofRun) &&
         Ok(SetTextItem(note, forms::kReportProgLevel, "1.0", 0xffff), forms::kReportProgLevel) &&
         Ok(UpdateNote(note, 1), "UpdateNote");
    CloseNote(note);
  }
  if (db != 0) CloseDatabase(db);
  EndNotesRuntime();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_report_db DB RUNS LEVELS CLIENTS\n");
    return 2;
  }
  const int runs = std::atoi(argv[2]);
  const int levels = std::atoi(argv[3]);
  const int clients = std::atoi(argv[4]);
  if (runs < 1 || levels < 1 || clients < levels) {
    std::fprintf(stderr, "bench_report_db: RUNS, LEVELS >= 1 and CLIENTS >= LEVELS\n");
    return 2;
  }
  for (int run = 0; run < runs; ++run) {
    if (!WriteRun(argv[1], run, levels, clients)) return 1;
  }
  return 0;
}
