// The hash index beside the level table against the searches in table order:
// on random tallies, both must give the same record and slot for every text,
// and the table must hold what the in-order rules put there.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "analysis/level_table.h"

namespace quillmar::analysis {
namespace {

class LevelIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLevelTableForTests(); }
  void TearDown() override { ResetLevelTableForTests(); }
};

// Random texts over a small alphabet, so that many are equal, many share a
// prefix, some are empty, and some run past the field and are cut there.
std::string RandomText(std::mt19937& random, std::size_t longest) {
  static const char alphabet[] = "ab/=. (";
  std::uniform_int_distribution<int> kind(0, 19);
  std::size_t length = 0;
  const int k = kind(random);
  if (k == 0) {
    length = 0;
  } else if (k == 1) {
    length = longest - 2 + random() % 6;  // about the field's width
  } else {
    length = 1 + random() % 12;
  }
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += alphabet[random() % (sizeof alphabet - 1)];
  }
  return text;
}

// Where the in-order search finds a text, the index finds it too; where it
// finds nothing, neither does the index.
void ExpectSameAnswers(const std::string& level, const std::string& name) {
  const std::int32_t record = FindLevelInOrder(level.c_str());
  ASSERT_EQ(FindLevel(level.c_str()), record) << "level '" << level << "'";
  for (std::int32_t r = 0; r < LevelCount; ++r) {
    ASSERT_EQ(FindName(r, name.c_str()), FindNameInOrder(r, name.c_str()))
        << "record " << r << ", name '" << name << "'";
  }
}

// A model of the tally with the rules stated plainly: find by walking the
// table in order, append what is new while there is room.
struct Model {
  std::vector<std::string> levels;
  std::vector<std::vector<std::string>> names;

  void Record(std::string level, std::string name) {
    level = level.substr(0, LevelTextSize - 1);
    name = name.substr(0, ClientNameSize - 1);
    std::size_t r = 0;
    while (r < levels.size() && levels[r] != level) {
      ++r;
    }
    if (r == levels.size()) {
      if (levels.size() == MaxLevels) {
        return;
      }
      levels.push_back(level);
      names.push_back({name});
      return;
    }
    for (const std::string& n : names[r]) {
      if (n == name) {
        return;
      }
    }
    if (names[r].size() < MaxNamesPerLevel) {
      names[r].push_back(name);
    }
  }
};

// Settled, by the searches in table order: the level is there, and the name
// is in its record or the record is full.
bool SettledInOrder(const std::string& level, const std::string& name) {
  const std::int32_t record = FindLevelInOrder(level.c_str());
  if (record < 0) {
    return false;
  }
  return FindNameInOrder(record, name.c_str()) >= 0 ||
         LevelTable[record].lastNameIndex + 1 == static_cast<std::int32_t>(MaxNamesPerLevel);
}

void ExpectTableIs(const Model& model) {
  ASSERT_EQ(LevelCount, static_cast<std::int32_t>(model.levels.size()));
  for (std::size_t r = 0; r < model.levels.size(); ++r) {
    ASSERT_EQ(LevelTable[r].releaseLevel.data(), model.levels[r]);
    ASSERT_EQ(LevelTable[r].lastNameIndex + 1, static_cast<std::int32_t>(model.names[r].size()));
    for (std::size_t slot = 0; slot < model.names[r].size(); ++slot) {
      ASSERT_EQ(LevelTable[r].clientNames[slot].data(), model.names[r][slot]);
    }
  }
}

TEST_F(LevelIndexTest, RandomTalliesGiveTheAnswersOfTheInOrderSearch) {
  testing::internal::CaptureStderr();  // the 26th and later levels complain
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ResetLevelTableForTests();
    std::mt19937 random(seed);
    Model model;
    // One level that fills up, a few levels, or more than 25 levels.
    const int levelChoices = seed % 3 == 0 ? 1 : seed % 3 == 1 ? 3 : 40;
    for (int step = 0; step < 4000; ++step) {
      const std::string level = random() % 8 == 0 ? RandomText(random, LevelTextSize)
                                                  : "L" + std::to_string(random() % levelChoices);
      const std::string name = RandomText(random, ClientNameSize);
      // Not ASSERT: the loop must end through the release of standard error.
      const bool settledBefore = SettledInOrder(level, name);
      EXPECT_EQ(IsSettled(level.c_str(), name.c_str()), settledBefore);
      const bool settles = RecordClientSettles(level.c_str(), name.c_str());
      EXPECT_EQ(settles, SettledInOrder(level, name));
      if (HasFailure()) {
        break;
      }
      model.Record(level, name);
      ExpectSameAnswers(level, name);
      ExpectSameAnswers(RandomText(random, LevelTextSize), RandomText(random, ClientNameSize));
      if (HasFatalFailure()) {
        break;
      }
    }
    ExpectTableIs(model);
  }
  testing::internal::GetCapturedStderr();
}

