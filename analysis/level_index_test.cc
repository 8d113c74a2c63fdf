// The hash index beside the level table against the searches in table order:
// on random tallies, both must give the same record and slot for every text,
// and the table must hold what the in-order rules put there.
#include <gtest/gtest.h>

#include <atomic>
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

// IsSettled on other threads while one thread records: every pair that a
// reader once saw settled is settled at the end, no name that was never
// offered is ever seen settled, and every pair that was recorded is settled (the readers race the
// recording on purpose; the thread sanitizer build runs this too).
TEST_F(LevelIndexTest, PairsSeenSettledFromOtherThreadsStaySettled) {
  testing::internal::CaptureStderr();  // levels past the 25th complain
  auto level = [](int i) { return "R" + std::to_string(i % 30); };
  auto name = [](int i) { return "CN=" + std::to_string(i % 3000); };
  constexpr int Pairs = 9000;
  std::atomic<bool> done{false};
  std::atomic<bool> neverOffered{false};
  std::vector<std::vector<int>> seen(3);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        for (int i = t; i < Pairs; i += 97) {
          if (IsSettled(level(i).c_str(), name(i).c_str())) seen[t].push_back(i);
          // Never offered, under a level that is there and never full.
          if (IsSettled(level(i % 25).c_str(), ("CN=never " + std::to_string(i)).c_str()))
            neverOffered.store(true);
        }
      }
    });
  }
  for (int i = 0; i < Pairs; ++i) {
    RecordClient(level(i).c_str(), name(i).c_str());
  }
  done = true;
  for (std::thread& reader : readers) reader.join();
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(neverOffered.load()) << "a name never offered was seen settled";
  for (const std::vector<int>& pairs : seen) {
    for (const int i : pairs) ASSERT_TRUE(SettledInOrder(level(i), name(i))) << i;
  }
  for (int i = 0; i < Pairs; ++i) {
    ASSERT_EQ(IsSettled(level(i).c_str(), name(i).c_str()), SettledInOrder(level(i), name(i)));
    ASSERT_EQ(SettledInOrder(level(i), name(i)), i % 30 < 25) << i;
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
