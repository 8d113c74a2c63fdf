// The level table: program-wide, fixed-size storage for the tally of client
// sessions by release level.
//
// Beside it stand two fixed-size hash indexes: one of the (level, name) pairs
// recorded, keyed by both texts together, so that a session line whose pair
// is there costs one hash and one probe, and one of the levels, for the lines
// whose pair is not there yet. The indexes only point into the table: the
// table, its order, its limits and every answer are those of the searches in
// table order, which are kept as FindLevelInOrder and FindNameInOrder for the
// tests that compare the two.
//
// A long log asks about the same few thousand pairs millions of times, and
// each name lies alone in its 257-byte slot, every one on a cache line and
// most on a page of their own. So the index compares names with copies
// packed one after the other in a small arena, one for each distinct name
// in the order first recorded, and with the slot itself only for the names
// recorded after the arena ran out of room: the arena stays within its
// fixed size whatever the names, and the answers are the same either way.
#include "analysis/level_table.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "analysis/same_bytes.h"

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
  return stored[text.length] == '\0' && SameBytes(stored.data(), text.bytes, text.length);
}

// The same with the library's compare, for the searches in table order, so
// that the tests' reference shares nothing with the index but the table.
template <std::size_t N>
bool PlainEquals(const std::array<char, N>& stored, BoundedText text) {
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

// --- the name arena ------------------------------------------------------------

// The copies are bare bytes: the index entry that points to one carries its
// length, so that a search never reads past the copy it was sent to, into
// bytes that the recording thread may be writing for a later name.
std::array<char, NameArenaSize> NameArena;
std::size_t NameArenaUsed = 0;

// Where a copy is: its start in the arena shifted past its length, which takes
// the low 9 bits (0 to 256). NoCopy for a name that did not fit, and for the
// entries of levels, which compare with their record.
constexpr unsigned CopyLengthBits = 9;
constexpr std::uint32_t CopyLengthMask = (1U << CopyLengthBits) - 1;
constexpr std::uint32_t NoCopy = 0xffffffff;
static_assert(ClientNameSize - 1 <= CopyLengthMask);
static_assert(NameArenaSize < (NoCopy >> CopyLengthBits));

// Copies the name to the arena if there is room left for it.
std::uint32_t CopyName(BoundedText name) {
  if (name.length > NameArena.size() - NameArenaUsed) {
    return NoCopy;
  }
  const std::size_t at = NameArenaUsed;
  std::memcpy(NameArena.data() + at, name.bytes, name.length);
  NameArenaUsed += name.length;
  return static_cast<std::uint32_t>(at << CopyLengthBits | name.length);
}

// A copy's bytes, its length counting any NUL byte among them.
BoundedText CopyText(std::uint32_t copy) {
  return {NameArena.data() + (copy >> CopyLengthBits), copy & CopyLengthMask};
}

bool EqualsCopy(std::uint32_t copy, BoundedText text) {
  return (copy & CopyLengthMask) == text.length &&
         SameBytes(NameArena.data() + (copy >> CopyLengthBits), text.bytes, text.length);
}

// --- the indexes ---------------------------------------------------------------
//
// Open addressing with linear probing over a power of two of entries, never
// more than half of them in use (at most 62,500 of 131,072 once full size),
// so that chains stay short and an empty entry always ends a search. An entry
// holds the slot (of a pair's name) or the record (of a level) it stands for,
// plus one (0: empty), the record of a pair, 8 further bits of the hash (16
// for a level), so that the entries of other texts are mostly passed over
// without reading any text, and for a pair where the copy of its name is.
//
// The indexes of pairs and of copies start small and double as they fill,
// each size in a region of its own after the one before it: a short log
// touches the few pages of a small index instead of faulting in most of the
// pages of a full one, at random (on a log of one document those faults were
// a sixth of the run). A grown index is filled from the one before it and
// only then published, and the one before is never written again, so a
// scanning thread that still searches it finds only pairs that are there
// (it may miss newer ones, which only sends their lines to the merge).

constexpr std::size_t FirstGrowingIndexSize = std::size_t{1} << 12;
constexpr std::size_t PairIndexSize = std::size_t{1} << 17;
constexpr std::size_t LevelIndexSize = 64;
static_assert((PairIndexSize & (PairIndexSize - 1)) == 0 &&
              PairIndexSize >= MaxLevels * MaxNamesPerLevel * 2);
// The regions of sizes FirstGrowingIndexSize, twice that, ..., up to the full
// size, one after the other.
constexpr std::size_t GrowingIndexSpace = 2 * PairIndexSize - FirstGrowingIndexSize;
constexpr std::size_t RegionStart(std::size_t size) { return size - FirstGrowingIndexSize; }
static_assert((LevelIndexSize & (LevelIndexSize - 1)) == 0 && LevelIndexSize >= MaxLevels * 2);
static_assert(MaxNamesPerLevel < 0xffff && MaxLevels < 0xff);

// Aligned as a 64-bit word, so that a scanning thread can read an entry in
// one atomic load while the recording thread adds others (IsSettled), and
// has the copy's place and length with the entry that it trusts.
struct alignas(8) IndexEntry {
  std::uint16_t positionPlusOne;
  std::uint8_t record;
  std::uint8_t tag;
  std::uint32_t copy;
};
static_assert(std::atomic_ref<IndexEntry>::is_always_lock_free);

template <std::size_t N>
using Index = std::array<IndexEntry, N>;

Index<LevelIndexSize> LevelIndex{};
std::array<IndexEntry, GrowingIndexSpace> PairIndexSpace{};

// The pair index in use: its region's size, published after the region is
// filled, and the pairs in it (the recording thread's own).
std::atomic<std::size_t> PairIndexInUse{FirstGrowingIndexSize};
std::size_t PairsIndexed = 0;

// A view of an index region for one search.
struct IndexRegion {
  IndexEntry* entries;
  std::size_t mask;
};

IndexRegion PairIndexRegion() {
  const std::size_t size = PairIndexInUse.load(std::memory_order_acquire);
  return {PairIndexSpace.data() + RegionStart(size), size - 1};
}

constexpr std::uint64_t HashMultiplier = 0xff51afd7ed558ccdULL;

// Eight bytes at a time, then a final mix, so that texts which differ in one
// digit land far apart in the low bits as well as in the tag. `seed` carries
// the hash of a text before, for a key of two texts.
std::uint32_t HashAfter(std::uint64_t seed, BoundedText text) {
  constexpr std::uint64_t Multiplier = HashMultiplier;
  std::uint64_t h = seed ^ text.length;
  std::size_t at = 0;
  for (; at + 8 <= text.length; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.bytes + at, 8);
    h = (h ^ word) * Multiplier;
    h ^= h >> 32;
  }
  // The last bytes without a loop: the last eight, overlapping the words
  // above, or two overlapping halves of a short text, or three of its bytes.
  // (A copy of a variable length would be a call.)
  const std::size_t rest = text.length - at;
  std::uint64_t tail = 0;
  if (rest > 0 && text.length >= 8) {
    std::memcpy(&tail, text.bytes + text.length - 8, 8);
  } else if (rest >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, text.bytes, 4);
    std::memcpy(&last, text.bytes + rest - 4, 4);
    tail = first | std::uint64_t{last} << 32;
  } else if (rest > 0) {
    const auto byte = [&](std::size_t i) {
      return std::uint64_t{static_cast<unsigned char>(text.bytes[i])};
    };
    tail = byte(0) | byte(rest / 2) << 8 | byte(rest - 1) << 16;
  }
  h = (h ^ tail) * Multiplier;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 29;
  return static_cast<std::uint32_t>(h);
}

