// The value encodings of the runtime's item types, as stored in items.value
// and handed out after the type word (docs/item-types.md). Decoding never
// reads past the value and refuses anything that is not exactly one value.
#ifndef QUILLMAR_NOTESRT_ENCODING_H_
#define QUILLMAR_NOTESRT_ENCODING_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace notesrt::encoding {

constexpr std::size_t kNumberSize = 8;
constexpr std::size_t kTimeSize = 8;
// A text list: a 4-byte count, then per entry a 4-byte length and its bytes,
// all lengths little-endian. Appending touches only the end and the count.
constexpr std::size_t kListCountSize = 4;
constexpr std::size_t kListLengthSize = 4;

inline std::uint32_t ReadLe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(u[0]) | static_cast<std::uint32_t>(u[1]) << 8 |
         static_cast<std::uint32_t>(u[2]) << 16 | static_cast<std::uint32_t>(u[3]) << 24;
}

inline void WriteLe32(char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Calls visit(std::string_view entry) for each entry in order; false (after
// visiting nothing) when `value` is not exactly one well-formed text list.
// `visit` returns false to stop early.
template <class Visit>
bool ForEachListEntry(std::string_view value, Visit&& visit) {
  if (value.size() < kListCountSize) return false;
  const std::uint32_t count = ReadLe32(value.data());
  // Check the whole shape before the first visit.
  std::size_t at = kListCountSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (value.size() - at < kListLengthSize) return false;
    const std::uint32_t length = ReadLe32(value.data() + at);
    at += kListLengthSize;
    if (value.size() - at < length) return false;
    at += length;
  }
  if (at != value.size()) return false;
  at = kListCountSize;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t length = ReadLe32(value.data() + at);
    at += kListLengthSize;
    if (!visit(value.substr(at, length))) break;
    at += length;
  }
  return true;
}

// Appends `entry` to the list that fills `bytes` from `start` to its end.
// False, with `bytes` unchanged, when the list is malformed or would outgrow
// its counts.
bool AppendListEntry(std::string* bytes, std::size_t start, std::string_view entry);

std::string EncodeNumberValue(double number);

// Bytes that compare (memcmp, then length) in the order of the values of one
// type: numbers numerically, everything else by its bytes. Prefixed by the
// type number so that mixed types group by type.
std::string SortKey(std::uint16_t type, std::string_view value);

}  // namespace notesrt::encoding

#endif  // QUILLMAR_NOTESRT_ENCODING_H_
