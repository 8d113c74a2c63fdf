// Synthetic log documents for demonstrations and benchmarks: the same options
// always give the same documents, byte for byte, in any time zone.
//
// Document n (from 0) starts at 2024-01-01T00:00:00Z plus n minutes; its
// lines are spread evenly over that minute, each written as a console line
// ("01/01/2024 12:00:00 AM  text", in UTC). About three lines in ten are
// session lines "Opened session for CN=User NNN/O=Org (Release X.Y.Z)"; the
// others are ordinary server lines.
#ifndef QUILLMAR_TOOLS_NOTESCTL_LOG_GENERATOR_H_
#define QUILLMAR_TOOLS_NOTESCTL_LOG_GENERATOR_H_

#include <cstdint>
#include <string>

#include "notesrt/admin.h"

namespace notesctl {

struct GeneratorOptions {
  std::uint64_t documents = 0;
  std::uint64_t clients = 50;  // distinct client names
  std::uint64_t levels = 5;    // distinct release levels
  std::uint64_t lines = 100;   // lines of "Events" text per document
  std::uint64_t seed = 1;
};

// The most documents one run makes: keeps every time inside the calendar.
constexpr std::uint64_t kMaxGeneratedDocuments = 1'000'000'000;
constexpr std::uint64_t kMaxGeneratedLines = 1'000'000;

// The name of client `client` (from 0): "CN=User 007/O=Org".
std::string ClientName(std::uint64_t client);
// The text of release level `level` (from 0), distinct for every level:
// "Release 6.0.0", "Release 6.0.1", ...
std::string ReleaseLevelName(std::uint64_t level);

// The numbers behind the choices: splitmix64, small, fast and the same on
// every platform (the standard library's distributions are not).
class SplitMix64 {
 public:
  explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A number below `bound`. REQUIRES: bound > 0.
  std::uint64_t Below(std::uint64_t bound) { return Next() % bound; }

 private:
  std::uint64_t state_;
};

class LogGenerator {
 public:
  // REQUIRES: clients, levels and lines above 0; documents at most
  // kMaxGeneratedDocuments, lines at most kMaxGeneratedLines.
  explicit LogGenerator(const GeneratorOptions& options);

  // Fills `document` with the next document; false once all are made.
  bool Next(notesrt::admin::Document* document);
  std::uint64_t made() const { return made_; }

 private:
  void AppendLine(std::uint64_t hundredths, std::string* events);

  GeneratorOptions options_;
  SplitMix64 random_;
  std::uint64_t made_ = 0;
};

}  // namespace notesctl

#endif  // QUILLMAR_TOOLS_NOTESCTL_LOG_GENERATOR_H_
