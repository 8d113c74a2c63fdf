// import --console once only, through the real notesctl: the same text
// twice, a log that grew, the same text through standard input, a rotated
// log, eight imports at once, an import killed midway; and the forms of the
// same log (gzip, a byte-order mark, 24-hour day-first lines with
// milliseconds) giving the same tally.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/notesctl/console_text.h"
#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

class ConsoleOnce : public ::testing::Test {
 protected:
  void SetUp() override { installation_.NotesctlOk({"create", "log.db", "--log"}); }

  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = installation_.dir() + "/" + name;
    testsupport::WriteFile(path, content);
    return path;
  }

  // Imports and returns standard error (the summary).
  std::string Import(const std::vector<std::string>& extra, const std::string& input = "",
                     const std::string& database = "log.db") {
    std::vector<std::string> args = {"import", database, "--console"};
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult result = WithInput(installation_, args, input);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.err;
  }

  std::string Show(const std::string& database = "log.db") {
    return installation_.NotesctlOk({"show", database, "--json"});
  }

  std::string Tally(const std::string& database = "log.db") {
    ProcessResult result = installation_.Quillmar({"local", database, "-do"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
  }

  // The files of the data directory, without the database's own companions
  // (its write-ahead log and index), which SQLite keeps or removes as it likes.
  // The files of the data folder but the log's own write-ahead files and the
  // runtime folder, where a killed task's hold of its status line and queue
  // stays until the next task clears it.
  std::vector<std::string> DataFiles() {
    std::vector<std::string> names;
    const std::string run = installation_.data() + "/run";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(installation_.data())) {
      const std::string name = entry.path().filename().string();
      if (name != "log.db-wal" && name != "log.db-shm" &&
          entry.path().string().rfind(run, 0) != 0) {
        names.push_back(entry.path().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  Installation installation_;
};

TEST_F(ConsoleOnce, TheSameFileTwiceGivesTheDocumentsOfOnce) {
  const std::string file = Write("console.log", PlainForm(Entries(40)));
  Import({"-q", file});
  const std::string once = Show();
  EXPECT_EQ(Import({file}),
            "notesctl import: 0 entries, 0 continuation lines, 0 skipped lines; 0 documents "
            "stored; 40 entries were already there\n");
  EXPECT_EQ(Show(), once);
  // The same text through standard input, under another name, or gzipped is
  // the same source.
  std::filesystem::rename(file, installation_.dir() + "/renamed.log");
  Import({"-q", installation_.dir() + "/renamed.log"});
  Import({"-q"}, PlainForm(Entries(40)));
  Import({"-q", "-"}, Gzip(PlainForm(Entries(40))));
  EXPECT_EQ(Show(), once);
}

TEST_F(ConsoleOnce, AGrownFileGivesTheDocumentsOfTheWholeFile) {
  const std::vector<Entry> all = Entries(60);
  const std::string whole = PlainForm(all);
  installation_.NotesctlOk({"create", "whole.db", "--log"});
  Import({"-q", "--lines-per-document", "7"}, whole, "whole.db");

  // Cut within the continuation lines of an entry, then after a line that
  // has no line end yet, then the rest: the log as a server writes it.
  const std::size_t cuts[] = {whole.find("    a continuation line\n", 500) + 4, 1800, whole.size()};
  const std::string file = installation_.dir() + "/console.log";
  for (std::size_t cut : cuts) {
    SCOPED_TRACE(cut);
    testsupport::WriteFile(file, whole.substr(0, cut));
    Import({"-q", "--lines-per-document", "7", file});
  }
  EXPECT_EQ(Show(), Show("whole.db"));
  EXPECT_EQ(Import({file, "--lines-per-document", "7"}),
            "notesctl import: 0 entries, 0 continuation lines, 0 skipped lines; 0 documents "
            "stored; 60 entries were already there\n");
}

TEST_F(ConsoleOnce, TheNewPartOfAGrownLogIsCountedInTheSummary) {
  const std::string first = PlainForm(Entries(10));
  Import({"-q"}, first);
  std::vector<Entry> more = Entries(3, 20);
  EXPECT_EQ(Import({}, first + PlainForm(more)),
            "notesctl import: 3 entries, 1 continuation line, 0 skipped lines; 1 document "
            "stored covering 2024-01-20 00:00:00 to 2024-01-20 01:14:02 (local time); 10 "
            "entries were already there\n");
}

TEST_F(ConsoleOnce, ARotatedLogIsANewSource) {
  const std::string file = Write("console.log", PlainForm(Entries(10)));
  Import({"-q", file});
  Write("console.log", PlainForm(Entries(10, 17)));  // new content, old name
  EXPECT_EQ(Import({file}),
            "notesctl import: 10 entries, 3 continuation lines, 0 skipped lines; 1 document "
            "stored covering 2024-01-17 00:00:00 to 2024-01-17 05:33:09 (local time); 0 entries "
            "were already there\n");
  EXPECT_EQ(StoredDocuments(installation_.Path("log.db")).size(), 2u);
}

TEST_F(ConsoleOnce, SeveralFilesGoInOneTransaction) {
  const std::string good = Write("good.log", PlainForm(Entries(10)));
  const std::string bad = Write("bad.log", PlainForm(Entries(3)) + "15.01.2024 09:05:40 x\n");
  const std::string before = DatabaseState(installation_.Path("log.db"));
  ProcessResult refused = installation_.Notesctl({"import", "log.db", "--console", good, bad});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find(bad + ":5: the line holds a date and time"), std::string::npos)
      << refused.err;
  EXPECT_EQ(DatabaseState(installation_.Path("log.db")), before);
  // The same file twice in one command is stored once.
  EXPECT_EQ(Import({good, good}),
            "notesctl import: 10 entries, 3 continuation lines, 0 skipped lines; 1 document "
            "stored covering 2024-01-15 00:00:00 to 2024-01-15 05:33:09 (local time); 10 entries "
            "were already there\n");
}

TEST_F(ConsoleOnce, EightImportsAtOnceStoreTheFileOnce) {
  const std::string file = Write("console.log", PlainForm(Entries(300)));
  std::vector<std::unique_ptr<testsupport::Child>> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(std::make_unique<testsupport::Child>(
        std::vector<std::string>{NOTESCTL_BIN, "import", "log.db", "--console", "-q", file},
        installation_.Options()));
  }
  for (auto& child : children) {
    ProcessResult result = child->Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;
  }
  installation_.NotesctlOk({"create", "once.db", "--log"});
  Import({"-q", file}, "", "once.db");
  EXPECT_EQ(Show(), Show("once.db"));
}

TEST_F(ConsoleOnce, TheFormsOfOneLogGiveOneTally) {
  const std::vector<Entry> entries = Entries(50);
  Import({"-q"}, PlainForm(entries));
  const std::string tally = Tally();
  ASSERT_NE(tally.find("CN=User"), std::string::npos) << tally;
  struct Form {
    const char* what;
    std::string bytes;
    std::vector<std::string> options;
  } forms[] = {
      {"gzip", Gzip(PlainForm(entries)), {}},
      {"a byte-order mark", "\xef\xbb\xbf" + PlainForm(entries), {}},
      {"24 hours, milliseconds, day first",
       DayFirstForm(entries),
       {"--date-order", "dmy", "--date-separator", "."}},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.what);
    Installation other;
    other.NotesctlOk({"create", "log.db", "--log"});
    const std::string file = other.dir() + "/console";
    testsupport::WriteFile(file, form.bytes);
    std::vector<std::string> args = {"import", "log.db", "--console", "-q", file};
    args.insert(args.end(), form.options.begin(), form.options.end());
    other.NotesctlOk(args);
    EXPECT_EQ(other.Quillmar({"local", "log.db", "-do"}).out, tally);
  }
}

TEST_F(ConsoleOnce, RefusesUtf16AndDamagedGzip) {
  const std::string before = DatabaseState(installation_.Path("log.db"));
  struct Case {
    std::string bytes;
    std::string said;
  } cases[] = {
      {std::string("\xff\xfe"
                   "0\0"
                   "1\0",
                   6),
       "is UTF-16 text (its byte-order mark says so)"},
      {std::string("0\0"
                   "1\0"
                   "/\0",
                   6),
       "looks like UTF-16 text"},
      {Gzip(PlainForm(Entries(30))).substr(0, 200), "the gzip data is damaged"},
  };
  for (const Case& c : cases) {
    ProcessResult result = WithInput(installation_, {"import", "log.db", "--console"}, c.bytes);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("standard input"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    EXPECT_EQ(DatabaseState(installation_.Path("log.db")), before);
  }
}

class ConsoleKill : public ConsoleOnce, public ::testing::WithParamInterface<int> {};

TEST_P(ConsoleKill, AnImportEndedMidwayStoresNothingAndLeavesNoFile) {
  Import({"-q"}, PlainForm(Entries(5)));
  const auto documents = StoredDocuments(installation_.Path("log.db")).size();
  const std::vector<std::string> filesBefore = DataFiles();
  const std::string fifo = installation_.dir() + "/console.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string temp = installation_.dir() + "/tmp";
  std::filesystem::create_directory(temp);
  ProcessOptions options = installation_.Options();
  options.env.push_back({"TMPDIR", temp});
  testsupport::Child child({NOTESCTL_BIN, "import", "log.db", "--console", fifo}, options);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  // Written until the import is seen storing (its write-ahead log grows, and
  // the thread that reads the text runs), then it is left waiting for more.
  const std::string chunk = PlainForm(Entries(1000, 1));
  const std::string wal = installation_.Path("log.db") + "-wal";
  std::error_code none;
  const std::uintmax_t walBefore =
      std::filesystem::exists(wal) ? std::filesystem::file_size(wal, none) : 0;
  const auto storing = [&] {
    const std::string status =
        testsupport::ReadFile("/proc/" + std::to_string(child.pid()) + "/status");
    return std::filesystem::exists(wal) &&
           std::filesystem::file_size(wal, none) >= walBefore + 4 * chunk.size() &&
           status.find("Threads:\t2\n") != std::string::npos;
  };
  for (int i = 0; i < 200 && !storing(); ++i) {
    ASSERT_EQ(write(writer, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
  }
  ASSERT_TRUE(storing()) << "the import was not seen storing";
  // SIGKILL ends the import where it is; an interruption is noticed before
  // anything more is read or stored, and the transaction is abandoned.
  child.Signal(GetParam());
  close(writer);  // the end of the input comes after the signal
  ProcessResult result = child.Wait();
  if (GetParam() == SIGKILL) {
    EXPECT_EQ(result.signal, SIGKILL);
  } else {
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "notesctl import: interrupted; nothing was stored\n");
  }
  EXPECT_EQ(StoredDocuments(installation_.Path("log.db")).size(), documents);
  for (const auto& entry : std::filesystem::directory_iterator(temp)) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
  EXPECT_EQ(DataFiles(), filesBefore);
  // And the next import takes the text whole.
  Import({"-q"}, PlainForm(Entries(1000, 1)));
  EXPECT_GT(StoredDocuments(installation_.Path("log.db")).size(), documents);
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleKill, ::testing::Values(SIGKILL, SIGINT, SIGTERM));

}  // namespace
}  // namespace notesctl::e2e
