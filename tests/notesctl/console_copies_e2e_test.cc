// import --console of other copies of a text stored before, through the real
// notesctl and quillmar: an older, shorter copy stores nothing and touches
// nothing; an edited copy is a text of its own and removes nothing; a file
// caught while its last line is being written leaves that line to the next
// import; a pipe that ends without a line end stores its last entry; and a
// ledger kept before the text's end was remembered is still honoured.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/notesctl/console_text.h"
#include "tests/notesctl/e2e_helpers.h"
#include "tests/support/store.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessResult;

constexpr char kBeginning[] =
    ": the text is the beginning of one imported before, whose entries are stored already; "
    "nothing of it was stored\n";
constexpr char kHeldBack[] =
    ": the last line has no line end yet, so it was not stored; the next import of the log "
    "takes it whole\n";

// The first `lines` lines of `text`, each with its line end.
std::string FirstLines(const std::string& text, int lines) {
  std::size_t end = 0;
  for (int i = 0; i < lines; ++i) {
    end = text.find('\n', end) + 1;
  }
  return text.substr(0, end);
}

// The entries of a console text: its lines that begin with no blank.
int EntriesIn(const std::string& text) {
  int entries = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    entries += text[at] != ' ' && text[at] != '\t' ? 1 : 0;
    if (text.find('\n', at) == std::string::npos) {
      break;
    }
  }
  return entries;
}

std::string AlreadyThere(int entries) {
  return "notesctl import: 0 entries, 0 continuation lines, 0 skipped lines; 0 documents stored; " +
         std::to_string(entries) + (entries == 1 ? " entry was" : " entries were") +
         " already there\n";
}

// A log database of its own, and the commands run on it.
class Log {
 public:
  Log() { installation_.NotesctlOk({"create", "log.db", "--log"}); }

  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = installation_.dir() + "/" + name;
    testsupport::WriteFile(path, content);
    return path;
  }
  // Imports the file `name` holding `content` (or standard input for "-").
  ProcessResult Import(const std::string& name, const std::string& content,
                       std::vector<std::string> options = {}) const {
    std::vector<std::string> args = {"import", "log.db", "--console"};
    args.insert(args.end(), options.begin(), options.end());
    if (name == "-") {
      return WithInput(installation_, args, content);
    }
    args.push_back(Write(name, content));
    return installation_.Notesctl(args);
  }
  std::string ImportOk(const std::string& name, const std::string& content,
                       std::vector<std::string> options = {}) const {
    ProcessResult result = Import(name, content, std::move(options));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.err;
  }
  // Every document as show --json writes it, and what quillmar counts.
  std::string State() const {
    ProcessResult counted = installation_.Quillmar({"local", "log.db", "-do", "-cc"});
    EXPECT_EQ(counted.exitCode, 0) << counted.err;
    return installation_.NotesctlOk({"show", "log.db", "--json"}) + "--\n" + counted.out;
  }
  std::string Documents() const { return installation_.NotesctlOk({"show", "log.db", "--json"}); }
  std::string Path() const { return installation_.Path("log.db"); }
  std::string NameOf(const std::string& name) const {
    return name == "-" ? "standard input" : installation_.dir() + "/" + name;
  }

 private:
  Installation installation_;
};

// What a text imported once into a database of its own gives.
struct Once {
  std::string summary, documents, state;
};
Once ImportedOnce(const std::string& text, const std::vector<std::string>& options = {}) {
  Log log;
  Once once;
  once.summary = log.ImportOk("once.log", text, options);
  once.documents = log.Documents();
  once.state = log.State();
  return once;
}

