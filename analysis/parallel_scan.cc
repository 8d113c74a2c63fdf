// The threaded scan of a run of view entries.
//
// The entries are cut into chunks of consecutive entries. Each scanning
// thread takes the next chunk, opens, scans and closes its documents, and
// writes what the tally needs into a slot of its own: the chunk's session
// lines counted, its longest name, the distinct (level, name) pairs it met
// in the order first met, and the sequence of its lines as pair numbers.
// The walk's own thread merges the slots in chunk order and hands each pair
// to the real RecordClient as the single pass would have: a line whose pair
// is already settled (recorded, or refused for a full record) changes
// nothing, so only the first line of a pair in a slot reaches RecordClient,
// except for a pair refused for a 26th level, whose every line does, so that
// its message comes once per line and in the single pass's order.
//
// A scanning thread also skips every line whose pair the table has settled
// already (IsSettled): settled stays settled, and the table holds only lines
// of earlier chunks than the one being scanned, so skipping such a line is
// what merging it would do. Once the levels and names of a log have been met,
// hardly any line reaches the walk's thread.
//
// Memory is bounded: a slot holds a fixed number of pairs and lines; when it
// is full, its thread waits until the walk's thread has merged it, which it
// does as soon as the chunks before it are merged. At most a fixed number of
// chunks are under way, each in a slot of its own, so the slot of the first
// chunk not merged yet always belongs to a thread that is running or done.
//
// The walk's thread scans too: whenever the first chunk not merged yet is not
// ready, it takes the next chunk itself rather than sleep, so that a walk on
// N cores starts N - 1 threads and keeps all N busy. When the slot of its own
// chunk fills, it merges the chunks before it and then its own slot's lines
// so far, since no other thread merges.
#include "analysis/parallel_scan.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

#include "analysis/level_table.h"
#include "analysis/log_document.h"
#include "analysis/session_line.h"
#include "run/run_state.h"

namespace quillmar::analysis {

namespace {

// Below this a log is done before threads and their readers would have paid
// for their start; past it, scanning alone is time the other cores idle
// (2 MiB took about 4 % of a 100 MB walk on two cores).
constexpr std::uint64_t DefaultFromBytes = 512ULL << 10;
constexpr std::uint32_t DefaultChunkEntries = 16;
constexpr std::uint32_t MaxChunkEntries = 65536;

// Chunks under way at once: four for each thread, and two more, so that a
// thread that finishes finds a free slot while the first chunk not merged
// yet is still being scanned or merged. With one for each thread, every
// thread waited whenever the first chunk's thread had fallen behind the
// others by a chunk (a renewal of the snapshot, a busy core), and a walk on
// twelve cores spent about half of its threads' time waiting. A slot's
// pages are touched only as its lines fill them: a chunk of a long log, whose
// pairs are mostly settled, uses a few of its 200 KiB.
constexpr unsigned ChunksAheadPerThread = 4;
constexpr unsigned SlotCount = ChunksAheadPerThread * MaxScanThreads + 2;

constexpr std::size_t PairsPerSlot = 4096;
constexpr std::size_t LinesPerSlot = 16384;
constexpr std::size_t PairBytesPerSlot = std::size_t{128} * 1024;
constexpr std::size_t PairHashSize = 8192;
// A level and a name as RecordClient bounds them, each with its NUL.
constexpr std::size_t LongestPair = LevelTextSize + ClientNameSize;
static_assert((PairHashSize & (PairHashSize - 1)) == 0 && PairHashSize >= 2 * PairsPerSlot);
static_assert(PairsPerSlot <= 0xffff);

enum class SlotState { Free, Filling, Full, Done };

struct Slot {
  SlotState state;
  std::uint32_t chunk;

  // What the slot's lines hold; emptied whenever the walk's thread has
  // merged them.
  std::int32_t sessions;
  std::int32_t longestName;
  std::uint32_t pairCount;
  std::uint32_t pairBytesUsed;
  std::uint32_t lineCount;
  // Pair p is the level at pairBytes[pairStart[p]], its NUL, the name, its NUL.
  std::array<std::uint32_t, PairsPerSlot> pairStart;
  std::array<std::uint32_t, PairsPerSlot> pairHash;
  // Pair number plus one, 0 for an empty entry.
  std::array<std::uint16_t, PairHashSize> pairIndex;
  std::array<char, PairBytesPerSlot> pairBytes;
  std::array<std::uint16_t, LinesPerSlot> lines;

  // The status of the chunk's last tested call, as LastStatus would hold it.
  bool statusTested;
  NotesStatus lastStatus;

