// The handle table that threads share: numbers as the single-threaded table
// gives them, each met once however many threads add at once, objects found
// by their own handle only, taken out exactly once, and all of them handed
// back in handle order.
#include "notesrt/handle_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr std::uint32_t kTag = 0x0d;

struct Thing {
  int thread = 0;
  int index = 0;
};

using Table = notesrt::ConcurrentHandleTable<Thing>;

std::unique_ptr<Thing> Make(int thread, int index) {
  auto thing = std::make_unique<Thing>();
  thing->thread = thread;
  thing->index = index;
  return thing;
}

int IndexOf(Table& table, std::uint32_t h) {
  return table.With(h, [](const Thing* t) { return t == nullptr ? -1 : t->index; });
}

TEST(ConcurrentHandleTableTest, NumbersFollowEachOtherUnderTheTagAndAreNeverGivenAgain) {
  Table table(kTag);
  notesrt::HandleTable<Thing> single(kTag);
  for (int i = 0; i < 200; ++i) {
    const std::uint32_t h = table.Add(Make(0, i));
    EXPECT_EQ(h, single.Add(Make(0, i))) << i;
    EXPECT_EQ(h, (kTag << 24) | static_cast<std::uint32_t>(i + 1));
    if (i % 3 == 0) {
      ASSERT_NE(table.Remove(h), nullptr);
    }
  }
  // Taken out: gone, and its number is not given to the next.
  EXPECT_EQ(IndexOf(table, (kTag << 24) | 1), -1);
  EXPECT_EQ(table.Remove((kTag << 24) | 1), nullptr);
  EXPECT_EQ(table.Add(Make(0, 200)), (kTag << 24) | 201);
  EXPECT_EQ(IndexOf(table, (kTag << 24) | 2), 1);
  // Never given, of another tag, or 0.
  for (std::uint32_t wrong : {0u, (kTag << 24) | 202, (0x03u << 24) | 2, 2u}) {
    EXPECT_EQ(IndexOf(table, wrong), -1) << wrong;
    EXPECT_EQ(table.Remove(wrong), nullptr) << wrong;
  }
}

TEST(ConcurrentHandleTableTest, ThreadsAddingAtOnceGetDistinctHandlesAndFindOnlyTheirOwn) {
  constexpr int kThreads = 8;
  constexpr int kEach = 3000;
  Table table(kTag);
  std::vector<std::vector<std::uint32_t>> handles(kThreads);
  std::atomic<int> wrong{0};
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        const std::uint32_t h = table.Add(Make(t, i));
        handles[t].push_back(h);
        const bool mine = table.With(h, [&](const Thing* thing) {
          return thing != nullptr && thing->thread == t && thing->index == i;
        });
        if (!mine) {
          ++wrong;
        }
        // Every other one goes again at once.
        if (i % 2 == 1 && table.Remove(h) == nullptr) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  std::vector<std::uint32_t> all;
  std::vector<std::uint32_t> kept;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(std::is_sorted(handles[t].begin(), handles[t].end())) << t;
    for (int i = 0; i < kEach; ++i) {
      all.push_back(handles[t][i]);
      if (i % 2 == 0) {
        kept.push_back(handles[t][i]);
      }
    }
  }
  std::sort(all.begin(), all.end());
  // Exactly the numbers 1 to N: none twice, none skipped.
  for (std::size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i], (kTag << 24) | static_cast<std::uint32_t>(i + 1)) << i;
  }
  std::sort(kept.begin(), kept.end());
  const auto taken = table.TakeAll();
  ASSERT_EQ(taken.size(), kept.size());
  for (std::size_t i = 0; i < taken.size(); ++i) {
    ASSERT_EQ(taken[i].first, kept[i]) << "in handle order, " << i;
  }
  EXPECT_EQ(table.TakeAll().size(), 0u);
  EXPECT_EQ(IndexOf(table, kept.front()), -1);
}

TEST(ConcurrentHandleTableTest, AnObjectTakenOutByTwoThreadsAtOnceGoesOnce) {
  Table table(kTag);
  constexpr int kObjects = 2000;
  std::vector<std::uint32_t> handles;
  for (int i = 0; i < kObjects; ++i) {
    handles.push_back(table.Add(Make(0, i)));
  }
  std::atomic<int> removed{0};
  std::barrier start(2);
  auto remover = [&] {
    start.arrive_and_wait();
    for (std::uint32_t h : handles) {
      const bool went = table.Change(h, [](const Thing* thing, bool* remove) {
        *remove = thing != nullptr;
        return thing != nullptr;
      });
      if (went) {
        ++removed;
      }
    }
  };
  std::thread a(remover);
  std::thread b(remover);
  a.join();
  b.join();
  EXPECT_EQ(removed.load(), kObjects);
  EXPECT_EQ(table.TakeAll().size(), 0u);
  // A change that does not ask for it leaves the object in.
  const std::uint32_t h = table.Add(Make(0, 7));
  EXPECT_EQ(table.Change(h, [](Thing* thing, bool*) { return thing->index; }), 7);
  EXPECT_EQ(IndexOf(table, h), 7);
}

}  // namespace
