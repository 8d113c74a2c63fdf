// Session lines and the level table on arbitrary lines: every line that the
// scan would hand on goes through ParseSessionLine, and the table must end up
// as a plain model of the rules says: levels and names in the order first
// met, cut to their fields, at most 25 levels of at most 2500 names, repeats
// counted but not stored, LongestNameLength the longest name handed in.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/level_table.h"
#include "analysis/log_document.h"
#include "analysis/session_line.h"
#include "tests/fuzz/target_support.h"

namespace {

namespace qa = quillmar::analysis;

struct Model {
  std::vector<std::pair<std::string, std::vector<std::string>>> levels;
  std::int32_t sessions = 0;
  std::int32_t longest = 0;
  std::int32_t refused = 0;

  void Add(std::string line) {
    ++sessions;
    line.pop_back();
    const std::size_t paren = line.rfind('(');
    const std::size_t marker = line.find("Opened session for");
    if (paren == std::string::npos || marker == std::string::npos) return;
    const std::size_t nameBegin = marker + 19;
    std::string name =
        paren > 0 && paren - 1 > nameBegin ? line.substr(nameBegin, paren - 1 - nameBegin) : "";
    std::string level = line.substr(paren + 1);
    name.resize(std::min<std::size_t>(name.size(), 256));
    level.resize(std::min<std::size_t>(level.size(), 50));
    longest = std::max(longest, static_cast<std::int32_t>(name.size()));
    auto found =
        std::find_if(levels.begin(), levels.end(), [&](const auto& l) { return l.first == level; });
    if (found == levels.end()) {
      if (levels.size() == 25) {
        ++refused;
        return;
      }
      levels.push_back({level, {name}});
      return;
    }
    std::vector<std::string>& names = found->second;
    if (std::find(names.begin(), names.end(), name) == names.end() && names.size() < 2500) {
      names.push_back(name);
    }
  }
};

bool IsSessionLine(std::string_view line) {
  return line.find(qa::SessionMarker) != std::string_view::npos &&
         line.find('(') != std::string_view::npos && line.find(')') != std::string_view::npos;
}

template <std::size_t N>
std::string FieldText(const std::array<char, N>& field) {
  const std::size_t length = strnlen(field.data(), N);
  fuzzing::Check(length < N, "a field of the table is not NUL-terminated");
  return std::string(field.data(), length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qa::ResetLevelTableForTests();
  Model model;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Lines end at a line feed; a NUL inside one would end it for the scan too.
  std::size_t start = 0;
  fuzzing::WithQuietStderr([&] {
    while (start <= input.size()) {
      std::size_t end = input.find('\n', start);
      if (end == std::string_view::npos) end = input.size();
      std::string_view line = input.substr(start, end - start);
      line = line.substr(0, std::min(line.find('\0'), qa::LineMax));
      if (IsSessionLine(line)) {
        std::array<char, qa::LineBufferSize> buffer{};
        std::memcpy(buffer.data(), line.data(), line.size());
        fuzzing::Check(qa::ParseSessionLine(buffer.data()) == 0,
                       "ParseSessionLine returned nonzero");
        model.Add(std::string(line));
      }
      start = end + 1;
    }
  });

  fuzzing::Check(qa::SessionCount == model.sessions,
                 "SessionCount differs from the lines handed in");
  fuzzing::Check(qa::LongestNameLength == model.longest,
                 "LongestNameLength differs from the longest name");
  fuzzing::Check(qa::LevelCount == static_cast<std::int32_t>(model.levels.size()),
                 "LevelCount differs");
  for (std::int32_t r = 0; r < qa::LevelCount; ++r) {
    const qa::LevelRecord& record = qa::LevelTable[r];
    const auto& [level, names] = model.levels[r];
    fuzzing::Check(FieldText(record.releaseLevel) == level, "a release level differs");
    fuzzing::Check(record.lastNameIndex == static_cast<std::int32_t>(names.size()) - 1,
                   "a name count differs");
    for (std::int32_t slot = 0; slot <= record.lastNameIndex; ++slot) {
      fuzzing::Check(FieldText(record.clientNames[slot]) == names[slot], "a client name differs");
    }
  }
  return 0;
}