  // The walk's thread's own: which pairs of the lines being merged are settled.
  std::array<bool, PairsPerSlot> settled;
};

std::array<Slot, SlotCount> Slots;

// The run being scanned, set before the threads start and read-only while
// they run.
struct Work {
  DbHandle logDb;
  const unsigned char* ids;
  std::uint32_t from;
  std::uint32_t count;
  NotesTime start;
  NotesTime end;
  std::uint32_t chunkEntries;
  std::uint32_t chunkCount;
  unsigned window;
};
Work Job{};

// Guards the fields below and every slot's state; a slot's other fields
// belong to its thread while Filling and to the walk's thread while Full or
// Done.
std::mutex Mutex;
std::condition_variable ScannersWake;  // a slot freed or emptied
std::condition_variable MergerWake;    // a slot full or done
std::uint32_t NextChunk = 0;
std::uint32_t HeadChunk = 0;  // the first chunk not merged yet

// The slot that the session lines of this thread go into.
thread_local Slot* CurrentSlot = nullptr;
// Whether this thread is the walk's own, which merges.
thread_local bool MergingThread = false;

void EmptySlot(Slot& slot) {
  slot.sessions = 0;
  slot.longestName = 0;
  if (slot.pairCount != 0) {
    slot.pairIndex.fill(0);
  }
  slot.pairCount = 0;
  slot.pairBytesUsed = 0;
  slot.lineCount = 0;
}

void MergeSlot(Slot& slot);

// Whether the slot of the first chunk not merged yet is ready for the merge.
// REQUIRES: Mutex held.
bool HeadReady() {
  const Slot& slot = Slots[HeadChunk % Job.window];
  return slot.chunk == HeadChunk &&
         (slot.state == SlotState::Full || slot.state == SlotState::Done);
}

// Merges the ready slot of the first chunk not merged yet. REQUIRES: `lock`
// holds Mutex and HeadReady().
void MergeHead(std::unique_lock<std::mutex>& lock) {
  Slot& slot = Slots[HeadChunk % Job.window];
  const SlotState state = slot.state;
  lock.unlock();
  MergeSlot(slot);
  if (state == SlotState::Done && slot.statusTested) {
    run::LastStatus = slot.lastStatus;
  }
  lock.lock();
  if (state == SlotState::Full) {
    EmptySlot(slot);
    slot.state = SlotState::Filling;
  } else {
    slot.state = SlotState::Free;
    ++HeadChunk;
  }
  ScannersWake.notify_all();
}

// A full slot of the walk's own thread: the chunks before it merged, then
// its own lines so far.
void MergeOwnSlot(Slot& slot) {
  {
    std::unique_lock<std::mutex> lock(Mutex);
    while (HeadChunk < slot.chunk) {
      MergerWake.wait(lock, HeadReady);
      MergeHead(lock);
    }
  }
  MergeSlot(slot);
  EmptySlot(slot);
}

// The scanning thread hands its full slot over and waits until it is empty.
void AwaitEmptied(Slot& slot) {
  if (MergingThread) {
    MergeOwnSlot(slot);
    return;
  }
  std::unique_lock<std::mutex> lock(Mutex);
  slot.state = SlotState::Full;
  MergerWake.notify_one();
  ScannersWake.wait(lock, [&] { return slot.state == SlotState::Filling; });
}

bool PairIs(const Slot& slot, std::uint32_t pair, const char* level, std::size_t levelLength,
            const char* name, std::size_t nameLength) {
  const char* stored = slot.pairBytes.data() + slot.pairStart[pair];
  return std::memcmp(stored, level, levelLength) == 0 && stored[levelLength] == '\0' &&
         std::memcmp(stored + levelLength + 1, name, nameLength) == 0 &&
         stored[levelLength + 1 + nameLength] == '\0';
}

// The pair's number in the slot, added when new; PairsPerSlot when the slot
// has no room for it. `hash` is the pair's as the settled test made it.
std::uint32_t PairNumber(Slot& slot, const char* level, std::size_t levelLength, const char* name,
                         std::size_t nameLength, std::uint32_t hash) {
  std::size_t at = hash & (PairHashSize - 1);
  for (; slot.pairIndex[at] != 0; at = (at + 1) & (PairHashSize - 1)) {
    const std::uint32_t pair = slot.pairIndex[at] - 1U;
    if (slot.pairHash[pair] == hash && PairIs(slot, pair, level, levelLength, name, nameLength)) {
      return pair;
    }
  }
  if (slot.pairCount == PairsPerSlot || slot.pairBytesUsed + LongestPair > PairBytesPerSlot) {
    return PairsPerSlot;
  }
  const std::uint32_t pair = slot.pairCount++;
  char* stored = slot.pairBytes.data() + slot.pairBytesUsed;
  std::memcpy(stored, level, levelLength);
  stored[levelLength] = '\0';
  std::memcpy(stored + levelLength + 1, name, nameLength);
  stored[levelLength + 1 + nameLength] = '\0';
  slot.pairStart[pair] = slot.pairBytesUsed;
  slot.pairHash[pair] = hash;
  slot.pairBytesUsed += static_cast<std::uint32_t>(levelLength + nameLength + 2);
  slot.pairIndex[at] = static_cast<std::uint16_t>(pair + 1);
  return pair;
}

// A line goes into the slot unless its pair is settled already.
void AddUnsettledLine(Slot& slot, const char* level, std::size_t levelLength,
                      const SettledTest& test) {
  if (slot.lineCount == LinesPerSlot) {
    AwaitEmptied(slot);
  }
  std::uint32_t pair =
      PairNumber(slot, level, levelLength, test.name, test.nameLength, test.pairHash);
  if (pair == PairsPerSlot) {
    AwaitEmptied(slot);
    pair = PairNumber(slot, level, levelLength, test.name, test.nameLength, test.pairHash);
  }
  slot.lines[slot.lineCount++] = static_cast<std::uint16_t>(pair);
}

// The lines whose test against the table has begun and not ended: their pairs
// are tested a few at a time, so that the cache misses of their index entries
// overlap instead of coming one after the other. Until tested, none is in the
// slot, so the table still holds only lines before them, as for a line tested
// at once. Their level and name are read in place in the document's text, so
// they are all tested before the scan of that text ends.
constexpr std::size_t TestsAhead = 8;

struct PendingLine {
  std::string_view level;
  SettledTest test;
};

struct PendingLines {
  std::array<PendingLine, TestsAhead> lines;
  std::size_t count;
};

thread_local PendingLines Pending{};

void TestPendingLines() {
  Slot& slot = *CurrentSlot;
  for (std::size_t i = 0; i < Pending.count; ++i) {
    const PendingLine& line = Pending.lines[i];
    if (!IsSettled(line.test)) {
      AddUnsettledLine(slot, line.level.data(), line.level.size(), line.test);
    }
  }
  Pending.count = 0;
}

// A part of a session line as RecordClient bounds it to its field.
std::string_view Bounded(std::string_view text, std::size_t size) {
  return text.substr(0, std::min(text.size(), size - 1));
}

// The session-line handler of a scanning thread: what ParseSessionLineAt
// does, with the tally left to the walk's thread, on the line in place.
void TakeSessionLine(std::string_view piece, std::size_t marker) {
  Slot& slot = *CurrentSlot;
  ++slot.sessions;
  SessionPieceParts parts{};
  if (!CutSessionPiece(piece, marker, &parts)) {
    return;
  }
  PendingLine& pending = Pending.lines[Pending.count++];
  pending.level = Bounded(parts.level, LevelTextSize);
  const std::string_view name = Bounded(parts.name, ClientNameSize);
  slot.longestName = std::max(slot.longestName, static_cast<std::int32_t>(name.size()));
  PrepareSettledTest(pending.level, name, &pending.test);
  if (Pending.count == TestsAhead) {
    TestPendingLines();
  }
}

constexpr SessionPieceHandler TakeSessionLines{TakeSessionLine, TestPendingLines};

void ScanChunk(Slot& slot, std::uint32_t chunk) {
  const std::uint32_t begin = Job.from + chunk * Job.chunkEntries;
  const std::uint32_t end = std::min(Job.count, begin + Job.chunkEntries);
  CurrentSlot = &slot;
  for (std::uint32_t index = begin; index < end; ++index) {
    NoteId id;
    std::memcpy(&id, Job.ids + static_cast<std::size_t>(index) * sizeof(NoteId), sizeof id);
    NoteHandle note = 0;
    slot.lastStatus = OpenNote(Job.logDb, id, 0, &note);
    slot.statusTested = true;
    // A document that cannot be opened is passed over without a word.
    if (slot.lastStatus != 0 || note == 0) continue;
    DocumentScan scan{};
    ScanLogDocumentWith(note, Job.start, Job.end, TakeSessionLines, &scan);
    if (scan.statusTested) {
      slot.lastStatus = scan.status;
    }
    CloseNote(note);
  }
  CurrentSlot = nullptr;
}

// Scans `chunk` into its slot, which is free: the lock is held on entry and
// on return, and let go while the chunk is scanned.
void ScanIntoSlot(std::unique_lock<std::mutex>& lock, std::uint32_t chunk) {
  Slot& slot = Slots[chunk % Job.window];
  slot.state = SlotState::Filling;
  slot.chunk = chunk;
  lock.unlock();
  EmptySlot(slot);
  slot.statusTested = false;
  ScanChunk(slot, chunk);
  lock.lock();
  slot.state = SlotState::Done;
}

void* ScanChunks(void*) {
  std::unique_lock<std::mutex> lock(Mutex);
  while (NextChunk < Job.chunkCount) {
    const std::uint32_t chunk = NextChunk++;
    // The slot is free once the chunk that used it before is merged.
    ScannersWake.wait(lock, [&] { return chunk < HeadChunk + Job.window; });
    ScanIntoSlot(lock, chunk);
    MergerWake.notify_one();
  }
  return nullptr;
}

// Hands the slot's lines to the tally in their order.
void MergeSlot(Slot& slot) {
  SessionCount += slot.sessions;
  LongestNameLength = std::max(LongestNameLength, slot.longestName);
  std::fill_n(slot.settled.begin(), slot.pairCount, false);
  for (std::uint32_t i = 0; i < slot.lineCount; ++i) {
    const std::uint16_t pair = slot.lines[i];
    if (slot.settled[pair]) continue;
    const char* level = slot.pairBytes.data() + slot.pairStart[pair];
    const char* name = level + std::strlen(level) + 1;
    slot.settled[pair] = RecordClientSettles(level, name);
  }
}

// The walk's own thread: merges every slot in chunk order, and scans the
// next chunk itself whenever the first one not merged yet is not ready and
// that chunk's slot is free.
void MergeChunks() {
  MergingThread = true;
  std::unique_lock<std::mutex> lock(Mutex);
  while (HeadChunk < Job.chunkCount) {
    if (HeadReady()) {
      MergeHead(lock);
      continue;
    }
    if (NextChunk < Job.chunkCount && NextChunk < HeadChunk + Job.window) {
      ScanIntoSlot(lock, NextChunk++);
      continue;
    }
    MergerWake.wait(lock, HeadReady);
  }
  MergingThread = false;
}

// A whole number of at most `most`, or `fallback` when the text is missing
// or is not one.
std::uint64_t SettingOr(const char* name, std::uint64_t fallback, std::uint64_t least,
                        std::uint64_t most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text < '0' || *text > '9') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || value < least || value > most) return fallback;
  return value;
}

