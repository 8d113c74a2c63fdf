// The level table: program-wide, fixed-size storage for the tally of client
// sessions by release level. Both searches are linear in table order.
#include "analysis/level_table.h"

#include <cstdio>
#include <cstring>

namespace quillmar::analysis {

std::array<LevelRecord, MaxLevels> LevelTable{};
std::int32_t LevelCount = 0;
std::int32_t SessionCount = 0;
std::int32_t LongestNameLength = 0;

namespace {

// A text bounded to the width of its field: the first `length` bytes of it.
struct BoundedText {
  const char* bytes;
  std::size_t length;
};

BoundedText Bound(const char* text, std::size_t fieldSize) {
  return {text, strnlen(text, fieldSize - 1)};
}

template <std::size_t N>
bool Equals(const std::array<char, N>& stored, BoundedText text) {
  return stored[text.length] == '\0' && std::memcmp(stored.data(), text.bytes, text.length) == 0;
}

template <std::size_t N>
void Store(std::array<char, N>& field, BoundedText text) {
  std::memcpy(field.data(), text.bytes, text.length);
  field[text.length] = '\0';
}

void FillRecord(LevelRecord& record, BoundedText level, BoundedText name) {
  Store(record.releaseLevel, level);
  record.lastNameIndex = 0;
  Store(record.clientNames[0], name);
}

}  // namespace

NotesStatus RecordClient(const char* level, const char* name) {
  const BoundedText levelText = Bound(level, LevelTextSize);
  const BoundedText nameText = Bound(name, ClientNameSize);

  // Before any other test, so that repeated and refused names still widen the
  // per-client columns.
  if (static_cast<std::int32_t>(nameText.length) > LongestNameLength) {
    LongestNameLength = static_cast<std::int32_t>(nameText.length);
  }

  std::int32_t found = 0;
  while (found < LevelCount && !Equals(LevelTable[found].releaseLevel, levelText)) ++found;

  if (found == LevelCount) {
    if (LevelCount == static_cast<std::int32_t>(MaxLevels)) {
      // The refused text is printed as it would have been stored.
      std::array<char, LevelTextSize> refused;
      Store(refused, levelText);
      std::fprintf(stderr, "Could not add entry for %s.  More than %d client levels found!\n",
                   refused.data(), static_cast<int>(MaxLevels));
      return 0;
    }
    FillRecord(LevelTable[LevelCount], levelText, nameText);
    ++LevelCount;
    return 0;
  }

  LevelRecord& record = LevelTable[found];
  for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
    if (Equals(record.clientNames[slot], nameText)) return 0;
  }
  if (record.lastNameIndex + 1 == static_cast<std::int32_t>(MaxNamesPerLevel)) return 0;
  ++record.lastNameIndex;
  Store(record.clientNames[record.lastNameIndex], nameText);
  return 0;
}

void ResetLevelTableForTests() {
  for (LevelRecord& record : LevelTable) {
    record.releaseLevel[0] = '\0';
    record.lastNameIndex = 0;
  }
  LevelCount = 0;
  SessionCount = 0;
  LongestNameLength = 0;
}

}  // namespace quillmar::analysis
