// The inputs of `notesctl import` as the world hands them over, through the
// real binary: gzip files of every size (one member or several) named, on
// standard input from a file and through a pipe, each storing what the
// plain file stores; and lines over the longest an import takes, refused or
// passed over without memory growing with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// Text of lines that compress little, so that a gzip file of a given size
// holds about as much text: console entries, or JSON documents.
std::string IncompressibleLines(std::size_t bytes, bool json) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t state = 88172645463325252ULL;
  std::string text;
  for (int n = 0; text.size() < bytes; ++n) {
    std::string body;
    const std::size_t length = 40 + n % 150;
    for (std::size_t k = 0; k < length; ++k) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      body += kDigits[state % 64];
    }
    text += json ? "{\"Form\":\"Memo\",\"n\":" + std::to_string(n) + ",\"Body\":\"" + body + "\"}\n"
                 : "01/15/2024 09:" + std::to_string(10 + n / 6000 % 50) + ":" +
                       std::to_string(10 + n / 100 % 50) + " AM  " + body + "\n";
  }
  return text;
}

// Every item of every document of a database, one after another with their
// names, types and flags: equal texts, equal documents.
std::string StoredText(const std::string& path) {
  std::string text;
  for (const notesrt::admin::Document& document : StoredDocuments(path)) {
    text += "[document]";
    for (const notesrt::admin::Item& item : document.items) {
      text += "[" + item.name + " " + std::to_string(item.type) + " " + std::to_string(item.flags) +
              " " + std::to_string(item.value.size()) + "]" + item.value;
    }
  }
  return text;
}

struct GzipCase {
  const char* name;
  std::size_t gzipBytes;  // at least this large
  int members;
  bool json;
};

class GzipInput : public ::testing::TestWithParam<GzipCase> {};

TEST_P(GzipInput, NamedOnStandardInputOrPipedGivesThePlainFilesDocuments) {
  const GzipCase& c = GetParam();
  std::string plain;
  std::string gzip;
  for (std::size_t bytes = c.gzipBytes * 4 / 3; gzip.size() < c.gzipBytes; bytes += bytes / 8) {
    plain = IncompressibleLines(bytes, c.json);
    gzip.clear();
    // Members split at line ends, as `cat a.gz b.gz` makes them.
    for (int m = 0, at = 0; m < c.members; ++m) {
      const std::size_t end = m + 1 == c.members
                                  ? plain.size()
                                  : plain.find('\n', plain.size() * (m + 1) / c.members) + 1;
      gzip += Gzip(plain.substr(at, end - at), 1);
      at = static_cast<int>(end);
    }
  }
  Installation installation;
  const std::string plainFile = installation.dir() + "/input.txt";
  const std::string gzipFile = installation.dir() + "/input.gz";
  testsupport::WriteFile(plainFile, plain);
  testsupport::WriteFile(gzipFile, gzip);
  std::vector<std::string> import = {"import", "", "-q"};
  if (!c.json) {
    import.push_back("--console");
  } else {
    import.pop_back();
  }
  const auto run = [&](const std::string& database, const std::string& file,
                       const ProcessOptions& options) {
    installation.NotesctlOk({"create", database, "--log"});
    std::vector<std::string> args = import;
    args[1] = database;
    if (!file.empty()) {
      args.push_back(file);
    }
    ProcessResult result = installation.Notesctl(args, options);
    EXPECT_EQ(result.exitCode, 0) << database << ": " << result.err;
    EXPECT_EQ(result.err, "") << database;
    return StoredText(installation.Path(database));
  };
  const std::string want = run("plain.nsf", plainFile, {});
  ASSERT_GT(want.size(), plain.size() / 2);
  EXPECT_EQ(run("named.nsf", gzipFile, {}), want) << gzip.size() << " bytes of gzip, named";
  ProcessOptions fromFile;
  fromFile.stdinFile = gzipFile;
  EXPECT_EQ(run("stdin.nsf", "", fromFile), want) << gzip.size() << " bytes on standard input";
  ProcessOptions piped;
  piped.stdinText = gzip;
  EXPECT_EQ(run("piped.nsf", "-", piped), want) << gzip.size() << " bytes through a pipe";
}

