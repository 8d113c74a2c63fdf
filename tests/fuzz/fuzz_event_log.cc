// The event log read on arbitrary bytes, as `notesctl events` reads the file:
// its last lines (-n), its lines cut from blocks of any size, and each line
// taken apart for --json. The lines must be the file's, byte for byte,
// whatever the blocks; a line the reader takes apart must be the one the
// runtime's writer makes of its parts, so that nothing is shown changed, and
// any other line is shown whole. And a line the writer makes of any text
// (the input's bytes) must come back as that text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"
#include "notesrt/event_log.h"
#include "tests/fuzz/target_support.h"
#include "tools/notesctl/event_log_reading.h"
#include "tools/notesctl/json_output.h"

namespace {

// A small generator for the block sizes, seeded by the input.
struct Dice {
  std::uint64_t state;
  std::uint64_t Next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  }
};

// The lines as a plain splitter cuts the text: the last one also without its
// line feed, none after a last line feed.
std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t feed = text.find('\n', at);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed;
    lines.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The lines EventLines hands on when the text comes in blocks of the sizes
// `dice` throws (from 1 to 64 bytes, now and then none).
std::vector<std::string> ReadInBlocks(std::string_view text, Dice* dice) {
  std::vector<std::string> lines;
  notesctl::EventLines reader([&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t size = std::min<std::size_t>(dice->Next() % 65, text.size() - at);
    fuzzing::Check(reader.Write(text.data() + at, size), "a write of the event lines failed");
    at += size;
  }
  fuzzing::Check(reader.Finish(), "the end of the event lines failed");
  return lines;
}

// Checks one line as --json shows it.
void CheckLine(const std::string& line) {
  const nlohmann::json shown = notesctl::EventLineToJson(line);
  if (shown["time"].is_null()) {
    fuzzing::Check(shown["level"].is_null(), "a line shown whole has a level");
    fuzzing::Check(shown["text"] == line, "a line not taken apart is not shown whole");
    return;
  }
  fuzzing::Check(
      shown["time"].is_string() && shown["level"].is_number_unsigned() && shown["text"].is_string(),
      "a line taken apart lacks a part");
  const std::uint64_t level = shown["level"];
  fuzzing::Check(level <= UINT16_MAX, "a level the writer cannot write");
  const std::string again =
      notesrt::EventLine(shown["time"].get<std::string>(), static_cast<std::uint16_t>(level),
                         shown["text"].get<std::string>());
  fuzzing::Check(again == line, "a line taken apart is not the line the writer makes of its parts");
  // The JSON line itself reads back as the same parts wherever the bytes are
  // valid UTF-8 (others become U+FFFD there, by design).
  if (notesrt::admin::IsValidUtf8(line)) {
    const std::string json = notesctl::JsonLine(shown);
    fuzzing::Check(json.size() > 1 && json.back() == '\n' && json.find('\n') == json.size() - 1,
                   "a JSON line is not one line");
    fuzzing::Check(nlohmann::json::parse(json) == shown, "a JSON line does not read back");
  }
}

// Where the last `count` lines of `lines` (as Split cut `text`) begin.
off_t StartOfLast(std::string_view text, const std::vector<std::string>& lines,
                  std::uint64_t count) {
  if (count == 0) return static_cast<off_t>(text.size());
  if (count >= lines.size()) return 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines.size() - count; ++i) at += lines[i].size() + 1;
  return static_cast<off_t>(at);
}

void CheckLastLines(std::string_view text, const std::vector<std::string>& lines) {
  std::string copy(text);
  std::FILE* file = fmemopen(copy.data(), copy.size() == 0 ? 1 : copy.size(), "rb");
  fuzzing::Check(file != nullptr, "fmemopen failed");
  for (std::uint64_t count :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3},
        std::uint64_t{lines.size()}, std::uint64_t{lines.size() + 1}}) {
    fuzzing::Check(notesctl::StartOfLastLines(file, static_cast<off_t>(text.size()), count) ==
                       StartOfLast(text, lines, count),
                   "-n starts elsewhere than where the last lines begin");
  }
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = Split(text);

  Dice dice{size * 0x9e3779b97f4a7c15ULL + (size > 0 ? data[0] : 0)};
  fuzzing::Check(ReadInBlocks(text, &dice) == lines,
                 "the lines read in blocks are not the file's lines");
  fuzzing::Check(ReadInBlocks(text, &dice) == lines,
                 "the lines read in other blocks are not the file's lines");
  for (const std::string& line : lines) CheckLine(line);
  CheckLastLines(text, lines);

  // The writer's line of the input as a text: one line, which comes back
  // whole through the same reading.
  const std::uint16_t level = size > 1 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 28;
  const std::string written = notesrt::EventLine("2026-12-22T06:30:00.123+01:00", level, text);
  fuzzing::Check(written.find('\n') == std::string::npos, "a written event is not one line");
  const std::vector<std::string> read = ReadInBlocks(written + "\n", &dice);
  fuzzing::Check(read.size() == 1 && read[0] == written, "a written event is not read as its line");
  const nlohmann::json shown = notesctl::EventLineToJson(written);
  fuzzing::Check(shown["time"] == "2026-12-22T06:30:00.123+01:00" && shown["level"] == level &&
                     shown["text"] == text,
                 "a written event does not come back as its time, level and text");
  return 0;
}
