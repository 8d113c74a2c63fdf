// The store's read limit: reads every "Events" value of a log database
// straight from its SQLite file and only sums their lengths. What the
// analysis costs beyond this is the price of the runtime and the scan.
//
//   bench_store_read DB    prints "<documents> documents, <bytes> bytes"
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "bench/event_values.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DB\n", argv[0]);
    return 2;
  }
  std::uint64_t documents = 0;
  std::uint64_t bytes = 0;
  const bool ok = bench::ForEachEventsValue(argv[1], [&](std::string_view value) {
    ++documents;
    bytes += value.size();
  });
  if (!ok) {
    return 1;
  }
  std::printf("%llu documents, %llu bytes\n", static_cast<unsigned long long>(documents),
              static_cast<unsigned long long>(bytes));
  return 0;
}
