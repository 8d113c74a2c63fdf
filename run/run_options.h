// The command-line settings of one run: filled once by ParseCommandLine before
// the analysis starts and only read afterwards.
#ifndef QUILLMAR_RUN_RUN_OPTIONS_H_
#define QUILLMAR_RUN_RUN_OPTIONS_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "notesapi/notesapi.h"

namespace quillmar::run {

// The instance queue name is "MQ$QUILLMAR" (11 characters) plus the server and
// log file names and must fit 499 characters, so the two names share 488.
constexpr std::size_t ServerAndLogNameMax = 488;
// Each positional name on its own is bounded by the same total.
constexpr std::size_t PositionalNameSize = ServerAndLogNameMax + 1;
constexpr std::size_t DateTextMax = 99;
constexpr std::size_t DateTextSize = DateTextMax + 1;
constexpr std::size_t ReportDbPathMax = 499;
constexpr std::size_t ReportDbPathSize = ReportDbPathMax + 1;

enum class DetailMode { TotalsOnly, ByLevel, PerClient };
// NotChosen only while the option loop runs; the defaults step replaces it.
enum class ColumnStyle { NotChosen, Spaces, Comma };
enum class EndingStyle { NotChosen, BlankLine, NoFinalNewline };
using EventLevel = std::uint16_t;
constexpr EventLevel BlankLineEventLevel = 28;
constexpr EventLevel NoFinalNewlineEventLevel = 20;

struct RunOptions {
  // argv[1], empty when it was "local" in any case.
  std::array<char, PositionalNameSize> serverName{};
  // argv[2].
  std::array<char, PositionalNameSize> logFileName{};
  DetailMode detailMode = DetailMode::TotalsOnly;
  ColumnStyle columnStyle = ColumnStyle::NotChosen;
  EndingStyle endingStyle = EndingStyle::NotChosen;
  // -s and -e; empty unless given.
  std::array<char, DateTextSize> startText{};
  std::array<char, DateTextSize> endText{};
  // -p; 0 when not given, else at least 1.
  std::int32_t previousDays = 0;
  // -f: the path as typed, and the database once opened.
  std::array<char, ReportDbPathSize> reportDbPath{};
  DbHandle reportDb = 0;
  bool reportDbOpen = false;
  // 28 with BlankLine, 20 with NoFinalNewline; set by the defaults step.
  EventLevel eventLevel = BlankLineEventLevel;
};

// The one record of the run.
extern RunOptions Options;

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_RUN_OPTIONS_H_
