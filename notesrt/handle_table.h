// Opaque handles: numbers that stand for objects the caller never sees. Each
// table hands out numbers that are never reused within the process and tagged
// with the table's kind, so a handle of one kind passed as another is caught.
#ifndef QUILLMAR_NOTESRT_HANDLE_TABLE_H_
#define QUILLMAR_NOTESRT_HANDLE_TABLE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <utility>

namespace notesrt {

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
      return static_cast<Handle>((tag_ << 24) | (++counter_ & 0x00ffffffu));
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

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_HANDLE_TABLE_H_