// RecordClientText takes the lengths it is given, as the cut of a session
// line gives them, with other bytes right behind each text: the table is the
// one the in-order rules make of the texts alone, and every answer of the
// index is the in-order search's. Levels cycle through 30, so that 26th
// levels are refused (and complain) and some records fill up.
TEST_F(LevelIndexTest, RecordClientTextRecordsTheTextsOfTheirLengths) {
  testing::internal::CaptureStderr();
  std::mt19937 random(7);
  Model model;
  for (int step = 0; step < 6000 && !HasFailure(); ++step) {
    const std::string level = random() % 10 == 0 ? RandomText(random, LevelTextSize)
                                                 : "L" + std::to_string(random() % 30);
    const std::string name = RandomText(random, ClientNameSize);
    // One buffer: the name, " (", the level and more text, as in a line.
    const std::string line = name + " (" + level + ")" + RandomText(random, 20) + "x";
    const std::string_view whole(line);
    RecordClientText(whole.substr(name.size() + 2, level.size()), whole.substr(0, name.size()));
    model.Record(level, name);
    ExpectSameAnswers(level, name);
  }
  testing::internal::GetCapturedStderr();
  ExpectTableIs(model);
}

// The same lines recorded in batches of up to eight, each prepared before
// the first of its batch is recorded: the same table, the same counters and
// the same messages for 26th levels, in the same order, as one at a time.
TEST_F(LevelIndexTest, PreparedRecordsInBatchesGiveTheTableOfOneAtATime) {
  std::mt19937 random(11);
  std::vector<std::string> lines;
  std::vector<std::pair<std::size_t, std::size_t>> parts;  // name length, level length
  for (int i = 0; i < 5000; ++i) {
    const std::string level = random() % 10 == 0 ? RandomText(random, LevelTextSize)
                                                 : "L" + std::to_string(random() % 30);
    const std::string name = RandomText(random, ClientNameSize);
    lines.push_back(name + " (" + level + ")" + RandomText(random, 20) + "x");
    parts.emplace_back(name.size(), level.size());
  }
  const auto level = [&](std::size_t i) {
    return std::string_view(lines[i]).substr(parts[i].first + 2, parts[i].second);
  };
  const auto name = [&](std::size_t i) {
    return std::string_view(lines[i]).substr(0, parts[i].first);
  };

  testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < lines.size(); ++i) RecordClientText(level(i), name(i));
  const std::string oneAtATime = testing::internal::GetCapturedStderr();
  Model model;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    model.Record(std::string(level(i)), std::string(name(i)));
  }
  ExpectTableIs(model);
  const std::int32_t longest = LongestNameLength;
  ASSERT_NE(oneAtATime, "");

  ResetLevelTableForTests();
  testing::internal::CaptureStderr();
  std::array<SettledTest, 8> batch{};
  for (std::size_t i = 0; i < lines.size();) {
    const std::size_t size = std::min<std::size_t>(1 + random() % batch.size(), lines.size() - i);
    for (std::size_t k = 0; k < size; ++k) PrepareRecord(level(i + k), name(i + k), &batch[k]);
    for (std::size_t k = 0; k < size; ++k) RecordPrepared(batch[k]);
    i += size;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), oneAtATime);
  ExpectTableIs(model);
  EXPECT_EQ(LongestNameLength, longest);
}

