// The benchmark's reference: the job of a default `quillmar local DB` done as
// simply and as fast as a program can do it through SQLite's public
// interface, so that the program's time has a bar that does the same work.
// It prints what the default run prints, byte for byte (a ctest holds it to
// that): each release level with its count of distinct clients, in the order
// first met, then an empty line; a level past the 25th is refused with the
// program's message on standard error, once per line.
//
//   bench_reference [--threads N] DB
//
// It reads the view entries that the database keeps for "Miscellaneous
// Events" (a database whose entries are not kept is refused), and for each
// entry, in view order, the document's items with one range SELECT: the
// first "StartTime" and "FinishTime" for the default period (the first day of
// 1900 to the last of 2099) and the first "Events" value, read in place.
// Session lines are cut by the rules of docs/analysis.md and each (level,
// name) pair, both cut to their fields, is looked up in one open-addressing
// table. With N threads (default: the processors this process may run on)
// the entries are split into N consecutive ranges, each with a connection,
// a read transaction and a table of its own; the ranges' pairs, each range's
// in the order first met, are merged in view order, which is the order the
// single pass meets them in, and the limits (25 levels, 2500 names a level)
// are applied there. Only when a level was refused are the documents read a
// second time, on one thread, for the message of each of its lines.
//
// The threads' connections read one snapshot each: the bench's databases are
// not written while they are timed.
#include <pthread.h>
#include <sched.h>
#include <sqlite3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr std::string_view kMarker = "Opened session for";
constexpr std::size_t kLineMax = 1000;
constexpr std::size_t kLevelMax = 50;
constexpr std::size_t kNameMax = 256;
constexpr std::size_t kMaxLevels = 25;
constexpr std::size_t kMaxNames = 2500;

// --- the default period ------------------------------------------------------
//
// Time items are 8 bytes: the day number (1 is 0001-01-01) and the
// hundredths of the day, both big-endian; hundredths 0xFFFFFFFF is a date
// alone. The bounds are dates alone, so an instant compares by its local date.

constexpr std::int64_t kUnixEpochDay = 719163;
constexpr std::uint32_t kDateOnly = 0xFFFFFFFF;

std::int64_t DayNumber(std::int64_t y, unsigned m, unsigned d) {
  // Days from civil, with 1970-01-01 as 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468 + kUnixEpochDay;
}

const std::int64_t kFirstDay = DayNumber(1900, 1, 1);
const std::int64_t kLastDay = DayNumber(2099, 12, 31);

struct Time {
  bool present = false;
  std::int64_t day = 0;
  std::uint32_t hundredths = 0;
};

std::uint32_t Be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A time item as the runtime reads it: 8 bytes of the time type, well formed.
Time DecodeTime(int type, const void* value, int size) {
  Time t;
  if (type != 1824 || size != 8) return t;
  const auto* p = static_cast<const unsigned char*>(value);
  t.day = Be32(p);
  t.hundredths = Be32(p + 4);
  t.present =
      t.day >= 1 && t.day <= 3652059 && (t.hundredths == kDateOnly || t.hundredths < 8640000);
  return t;
}

std::int64_t LocalDay(const Time& t) {
  if (t.hundredths == kDateOnly) return t.day;
  // Far from both bounds the local date cannot cross one.
  if (std::llabs(t.day - kFirstDay) > 2 && std::llabs(t.day - kLastDay) > 2) return t.day;
  const std::time_t seconds = (t.day - kUnixEpochDay) * 86400 + t.hundredths / 100;
  std::tm local{};
  localtime_r(&seconds, &local);
  return DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

int CompareDay(const Time& t, std::int64_t bound) {
  const std::int64_t day = LocalDay(t);
  return day < bound ? -1 : day > bound ? 1 : 0;
}

bool InPeriod(const Time& start, const Time& finish) {
  if (start.present && CompareDay(start, kFirstDay) == -1 &&
      (!finish.present || CompareDay(finish, kFirstDay) == -1)) {
    return false;
  }
  if (finish.present) return CompareDay(finish, kLastDay) != 1;
  if (start.present) return CompareDay(start, kLastDay) != 1;
  return true;
}

// --- the cut of a session line ----------------------------------------------

constexpr std::array<bool, 256> kTerminators = [] {
  std::array<bool, 256> table{};
  table['\0'] = table['\n'] = table['\r'] = table['\f'] = true;
  return table;
}();

bool IsTerminator(char c) { return kTerminators[static_cast<unsigned char>(c)]; }

// The first marker in [from, length), or length. Sixteen places at a time
// are tested for the marker's "O" and for its "f" fifteen bytes on, and only
// where both agree is the whole marker compared.
std::size_t FindMarker(const char* text, std::size_t from, std::size_t length) {
  constexpr std::size_t kFar = 15;
  std::size_t at = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(kMarker[0]);
  const __m128i far = _mm_set1_epi8(kMarker[kFar]);
  for (; at + 15 + kMarker.size() <= length; at += 16) {
    const auto here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
    const auto there = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + kFar));
    auto candidates = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(there, far))));
    for (; candidates != 0; candidates &= candidates - 1) {
      const std::size_t place = at + static_cast<std::size_t>(__builtin_ctz(candidates));
      if (std::memcmp(text + place, kMarker.data(), kMarker.size()) == 0) return place;
    }
  }
