// The tally of one run: the distinct release levels in the order first met, and
// under each the distinct client names in the order first met. Fixed-size
// program-wide storage: recording never allocates.
#ifndef QUILLMAR_ANALYSIS_LEVEL_TABLE_H_
#define QUILLMAR_ANALYSIS_LEVEL_TABLE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "notesapi/notesapi.h"

namespace quillmar::analysis {

constexpr std::size_t MaxLevels = 25;
constexpr std::size_t MaxNamesPerLevel = 2500;
constexpr std::size_t LevelTextSize = 51;    // 50 characters and the NUL
constexpr std::size_t ClientNameSize = 257;  // 256 characters and the NUL

struct LevelRecord {
  std::array<char, LevelTextSize> releaseLevel;
  // Index of the last slot in use; a record in use holds at least one name.
  std::int32_t lastNameIndex;
  std::array<std::array<char, ClientNameSize>, MaxNamesPerLevel> clientNames;
};

// Bytes of the compact copy of the recorded names, one copy of each distinct
// name in the order first recorded, that the searches compare with instead
// of the slots while it has room.
constexpr std::size_t NameArenaSize = std::size_t{2} << 20;

// Records 1 to LevelCount are LevelTable[0] to LevelTable[LevelCount - 1].
extern std::array<LevelRecord, MaxLevels> LevelTable;
extern std::int32_t LevelCount;
// Lines handed to ParseSessionLine, repeats and refused entries included.
extern std::int32_t SessionCount;
// Longest client name handed to RecordClient, refused names included.
extern std::int32_t LongestNameLength;

// Finds or adds the level's record and adds the name unless it is there.
// Always returns 0.
// A level longer than 50 characters or a name longer than 256 is cut to its
// field before anything else, so every comparison, the stored text, the
// message for a 26th level and LongestNameLength all see the cut text.
NotesStatus RecordClient(const char* level, const char* name);

// RecordClient, answering whether the pair is settled afterwards: recorded
// now or before, or refused because its level's record is full. Every later
// line of a settled pair changes nothing but the counters; a pair refused for
// a 26th level is not settled, since each of its lines writes the message.
bool RecordClientSettles(const char* level, const char* name);

// RecordClient for a caller that knows the lengths of both texts, which hold
// no NUL (the cut of a session line): the same bounds, the same record.
void RecordClientText(std::string_view level, std::string_view name);

// Whether the pair is settled, as RecordClientSettles would answer, without
// changing anything. Safe on other threads while one thread records: what it
// sees of the table is what that thread had recorded at some moment, and a
// pair once settled stays settled, so a true answer holds from then on. A
// pair recorded just now may still be answered false.
bool IsSettled(const char* level, const char* name);

// IsSettled in two steps, so that a thread with several lines to test can
// have the memory of all of them on its way before it tests the first (the
// pair's index entry is mostly a cache miss): PrepareSettledTest hashes the
// pair and starts the load of its entry; IsSettled(test) answers as
// IsSettled(level, name) would. Both are safe as IsSettled is.
// The texts come bounded to their fields as RecordClient bounds them (no
// NUL inside, at most 50 and 256 bytes).
// REQUIRES: the name's bytes stay as they are until the test.
struct SettledTest {
  const char* level;
  std::size_t levelLength;
  const char* name;
  std::size_t nameLength;
  std::uint32_t pairHash;
};
void PrepareSettledTest(std::string_view level, std::string_view name, SettledTest* test);
bool IsSettled(const SettledTest& test);

// RecordClientText in two steps, for a caller with several lines to record
// in order: PrepareRecord bounds both texts to their fields as RecordClient
// does, hashes the pair and starts the load of its index entry;
// RecordPrepared(test) then records it exactly as RecordClientText(level,
// name) would, so that the entries of the next lines are on their way while
// one is recorded. Only on the recording thread.
// REQUIRES: the texts hold no NUL, and their bytes stay as they are until
// RecordPrepared.
void PrepareRecord(std::string_view level, std::string_view name, SettledTest* test);
void RecordPrepared(const SettledTest& test);

// The searches of RecordClient. Each bounds its text to the field's width as
// RecordClient does and answers the index of the record holding that level
// (0 to LevelCount - 1), or of the slot holding that name in `record` (0 to
// its lastNameIndex), or -1 when there is none. FindLevel and FindName go
// through the fixed-size hash indexes beside the table (FindName through the
// one of pairs, with the record's level); FindLevelInOrder and
// FindNameInOrder compare in table order, one entry after the other, and are
// the reference that the index is tested against.
// REQUIRES for the name searches: 0 <= record < LevelCount.
std::int32_t FindLevel(const char* level);
std::int32_t FindName(std::int32_t record, const char* name);
std::int32_t FindLevelInOrder(const char* level);
std::int32_t FindNameInOrder(std::int32_t record, const char* name);

// FOR TESTS ONLY: empties the table and zeroes the three counters, so that
// unit tests can start each case from the state of program start. The
// program itself never resets the tally.
void ResetLevelTableForTests();
// FOR TESTS ONLY: the bytes of the name arena in use.
std::size_t NameArenaBytesUsedForTests();

}  // namespace quillmar::analysis

#endif  // QUILLMAR_ANALYSIS_LEVEL_TABLE_H_
