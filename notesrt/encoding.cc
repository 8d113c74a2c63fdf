// Value encodings of numbers and text lists, their order for views, and the
// exported encoders of admin.h.
#include "notesrt/encoding.h"

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "notesrt/admin.h"

namespace notesrt::encoding {
namespace {

// Numbers become eight little-endian bytes and back, and text lists are built, extended and walked
// in one layout of a count followed by length-prefixed entries. AppendListEntry and both list
// readers rely on ForEachListEntry to check the whole shape first, so malformed input leaves the
// caller's data as it was. SortKey writes its numbers big-endian instead, because its keys are
// compared from the first byte on.
constexpr std::uint32_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

std::uint64_t ReadLe64(const char* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) {
    v = v << 8 | static_cast<unsigned char>(p[i]);
  }
  return v;
}

}  // namespace

// Counts by walking the whole list, so the cost of an append grows with the entries already there.
// `entry` must not point into `*bytes`, whose buffer can move while the length is appended.
bool AppendListEntry(std::string* bytes, std::size_t start, std::string_view entry) {
  if (start > bytes->size()) {
    return false;
  }
  std::uint32_t count = 0;
  if (!ForEachListEntry(std::string_view(*bytes).substr(start), [&](std::string_view) {
        ++count;
        return true;
      })) {
    return false;
  }
  // At the largest count, count + 1 would wrap to 0 and the list would read as empty.
  if (count == kMaxLength || entry.size() > kMaxLength) {
    return false;
  }
  char length[kListLengthSize];
  WriteLe32(length, static_cast<std::uint32_t>(entry.size()));
  bytes->append(length, sizeof length);
  bytes->append(entry);
  // The pointer is taken after the appends, which may have reallocated the buffer.
  WriteLe32(bytes->data() + start, count + 1);
  return true;
}

std::string EncodeNumberValue(double number) {
  const auto bits = std::bit_cast<std::uint64_t>(number);
  std::string out(kNumberSize, '\0');
  for (std::size_t i = 0; i < kNumberSize; ++i) {
    out[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
  }
  return out;
}

std::string SortKey(std::uint16_t type, std::string_view value) {
  std::string key;
  key.reserve(2 + value.size());
  key.push_back(static_cast<char>(type >> 8));
  key.push_back(static_cast<char>(type & 0xff));
  // A number value of any other size falls through and is ordered by its raw bytes.
  if (type == admin::kTypeNumber && value.size() == kNumberSize) {
    // IEEE bits, big-endian, with the sign flipped for positives and every
    // bit flipped for negatives: then memcmp follows numeric order.
    std::uint64_t bits = ReadLe64(value.data());
    // 1.0 is 0x3FF0... and becomes 0xBFF0...; -2.5 is 0xC004... and becomes 0x3FFB..., so it sorts
    // first. -0.0 lands just below 0.0.
    bits = (bits >> 63) != 0 ? ~bits : bits | (1ULL << 63);
    for (int i = 7; i >= 0; --i) {
      key.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
    return key;
  }
  key.append(value);
  return key;
}

}  // namespace notesrt::encoding

namespace notesrt::admin {

std::string EncodeNumber(double number) { return encoding::EncodeNumberValue(number); }

bool DecodeNumber(const std::string& value, double* number) {
  if (number == nullptr || value.size() != encoding::kNumberSize) {
    return false;
  }
  std::uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) {
    bits = bits << 8 | static_cast<unsigned char>(value[i]);
  }
  *number = std::bit_cast<double>(bits);
  return true;
}

// The exact size is summed first: {"ab", ""} takes 4 + (4 + 2) + (4 + 0) = 14 bytes.
std::string EncodeTextList(const std::vector<std::string>& entries) {
  std::size_t size = encoding::kListCountSize;
  for (const std::string& e : entries) {
    size += encoding::kListLengthSize + e.size();
  }
  std::string out(size, '\0');
  encoding::WriteLe32(out.data(), static_cast<std::uint32_t>(entries.size()));
  std::size_t at = encoding::kListCountSize;
  for (const std::string& e : entries) {
    encoding::WriteLe32(out.data() + at, static_cast<std::uint32_t>(e.size()));
    at += encoding::kListLengthSize;
    out.replace(at, e.size(), e);
    at += e.size();
  }
  return out;
}

// Returns true for a well-formed list even when `visit` stops it early.
bool VisitTextList(std::string_view value,
                   const std::function<bool(std::string_view entry)>& visit) {
  return encoding::ForEachListEntry(value, [&](std::string_view e) { return visit(e); });
}

bool DecodeTextList(const std::string& value, std::vector<std::string>* entries) {
  if (entries == nullptr) {
    return false;
  }
  // Entries gather in a local vector, so `*entries` changes only once the whole list has been
  // read.
  std::vector<std::string> out;
  if (!encoding::ForEachListEntry(value, [&](std::string_view e) {
        out.emplace_back(e);
        return true;
      })) {
    return false;
  }
  *entries = std::move(out);
  return true;
}

}  // namespace notesrt::admin