#endif
  const void* hit = memmem(text + at, length - at, kMarker.data(), kMarker.size());
  return hit != nullptr ? static_cast<std::size_t>(static_cast<const char*>(hit) - text) : length;
}

#if defined(__SSE2__)
// A bit for each of the sixteen bytes at `at` that ends a line.
unsigned TerminatorBits(const char* at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\0')),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))),
                                    _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                                 _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\f'))));
  return static_cast<unsigned>(_mm_movemask_epi8(ends));
}
#endif

// The first line end in [from, to), or `to`.
std::size_t FirstTerminator(const char* text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; to - from >= 16; from += 16) {
    if (const unsigned bits = TerminatorBits(text + from); bits != 0) {
      return from + static_cast<std::size_t>(__builtin_ctz(bits));
    }
  }
#endif
  while (from < to && !IsTerminator(text[from])) ++from;
  return from;
}

// Just past the last line end in [from, to), or `from` when there is none.
std::size_t AfterLastTerminator(const char* text, std::size_t from, std::size_t to) {
#if defined(__SSE2__)
  for (; to - from >= 16; to -= 16) {
    if (const unsigned bits = TerminatorBits(text + to - 16); bits != 0) {
      return to - 16 + static_cast<std::size_t>(32 - __builtin_clz(bits));
    }
  }
#endif
  while (to > from && !IsTerminator(text[to - 1])) --to;
  return to;
}

// Calls line(piece, marker) for every piece of the text that is a session
// line: lines end at NUL, LF, CR or form feed and are cut into pieces of
// 1000 bytes; a piece holding the marker, "(" and ")" is one. `marker` is the
// offset of the piece's first marker. Only the places around each marker are
// looked at.
template <class Line>
void ScanText(const char* text, std::size_t length, Line&& line) {
  std::size_t lineStart = 0;
  std::size_t pos = 0;
  while (pos < length) {
    const std::size_t m = FindMarker(text, pos, length);
    if (m == length) return;
    if (const std::size_t after = AfterLastTerminator(text, pos, m); after != pos) {
      lineStart = after;
    }
    const std::size_t pieceStart = lineStart + (m - lineStart) / kLineMax * kLineMax;
    const std::size_t limit = std::min(pieceStart + kLineMax, length);
    if (m + kMarker.size() > limit) {  // no piece holds this marker whole
      pos = m + 1;
      continue;
    }
    const std::size_t end = FirstTerminator(text, m + kMarker.size(), limit);
    const std::string_view piece(text + pieceStart, end - pieceStart);
    if (piece.find('(') != std::string_view::npos && piece.find(')') != std::string_view::npos) {
      line(piece, m - pieceStart);
    }
    if (end < length && IsTerminator(text[end])) {
      lineStart = end + 1;
      pos = lineStart;
    } else {
      pos = end;  // cut at 1000 bytes: the line goes on as the next piece
    }
  }
}