unsigned ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

ScanThreadSettings LoadScanThreadSettings() {
  ScanThreadSettings settings{};
  const unsigned available = std::min(ProcessorsAvailable(), MaxScanThreads);
  settings.threads = static_cast<unsigned>(
      std::min<std::uint64_t>(SettingOr("NOTESRT_THREADS", available, 1, 1024), MaxScanThreads));
  settings.fromBytes = SettingOr("NOTESRT_THREADS_FROM", DefaultFromBytes, 0, UINT64_MAX);
  settings.chunkEntries = static_cast<std::uint32_t>(
      SettingOr("NOTESRT_THREADS_CHUNK", DefaultChunkEntries, 1, MaxChunkEntries));
  return settings;
}

bool ScanEntriesInParallel(DbHandle logDb, const unsigned char* ids, std::uint32_t from,
                           std::uint32_t count, const ReportingPeriod& period,
                           const ScanThreadSettings& settings) {
  const std::uint32_t entries = count - from;
  Job = {logDb,
         ids,
         from,
         count,
         period.start,
         period.end,
         settings.chunkEntries,
         (entries + settings.chunkEntries - 1) / settings.chunkEntries,
         0};
  // The walk's own thread is one of those that scan.
  const unsigned threads = std::min<unsigned>(settings.threads, Job.chunkCount);
  const unsigned helpers = threads - 1;
  Job.window = ChunksAheadPerThread * threads + 2;
  NextChunk = 0;
  HeadChunk = 0;
  for (Slot& slot : Slots) {
    slot.state = SlotState::Free;
    slot.chunk = UINT32_MAX;
  }

  // The scanning threads take no signal: a stop signal reaches the walk's
  // thread, as it does without them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::array<pthread_t, MaxScanThreads> started{};
  unsigned running = 0;
  for (; running < helpers; ++running) {
    if (pthread_create(&started[running], nullptr, ScanChunks, nullptr) != 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (running == 0) return false;

  MergeChunks();
  for (unsigned t = 0; t < running; ++t) {
    pthread_join(started[t], nullptr);
  }
  return true;
}

}  // namespace quillmar::analysis