std::uint32_t Hash(BoundedText text) { return HashAfter(0x9e3779b97f4a7c15ULL, text); }

// The key of a pair: the level's hash, spread, seeds the name's.
std::uint32_t PairHash(BoundedText level, BoundedText name) {
  return HashAfter(std::uint64_t{Hash(level)} * HashMultiplier, name);
}

std::uint16_t LevelTag(std::uint32_t hash) { return static_cast<std::uint16_t>(hash >> 16); }
std::uint8_t PairTag(std::uint32_t hash) { return static_cast<std::uint8_t>(hash >> 24); }

// The entry that stands for the text `matches` recognises, or the empty entry
// where it belongs. `matches` is only asked of entries of the same tag.
template <class Tagged, class Matches>
IndexEntry& Probe(IndexRegion index, std::uint32_t hash, Tagged tagged, Matches matches) {
  for (std::size_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    IndexEntry& entry = index.entries[at];
    const IndexEntry seen = std::atomic_ref<IndexEntry>(entry).load(std::memory_order_acquire);
    if (seen.positionPlusOne == 0) {
      return entry;
    }
    if (tagged(seen) && matches(seen)) {
      return entry;
    }
  }
}

// The search of Probe for a thread that only reads while another records:
// it answers with the entry as it loaded it, empty when the text is not
// there. (Reading the entry that Probe returns once more would not do: the
// empty entry that ended the search may have been filled for another text
// since.)
template <class Tagged, class Matches>
IndexEntry FindSeen(IndexRegion index, std::uint32_t hash, Tagged tagged, Matches matches) {
  for (std::size_t at = hash & index.mask;; at = (at + 1) & index.mask) {
    const IndexEntry seen =
        std::atomic_ref<IndexEntry>(index.entries[at]).load(std::memory_order_acquire);
    if (seen.positionPlusOne == 0 || (tagged(seen) && matches(seen))) {
      return seen;
    }
  }
}