// The level and the name of a session line, cut to their fields; false for
// a line that records nothing. The closing character goes; the level is what
// follows the last "("; the name runs from past the marker and its separator
// to before the character in front of that "(".
bool Cut(std::string_view piece, std::size_t marker, std::string_view* level,
         std::string_view* name) {
  const std::string_view text = piece.substr(0, piece.size() - 1);
  const void* last = memrchr(text.data(), '(', text.size());
  if (last == nullptr || marker + kMarker.size() > text.size()) return false;
  const std::size_t paren = static_cast<const char*>(last) - text.data();
  const std::size_t nameBegin = marker + kMarker.size() + 1;
  *name = paren > 0 && paren - 1 > nameBegin ? text.substr(nameBegin, paren - 1 - nameBegin)
                                             : std::string_view();
  *level = text.substr(paren + 1);
  *level = level->substr(0, std::min(level->size(), kLevelMax));
  *name = name->substr(0, std::min(name->size(), kNameMax));
  return true;
}

// --- the table of pairs ------------------------------------------------------

std::uint64_t HashBytes(std::uint64_t h, std::string_view text) {
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    h = (h ^ w) * 0x9e3779b97f4a7c15ULL;
    h ^= h >> 29;
  }
  // The last bytes as the word that ends the text (overlapping the words
  // before), or byte by byte for a text under eight bytes.
  std::uint64_t w = 0;
  if (text.size() >= 8) {
    std::memcpy(&w, text.data() + text.size() - 8, 8);
  } else {
    for (; i < text.size(); ++i) w = w << 8 | static_cast<unsigned char>(text[i]);
  }
  h = (h ^ w ^ text.size() << 56) * 0xff51afd7ed558ccdULL;
  return h ^ h >> 32;
}

std::uint32_t PairHash(std::string_view level, std::string_view name) {
  return static_cast<std::uint32_t>(HashBytes(HashBytes(0x243f6a8885a308d3ULL, level), name));
}

// The distinct pairs in the order first met, found by open addressing on a
// hash of both texts. An entry of the index holds the hash and where the
// pair's key lies: its two lengths and then the level's and the name's
// bytes, one key after the other in the order added, so that a look-up
// reads the entry and the key and nothing else.
class PairTable {
 public:
  struct Entry {
    std::uint32_t hash;
    std::uint32_t at;  // the key's place in keys_, plus one; 0 for an empty entry
  };

  PairTable() : index_(1024, Entry{0, 0}) {}

  // The pair's number; `added` tells whether it was new.
  std::uint32_t Find(std::string_view level, std::string_view name, std::uint32_t hash,
                     bool* added) {
    const std::size_t mask = index_.size() - 1;
    std::size_t slot = hash & mask;
    for (; index_[slot].at != 0; slot = (slot + 1) & mask) {
      const Entry& e = index_[slot];
      if (e.hash == hash && Matches(e.at - 1, level, name)) {
        *added = false;
        return KeyNumber(e.at - 1);
      }
    }
    *added = true;
    const auto number = static_cast<std::uint32_t>(keyAt_.size());
    const auto at = static_cast<std::uint32_t>(keys_.size());
    keyAt_.push_back(at);
    hashes_.push_back(hash);
    keys_.push_back(static_cast<char>(level.size()));
    keys_.push_back(static_cast<char>(name.size() & 0xff));
    keys_.push_back(static_cast<char>(name.size() >> 8));
    keys_.append(level).append(name);
    // The number after the key, for the answer of a later look-up.
    keys_.append(reinterpret_cast<const char*>(&number), sizeof number);
    index_[slot] = {hash, at + 1};
    if (keyAt_.size() * 2 > index_.size()) Grow();
    return number;
  }

  // The look-up of a pair is mostly two cache misses, its entry and then its
  // key: a caller with several pairs to look up asks for all their entries,
  // then for the keys they point to, before the first Find.
  void PrefetchEntry(std::uint32_t hash) const {
    __builtin_prefetch(&index_[hash & (index_.size() - 1)]);
  }
  void PrefetchKey(std::uint32_t hash) const {
    const Entry& e = index_[hash & (index_.size() - 1)];
    if (e.at != 0) __builtin_prefetch(keys_.data() + e.at - 1);
  }

