// The console report in its three layouts. Every write is flushed at once, so
// that whoever reads the console sees each line as it is made; names and
// levels are only ever arguments of fixed formats. What a write or a flush
// answers is dropped: a console that fails has nowhere to be reported.
#include <cstdio>
#include <cstring>

#include "report/report_results.h"
#include "run/run_options.h"

namespace quillmar::report {

namespace {

using analysis::LevelCount;
using run::Options;

// Totals per level; with -dt the level's names under it.
void PrintLevels(const std::array<LevelRecord, MaxLevels>& table) {
  for (std::int32_t r = 0; r < LevelCount; ++r) {
    const LevelRecord& record = table[r];
    const int names = record.lastNameIndex + 1;
    if (names > 1) {
      std::printf("%s - %d entries\n", record.releaseLevel.data(), names);
    } else {
      std::printf("%s - %d entry\n", record.releaseLevel.data(), names);
    }
    (void)std::fflush(stdout);
    if (Options.detailMode != run::DetailMode::ByLevel) continue;
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      std::printf("\t%s\n", record.clientNames[slot].data());
      (void)std::fflush(stdout);
    }
  }
}

// One line per client: the name, the column filler, the level.
void PrintClients(const std::array<LevelRecord, MaxLevels>& table) {
  for (std::int32_t r = 0; r < LevelCount; ++r) {
    const LevelRecord& record = table[r];
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      const char* name = record.clientNames[slot].data();
      std::printf("%s", name);
      (void)std::fflush(stdout);
      if (Options.columnStyle == run::ColumnStyle::Spaces) {
        // LongestNameLength + 5 bytes precede every level, so the levels
        // line up in one column.
        const long filler = static_cast<long>(analysis::LongestNameLength) -
                            static_cast<long>(std::strlen(name)) + 5;
        for (long i = 0; i < filler; ++i) {
          std::printf(" ");
          (void)std::fflush(stdout);
        }
      }
      if (Options.columnStyle == run::ColumnStyle::Comma) {
        std::printf(",");
        (void)std::fflush(stdout);
      }
      const bool lastOfReport = r == LevelCount - 1 && slot == record.lastNameIndex;
      if (lastOfReport && Options.endingStyle == run::EndingStyle::NoFinalNewline) {
        std::printf("%s", record.releaseLevel.data());
      } else {
        std::printf("%s\n", record.releaseLevel.data());
      }
      (void)std::fflush(stdout);
    }
  }
}

}  // namespace

void PrintConsoleReport(const std::array<LevelRecord, MaxLevels>& table) {
  if (Options.detailMode == run::DetailMode::PerClient) {
    PrintClients(table);
  } else {
    PrintLevels(table);
  }
}

}  // namespace quillmar::report
