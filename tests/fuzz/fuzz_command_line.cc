// The command line on arbitrary argv: the input's NUL bytes separate the
// arguments (the first is argv[0]). The option loop must either accept, with
// nothing written and settings that agree with one another, or end the run
// after writing its text; a -f of any name may open an existing database but
// never makes a file.
#include <dirent.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "run/command_line.h"
#include "run/name_rules.h"
#include "run/run_options.h"
#include "run/run_state.h"
#include "tests/fuzz/target_support.h"

namespace {

namespace qr = quillmar::run;

// Arguments past the 32nd are dropped, so an input full of NUL bytes cannot make an ever longer
// argv.
constexpr std::size_t kMaxArguments = 32;

// Null until Setup has run, which is how the entry point knows to call it once per process; both
// objects are kept until the process ends.
std::string* dataDirectory = nullptr;
std::set<std::string>* allowedEntries = nullptr;

void Setup() {
  dataDirectory = new std::string(fuzzing::StartRuntimeInTemporaryInstallation("mdy", "/"));
  fuzzing::Check(notesrt::admin::CreateDatabase(*dataDirectory + "/rep.nsf", false).ok(),
                 "cannot make the report database");
  // SQLite-style side names are listed by hand because they may appear only later, when -f opens
  // rep.nsf.
  allowedEntries = new std::set<std::string>{"rep.nsf-wal", "rep.nsf-shm", "rep.nsf-journal"};
  // The listing comes after CreateDatabase, so it takes in rep.nsf itself, and also the "." and
  // ".." entries that CheckNoNewFile meets again.
  DIR* dir = opendir(dataDirectory->c_str());
  while (dirent* entry = readdir(dir)) allowedEntries->insert(entry->d_name);
  closedir(dir);
}

void CheckNoNewFile() {
  DIR* dir = opendir(dataDirectory->c_str());
  while (dirent* entry = readdir(dir)) {
    if (allowedEntries->count(entry->d_name) == 0)
      fuzzing::Fail("a -f value made a file in the data directory");
  }
  closedir(dir);
}

// The -p conversion as the C library does it, clamped to 32 bits.
std::int32_t ReferenceDays(const char* text) {
  errno = 0;
  // Text with no leading number gives 0 and trailing text is ignored, so "12abc" is 12. A value
  // beyond long long saturates and is then clamped below: "99999999999" becomes 2147483647.
  const long long value = std::strtoll(text, nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

template <std::size_t N>
bool Terminated(const std::array<char, N>& text) {
  // strnlen looks at no more than N bytes and returns N when none of them is NUL.
  return strnlen(text.data(), N) < N;
}

// A memory stream and what it received.
struct Captured {
  char* bytes = nullptr;
  std::size_t size = 0;
  // The stream keeps the addresses of bytes and size, so both must be declared before it and the
  // object must not be copied or moved while the stream is open.
  std::FILE* stream = open_memstream(&bytes, &size);
  std::string Close() {
    // Closing flushes the stream and settles bytes and size, so it must precede reading them. The
    // buffer is then the caller's to free, and Close may run only once.
    std::fclose(stream);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (dataDirectory == nullptr) Setup();
  std::vector<std::string> arguments;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // With <=, an empty input still gives one empty argument, so argv[0] exists, and a trailing NUL
  // adds an empty last one: "a\0-p\0" gives "a", "-p" and "".
  for (std::size_t start = 0; start <= input.size() && arguments.size() < kMaxArguments;) {
    std::size_t end = input.find('\0', start);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(start, end - start));
    start = end + 1;
  }
  std::vector<char*> argv;
  // These pointers lead into the strings, so arguments must not grow or change from here on.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(arguments.size());

  for (const std::string& argument : arguments) {
    fuzzing::Check(qr::PreviousDaysValue(argument.c_str()) == ReferenceDays(argument.c_str()),
                   "the -p value differs from the C library's reading");
  }
  const std::string_view fileName = qr::ProgramFileName(argv[0]);
  fuzzing::Check(fileName.find_first_of("/\\.") == std::string_view::npos,
                 "the program file name keeps a separator or a dot");

  // The settings are global and outlive a call, so each input starts from fresh ones.
  qr::Options = qr::RunOptions{};
  Captured out, err;
  const qr::SwitchesOutcome outcome = qr::ReadSwitches(argc, argv.data(), out.stream, err.stream);
  const std::string outText = out.Close();
  const std::string errText = err.Close();
  // Closed before the outcome is looked at, so that no path leaves a database open for the next
  // input.
  if (qr::Options.reportDbOpen)
    fuzzing::Check(CloseDatabase(qr::Options.reportDb) == 0, "closing -f failed");
  CheckNoNewFile();

  fuzzing::Check(Terminated(qr::Options.startText) && Terminated(qr::Options.endText) &&
                     Terminated(qr::Options.reportDbPath),
                 "a text of the settings is not NUL-terminated");
  if (outcome == qr::SwitchesOutcome::EndTheRun) {
    fuzzing::Check(!outText.empty() || !errText.empty(), "the run ends without a word");
    fuzzing::Check(outText.empty() || errText.empty(), "the run wrote to both streams");
    return 0;
  }
  fuzzing::Check(outText.empty() && errText.empty(), "an accepted command line wrote something");
  fuzzing::Check(qr::Options.previousDays >= 0, "previous days below 0 was accepted");
  // A positive day count and explicit dates exclude each other; with 0, either date may be set.
  if (qr::Options.previousDays > 0) {
    fuzzing::Check(qr::Options.startText[0] == '\0' && qr::Options.endText[0] == '\0',
                   "previous days accepted together with a date");
  }
  // Styles may still be NotChosen after the option loop, so the checks on them and on the event
  // level hold only from here.
  qr::ApplyDefaults();
  fuzzing::Check(qr::Options.columnStyle != qr::ColumnStyle::NotChosen &&
                     qr::Options.endingStyle != qr::EndingStyle::NotChosen,
                 "a style stays unchosen after the defaults");
  fuzzing::Check(
      qr::Options.eventLevel == (qr::Options.endingStyle == qr::EndingStyle::BlankLine ? 28 : 20),
      "the event level does not follow the ending style");
  return 0;
}