  std::size_t size() const { return keyAt_.size(); }
  std::uint32_t hash(std::uint32_t n) const { return hashes_[n]; }
  std::string_view Level(std::uint32_t n) const {
    return {keys_.data() + keyAt_[n] + 3, LevelLength(keyAt_[n])};
  }
  std::string_view Name(std::uint32_t n) const {
    return {keys_.data() + keyAt_[n] + 3 + LevelLength(keyAt_[n]), NameLength(keyAt_[n])};
  }

 private:
  std::size_t LevelLength(std::uint32_t at) const { return static_cast<unsigned char>(keys_[at]); }
  std::size_t NameLength(std::uint32_t at) const {
    return static_cast<unsigned char>(keys_[at + 1]) |
           std::size_t{static_cast<unsigned char>(keys_[at + 2])} << 8;
  }
  bool Matches(std::uint32_t at, std::string_view level, std::string_view name) const {
    const char* key = keys_.data() + at + 3;
    return LevelLength(at) == level.size() && NameLength(at) == name.size() &&
           std::memcmp(key, level.data(), level.size()) == 0 &&
           std::memcmp(key + level.size(), name.data(), name.size()) == 0;
  }
  std::uint32_t KeyNumber(std::uint32_t at) const {
    std::uint32_t number;
    std::memcpy(&number, keys_.data() + at + 3 + LevelLength(at) + NameLength(at), sizeof number);
    return number;
  }

  void Grow() {
    std::vector<Entry> bigger(index_.size() * 2, Entry{0, 0});
    const std::size_t mask = bigger.size() - 1;
    for (const Entry& e : index_) {
      if (e.at == 0) continue;
      std::size_t slot = e.hash & mask;
      while (bigger[slot].at != 0) slot = (slot + 1) & mask;
      bigger[slot] = e;
    }
    index_.swap(bigger);
  }

  std::vector<Entry> index_;
  std::string keys_;
  std::vector<std::uint32_t> keyAt_;
  std::vector<std::uint32_t> hashes_;
};

// The release levels of a tally, each with its count of names, in order.
struct Levels {
  std::vector<std::string> texts;
  std::vector<std::size_t> names;

  // The level's number, or texts.size() when it is not there.
  std::size_t Find(std::string_view level) const {
    return static_cast<std::size_t>(std::find(texts.begin(), texts.end(), level) - texts.begin());
  }
};

// --- reading the log ---------------------------------------------------------

struct Database {
  sqlite3* db = nullptr;
  sqlite3_stmt* items = nullptr;

  ~Database() {
    sqlite3_finalize(items);
    sqlite3_close(db);
  }
};

bool Fail(sqlite3* db, const char* path) {
  std::fprintf(stderr, "bench_reference: %s: %s\n", path,
               db != nullptr ? sqlite3_errmsg(db) : "cannot open");
  return false;
}