TEST(ConsoleCopies, AnOlderShorterCopyStoresNothingAndSaysSo) {
  struct Case {
    const char* what;
    int entries;
    std::vector<std::string> options;
    int lines;  // of the copy
  } cases[] = {
      {"three entries, then the first line alone", 3, {}, 1},
      {"250 entries, then the first 210 lines: into the last document", 250, {}, 210},
      {"250 entries, then the first 150 lines: before the last document", 250, {}, 150},
      {"documents of 7, then the first 9 lines: past the first 512 bytes",
       60,
       {"--lines-per-document", "7"},
       9},
      {"documents of 7, then all but the last line", 60, {"--lines-per-document", "7"}, 74},
      {"documents of 7, then all but the last continuation line",
       60,
       {"--lines-per-document", "7"},
       72},
  };
  for (const Case& c : cases) {
    for (const std::string name : {"copy.log", "-"}) {
      SCOPED_TRACE(std::string(c.what) + " through " + name);
      const std::string whole = PlainForm(Entries(c.entries));
      const std::string copy = FirstLines(whole, c.lines);
      ASSERT_LT(copy.size(), whole.size());
      Log log;
      log.ImportOk("console.log", whole, c.options);
      const std::string before = log.State();
      EXPECT_EQ(
          log.ImportOk(name, copy, c.options),
          "notesctl import: " + log.NameOf(name) + kBeginning + AlreadyThere(EntriesIn(copy)));
      EXPECT_EQ(log.State(), before);
      // What the database remembers of the whole text is as it was.
      EXPECT_EQ(log.ImportOk("again.log", whole, c.options), AlreadyThere(c.entries));
      EXPECT_EQ(log.State(), before);
    }
  }
}