INSTANTIATE_TEST_SUITE_P(Sizes, GzipInput,
                         ::testing::Values(GzipCase{"Console1KiB", 1 << 10, 1, false},
                                           GzipCase{"Console127KiB", 127 << 10, 1, false},
                                           GzipCase{"Console129KiB", 129 << 10, 1, false},
                                           GzipCase{"Json129KiB", 129 << 10, 1, true},
                                           GzipCase{"Console1MiBThreeMembers", 1 << 20, 3, false},
                                           GzipCase{"Console8MiB", 8 << 20, 1, false}),
                         [](const ::testing::TestParamInfo<GzipCase>& test) {
                           return test.param.name;
                         });

// Peak memory is judged only without sanitizers, which keep freed memory
// and shadow every byte. It is taken by /usr/bin/time, a small process that
// forks notesctl: a child that this large test process started itself would
// inherit its peak through the kernel's count.
#if defined(__has_feature)
constexpr bool kMemoryJudged =
    !__has_feature(address_sanitizer) && !__has_feature(thread_sanitizer);
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryJudged = false;
#else
constexpr bool kMemoryJudged = true;
#endif
constexpr long kMemoryBoundKiB = 64 * 1024;

constexpr std::size_t kLongestLine = 1 << 20;  // the longest line, as docs/notesctl.md gives it
const std::string kEntryStamp = "03/01/2024 08:00:00 AM  ";

struct LongCase {
  const char* name;
  std::vector<std::string> options;    // after "import log.nsf"
  std::function<std::string()> input;  // made when the test runs: some are large
  int exitCode;
  std::string err;
  std::string shown;  // `show --json` afterwards
};

std::string EntryLine(const std::string& text) { return kEntryStamp + text + "\n"; }

std::string ShownEvents(const std::vector<std::string>& events) {
  std::string joined;
  for (const std::string& e : events) {
    joined += (joined.empty() ? "" : "\\n") + e;
  }
  return R"({"Form":"Events","StartTime":{"time":"2024-03-01T08:00:00Z"},)"
         R"("FinishTime":{"time":"2024-03-01T08:00:00Z"},"Events":")" +
         joined + "\"}\n";
}

std::string HugeText() { return std::string(100'000'000, 'h'); }