// Opened for writing, as the runtime opens it, and then made unable to write:
// a read-only connection to a write-ahead-log database whose shared-memory
// file is missing fails with "database is locked" instead of making it. The
// threads' connections opening at once wait for each other's start.
bool Open(const char* path, Database* d) {
  if (sqlite3_open_v2(path, &d->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_busy_timeout(d->db, 10000) != SQLITE_OK ||
      sqlite3_exec(d->db, "PRAGMA query_only = 1; BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(d->db,
                         "SELECT name, type, value FROM items WHERE key BETWEEN ?1 AND ?2 "
                         "ORDER BY key",
                         -1, &d->items, nullptr) != SQLITE_OK) {
    return Fail(d->db, path);
  }
  return true;
}

// The note ids of the log view's entries, in view order.
bool ReadEntries(const char* path, Database* d, std::vector<std::uint32_t>* ids) {
  sqlite3_stmt* st = nullptr;
  bool kept = false;
  if (sqlite3_prepare_v2(d->db, "SELECT value = 'kept 1' FROM meta WHERE key = 'view_entries'", -1,
                         &st, nullptr) != SQLITE_OK) {
    return Fail(d->db, path);
  }
  kept = sqlite3_step(st) == SQLITE_ROW && sqlite3_column_int(st, 0) == 1;
  sqlite3_finalize(st);
  if (!kept) {
    std::fprintf(stderr, "bench_reference: %s keeps no view entries\n", path);
    return false;
  }
  if (sqlite3_prepare_v2(d->db,
                         "SELECT e.note_id FROM view_entries AS e WHERE e.view_id = ("
                         " SELECT n.id FROM items AS i JOIN notes AS n ON n.id = i.note_id"
                         " WHERE i.name = '$Title' AND i.type = 1280"
                         " AND i.value = CAST('Miscellaneous Events' AS BLOB) AND n.class = 8"
                         " ORDER BY i.note_id LIMIT 1) ORDER BY e.sort_key, e.note_id",
                         -1, &st, nullptr) != SQLITE_OK) {
    return Fail(d->db, path);
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ids->push_back(static_cast<std::uint32_t>(sqlite3_column_int64(st, 0)));
  }
  sqlite3_finalize(st);
  return rc == SQLITE_DONE || Fail(d->db, path);
}

// Calls line(piece, marker) for each session line of the documents, in order.
// A document's items come in their order; the first of each name counts. The
// "Events" value is scanned in place once both times are known, and copied
// only in a document that has it before a time or lacks a time.
// `end()` follows the lines of each document whose text was scanned: they are
// read in place, valid until then.
template <class Line, class End>
bool ScanDocuments(Database* d, const std::uint32_t* ids, std::size_t count, Line&& line,
                   End&& end) {
  std::string held;
  for (std::size_t k = 0; k < count; ++k) {
    const std::int64_t key = std::int64_t{ids[k]} * 65536;
    sqlite3_bind_int64(d->items, 1, key);
    sqlite3_bind_int64(d->items, 2, key + 65535);
    Time start;
    Time finish;
    bool seenStart = false;
    bool seenFinish = false;
    bool seenEvents = false;
    bool heldEvents = false;
    int rc;
    while ((rc = sqlite3_step(d->items)) == SQLITE_ROW) {
      const std::string_view name(reinterpret_cast<const char*>(sqlite3_column_text(d->items, 0)),
                                  static_cast<std::size_t>(sqlite3_column_bytes(d->items, 0)));
      const int type = sqlite3_column_int(d->items, 1);
      if (!seenStart && name == "StartTime") {
        seenStart = true;
        start =
            DecodeTime(type, sqlite3_column_blob(d->items, 2), sqlite3_column_bytes(d->items, 2));
      } else if (!seenFinish && name == "FinishTime") {
        seenFinish = true;
        finish =
            DecodeTime(type, sqlite3_column_blob(d->items, 2), sqlite3_column_bytes(d->items, 2));
      } else if (!seenEvents && name == "Events") {
        seenEvents = true;
        const auto* value = static_cast<const char*>(sqlite3_column_blob(d->items, 2));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(d->items, 2));
        if (!seenStart || !seenFinish) {
          held.assign(value, size);
          heldEvents = true;
          continue;
        }
        if (InPeriod(start, finish)) {
          ScanText(value, size, line);
          end();
        }
        rc = SQLITE_DONE;
        break;
      }
      if (seenEvents && seenStart && seenFinish) {
        rc = SQLITE_DONE;
        break;
      }
    }
    sqlite3_reset(d->items);
    if (rc != SQLITE_DONE) return false;
    if (heldEvents && InPeriod(start, finish)) {
      ScanText(held.data(), held.size(), line);
      end();
    }
  }
  return true;
}

// --- one range of entries ----------------------------------------------------

struct Range {
  const std::uint32_t* ids;
  std::size_t count;
  PairTable pairs;
  // Per pair: refused because its level had 2500 names before it in this
  // range, which the whole run must have too.
  std::vector<bool> refused;
  bool ok = true;
};