// A level's entry carries 16 bits of its hash in `record` and `tag`.
auto LevelTagged(std::uint32_t hash) {
  const std::uint16_t tag = LevelTag(hash);
  return [tag](IndexEntry seen) {
    return static_cast<std::uint16_t>(seen.record << 8 | seen.tag) == tag;
  };
}

auto MatchesLevel(BoundedText level) {
  return [level](IndexEntry seen) {
    return Equals(LevelTable[seen.positionPlusOne - 1].releaseLevel, level);
  };
}

auto PairTagged(std::uint32_t hash) {
  const std::uint8_t tag = PairTag(hash);
  return [tag](IndexEntry seen) { return seen.tag == tag; };
}

// A pair's entry names its record, whose level text is one of at most 25
// that every line compares with (so it stays in the cache), and the name's
// slot in that record, or the name's copy.
auto MatchesPair(BoundedText level, BoundedText name) {
  return [level, name](IndexEntry seen) {
    const LevelRecord& record = LevelTable[seen.record];
    if (!Equals(record.releaseLevel, level)) {
      return false;
    }
    return seen.copy != NoCopy ? EqualsCopy(seen.copy, name)
                               : Equals(record.clientNames[seen.positionPlusOne - 1], name);
  };
}

IndexRegion LevelIndexRegion() { return {LevelIndex.data(), LevelIndexSize - 1}; }

IndexEntry& ProbeLevel(BoundedText level, std::uint32_t hash) {
  return Probe(LevelIndexRegion(), hash, LevelTagged(hash), MatchesLevel(level));
}

IndexEntry& ProbePair(BoundedText level, BoundedText name, std::uint32_t hash) {
  return Probe(PairIndexRegion(), hash, PairTagged(hash), MatchesPair(level, name));
}

// Publishes the entry after the text it points to, and the copy, have been
// stored, so that a thread that sees the entry sees both.
void Publish(IndexEntry& entry, IndexEntry value) {
  std::atomic_ref<IndexEntry>(entry).store(value, std::memory_order_release);
}

void PointLevel(IndexEntry& entry, std::int32_t record, std::uint32_t hash) {
  const std::uint16_t tag = LevelTag(hash);
  Publish(entry, {static_cast<std::uint16_t>(record + 1), static_cast<std::uint8_t>(tag >> 8),
                  static_cast<std::uint8_t>(tag), NoCopy});
}

