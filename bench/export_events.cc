// Writes the event text of a log database to a flat text file, once, for the
// shell pipeline that the benchmark compares the program with. Every line
// ends with a line feed: NUL, carriage return and form feed, which end a line
// for the program, become line feeds, each document ends its last line, and a
// line longer than the program's 1000 characters is cut as the program cuts
// it, so that the pipeline sees exactly the lines the program tests.
//
//   bench_export_events DB FILE
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/event_values.h"

namespace {

constexpr std::size_t kLineMax = 1000;

bool EndsLine(char c) { return c == '\0' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s DB FILE\n", argv[0]);
    return 2;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  std::string text;
  const bool ok = bench::ForEachEventsValue(argv[1], [&](std::string_view value) {
    text.clear();
    std::size_t pending = 0;
    for (char c : value) {
      if (pending == kLineMax) {
        text += '\n';
        pending = 0;
      }
      if (EndsLine(c)) {
        text += '\n';
        pending = 0;
      } else {
        text += c;
        ++pending;
      }
    }
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), out);
  });
  if (std::fclose(out) != 0) {
    std::perror(argv[2]);
    return 1;
  }
  return ok ? 0 : 1;
}