// A full table: 25 records of 2500 names of the shape a server writes. Every
// stored name is found at its slot both ways, and names past the limit stay
// out.
TEST_F(LevelIndexTest, FullTableFindsEveryNameAtItsSlot) {
  auto level = [](int r) { return "Release 9." + std::to_string(r); };
  auto name = [](int n) { return "CN=User " + std::to_string(n) + "/O=Org"; };
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    // A different order in every record, so that slots differ between them.
    for (int i = 0; i < static_cast<int>(MaxNamesPerLevel) + 10; ++i) {
      RecordClient(level(r).c_str(), name((i * 7 + r * 131) % 2600).c_str());
    }
  }
  ASSERT_EQ(LevelCount, static_cast<std::int32_t>(MaxLevels));
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    ASSERT_EQ(FindLevel(level(r).c_str()), r);
    const LevelRecord& record = LevelTable[r];
    ASSERT_EQ(record.lastNameIndex + 1, static_cast<std::int32_t>(MaxNamesPerLevel));
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      const char* stored = record.clientNames[slot].data();
      ASSERT_EQ(FindName(r, stored), slot);
      ASSERT_EQ(FindNameInOrder(r, stored), slot);
    }
    // Of the 2510 names offered to a record, the ten last new ones found it full.
    int missing = 0;
    for (int n = 0; n < 2600; ++n) {
      const std::int32_t slot = FindName(r, name(n).c_str());
      ASSERT_EQ(slot, FindNameInOrder(r, name(n).c_str()));
      if (slot < 0) {
        ++missing;
      }
    }
    EXPECT_EQ(missing, 100);
  }
  EXPECT_EQ(FindLevel("Release 9.25"), -1);
  EXPECT_EQ(FindLevelInOrder("Release 9.25"), -1);
}

// IsSettled on other threads while one thread records `pairs` pairs: every
// pair that a reader once saw settled is settled at the end, no name that was
// never offered is ever seen settled, and every pair that was recorded is
// settled (the readers race the recording on purpose; the thread sanitizer
// build runs this too). Levels cycle through 30, so the last five are refused.
template <class Name>
void ExpectSettledPairsStaySettledAcrossThreads(int pairs, Name name) {
  testing::internal::CaptureStderr();  // levels past the 25th complain
  auto level = [](int i) { return "R" + std::to_string(i % 30); };
  std::atomic<bool> done{false};
  std::atomic<bool> neverOffered{false};
  std::vector<std::vector<int>> seen(3);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        for (int i = t; i < pairs; i += 97) {
          if (IsSettled(level(i).c_str(), name(i).c_str())) seen[t].push_back(i);
          // Never offered, under a level that is there and never full.
          if (IsSettled(level(i % 25).c_str(), ("CN=never " + std::to_string(i)).c_str()))
            neverOffered.store(true);
        }
      }
    });
  }
  for (int i = 0; i < pairs; ++i) {
    RecordClient(level(i).c_str(), name(i).c_str());
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(neverOffered.load()) << "a name never offered was seen settled";
  for (const std::vector<int>& pairsSeen : seen) {
    for (const int i : pairsSeen) ASSERT_TRUE(SettledInOrder(level(i), name(i))) << i;
  }
  for (int i = 0; i < pairs; ++i) {
    ASSERT_EQ(IsSettled(level(i).c_str(), name(i).c_str()), SettledInOrder(level(i), name(i)));
    ASSERT_EQ(SettledInOrder(level(i), name(i)), i % 30 < 25) << i;
  }
}

TEST_F(LevelIndexTest, PairsSeenSettledFromOtherThreadsStaySettled) {
  ExpectSettledPairsStaySettledAcrossThreads(
      9000, [](int i) { return "CN=" + std::to_string(i % 3000); });
}

// The same while the name copies fill their arena: names of 256 characters
// after the cut, each under three levels, so that the readers compare with
// copies made for other levels, and, once the arena is full, with the slots.
TEST_F(LevelIndexTest, PairsSeenSettledFromOtherThreadsStaySettledPastTheNameArena) {
  constexpr int Names = 8501;  // not a multiple of 30: each name under three levels
  static_assert(Names * (ClientNameSize - 1) > NameArenaSize);
  ExpectSettledPairsStaySettledAcrossThreads(3 * Names, [](int i) {
    std::string text = "CN=" + std::to_string(i % Names) + "/";
    text.resize(300, 'q');
    return text;
  });
}