// The hash of each recorded pair, by slot and record, for the growth of the
// index: a text of the table may hold a NUL byte of the log, which its length
// counts but strnlen would not. The first slots of every record lie together,
// so a short log touches a page or two of it. Only the recording thread reads
// or writes it.
std::array<std::uint32_t, MaxLevels * MaxNamesPerLevel> PairHashOfSlot;

std::uint32_t& PairHashOf(std::size_t record, std::size_t slot) {
  return PairHashOfSlot[slot * MaxLevels + record];
}

// The pair index in the region of twice its size, then published. Only the
// recording thread writes; the region before stays as it is for the threads
// that still search it.
void GrowPairIndex() {
  const IndexRegion from = PairIndexRegion();
  const std::size_t size = (from.mask + 1) * 2;
  const IndexRegion to{PairIndexSpace.data() + RegionStart(size), size - 1};
  for (std::size_t i = 0; i <= from.mask; ++i) {
    const IndexEntry entry = from.entries[i];
    if (entry.positionPlusOne == 0) {
      continue;
    }
    std::size_t at = PairHashOf(entry.record, entry.positionPlusOne - 1U) & to.mask;
    while (to.entries[at].positionPlusOne != 0) {
      at = (at + 1) & to.mask;
    }
    to.entries[at] = entry;
  }
  PairIndexInUse.store(size, std::memory_order_release);
}

void PointPair(IndexEntry& entry, std::int32_t record, std::int32_t slot, std::uint32_t hash,
               std::uint32_t copy) {
  PairHashOf(static_cast<std::size_t>(record), static_cast<std::size_t>(slot)) = hash;
  Publish(entry, {static_cast<std::uint16_t>(slot + 1), static_cast<std::uint8_t>(record),
                  PairTag(hash), copy});
  ++PairsIndexed;
  if (PairsIndexed * 2 > PairIndexInUse.load(std::memory_order_relaxed) &&
      PairIndexInUse.load(std::memory_order_relaxed) < PairIndexSize) {
    GrowPairIndex();
  }
}

// Only the recording thread writes an entry, so it reads its own plainly.
std::int32_t PositionOf(const IndexEntry& entry) { return entry.positionPlusOne - 1; }

// The copies by name, so that a name recorded under one more level finds its
// copy in one search instead of one in the index of every level before. Only
// the recording thread reads or writes it. An entry is a copy plus one, 0 for
// an empty entry; there is one entry at most for each distinct name, and at
// most MaxLevels * MaxNamesPerLevel of those, under two in five of the size.
// It grows as the pair index does, in regions of the same sizes.
constexpr std::size_t CopyIndexSize = std::size_t{1} << 17;
static_assert(CopyIndexSize == PairIndexSize);
std::array<std::uint32_t, GrowingIndexSpace> CopyIndexSpace{};
std::size_t CopyIndexInUse = FirstGrowingIndexSize;
std::size_t CopiesIndexed = 0;

std::uint32_t* CopyIndex() { return CopyIndexSpace.data() + RegionStart(CopyIndexInUse); }

void GrowCopyIndex() {
  const std::uint32_t* from = CopyIndex();
  const std::size_t fromSize = CopyIndexInUse;
  CopyIndexInUse *= 2;
  std::uint32_t* to = CopyIndex();
  const std::size_t mask = CopyIndexInUse - 1;
  for (std::size_t i = 0; i < fromSize; ++i) {
    if (from[i] == 0) {
      continue;
    }
    std::size_t at = Hash(CopyText(from[i] - 1)) & mask;
    while (to[at] != 0) {
      at = (at + 1) & mask;
    }
    to[at] = from[i];
  }
}

