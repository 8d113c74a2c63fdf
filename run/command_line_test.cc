// The option loop on its own: what each argument list writes, whether the run
// goes on, and what it leaves in Options. The -f open needs a runtime and is
// shown end to end.
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace quillmar::run {
namespace {

// A stream whose bytes the test reads back.
class MemoryStream {
 public:
  // The stream keeps the addresses of data_ and size_ and writes through them later, so the object
  // has to stay where it was built.
  MemoryStream() : file_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // Closing comes before the free: fclose flushes what is still buffered and may move the memory
    // data_ points to, and from then on that memory is the caller's to release.
    if (file_ != nullptr) std::fclose(file_);
    free(data_);
  }
  // A copy would close the same stream and free the same memory a second time.
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  std::FILE* file() { return file_; }
  // data_ and size_ are current only after a flush. The length is passed along because the refusal
  // of a lone dash has a NUL in its middle, where a string built from data_ alone would stop.
  std::string Text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  // Declared last so that data_ and size_ are initialised before open_memstream gets their
  // addresses.
  std::FILE* file_;
};

struct Parsed {
  SwitchesOutcome outcome;
  std::string out;
  std::string err;
};

// Runs the option loop on `args` with a program name put in front as argv[0]. The defaults are not
// applied here; a test that checks the settings calls ApplyDefaults itself.
Parsed Parse(const std::vector<std::string>& args) {
  // Options is shared by the whole process, so without this reset a previousDays or startText left
  // by one case would show up in the next.
  Options = RunOptions{};
  std::vector<std::string> storage = {"quillmar"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once storage is complete, since a later insertion could move the
  // strings and leave the pointers dangling.
  for (std::string& s : storage) argv.push_back(s.data());
  // The closing null is not counted in argc: {"-p", "0"} gives argc 3 and four entries here.
  argv.push_back(nullptr);
  MemoryStream out, err;
  const SwitchesOutcome outcome =
      ReadSwitches(static_cast<int>(storage.size()), argv.data(), out.file(), err.file());
  // Text() copies the bytes out, so the result stays valid after both streams are destroyed on
  // return.
  return {outcome, out.Text(), err.Text()};
}

const std::string Invalid = ", use quillmar -h for proper syntax!\n";
const std::string Help =
    "\nThe syntax for quillmar is:\n\n\tquillmar <server> <logfile name> [-dt/-do] [-cs/-cc] "
    "[-ld/-ls] [-s <start date>] [-e <end date>] [-p <previous days>] [-f <database>]\n\n";
const std::string Version = "\nThis is version 1.0 of quillmar.\n\n";
// Begins with the closing quote because the case supplies the text up to the one character shown:
// --dt shows a dash, and a two-byte UTF-8 letter shows just its first byte.
const std::string Unknown = "'\nUse quillmar -h for options\n";

struct RefusalCase {
  std::vector<std::string> args;
  std::string err;
};

// The comparison covers the complete error text, so a second message after the first refusal would
// fail a case too.
TEST(ReadSwitches, EachRefusalWritesItsMessageAndEndsTheRun) {
  const std::string days = "Invalid number of previous days specified!\n";
  // An empty date still counts as given: -s "" followed by -p 3 is refused, although startText is
  // then as empty as without -s. The conflict therefore cannot be detected from the text alone.
  const std::string daysAfterDate = "Cannot use previous days with start/end time flags!\n";
  // The switch that comes second picks the message: -p 3 -s x gives this one, -s x -p 3 the one
  // above.
  const std::string dateAfterDays = "Cannot use start/end date with previous days parameter!\n";
  // The c, d and l switches must match in full apart from case, so -csx is refused. For s, e, p
  // and f the first letter decides and the rest is ignored: -s01/01/2024 with nothing after it has
  // no date. The length cases with 100 and 500 characters are one past the limits of 99 and 499.
  const RefusalCase cases[] = {
      {{"-c"}, "Invalid switch (-c)" + Invalid},
      {{"-csx"}, "Invalid switch (-csx)" + Invalid},
      {{"-cx"}, "Invalid switch (-cx)" + Invalid},
      {{"-d"}, "Invalid switch (-d)" + Invalid},
      {{"-DTT"}, "Invalid switch (-DTT)" + Invalid},
      {{"-dx"}, "Invalid switch (-dx)" + Invalid},
      {{"-l"}, "Invalid switch (-l)" + Invalid},
      {{"-lsd"}, "Invalid switch (-lsd)" + Invalid},
      {{"-lx"}, "Invalid switch (-lx)" + Invalid},
      {{"-cs", "-cc"}, "Cannot use -cc and -cs flags together!\n"},
      {{"-CC", "-cS"}, "Cannot use -cc and -cs flags together!\n"},
      {{"-dt", "-do"}, "Cannot use -dt and -do flags together!\n"},
      {{"-Do", "-DT"}, "Cannot use -dt and -do flags together!\n"},
      {{"-ld", "-ls"}, "Cannot use -ld and -ls flags together!\n"},
      {{"-LS", "-lD"}, "Cannot use -ld and -ls flags together!\n"},
      {{"-s"}, "No start date specified!\n"},
      {{"-start"}, "No start date specified!\n"},
      {{"-s01/01/2024"}, "No start date specified!\n"},
      {{"-e"}, "No end date specified!\n"},
      {{"-END"}, "No end date specified!\n"},
      {{"-p"}, "Number of previous days not specified!\n"},
      {{"-f"}, "No database specified!\n"},
      {{"-file"}, "No database specified!\n"},
      {{"-p", "0"}, days},
      {{"-p", "-3"}, days},
      {{"-p", "abc"}, days},
      {{"-p", ""}, days},
      {{"-previous", "-0"}, days},
      {{"-p", "-99999999999999"}, days},
      {{"-s", "x", "-p", "3"}, daysAfterDate},
      {{"-e", "x", "-P", "3"}, daysAfterDate},
      {{"-s", "", "-p", "3"}, daysAfterDate},
      {{"-e", "", "-previous", "3"}, daysAfterDate},
      {{"-p", "3", "-s", "x"}, dateAfterDays},
      {{"-p", "3", "-end", "x"}, dateAfterDays},
      {{"-x"}, "Unknown Option 'x" + Unknown},
      {{"-X"}, "Unknown Option 'X" + Unknown},
      {{"-?"}, "Unknown Option '?" + Unknown},
      {{"-1"}, "Unknown Option '1" + Unknown},
      {{"--dt"}, "Unknown Option '-" + Unknown},
      {{"-\xc3\xa9"}, "Unknown Option '\xc3" + Unknown},
      // A dash alone: its second character is the terminating NUL.
      {{"-"}, std::string("Unknown Option '\0", 17) + Unknown},
      // The first refusal ends the loop; later switches are not looked at.
      {{"-x", "-h"}, "Unknown Option 'x" + Unknown},
      {{"-p", "0", "-v"}, days},
      {{"-cs", "-cx", "-cc"}, "Invalid switch (-cx)" + Invalid},
      {{"srv", "log.nsf", "-dt", "-dz", "-x"}, "Invalid switch (-dz)" + Invalid},
      {{"-s", std::string(100, '1')}, "The start date is too long (at most 99 characters)!\n"},
      {{"-e", std::string(5000, 'x')}, "The end date is too long (at most 99 characters)!\n"},
      {{"-f", std::string(500, 'd')}, "The database name is too long (at most 499 characters)!\n"},
  };
  for (const RefusalCase& c : cases) {
    std::string shown;
    // Cutting at 20 characters keeps the 5000-character argument from flooding a failure message;
    // the brackets make an empty argument visible as [].
    for (const auto& a : c.args) shown += "[" + a.substr(0, 20) + "]";
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.outcome, SwitchesOutcome::EndTheRun) << shown;
    EXPECT_EQ(parsed.err, c.err) << shown;
    EXPECT_EQ(parsed.out, "") << shown;
  }
}

// Whichever of the two comes first wins and ends the loop: -h before -v prints the help, and an
// unknown -x after -h is never reported. The first letter is enough, so -VERBOSE prints the
// version.
TEST(ReadSwitches, HelpAndVersionGoToStandardOutputAndEndTheRun) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"-h"}, Help},
      {{"-H"}, Help},
      {{"-help"}, Help},
      {{"-h", "-x"}, Help},
      {{"srv", "log.nsf", "-dt", "-cc", "-h", "-v"}, Help},
      {{"-v"}, Version},
      {{"-VERBOSE"}, Version},
      {{"-version", "-h"}, Version},
      {{"-s", "1/1/2024", "-v"}, Version},
  };
  for (const Case& c : cases) {
    const Parsed parsed = Parse(c.args);
    EXPECT_EQ(parsed.outcome, SwitchesOutcome::EndTheRun) << c.args[0];
    EXPECT_EQ(parsed.out, c.out) << c.args[0];
    EXPECT_EQ(parsed.err, "") << c.args[0];
  }
}

