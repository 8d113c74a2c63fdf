// Opaque handles: numbers that stand for objects the caller never sees. Each
// table hands out numbers that are never reused within the process and tagged
// with the table's kind, so a handle of one kind passed as another is caught.
#ifndef QUILLMAR_NOTESRT_HANDLE_TABLE_H_
#define QUILLMAR_NOTESRT_HANDLE_TABLE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace notesrt {

// The handle numbered `n` (from 1) of the table tagged `tag`.
constexpr std::uint32_t TaggedHandle(std::uint32_t tag, std::uint32_t n) {
  return (tag << 24) | (n & 0x00ffffffu);
}

template <class Object, class Handle = std::uint32_t>
class HandleTable {
 public:
  // `tag` goes into the high bits of 32-bit handles (0 for 16-bit ones).
  explicit HandleTable(std::uint32_t tag) : tag_(tag) {}

  Handle Add(std::unique_ptr<Object> object) {
    Handle h = Next();
    objects_.emplace(h, std::move(object));
    return h;
  }
  // nullptr for a wrong or closed handle.
  Object* Get(Handle h) const {
    auto it = objects_.find(h);
    return it == objects_.end() ? nullptr : it->second.get();
  }
  std::unique_ptr<Object> Remove(Handle h) {
    auto it = objects_.find(h);
    if (it == objects_.end()) return nullptr;
    std::unique_ptr<Object> o = std::move(it->second);
    objects_.erase(it);
    return o;
  }
  // Visits (handle, object&) in handle order.
  template <class F>
  void ForEach(F&& f) const {
    for (const auto& [h, o] : objects_) f(h, *o);
  }
  bool empty() const { return objects_.empty(); }
  void Clear() { objects_.clear(); }

 private:
  Handle Next() {
    if constexpr (sizeof(Handle) >= 4) {
      return TaggedHandle(tag_, ++counter_);
    } else {
      // 16-bit handles: skip 0 on wrap-around and any number still in use.
      Handle h;
      do {
        h = static_cast<Handle>(++counter_);
      } while (h == 0 || objects_.count(h) != 0);
      return h;
    }
  }

  std::uint32_t tag_;
  std::uint32_t counter_ = 0;
  std::map<Handle, std::unique_ptr<Object>> objects_;
};

// The same numbering of 32-bit handles, for a table that many threads use at
// once (the notes of a threaded walk and the blocks of their values). One
// process-wide lock taken on every call made the threads queue behind each
// other; here the objects are spread over shards by handle, each with a lock
// of its own, so threads at work on different handles never meet, and the
// next number comes from an atomic counter. Handles, their order and their
// never being reused are as in HandleTable.
template <class Object>
class ConcurrentHandleTable {
 public:
  explicit ConcurrentHandleTable(std::uint32_t tag) : tag_(tag) {}

  std::uint32_t Add(std::unique_ptr<Object> object) {
    const std::uint32_t h =
        TaggedHandle(tag_, counter_.fetch_add(1, std::memory_order_relaxed) + 1);
    Shard& shard = ShardOf(h);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.objects.emplace(h, std::move(object));
    return h;
  }
  // Calls `f` with the object of `h`, or nullptr for a wrong or closed
  // handle, and returns what it returns; the object stays in the table while
  // `f` runs. `f` must not call into the table.
  template <class F>
  auto With(std::uint32_t h, F&& f) {
    Shard& shard = ShardOf(h);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.objects.find(h);
    return f(it == shard.objects.end() ? nullptr : it->second.get());
  }
  // As With, where `f` also gets a flag to set for the object to be taken
  // out (and destroyed) under the same lock once `f` returns.
  template <class F>
  auto Change(std::uint32_t h, F&& f) {
    Shard& shard = ShardOf(h);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.objects.find(h);
    bool remove = false;
    auto result = f(it == shard.objects.end() ? nullptr : it->second.get(), &remove);
    if (remove && it != shard.objects.end()) shard.objects.erase(it);
    return result;
  }
  std::unique_ptr<Object> Remove(std::uint32_t h) {
    Shard& shard = ShardOf(h);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.objects.find(h);
    if (it == shard.objects.end()) return nullptr;
    std::unique_ptr<Object> o = std::move(it->second);
    shard.objects.erase(it);
    return o;
  }
  // Takes every object out, in handle order. Objects added meanwhile by
  // another thread may stay.
  std::vector<std::pair<std::uint32_t, std::unique_ptr<Object>>> TakeAll() {
    std::vector<std::pair<std::uint32_t, std::unique_ptr<Object>>> all;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      for (auto& [h, o] : shard.objects) all.emplace_back(h, std::move(o));
      shard.objects.clear();
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return all;
  }

 private:
  // Consecutive handles, as the threads of a walk make them, fall into
  // different shards.
  static constexpr std::size_t kShards = 64;
  // A line of cache each, so that two threads' locks never share one.
  struct alignas(64) Shard {
    std::mutex mutex;
    std::map<std::uint32_t, std::unique_ptr<Object>> objects;
  };
  Shard& ShardOf(std::uint32_t h) { return shards_[h % kShards]; }

  const std::uint32_t tag_;
  std::atomic<std::uint32_t> counter_{0};
  std::array<Shard, kShards> shards_;
};

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_HANDLE_TABLE_H_
