// The option loop. Switches are read left to right and chosen by their second
// character in any case; the first refusal ends the run, so later switches are
// never looked at. Values go into fixed buffers only after their length has
// been checked, so no argument is ever cut short or written past a buffer.
#include "run/command_line.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "notesapi/notesapi.h"
#include "run/fixed_text.h"
#include "run/run_options.h"
#include "run/run_state.h"

namespace quillmar::run {
namespace {

constexpr char InvalidSwitchFormat[] = "Invalid switch (%s), use %s -h for proper syntax!\n";
constexpr char DateWithDaysFormat[] = "Cannot use start/end date with previous days parameter!\n";

// Only the ASCII letters have a case here; every other byte stands for itself.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What the loop needs besides Options: the arguments, the streams, and the
// two flags that tell whether -s or -e was seen, whatever its value.
struct Loop {
  int argc;
  char** argv;
  std::FILE* out;
  std::FILE* err;
  int index;
  bool startGiven;
  bool endGiven;

  const char* Argument() const { return argv[index]; }
  const char* ProgramName() const { return argv[0]; }
  // The next argument, which becomes the value of the current switch and is
  // not examined as a switch; nullptr when there is none.
  const char* TakeValue() {
    if (index + 1 >= argc) {
      return nullptr;
    }
    ++index;
    return argv[index];
  }
};

// -c, -d and -l: exactly three characters, the third (in any case) choosing
// between two settings that exclude each other. `current` is the setting so
// far; `first` and `second` are the third characters and the settings they
// choose.
template <typename Setting>
bool ChoosePair(Loop& loop, Setting& current, char first, Setting firstSetting, char second,
                Setting secondSetting, const char* conflictMessage) {
  const std::string_view text = loop.Argument();
  const char choice = text.size() == 3 ? Lower(text[2]) : '\0';
  if (choice != first && choice != second) {
    (void)std::fprintf(loop.err, InvalidSwitchFormat, loop.Argument(), loop.ProgramName());
    return false;
  }
  const Setting wanted = choice == first ? firstSetting : secondSetting;
  const Setting other = choice == first ? secondSetting : firstSetting;
  if (current == other) {
    (void)std::fputs(conflictMessage, loop.err);
    return false;
  }
  current = wanted;
  return true;
}

// -s and -e; `bound` is "start" or "end".
bool TakeDate(Loop& loop, std::array<char, DateTextSize>& text, bool& given,
              const char* missingMessage, const char* bound) {
  if (Options.previousDays != 0) {
    (void)std::fputs(DateWithDaysFormat, loop.err);
    return false;
  }
  const char* value = loop.TakeValue();
  if (value == nullptr) {
    (void)std::fputs(missingMessage, loop.err);
    return false;
  }
  if (!CopyText(text, value)) {
    (void)std::fprintf(loop.err, "The %s date is too long (at most %zu characters)!\n", bound,
                       DateTextMax);
    return false;
  }
  given = true;
  return true;
}

bool TakePreviousDays(Loop& loop) {
  if (loop.startGiven || loop.endGiven) {
    (void)std::fputs("Cannot use previous days with start/end time flags!\n", loop.err);
    return false;
  }
  const char* value = loop.TakeValue();
  if (value == nullptr) {
    (void)std::fputs("Number of previous days not specified!\n", loop.err);
    return false;
  }
  const std::int32_t days = PreviousDaysValue(value);
  if (days < 1) {
    (void)std::fputs("Invalid number of previous days specified!\n", loop.err);
    return false;
  }
  Options.previousDays = days;
  return true;
}

bool OpenReportDb(Loop& loop) {
  const char* value = loop.TakeValue();
  if (value == nullptr) {
    (void)std::fputs("No database specified!\n", loop.err);
    return false;
  }
  if (!CopyText(Options.reportDbPath, value)) {
    (void)std::fprintf(loop.err, "The database name is too long (at most %zu characters)!\n",
                       ReportDbPathMax);
    return false;
  }
  DbHandle opened = 0;
  LastStatus = OpenDatabase(Options.reportDbPath.data(), &opened);
  if (LastStatus != NOTES_NOERROR) {
    (void)std::fprintf(loop.err, "Could not open the database %s!\n", Options.reportDbPath.data());
    return false;
  }
  // A later -f replaces the earlier database; closing that one now keeps the
  // run from holding a database it will never write to.
  if (Options.reportDbOpen) {
    (void)CloseDatabase(Options.reportDb);
  }
  Options.reportDb = opened;
  Options.reportDbOpen = true;
  return true;
}

void WriteHelp(const Loop& loop) {
  (void)std::fprintf(loop.out, "\nThe syntax for %s is:\n\n\t", loop.ProgramName());
  (void)std::fprintf(loop.out,
                     "%s <server> <logfile name> [-dt/-do] [-cs/-cc] [-ld/-ls] [-s <start date>] "
                     "[-e <end date>] [-p <previous days>] [-f <database>]\n\n",
                     loop.ProgramName());
}

void WriteVersion(const Loop& loop) {
  (void)std::fprintf(loop.out, "\nThis is version %s of %s.\n\n", ProgramVersion,
                     loop.ProgramName());
}

// One switch; false ends the run (a refusal, or the help or version text).
bool HandleSwitch(Loop& loop) {
  const char letter = Lower(loop.Argument()[1]);
  switch (letter) {
    case 'c':
      return ChoosePair(loop, Options.columnStyle, 's', ColumnStyle::Spaces, 'c',
                        ColumnStyle::Comma, "Cannot use -cc and -cs flags together!\n");
    case 'd':
      return ChoosePair(loop, Options.detailMode, 't', DetailMode::ByLevel, 'o',
                        DetailMode::PerClient, "Cannot use -dt and -do flags together!\n");
    case 'l':
      return ChoosePair(loop, Options.endingStyle, 'd', EndingStyle::BlankLine, 's',
                        EndingStyle::NoFinalNewline, "Cannot use -ld and -ls flags together!\n");
    case 's':
      return TakeDate(loop, Options.startText, loop.startGiven, "No start date specified!\n",
                      "start");
    case 'e':
      return TakeDate(loop, Options.endText, loop.endGiven, "No end date specified!\n", "end");
    case 'p':
      return TakePreviousDays(loop);
    case 'f':
      return OpenReportDb(loop);
    case 'h':
      WriteHelp(loop);
      return false;
    case 'v':
      WriteVersion(loop);
      return false;
    default:
      // A dash alone shows its terminating NUL here, as the second character.
      (void)std::fprintf(loop.err, "Unknown Option '%c'\n", loop.Argument()[1]);
      (void)std::fprintf(loop.err, "Use %s -h for options\n", loop.ProgramName());
      return false;
  }
}

}  // namespace

std::int32_t PreviousDaysValue(const char* text) {
  constexpr std::int64_t Limit = INT32_MAX;
  while (IsBlank(*text)) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  std::int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > Limit) {
      magnitude = Limit + 1;  // stays in range while digits go on
    }
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > Limit) {
    return INT32_MAX;
  }
  if (value < INT32_MIN) {
    return INT32_MIN;
  }
  return static_cast<std::int32_t>(value);
}

SwitchesOutcome ReadSwitches(int argc, char** argv, std::FILE* out, std::FILE* err) {
  Loop loop{argc, argv, out, err, 1, false, false};
  for (; loop.index < argc; ++loop.index) {
    if (loop.Argument()[0] != '-') {
      continue;
    }
    if (!HandleSwitch(loop)) {
      return SwitchesOutcome::EndTheRun;
    }
  }
  return SwitchesOutcome::Accepted;
}

void ApplyDefaults() {
  if (Options.columnStyle == ColumnStyle::NotChosen) {
    Options.columnStyle = ColumnStyle::Spaces;
  }
  if (Options.endingStyle == EndingStyle::NotChosen) {
    Options.endingStyle = EndingStyle::BlankLine;
  }
  Options.eventLevel = Options.endingStyle == EndingStyle::BlankLine ? BlankLineEventLevel
                                                                     : NoFinalNewlineEventLevel;
}

void ParseCommandLine(int argc, char** argv) {
  if (ReadSwitches(argc, argv, stdout, stderr) != SwitchesOutcome::Accepted) {
    EndRun(0);
  }
  ApplyDefaults();
}

}  // namespace quillmar::run
