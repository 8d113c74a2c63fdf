// The console report in its three layouts. The report is made in one
// fixed-size buffer and handed to standard output a buffer at a time, each
// time flushed, and the last part is flushed before the report returns: the
// bytes are exactly those of one formatted write per field, but a table of
// thousands of names costs a few system calls instead of one per field and
// filler space, which on a terminal made the per-client layout many times
// slower than the walk itself. Nothing else is written while the report is
// made (no message, no event, no call of the runtime), and standard output
// holds nothing of it once the report has returned, so what a terminal shows
// of standard output and standard error together stays in the same order.
// Names and levels are only ever arguments of fixed formats. What a write or
// a flush answers is dropped: a console that fails has nowhere to be
// reported.
#include "report/console_report.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "run/run_options.h"

namespace quillmar::report {

namespace {

using analysis::LevelCount;
using run::Options;

constexpr std::size_t ReportBufferSize = std::size_t{64} * 1024;
// Room for the longest formatted line, a level's count line with its NUL:
// the level, " - ", a count and " entries\n".
constexpr std::size_t FormattedRoom = analysis::LevelTextSize + 32;
static_assert(ReportBufferSize > 4 * FormattedRoom);

// The part of the report not yet handed to standard output.
std::array<char, ReportBufferSize> Pending;
std::size_t PendingLength = 0;

void FlushPending() {
  if (PendingLength > 0) (void)std::fwrite(Pending.data(), 1, PendingLength, stdout);
  PendingLength = 0;
  (void)std::fflush(stdout);
}

void PutBytes(const char* bytes, std::size_t length) {
  while (length > 0) {
    if (PendingLength == Pending.size()) FlushPending();
    const std::size_t part = std::min(length, Pending.size() - PendingLength);
    std::memcpy(Pending.data() + PendingLength, bytes, part);
    PendingLength += part;
    bytes += part;
    length -= part;
  }
}

void PutSpaces(long count) {
  while (count > 0) {
    if (PendingLength == Pending.size()) FlushPending();
    const std::size_t part =
        std::min(static_cast<std::size_t>(count), Pending.size() - PendingLength);
    std::memset(Pending.data() + PendingLength, ' ', part);
    PendingLength += part;
    count -= static_cast<long>(part);
  }
}

[[gnu::format(printf, 1, 2)]] void PutFormatted(const char* format, ...) {
  // Flushing before the buffer is full changes nothing of the bytes, and so a
  // formatted line never has to be cut between two buffers.
  if (Pending.size() - PendingLength < FormattedRoom) FlushPending();
  const std::size_t room = Pending.size() - PendingLength;
  std::va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(Pending.data() + PendingLength, room, format, args);
  va_end(args);
  // vsnprintf keeps the last byte of the room for its NUL.
  if (length > 0) PendingLength += std::min(static_cast<std::size_t>(length), room - 1);
}

// Totals per level; with -dt the level's names under it.
void PrintLevels(const std::array<LevelRecord, MaxLevels>& table) {
  for (std::int32_t r = 0; r < LevelCount; ++r) {
    const LevelRecord& record = table[r];
    const int names = record.lastNameIndex + 1;
    if (names > 1) {
      PutFormatted("%s - %d entries\n", record.releaseLevel.data(), names);
    } else {
      PutFormatted("%s - %d entry\n", record.releaseLevel.data(), names);
    }
    if (Options.detailMode != run::DetailMode::ByLevel) continue;
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      PutBytes("\t", 1);
      const char* name = record.clientNames[slot].data();
      PutBytes(name, std::strlen(name));
      PutBytes("\n", 1);
    }
  }
}

// One line per client: the name, the column filler, the level.
void PrintClients(const std::array<LevelRecord, MaxLevels>& table) {
  for (std::int32_t r = 0; r < LevelCount; ++r) {
    const LevelRecord& record = table[r];
    const std::size_t levelLength = std::strlen(record.releaseLevel.data());
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      const char* name = record.clientNames[slot].data();
      const std::size_t nameLength = std::strlen(name);
      PutBytes(name, nameLength);
      if (Options.columnStyle == run::ColumnStyle::Spaces) {
        // LongestNameLength + 5 bytes precede every level, so the levels
        // line up in one column.
        PutSpaces(static_cast<long>(analysis::LongestNameLength) - static_cast<long>(nameLength) +
                  5);
      }
      if (Options.columnStyle == run::ColumnStyle::Comma) PutBytes(",", 1);
      PutBytes(record.releaseLevel.data(), levelLength);
      const bool lastOfReport = r == LevelCount - 1 && slot == record.lastNameIndex;
      if (!lastOfReport || Options.endingStyle != run::EndingStyle::NoFinalNewline) {
        PutBytes("\n", 1);
      }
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
  FlushPending();
}

}  // namespace quillmar::report
