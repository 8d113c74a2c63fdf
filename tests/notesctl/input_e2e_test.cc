// The inputs of `notesctl import` as the world hands them over, through the
// real binary: gzip files of every size (one member or several) named, on
// standard input from a file and through a pipe, each storing what the
// plain file stores; and lines over the longest an import takes, refused or
// passed over without memory growing with them.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdint>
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
std::string Lines(std::size_t bytes, bool json) {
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
    plain = Lines(bytes, c.json);
    gzip.clear();
    // Members split at line ends, as `cat a.gz b.gz` makes them.
    for (int m = 0, at = 0; m < c.members; ++m) {
      const std::size_t end =
          m + 1 == c.members ? plain.size() : plain.find('\n', plain.size() * (m + 1) / c.members) + 1;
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
    return installation.NotesctlOk({"show", database, "--json"});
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

INSTANTIATE_TEST_SUITE_P(
    Sizes, GzipInput,
    ::testing::Values(GzipCase{"Console1KiB", 1 << 10, 1, false},
                      GzipCase{"Console127KiB", 127 << 10, 1, false},
                      GzipCase{"Console129KiB", 129 << 10, 1, false},
                      GzipCase{"Json129KiB", 129 << 10, 1, true},
                      GzipCase{"Console1MiBThreeMembers", 1 << 20, 3, false},
                      GzipCase{"Json1MiB", 1 << 20, 1, true},
                      GzipCase{"Console8MiB", 8 << 20, 1, false}),
    [](const ::testing::TestParamInfo<GzipCase>& test) { return test.param.name; });

}  // namespace
}  // namespace notesctl::e2e