// Texts of the log that hold a NUL byte: the index tells apart the pairs that
// differ only after it, also once it has grown past its first sizes (7,200
// pairs, then each again), with the names under two levels, the levels with
// a NUL of their own, and the same bytes up to the NUL under a third.
TEST_F(LevelIndexTest, TextsWithANulByteStayApartAsTheIndexGrows) {
  using namespace std::string_literals;
  const std::string levels[] = {"R1\0a"s, "R1\0b"s, "R1"s};
  const auto name = [](int i) { return "CN=N\0"s + std::to_string(i); };
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 2400; ++i) {
      for (const std::string& level : levels) {
        RecordClientText(level, name(i));
      }
    }
    SCOPED_TRACE(round);
    ASSERT_EQ(LevelCount, 3);
    for (std::int32_t r = 0; r < LevelCount; ++r) {
      EXPECT_EQ(LevelTable[r].lastNameIndex, 2399) << r;
    }
  }
  EXPECT_EQ(std::memcmp(LevelTable[1].releaseLevel.data(), "R1\0b", 5), 0);
  const std::string seventh = name(7);
  EXPECT_EQ(std::memcmp(LevelTable[2].clientNames[7].data(), seventh.data(), seventh.size() + 1),
            0);
}

// A name takes one copy however many levels it is recorded under, and a
// name that differs from a copied one in its last byte, or is one of its
// beginnings, takes a copy of its own; each is found at its slot.
TEST_F(LevelIndexTest, ANameUnderManyLevelsTakesOneCopy) {
  const std::string shared = "CN=Shared/O=Acme";
  const std::string last = "CN=Shared/O=Acmf";
  const std::string start = "CN=Shared";
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    const std::string level = "Release " + std::to_string(r);
    ASSERT_TRUE(RecordClientSettles(level.c_str(), shared.c_str()));
    ASSERT_EQ(NameArenaBytesUsedForTests(), shared.size()) << r;
  }
  ASSERT_TRUE(RecordClientSettles("Release 3", last.c_str()));
  ASSERT_TRUE(RecordClientSettles("Release 7", start.c_str()));
  ASSERT_TRUE(RecordClientSettles("Release 9", last.c_str()));
  EXPECT_EQ(NameArenaBytesUsedForTests(), shared.size() + last.size() + start.size());
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    EXPECT_EQ(FindName(r, shared.c_str()), 0) << r;
  }
  EXPECT_EQ(FindName(3, last.c_str()), 1);
  EXPECT_EQ(FindName(9, last.c_str()), 1);
  EXPECT_EQ(FindName(7, start.c_str()), 1);
  EXPECT_EQ(FindName(7, last.c_str()), -1);
}

// Names whose copies no longer fit in the arena are found at their slots and
// refused for a full level exactly as those with a copy. Every name is 256
// characters after the cut and offered with more behind it; one in five is
// offered under every level and so shares one copy, recorded before the
// arena is full or after. 24 levels fill up; the last takes 1000 names, so
// that a name it never met is not settled there.
TEST_F(LevelIndexTest, NamesPastTheArenaAreFoundAndRefusedAsBefore) {
  constexpr int Offered = static_cast<int>(MaxNamesPerLevel) + 10;
  static_assert(MaxLevels * MaxNamesPerLevel * (ClientNameSize - 1) > 4 * NameArenaSize);
  auto level = [](int r) { return "Release " + std::to_string(r); };
  auto name = [](int r, int i, char last) {
    std::string text = i % 5 == 0 ? "CN=Shared " + std::to_string(i)
                                  : "CN=" + std::to_string(r) + " " + std::to_string(i);
    text.resize(ClientNameSize - 2, '-');
    text += last;
    return text + "past the field";
  };
  // Every name offered is new to its level: the first 2500 (or 1000) of each
  // are stored in the order offered, cut to 256, and the rest refused.
  auto limit = [](int r) { return r < static_cast<int>(MaxLevels) - 1 ? MaxNamesPerLevel : 1000; };
  Model expected;
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    expected.levels.push_back(level(r));
    expected.names.emplace_back();
    for (int i = 0; i < static_cast<int>(limit(r)); ++i) {
      expected.names[r].push_back(name(r, i, 'z').substr(0, ClientNameSize - 1));
    }
  }
  for (int i = 0; i < Offered; ++i) {
    for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
      if (r == static_cast<int>(MaxLevels) - 1 && i >= 1000) continue;
      EXPECT_TRUE(RecordClientSettles(level(r).c_str(), name(r, i, 'z').c_str()));
    }
    ASSERT_FALSE(HasFailure()) << "name " << i;
  }
  ExpectTableIs(expected);
  for (int r = 0; r < static_cast<int>(MaxLevels); ++r) {
    SCOPED_TRACE("level " + std::to_string(r));
    const bool full = limit(r) == MaxNamesPerLevel;
    ASSERT_EQ(FindLevel(level(r).c_str()), r);
    for (int i = 0; i < Offered; ++i) {
      // As offered, as stored, and differing in the last character kept.
      const std::string offered = name(r, i, 'z');
      const std::string stored = offered.substr(0, ClientNameSize - 1);
      const std::string other = name(r, i, 'y');
      const std::int32_t slot = i < static_cast<int>(limit(r)) ? i : -1;
      ASSERT_EQ(FindName(r, offered.c_str()), slot) << i;
      ASSERT_EQ(FindName(r, stored.c_str()), slot) << i;
      ASSERT_EQ(FindName(r, other.c_str()), -1) << i;
      ASSERT_EQ(IsSettled(level(r).c_str(), offered.c_str()), full || slot >= 0) << i;
      ASSERT_EQ(IsSettled(level(r).c_str(), other.c_str()), full) << i;
    }
  }
  // A full level still refuses a new name: it is settled, and stays out.
  const std::string late = name(0, Offered, 'z');
  EXPECT_TRUE(RecordClientSettles(level(0).c_str(), late.c_str()));
  EXPECT_EQ(FindName(0, late.c_str()), -1);
  EXPECT_EQ(LevelTable[0].lastNameIndex + 1, static_cast<std::int32_t>(MaxNamesPerLevel));
}