// The copy for a name about to be recorded: most clients of a long log turn
// up under several levels, and one copy for all of them keeps the arena, and
// the part of it that every line reads, as small as the distinct names.
std::uint32_t CopyFor(BoundedText name, std::uint32_t hash) {
  std::uint32_t* index = CopyIndex();
  const std::size_t mask = CopyIndexInUse - 1;
  std::size_t at = hash & mask;
  for (; index[at] != 0; at = (at + 1) & mask) {
    if (EqualsCopy(index[at] - 1, name)) {
      return index[at] - 1;
    }
  }
  const std::uint32_t copy = CopyName(name);
  if (copy != NoCopy) {
    index[at] = copy + 1;
    if (++CopiesIndexed * 2 > CopyIndexInUse && CopyIndexInUse < CopyIndexSize) {
      GrowCopyIndex();
    }
  }
  return copy;
}

// The pair's record is full: a name not in it is refused, and so settled.
bool IsFull(std::int32_t record) {
  const std::int32_t last = std::atomic_ref<std::int32_t>(LevelTable[record].lastNameIndex)
                                .load(std::memory_order_acquire);
  return last + 1 == static_cast<std::int32_t>(MaxNamesPerLevel);
}

// RecordClientSettles on texts bounded to their fields, with the pair's hash.
bool RecordBounded(BoundedText levelText, BoundedText nameText, std::uint32_t pairHash) {
  // Before any other test, so that repeated and refused names still widen the
  // per-client columns.
  if (static_cast<std::int32_t>(nameText.length) > LongestNameLength) {
    LongestNameLength = static_cast<std::int32_t>(nameText.length);
  }

  // Nearly every line of a long log: the pair is there.
  IndexEntry& pairEntry = ProbePair(levelText, nameText, pairHash);
  if (pairEntry.positionPlusOne != 0) {
    return true;
  }

  const std::uint32_t levelHash = Hash(levelText);
  IndexEntry& levelEntry = ProbeLevel(levelText, levelHash);
  if (levelEntry.positionPlusOne == 0 && LevelCount == static_cast<std::int32_t>(MaxLevels)) {
    // The refused text is printed as it would have been stored.
    std::array<char, LevelTextSize> refused;
    Store(refused, levelText);
    (void)std::fprintf(stderr, "Could not add entry for %s.  More than %d client levels found!\n",
                       refused.data(), static_cast<int>(MaxLevels));
    return false;
  }

  const std::uint32_t nameHash = Hash(nameText);
  if (levelEntry.positionPlusOne == 0) {
    FillRecord(LevelTable[LevelCount], levelText, nameText);
    PointLevel(levelEntry, LevelCount, levelHash);
    PointPair(pairEntry, LevelCount, 0, pairHash, CopyFor(nameText, nameHash));
    ++LevelCount;
    return true;
  }

  const std::int32_t found = PositionOf(levelEntry);
  LevelRecord& record = LevelTable[found];
  if (record.lastNameIndex + 1 == static_cast<std::int32_t>(MaxNamesPerLevel)) {
    return true;
  }
  const std::int32_t slot = record.lastNameIndex + 1;
  Store(record.clientNames[slot], nameText);
  std::atomic_ref<std::int32_t>(record.lastNameIndex).store(slot, std::memory_order_release);
  PointPair(pairEntry, found, slot, pairHash, CopyFor(nameText, nameHash));
  return true;
}

BoundedText BoundView(std::string_view text, std::size_t fieldSize) {
  return {text.data(), std::min(text.size(), fieldSize - 1)};
}

}  // namespace

NotesStatus RecordClient(const char* level, const char* name) {
  RecordClientSettles(level, name);
  return 0;
}

bool RecordClientSettles(const char* level, const char* name) {
  const BoundedText levelText = Bound(level, LevelTextSize);
  const BoundedText nameText = Bound(name, ClientNameSize);
  return RecordBounded(levelText, nameText, PairHash(levelText, nameText));
}

void RecordClientText(std::string_view level, std::string_view name) {
  const BoundedText levelText = BoundView(level, LevelTextSize);
  const BoundedText nameText = BoundView(name, ClientNameSize);
  RecordBounded(levelText, nameText, PairHash(levelText, nameText));
}