// After the defaults step: what each accepted argument list sets.
struct SettingsCase {
  std::vector<std::string> args;
  DetailMode detail;
  ColumnStyle column;
  EndingStyle ending;
  // Follows from the ending style: 28 with BlankLine, 20 with NoFinalNewline.
  EventLevel level;
  std::string start;
  std::string end;
  std::int32_t days;
};

// The loop accepts an empty list and surplus words, because main checks the number of arguments
// later. Repeating a switch is no conflict, and for -s and -p the last value stands: -p 3 -p 5
// leaves 5.
TEST(ReadSwitches, AcceptedSwitchesSetOptionsAndTheDefaultsFillTheRest) {
  using D = DetailMode;
  using C = ColumnStyle;
  using E = EndingStyle;
  // The longest date that fits: 99 characters and the NUL fill the 100 bytes of startText.
  const std::string longest(99, '9');
  const SettingsCase cases[] = {
      {{}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"srv", "log.nsf", "extra", "words"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"srv", "log.nsf", "-dt"}, D::ByLevel, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"-dt", "srv", "log.nsf"}, D::ByLevel, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"-DO", "-cc", "-LS"}, D::PerClient, C::Comma, E::NoFinalNewline, 20, "", "", 0},
      {{"-Cs", "-cS", "-CS", "-ld"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"-dt", "-dt", "-ls", "-ls"}, D::ByLevel, C::Spaces, E::NoFinalNewline, 20, "", "", 0},
      // Value-taking switches swallow the next argument, even a switch.
      {{"-s", "-dt"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "-dt", "", 0},
      {{"-e", "-h"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "-h", 0},
      {{"-s", "-f", "-e", "-p"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "-f", "-p", 0},
      {{"-s01/01/2024", "x"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "x", "", 0},
      {{"-start", "1/2/2024", "-END", "3/4/2024"},
       D::TotalsOnly,
       C::Spaces,
       E::BlankLine,
       28,
       "1/2/2024",
       "3/4/2024",
       0},
      {{"-s", "a", "-s", "b"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "b", "", 0},
      {{"-s", ""}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 0},
      {{"-s", longest}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, longest, "", 0},
      {{"-p", "3", "-p", "5"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 5},
      {{"-PREVIOUS", "7days"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 7},
      {{"-p", " \t+12"}, D::TotalsOnly, C::Spaces, E::BlankLine, 28, "", "", 12},
  };
  for (const SettingsCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a.substr(0, 20) + "]";
    const Parsed parsed = Parse(c.args);
    // An assertion, since the settings of a refused list would mean nothing; it stops the whole
    // test, and the refusal text is printed as the reason.
    ASSERT_EQ(parsed.outcome, SwitchesOutcome::Accepted) << shown << parsed.err;
    EXPECT_EQ(parsed.out + parsed.err, "") << shown;
    // Must come before the checks: the two styles start as NotChosen, and the empty list expects
    // Spaces and BlankLine.
    ApplyDefaults();
    EXPECT_EQ(Options.detailMode, c.detail) << shown;
    EXPECT_EQ(Options.columnStyle, c.column) << shown;
    EXPECT_EQ(Options.endingStyle, c.ending) << shown;
    EXPECT_EQ(Options.eventLevel, c.level) << shown;
    EXPECT_EQ(std::string(Options.startText.data()), c.start) << shown;
    EXPECT_EQ(std::string(Options.endText.data()), c.end) << shown;
    EXPECT_EQ(Options.previousDays, c.days) << shown;
    // In the one list that contains -f it is the value of -s, so a database open here would mean
    // the loop had read that value as a switch.
    EXPECT_FALSE(Options.reportDbOpen) << shown;
  }
}

// A 0 can mean a typed zero or no digits at all, and the option loop refuses both. The digits must
// follow a single sign directly, so "- 3" and "+-3" give 0, and "0x10" stops at the x. 2147483648
// is one past the upper end and becomes INT32_MAX, while -2147483648 still fits exactly.
TEST(PreviousDaysValue, ReadsLeadingDigitsAfterBlanksAndASign) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  const Case cases[] = {
      {"7", 7},
      {"7days", 7},
      {"007", 7},
      {"  \t\n\v\f\r42", 42},
      {"+5", 5},
      {"-3", -3},
      {"abc", 0},
      {"", 0},
      {"- 3", 0},
      {"+-3", 0},
      {"0x10", 0},
      {"3 4", 3},
      {"2147483647", INT32_MAX},
      {"2147483648", INT32_MAX},
      {"99999999999999999999999", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviousDaysValue(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace quillmar::run