// The arena filled to its last byte by copies of 256 and fewer characters,
// then names of no, one and a few characters, new and already copied: each
// is found where the search in table order finds it, under every level.
TEST_F(LevelIndexTest, NamesAroundTheArenasLastByteAreFoundAtTheirSlots) {
  constexpr std::size_t Long = ClientNameSize - 1;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < NameArenaSize / Long; ++i) {
    std::string text = "CN=" + std::to_string(i) + "/";
    text.resize(Long, 'f');
    names.push_back(text);
  }
  if (NameArenaSize % Long != 0) {
    names.push_back(std::string(NameArenaSize % Long, 'r'));
  }
  for (const char* tail : {"", "a", "bc", "a", "CN=0/", "defghijklmn"}) {
    names.emplace_back(tail);
  }
  names.push_back(names[0]);
  names.push_back(names[1] + "longer than the field, so cut");
  const auto level = [](std::size_t i) { return "L" + std::to_string(i % 8); };
  static_assert(NameArenaSize / (ClientNameSize - 1) + 9 < 8 * MaxNamesPerLevel);
  Model model;
  for (std::size_t i = 0; i < names.size(); ++i) {
    RecordClient(level(i).c_str(), names[i].c_str());
    model.Record(level(i), names[i]);
  }
  ExpectTableIs(model);
  // Every name from the last few copies that fill the arena on, and a sample
  // of those before (the in-order search of them all would take minutes
  // under the thread sanitizer).
  const std::size_t lastFew = names.size() - 14;
  for (std::size_t i = 0; i < names.size(); i += i < lastFew ? 61 : 1) {
    for (std::int32_t r = 0; r < LevelCount; ++r) {
      ASSERT_EQ(FindName(r, names[i].c_str()), FindNameInOrder(r, names[i].c_str()))
          << "record " << r << ", name " << i << " '" << names[i] << "'";
    }
  }
}

// The reset of the tests empties the index with the table: a level or name
// of an earlier tally is not found in a new one.
TEST_F(LevelIndexTest, ResetForgetsTheIndexWithTheTable) {
  RecordClient("R1", "CN=A");
  RecordClient("R2", "CN=B");
  ResetLevelTableForTests();
  EXPECT_EQ(FindLevel("R1"), -1);
  RecordClient("R2", "CN=C");
  EXPECT_EQ(FindLevel("R2"), 0);
  EXPECT_EQ(FindName(0, "CN=B"), -1);
  EXPECT_EQ(FindName(0, "CN=C"), 0);
  EXPECT_EQ(LevelTable[0].lastNameIndex, 0);
}

}  // namespace
}  // namespace quillmar::analysis
