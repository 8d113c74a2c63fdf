// The import reader at the edges that files and pipes reach: lines at and
// over the limit in reads of every size, what a passed-over line leaves of
// the offsets and the CRC, and a stop while a FIFO that no one writes keeps
// the reader waiting.
#include "tools/notesctl/input_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace notesctl {
namespace {

// Reads of at most `chunk` bytes of `text`.
ReadBytes Chunks(const std::string& text, std::size_t chunk) {
  auto at = std::make_shared<std::size_t>(0);
  return [&text, chunk, at](char* into, std::size_t room) -> ssize_t {
    const std::size_t n = std::min({room, chunk, text.size() - *at});
    text.copy(into, n, *at);
    *at += n;
    return static_cast<ssize_t>(n);
  };
}

std::uint32_t Crc(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(InputText, TakesALineAtTheLimitAndPassesOverOneBeyondItInReadsOfAnySize) {
  const std::string text = "ab\n" + std::string(8, 'x') + "\n" + std::string(9, 'y') + "\n" +
                           "cd\n" + std::string(12, 'z');
  for (std::size_t chunk : {1, 2, 3, 7, 8, 9, 10, 64}) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    InputText reader(InputLimits{8, 4, 4});
    std::string error;
    ASSERT_TRUE(reader.OpenSource("t", Chunks(text, chunk), &error)) << error;
    std::vector<std::string> got;
    std::string_view line;
    for (;;) {
      if (reader.Next(&line, &error)) {
        got.push_back(std::string(line));
      } else if (reader.lineTooLong()) {
        EXPECT_EQ(error, reader.where() +
                             ": the line is longer than 8 bytes, the most a line "
                             "may hold");
        got.push_back("long@" + std::to_string(reader.lineOffset()));
      } else {
        break;
      }
      EXPECT_EQ(reader.CrcBeforeLine(), Crc(text.substr(0, reader.lineOffset())));
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, (std::vector<std::string>{"ab\n", std::string(8, 'x') + "\n", "long@12", "cd\n",
                                             "long@25"}));
    EXPECT_EQ(reader.lineNumber(), 5u);
  }
}

TEST(InputText, AStopEndsTheWaitForAFifoThatNoOneWrites) {
  char folder[] = "/tmp/input-text-test-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string fifo = std::string(folder) + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int asked = 0;
  {
    InputText reader;
    reader.SetGoOn([&] { return ++asked < 3; });
    std::string error;
    EXPECT_FALSE(reader.Open(fifo, &error));
    EXPECT_EQ(error, "stopped reading " + fifo);
  }
  // Asked again after each short wait, not once at the end of a long one.
  EXPECT_EQ(asked, 3);
  unlink(fifo.c_str());
  rmdir(folder);
}

}  // namespace
}  // namespace notesctl