// An entry whose continuation lines pass the longest entry at the 21st.
std::string EntryWithLongContinuations() {
  std::string continued = EntryLine("head");
  for (int k = 0; k < 2000; ++k) {
    continued += " " + std::string(50'000, 'c') + "\n";
  }
  return continued + EntryLine("after");
}

std::vector<LongCase> LongCases() {
  const std::string full(kLongestLine - kEntryStamp.size(), 'f');  // a line of exactly the longest
  const std::string tooLong =
      "standard input:2: the line is longer than 1048576 bytes, the most a line may hold; ";
  std::string kept = "head";
  for (int k = 0; k < 20; ++k) {
    kept += "\\n " + std::string(50'000, 'c');
  }
  return {
      {"AtTheLongestLineTaken",
       {"--console"},
       [full] { return EntryLine(full); },
       0,
       "",
       ShownEvents({full})},
      {"OverItRefused",
       {"--console"},
       [] { return EntryLine("first") + kEntryStamp + HugeText() + "\n" + EntryLine("last"); },
       1,
       "notesctl import: " + tooLong +
           "shorten or remove it, or pass --skip-bad to leave it out; nothing was stored\n",
       ""},
      {"OverItWithoutALineEndRefused",
       {"--console"},
       [] { return EntryLine("first") + kEntryStamp + HugeText(); },
       1,
       "notesctl import: " + tooLong +
           "shorten or remove it, or pass --skip-bad to leave it out; nothing was stored\n",
       ""},
      {"OverItSkipped",
       {"--console", "--skip-bad"},
       [] { return EntryLine("first") + kEntryStamp + HugeText() + "\n" + EntryLine("last"); },
       0,
       "notesctl import: skipped 1 line: standard input:2\n",
       ShownEvents({"first", "last"})},
      {"AnEntryLongerByItsContinuationsSkippedFromThere",
       {"--console", "--skip-bad"},
       EntryWithLongContinuations,
       0,
       "notesctl import: skipped 1980 lines: standard input:22, standard input:23, standard "
       "input:24, standard input:25, standard input:26, ...\n",
       ShownEvents({kept, "after"})},
      {"AnEntryLongerByItsContinuationsRefused",
       {"--console"},
       EntryWithLongContinuations,
       1,
       "notesctl import: standard input:22: the entry would be longer than 1048576 bytes with "
       "this continuation line, the most an entry may hold; shorten it, or pass --skip-bad to "
       "leave out the rest of the entry; nothing was stored\n",
       ""},
      {"AJsonLineOverItRefused",
       {},
       [] { return "{\"Form\":\"Memo\"}\n{\"Body\":\"" + HugeText() + "\"}\n"; },
       1,
       "notesctl import: " + tooLong +
           "a document is one line, and one this large cannot be imported; nothing was stored\n",
       ""},
      {"ManyEntriesInOneDocumentStoredInDocumentsOfAtMostAMebibyte",
       {"--console", "--lines-per-document", "10000000"},
       [] {
         std::string entries;
         for (int k = 0; k < 40'000; ++k) {
           entries += EntryLine(std::string(1000, 'e'));
         }
         return entries;
       },
       0,
       "",
       ""},
  };
}

class LongLines : public ::testing::TestWithParam<LongCase> {};

TEST_P(LongLines, AreRefusedOrPassedOverWithMemoryBounded) {
  const LongCase& c = GetParam();
  Installation installation;
  installation.NotesctlOk({"create", "log.nsf", "--log"});
  const std::string before = DatabaseState(installation.Path("log.nsf"));
  std::vector<std::string> args = {"import", "log.nsf", "-"};
  args.insert(args.begin() + 2, c.options.begin(), c.options.end());
  if (c.options.size() > 0 && c.options[0] == "--console") {
    args.insert(args.begin() + 3, "-q");
  }
  ProcessOptions options;
  options.stdinText = c.input();
  const std::string peakFile = installation.dir() + "/peak";
  args.insert(args.begin(), {"-q", "-o", peakFile, "-f", "%M", NOTESCTL_BIN});
  const ProcessResult result = installation.Run("/usr/bin/time", args, options);
  EXPECT_EQ(result.exitCode, c.exitCode);
  EXPECT_EQ(result.err, c.err);
  if (kMemoryJudged) {
    EXPECT_LT(std::stol(testsupport::ReadFile(peakFile)), kMemoryBoundKiB) << "KiB at the peak";
  }
  if (c.exitCode != 0) {
    EXPECT_EQ(DatabaseState(installation.Path("log.nsf")), before);
  } else if (!c.shown.empty()) {
    EXPECT_EQ(installation.NotesctlOk({"show", "log.nsf", "--json"}), c.shown);
  } else {
    // Every entry stored, in documents that end before the mebibyte.
    std::size_t entries = 0;
    for (const notesrt::admin::Document& document : StoredDocuments(installation.Path("log.nsf"))) {
      const std::string& events = document.items.at(3).value;
      EXPECT_LE(events.size(), kLongestLine);
      entries += 1 + static_cast<std::size_t>(std::count(events.begin(), events.end(), '\n'));
    }
    EXPECT_EQ(entries, 40'000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Limit, LongLines, ::testing::ValuesIn(LongCases()),
                         [](const ::testing::TestParamInfo<LongCase>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace notesctl::e2e