void PrepareRecord(std::string_view level, std::string_view name, SettledTest* test) {
  const BoundedText levelText = BoundView(level, LevelTextSize);
  const BoundedText nameText = BoundView(name, ClientNameSize);
  PrepareSettledTest({levelText.bytes, levelText.length}, {nameText.bytes, nameText.length}, test);
}

void RecordPrepared(const SettledTest& test) {
  RecordBounded({test.level, test.levelLength}, {test.name, test.nameLength}, test.pairHash);
}

void PrepareSettledTest(std::string_view level, std::string_view name, SettledTest* test) {
  test->level = level.data();
  test->levelLength = level.size();
  test->name = name.data();
  test->nameLength = name.size();
  test->pairHash = PairHash({level.data(), level.size()}, {name.data(), name.size()});
  // Only a hint: the test loads the entry again, atomically.
  const IndexRegion index = PairIndexRegion();
  __builtin_prefetch(&index.entries[test->pairHash & index.mask]);
}

bool IsSettled(const SettledTest& test) {
  const BoundedText levelText{test.level, test.levelLength};
  const BoundedText nameText{test.name, test.nameLength};
  if (FindSeen(PairIndexRegion(), test.pairHash, PairTagged(test.pairHash),
               MatchesPair(levelText, nameText))
          .positionPlusOne != 0) {
    return true;
  }
  const std::uint32_t levelHash = Hash(levelText);
  const IndexEntry levelEntry =
      FindSeen(LevelIndexRegion(), levelHash, LevelTagged(levelHash), MatchesLevel(levelText));
  return levelEntry.positionPlusOne != 0 && IsFull(levelEntry.positionPlusOne - 1);
}

bool IsSettled(const char* level, const char* name) {
  const BoundedText levelText = Bound(level, LevelTextSize);
  const BoundedText nameText = Bound(name, ClientNameSize);
  SettledTest test{};
  PrepareSettledTest({levelText.bytes, levelText.length}, {nameText.bytes, nameText.length}, &test);
  return IsSettled(test);
}

std::int32_t FindLevel(const char* level) {
  const BoundedText text = Bound(level, LevelTextSize);
  return PositionOf(ProbeLevel(text, Hash(text)));
}

std::int32_t FindName(std::int32_t record, const char* name) {
  const BoundedText text = Bound(name, ClientNameSize);
  const BoundedText level = Bound(LevelTable[record].releaseLevel.data(), LevelTextSize);
  return PositionOf(ProbePair(level, text, PairHash(level, text)));
}

std::int32_t FindLevelInOrder(const char* level) {
  const BoundedText text = Bound(level, LevelTextSize);
  for (std::int32_t record = 0; record < LevelCount; ++record) {
    if (PlainEquals(LevelTable[record].releaseLevel, text)) {
      return record;
    }
  }
  return -1;
}

std::int32_t FindNameInOrder(std::int32_t record, const char* name) {
  const BoundedText text = Bound(name, ClientNameSize);
  const LevelRecord& r = LevelTable[record];
  for (std::int32_t slot = 0; slot <= r.lastNameIndex; ++slot) {
    if (PlainEquals(r.clientNames[slot], text)) {
      return slot;
    }
  }
  return -1;
}

std::size_t NameArenaBytesUsedForTests() { return NameArenaUsed; }

void ResetLevelTableForTests() {
  for (LevelRecord& record : LevelTable) {
    record.releaseLevel[0] = '\0';
    record.lastNameIndex = 0;
  }
  LevelIndex.fill({});
  PairIndexSpace.fill({});
  PairIndexInUse = FirstGrowingIndexSize;
  PairsIndexed = 0;
  NameArenaUsed = 0;
  CopyIndexSpace.fill(0);
  CopyIndexInUse = FirstGrowingIndexSize;
  CopiesIndexed = 0;
  LevelCount = 0;
  SessionCount = 0;
  LongestNameLength = 0;
}

}  // namespace quillmar::analysis