void Tally(const char* path, Range* range) {
  Database d;
  if (!Open(path, &d)) {
    range->ok = false;
    return;
  }
  Levels levels;  // of this range, for the limit of names
  // Lines cut and hashed, looked up a few at a time (PrefetchEntry).
  struct Pending {
    std::string_view level;
    std::string_view name;
    std::uint32_t hash;
  };
  std::array<Pending, 8> pending;
  std::size_t pendingCount = 0;
  const auto lookUp = [&] {
    for (std::size_t i = 0; i < pendingCount; ++i) range->pairs.PrefetchKey(pending[i].hash);
    for (std::size_t i = 0; i < pendingCount; ++i) {
      const Pending& p = pending[i];
      bool added = false;
      range->pairs.Find(p.level, p.name, p.hash, &added);
      if (!added) continue;
      std::size_t at = levels.Find(p.level);
      if (at == levels.texts.size()) {
        levels.texts.emplace_back(p.level);
        levels.names.push_back(0);
      }
      range->refused.push_back(levels.names[at] == kMaxNames);
      if (levels.names[at] < kMaxNames) ++levels.names[at];
    }
    pendingCount = 0;
  };
  range->ok = ScanDocuments(
      &d, range->ids, range->count,
      [&](std::string_view piece, std::size_t marker) {
        Pending& p = pending[pendingCount];
        if (!Cut(piece, marker, &p.level, &p.name)) return;
        p.hash = PairHash(p.level, p.name);
        range->pairs.PrefetchEntry(p.hash);
        if (++pendingCount == pending.size()) lookUp();
      },
      lookUp);
}

// The processors this process may run on, as the program counts them; its
// own copy, since the reference takes nothing from the program it is the bar
// of.
unsigned ProcessorsAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = ProcessorsAvailable();
  int arg = 1;
  if (arg + 1 < argc && std::strcmp(argv[arg], "--threads") == 0) {
    threads = static_cast<unsigned>(std::max(1, std::atoi(argv[arg + 1])));
    arg += 2;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: %s [--threads N] DB\n", argv[0]);
    return 2;
  }
  const char* path = argv[arg];
  // Without the counting of memory, SQLite takes no process-wide lock on
  // every allocation, which the threads' connections would wait on; each
  // connection is used by one thread only.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  sqlite3_config(SQLITE_CONFIG_MULTITHREAD);

  std::vector<std::uint32_t> ids;
  {
    Database d;
    if (!Open(path, &d) || !ReadEntries(path, &d, &ids)) return 1;
  }
  threads =
      static_cast<unsigned>(std::max<std::size_t>(1, std::min<std::size_t>(threads, ids.size())));

  std::vector<Range> ranges(threads);
  for (unsigned t = 0; t < threads; ++t) {
    const std::size_t from = ids.size() * t / threads;
    const std::size_t to = ids.size() * (t + 1) / threads;
    ranges[t].ids = ids.data() + from;
    ranges[t].count = to - from;
  }
  if (threads == 1) {
    Tally(path, &ranges[0]);
  } else {
    std::vector<std::thread> running;
    for (Range& range : ranges) running.emplace_back(Tally, path, &range);
    for (std::thread& t : running) t.join();
  }

  // The ranges' pairs in view order, with the limits of the table.
  PairTable merged;
  Levels levels;
  bool levelRefused = false;
  for (const Range& range : ranges) {
    if (!range.ok) return 1;
    for (std::uint32_t n = 0; n < range.pairs.size(); ++n) {
      if (range.refused[n]) continue;
      const std::string_view level = range.pairs.Level(n);
      const std::string_view name = range.pairs.Name(n);
      bool added = false;
      merged.Find(level, name, range.pairs.hash(n), &added);
      if (!added) continue;
      std::size_t at = levels.Find(level);
      if (at == levels.texts.size()) {
        if (levels.texts.size() == kMaxLevels) {
          levelRefused = true;
          continue;
        }
        levels.texts.emplace_back(level);
        levels.names.push_back(0);
      }
      if (levels.names[at] < kMaxNames) ++levels.names[at];
    }
  }

  if (levelRefused) {
    Database d;
    if (!Open(path, &d)) return 1;
    const bool ok = ScanDocuments(
        &d, ids.data(), ids.size(),
        [&](std::string_view piece, std::size_t marker) {
          std::string_view level;
          std::string_view name;
          if (Cut(piece, marker, &level, &name) && levels.Find(level) == levels.texts.size()) {
            const std::string text(level);
            std::fprintf(stderr, "Could not add entry for %s.  More than %d client levels found!\n",
                         text.c_str(), static_cast<int>(kMaxLevels));
          }
        },
        [] {});
    if (!ok) return 1;
  }

  for (std::size_t r = 0; r < levels.texts.size(); ++r) {
    std::printf("%s - %zu %s\n", levels.texts[r].c_str(), levels.names[r],
                levels.names[r] > 1 ? "entries" : "entry");
  }
  std::printf("\n");
  return 0;
}