TEST(ConsoleCopies, AnEditedCopyIsATextOfItsOwnAndRemovesNothing) {
  const std::vector<std::string> options = {"--lines-per-document", "7"};
  const std::string whole = PlainForm(Entries(60));
  struct Case {
    const char* what;
    std::string from, to;
    int lines = 0;  // the lines of the copy; all when 0
  } cases[] = {
      {"an entry of the last document", "transferred 58 messages", "transferred 58 letters"},
      {"an entry of the last document, same length", "transferred 58 messages",
       "transferred 85 messages"},
      {"a continuation line of the last document", "a continuation line\n",
       "a continuation lime\n"},
      {"an entry before the last document", "transferred 10 messages", "transferred 10 letters"},
      {"an entry of the last document, the last line cut off", "transferred 58 messages",
       "transferred 85 messages", 74},
      {"an entry of the second document, cut where the third begins", "transferred 10 messages",
       "transferred 100 messages", 18},
      {"an entry of the second document, same length, cut where the third begins",
       "transferred 10 messages", "transferred 01 messages", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string edited = c.lines == 0 ? whole : FirstLines(whole, c.lines);
    const std::size_t at =
        c.from == "a continuation line\n" ? edited.rfind(c.from) : edited.find(c.from);
    ASSERT_NE(at, std::string::npos);
    edited.replace(at, c.from.size(), c.to);
    const Once alone = ImportedOnce(edited, options);
    Log log;
    log.ImportOk("console.log", whole, options);
    const std::string before = log.Documents();
    EXPECT_EQ(log.ImportOk("edited.log", edited, options), alone.summary);
    // Every document stored before is there as it was, in its place, and
    // the edited copy's documents follow.
    EXPECT_EQ(log.Documents(), before + alone.documents);
    // Both texts are known now, alike up to the edit: each is stored once.
    EXPECT_EQ(log.ImportOk("edited.log", edited, options), AlreadyThere(EntriesIn(edited)));
    EXPECT_EQ(log.ImportOk("console.log", whole, options), AlreadyThere(60));
    EXPECT_EQ(log.Documents(), before + alone.documents);
  }
}

TEST(ConsoleCopies, AFileCaughtWhileItsLastLineIsWrittenLeavesThatLineToTheNextImport) {
  const std::string text = PlainForm(Entries(30));
  const std::string last =
      "01/20/2024 09:15:42 AM  Opened session for CN=User 09/O=Org (Release 6.1.0)\n"
      "    a continuation line\n";
  const std::size_t entryLength = last.find('\n') + 1;
  const Once before = ImportedOnce(text);
  const Once after = ImportedOnce(text + last);
  const int lines = 30 + 8;  // the entries and their continuation lines
  struct Case {
    const char* what;
    std::size_t cut;
    int line;  // the number of the cut line
    bool gzipToo;
  } cases[] = {
      {"in the date's first digit", 1, lines + 1, false},
      {"in the date", 5, lines + 1, false},
      {"in the hour", 12, lines + 1, false},
      {"in the minutes", 15, lines + 1, true},
      {"before AM", 20, lines + 1, false},
      {"in AM", 21, lines + 1, false},
      {"in the text", 40, lines + 1, true},
      {"before the line end", entryLength - 1, lines + 1, false},
      {"in the continuation line", entryLength + 9, lines + 2, false},
  };
  for (const Case& c : cases) {
    for (const bool gzip : {false, true}) {
      if (gzip && !c.gzipToo) {
        continue;
      }
      SCOPED_TRACE(std::string(c.what) + (gzip ? ", gzip" : ""));
      const std::string cut = text + last.substr(0, c.cut);
      Log log;
      const std::string said = log.ImportOk("console.log", gzip ? Gzip(cut) : cut);
      // The line with the entry is whole when the cut falls in its
      // continuation line: then the entry is stored, without that line.
      const Once upTo =
          c.line == lines + 1 ? before : ImportedOnce(text + last.substr(0, entryLength));
      EXPECT_EQ(said, "notesctl import: " + log.NameOf("console.log") + ":" +
                          std::to_string(c.line) + kHeldBack + upTo.summary);
      EXPECT_EQ(log.State(), upTo.state);
      log.ImportOk("console.log", gzip ? Gzip(text + last) : text + last);
      EXPECT_EQ(log.State(), after.state);
      EXPECT_EQ(log.ImportOk("console.log", text + last, {"-q"}), "");
      EXPECT_EQ(log.State(), after.state);
    }
  }
}

TEST(ConsoleCopies, APipeThatEndsWithoutALineEndStoresItsLastEntry) {
  const std::string text = PlainForm(Entries(30));
  const std::string last =
      "01/20/2024 09:15:42 AM  Opened session for CN=User 09/O=Org (Release 6.1.0)\n";
  const Once before = ImportedOnce(text);
  const Once after = ImportedOnce(text + last);
  struct Case {
    const char* what;
    std::size_t cut;
    bool stored;  // the cut line is an entry and is stored as it is
  } cases[] = {
      {"the whole entry", last.size() - 1, true},
      {"the entry cut in its text", 40, true},
      {"cut in the minutes", 15, false},
      {"cut in the date, a continuation line then", 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    const std::string said = log.ImportOk("-", text + last.substr(0, c.cut));
    if (c.stored) {
      const Once cut = ImportedOnce(text + last.substr(0, c.cut) + "\n");
      EXPECT_EQ(said, cut.summary);
      EXPECT_EQ(log.State(), cut.state);
    } else {
      EXPECT_EQ(said,
                "notesctl import: standard input:39" + std::string(kHeldBack) + before.summary);
      EXPECT_EQ(log.State(), before.state);
    }
    // The grown log, named or piped, completes what was stored.
    log.ImportOk("console.log", text + last);
    EXPECT_EQ(log.State(), after.state);
    EXPECT_EQ(log.ImportOk("-", text + last), AlreadyThere(31));
  }
  // A first line cut short is no refusal either, though there is no entry
  // above it that it could continue.
  for (const std::string first : {"01/1", "01/15/2024 12:0"}) {
    SCOPED_TRACE(first);
    Log log;
    EXPECT_EQ(log.ImportOk("-", first),
              "notesctl import: standard input:1" + std::string(kHeldBack) + AlreadyThere(0));
    EXPECT_EQ(log.Documents(), "");
  }
}

TEST(ConsoleCopies, ALedgerKeptWithoutTheTextsEndIsHonoured) {
  const std::vector<std::string> options = {"--lines-per-document", "7"};
  const std::string whole = PlainForm(Entries(60));
  const std::string grown = whole + PlainForm(Entries(5, 20));
  const Once all = ImportedOnce(grown, options);
  struct Case {
    const char* what;
    const char* sql;
  } cases[] = {
      {"rows without their end",
       "UPDATE import_sources SET end_bytes = NULL, end_crc = NULL, last_lines = NULL; "
       "DELETE FROM import_source_starts"},
      {"the table as an earlier import made it",
       "ALTER TABLE import_sources DROP COLUMN end_bytes; "
       "ALTER TABLE import_sources DROP COLUMN end_crc; "
       "ALTER TABLE import_sources DROP COLUMN last_lines; DROP TABLE import_source_starts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Log log;
    log.ImportOk("console.log", FirstLines(whole, 60), options);
    storetest::Sql(log.Path(), c.sql);
    const std::string before = log.State();
    // Shorter copies, before the last document and into it.
    for (int lines : {10, 55}) {
      SCOPED_TRACE(lines);
      const std::string copy = FirstLines(whole, lines);
      EXPECT_EQ(log.ImportOk("copy.log", copy, options),
                "notesctl import: " + log.NameOf("copy.log") + kBeginning +
                    AlreadyThere(EntriesIn(copy)));
      EXPECT_EQ(log.State(), before);
    }
    log.ImportOk("console.log", grown, options);
    EXPECT_EQ(log.State(), all.state);
    EXPECT_EQ(log.ImportOk("console.log", grown, options), AlreadyThere(65));
  }
}

TEST(ConsoleCopies, ALogOfManyDocumentsIsRememberedWhole) {
  // A document to an entry: the starts go to the store in several batches.
  const std::vector<std::string> options = {"--lines-per-document", "1"};
  const auto minutes = [](int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "01/%02d/2024 %02d:%02d:00 AM  Router: transferred %d messages\n", 1 + i / 720,
                    i / 60 % 12 == 0 ? 12 : i / 60 % 12, i % 60, i);
      text += line;
    }
    return text;
  };
  const std::string text = minutes(0, 9000);
  const std::string more = minutes(9000, 3);
  Log log;
  log.ImportOk("console.log", text, options);
  EXPECT_EQ(storetest::SqlColumn(log.Path(), "SELECT count(*) FROM import_source_starts"),
            std::vector<std::string>{"9000"});
  const std::string before = log.Documents();
  // An older copy that ends in an early batch's documents, and one that
  // differs there.
  const std::string older = FirstLines(text, 500);
  EXPECT_EQ(
      log.ImportOk("older.log", older, options),
      "notesctl import: " + log.NameOf("older.log") + kBeginning + AlreadyThere(EntriesIn(older)));
  EXPECT_EQ(log.Documents(), before);
  std::string edited = text;
  edited.replace(edited.find("transferred 100 messages"), 24, "transferred 001 messages");
  EXPECT_NE(log.ImportOk("edited.log", FirstLines(edited, 500), options).find("; 0 entries were"),
            std::string::npos);
  const Once all = ImportedOnce(text + more, options);
  log.ImportOk("console.log", text + more, options);
  // The edited copy's documents came after the text's; the grown text's
  // three after them.
  const std::string documents = log.Documents();
  EXPECT_EQ(documents.substr(0, before.size()), before);
  EXPECT_EQ(documents.substr(documents.size() - (all.documents.size() - before.size())),
            all.documents.substr(before.size()));
}

// The lines of event text stored in `path`, all documents together.
std::size_t StoredLines(const std::string& path) {
  std::size_t lines = 0;
  for (const notesrt::admin::Document& document : StoredDocuments(path)) {
    for (const notesrt::admin::Item& item : document.items) {
      if (item.name == "Events") {
        lines +=
            1 + static_cast<std::size_t>(std::count(item.value.begin(), item.value.end(), '\n'));
      }
    }
  }
  return lines;
}

TEST(ConsoleCopies, CopiesOfAGrowingLogInAnyOrderLoseNothingAndEndAsTheWholeLog) {
  for (unsigned round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::mt19937 random(round);
    const std::string perDocument[] = {"3", "7", "100"};
    const std::vector<std::string> options = {"--lines-per-document", perDocument[random() % 3]};
    const std::string whole = PlainForm(Entries(20 + static_cast<int>(random() % 60)));
    const Once all = ImportedOnce(whole, options);
    Log log;
    std::size_t known = 0;  // the text up to here is stored, whatever came after
    for (int step = 0; step < 6; ++step) {
      const std::size_t cut = random() % (whole.size() + 1);
      const bool pipe = random() % 2 == 0;
      SCOPED_TRACE(std::to_string(cut) + (pipe ? " through a pipe" : " in a file"));
      const std::string before = log.Documents();
      const std::size_t linesBefore = StoredLines(log.Path());
      ProcessResult result = log.Import(pipe ? "-" : "console.log", whole.substr(0, cut), options);
      EXPECT_EQ(result.exitCode, 0) << result.err;
      // A file's cut last line waits; a pipe's text ends where it ends.
      const std::size_t lineEnd = whole.rfind('\n', cut == 0 ? 0 : cut - 1);
      const std::size_t wholeLines = cut == 0 || lineEnd == std::string::npos ? 0 : lineEnd + 1;
      const std::size_t taken = pipe ? cut : wholeLines;
      if (taken <= known) {
        EXPECT_EQ(log.Documents(), before) << result.err;
      }
      EXPECT_GE(StoredLines(log.Path()), linesBefore) << result.err;
      known = std::max(known, wholeLines);
    }
    log.ImportOk("console.log", whole, options);
    EXPECT_EQ(log.State(), all.state);
  }
}

}  // namespace
}  // namespace notesctl::e2e
