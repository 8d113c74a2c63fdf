// Inputs shared by the micro-benchmarks: the generator's event text and its
// client names and release levels, so that they measure what a run meets.
#ifndef QUILLMAR_BENCH_BENCH_TEXT_H_
#define QUILLMAR_BENCH_BENCH_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/level_table.h"
#include "tools/notesctl/log_generator.h"

namespace bench {

// The "Events" text of the first generated document with these options.
inline std::string GeneratedEvents(std::uint64_t lines, std::uint64_t clients,
                                   std::uint64_t levels) {
  notesctl::GeneratorOptions options;
  options.documents = 1;
  options.lines = lines;
  options.clients = clients;
  options.levels = levels;
  notesctl::LogGenerator generator(options);
  notesrt::admin::Document document;
  generator.Next(&document);
  for (const notesrt::admin::Item& item : document.items) {
    if (item.name == "Events") {
      return item.value;
    }
  }
  return {};
}

// The first `count` texts that `make` gives for 0, 1, 2, ...
template <class Make>
std::vector<std::string> Texts(std::size_t count, Make make) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    texts.push_back(make(i));
  }
  return texts;
}

// The generator's first 25 release levels and first 2500 client names.
inline const std::vector<std::string>& TableLevels() {
  static const auto levels = Texts(quillmar::analysis::MaxLevels, notesctl::ReleaseLevelName);
  return levels;
}

inline const std::vector<std::string>& TableNames() {
  static const auto names = Texts(quillmar::analysis::MaxNamesPerLevel, notesctl::ClientName);
  return names;
}

// Every record full: each of TableLevels() with all of TableNames(), in order.
inline void FillFullTable() {
  quillmar::analysis::ResetLevelTableForTests();
  for (const std::string& level : TableLevels()) {
    for (const std::string& name : TableNames()) {
      quillmar::analysis::RecordClient(level.c_str(), name.c_str());
    }
  }
}

}  // namespace bench

#endif  // QUILLMAR_BENCH_BENCH_TEXT_H_
