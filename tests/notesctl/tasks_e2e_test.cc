// Long work shown by `notesctl tasks` and stopped by `notesctl tell`: a
// generate and an import of notesctl itself, and a run of quillmar whose walk
// is held back by a trace file that is a FIFO the test drains when it likes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessResult;

// The live task of process `pid` whose status begins with `prefix` (and,
// with `withEntries`, that shows entries read), waited for up to 20 seconds;
// null when none came.
json WaitForTask(const Installation& installation, int pid, const std::string& prefix,
                 bool withEntries = false) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    json tasks = json::parse(installation.NotesctlOk({"tasks", "--json"}));
    for (const json& task : tasks) {
      if (task["pid"] == pid && task["status"].get<std::string>().rfind(prefix, 0) == 0 &&
          (!withEntries || !task["entries"].is_null())) {
        return task;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return nullptr;
}

void ExpectNoLiveTasks(const Installation& installation) {
  EXPECT_EQ(installation.NotesctlOk({"tasks"}), "No live tasks.\n");
  for (const std::string& entry : installation.RuntimeFiles()) {
    EXPECT_TRUE(entry == "queues" || entry == "queues/.lock" || entry == "tasks") << entry;
  }
}

TEST(Tasks, AGenerateShowsItsDocumentsAndStopsWhenTold) {
  Installation installation;
  testsupport::Child generate(
      {NOTESCTL_BIN, "generate", "big.nsf", "--documents", "100000000", "--lines", "1"},
      installation.Options());
  json task = WaitForTask(installation, generate.pid(), "Generating big.nsf: ");
  ASSERT_FALSE(task.is_null()) << installation.NotesctlOk({"tasks"});
  EXPECT_EQ(task["task"], "notesctl");
  const std::string status = task["status"];
  EXPECT_NE(status.find(" of 100000000 documents"), std::string::npos) << status;
  // The table shows the line too (its count may have moved on meanwhile).
  const std::string table = installation.NotesctlOk({"tasks"});
  EXPECT_NE(table.find(std::to_string(generate.pid()) + "  Generating big.nsf: "),
            std::string::npos)
      << table;

  installation.NotesctlOk({"tell", "notesctl", "quit"});
  ProcessResult result = generate.Wait();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "notesctl generate: told to quit; " + installation.Path("big.nsf") + " was not made\n");
  // Nothing is left of the database, not even its temporary file.
  for (const auto& entry : std::filesystem::directory_iterator(installation.data())) {
    EXPECT_EQ(entry.path().filename().string().find("big.nsf"), std::string::npos) << entry.path();
  }
  ExpectNoLiveTasks(installation);
}

TEST(Tasks, AnImportShowsItsLinesAndStopsWhenToldWithNothingStored) {
  signal(SIGPIPE, SIG_IGN);  // the writer learns of the import's end by EPIPE
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  const std::string before = DatabaseState(installation.Path("memo.db"));
  const std::string fifo = installation.dir() + "/input";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  testsupport::Child import({NOTESCTL_BIN, "import", "memo.db", fifo}, installation.Options());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "w");
    if (out == nullptr) {
      return;
    }
    for (int n = 0; !done; ++n) {
      if (std::fprintf(out, "{\"Form\":\"Memo\",\"n\":%d}\n", n) < 0 || std::fflush(out) != 0) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::fclose(out);
  });
  json task = WaitForTask(installation, import.pid(), "Importing " + fifo + " into memo.db: ");
  bool shown = !task.is_null();
  if (shown) {
    EXPECT_EQ(task["task"], "notesctl");
    const std::string status = task["status"];
    EXPECT_TRUE(ShowsLinesRead(status)) << status;
    installation.NotesctlOk({"tell", "notesctl", "quit"});
  }
  ProcessResult result = shown ? import.Wait() : ProcessResult{};
  done = true;
  if (!shown) {
    import.Signal(SIGKILL);
    import.Wait();
  }
  writer.join();
  ASSERT_TRUE(shown) << "the import never showed in tasks";
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "notesctl import: told to quit; nothing was stored\n");
  EXPECT_EQ(DatabaseState(installation.Path("memo.db")), before);
  ExpectNoLiveTasks(installation);
}

TEST(Tasks, AQuillmarRunShowsEntriesReadOfTheViewAndStopsWhenTold) {
  Installation installation;
  constexpr int kDocuments = 3000;
  installation.NotesctlOk({"generate", "big.nsf", "--documents", std::to_string(kDocuments),
                           "--lines", "10", "--clients", "20"});
  // Every call of the run writes a trace line into the FIFO; while the test
  // reads none, the run stops at a full pipe, in the middle of its walk.
  const std::string fifo = installation.dir() + "/trace";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> drain{false};
  std::thread reader([&] {
    std::ifstream trace(fifo);
    while (!drain) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string line;
    while (std::getline(trace, line)) {
    }
  });
  testsupport::ProcessOptions options;
  options.env = {{"NOTESRT_BATCH", "10"}, {"NOTESRT_TRACE", fifo}};
  testsupport::Child run({QUILLMAR_BIN, "local", "big.nsf"}, installation.Options(options));
  json task = WaitForTask(installation, run.pid(), "Processing log big.nsf", true);
  bool shown = !task.is_null();
  if (shown) {
    EXPECT_EQ(task["task"], QUILLMAR_BIN);  // the name it was started by
    EXPECT_EQ(task["total"], kDocuments);
    EXPECT_GT(task["entries"].get<int>(), 0);
    EXPECT_LT(task["entries"].get<int>(), kDocuments);
    const std::string table = installation.NotesctlOk({"tasks"});
    EXPECT_NE(table.find(" of " + std::to_string(kDocuments) + "\n"), std::string::npos) << table;
    installation.NotesctlOk({"tell", "quillmar", "quit"});
  } else {
    run.Signal(SIGKILL);
  }
  drain = true;
  ProcessResult result = run.Wait();
  reader.join();
  ASSERT_TRUE(shown) << task;
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // Stopped early, it reports what it counted: less than a whole run does.
  const std::string events = installation.Events();
  EXPECT_NE(events.find("Analyzed "), std::string::npos) << events;
  ExpectNoLiveTasks(installation);
  ProcessResult whole = installation.Quillmar({"local", "big.nsf"});
  EXPECT_EQ(whole.exitCode, 0);
  EXPECT_NE(result.out, whole.out);
}

// A FIFO that the test writes and holds open as long as it likes.
class HeldFifo {
 public:
  explicit HeldFifo(std::string path) : path_(std::move(path)) {
    signal(SIGPIPE, SIG_IGN);  // the writer learns of the import's end by EPIPE
    EXPECT_EQ(mkfifo(path_.c_str(), 0600), 0);
  }
  ~HeldFifo() { Close(); }
  HeldFifo(const HeldFifo&) = delete;
  HeldFifo& operator=(const HeldFifo&) = delete;

  const std::string& path() const { return path_; }
  // Opens the FIFO, which waits for the import to open it too.
  void Open() { fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC); }
  // False once the import has gone.
  bool Write(const std::string& bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::write(fd_, bytes.data() + at, bytes.size() - at);
      if (n <= 0) {
        return false;
      }
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

struct WaitingCase {
  const char* name;
  bool console;
  bool onStandardInput;
};

class WaitingImport : public ::testing::TestWithParam<WaitingCase> {};

// Three lines, then the writer holds the pipe open without a word: the
// count shows the three, and a quit request ends the import meanwhile.
TEST_P(WaitingImport, ShowsItsCountAndStopsWhenToldWhileThePipeIsSilent) {
  const WaitingCase& c = GetParam();
  Installation installation;
  installation.NotesctlOk({"create", "log.nsf", "--log"});
  const std::string before = DatabaseState(installation.Path("log.nsf"));
  HeldFifo fifo(installation.dir() + "/input");
  std::vector<std::string> args = {NOTESCTL_BIN, "import", "log.nsf"};
  if (c.console) {
    args.push_back("--console");
  }
  testsupport::ProcessOptions options;
  options.timeoutSeconds = 30;
  options.holdInput = c.onStandardInput;
  if (!c.onStandardInput) {
    args.push_back(fifo.path());
  }
  testsupport::Child import(args, installation.Options(options));
  if (!c.onStandardInput) {
    fifo.Open();
  }
  const auto write = [&](const std::string& bytes) {
    return c.onStandardInput ? import.WriteInput(bytes) : fifo.Write(bytes);
  };
  ASSERT_TRUE(write(c.console ? "01/15/2024 09:00:00 AM  one\n01/15/2024 09:00:01 AM  two\n"
                                "01/15/2024 09:00:02 AM  three\n"
                              : "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n"));
  const std::string doing = "Importing " +
                            (c.onStandardInput ? std::string("standard input") : fifo.path()) +
                            " into log.nsf: ";
  json task = WaitForTask(installation, import.pid(), doing + "3 lines read");
  EXPECT_FALSE(task.is_null()) << installation.NotesctlOk({"tasks"});
  if (!task.is_null()) {
    EXPECT_EQ(task["status"], doing + "3 lines read");
  }
  installation.NotesctlOk({"tell", "notesctl", "quit"});
  const ProcessResult result = import.Wait();  // killed after 30 s if the request is lost
  fifo.Close();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "notesctl import: told to quit; nothing was stored\n");
  EXPECT_EQ(DatabaseState(installation.Path("log.nsf")), before);
  ExpectNoLiveTasks(installation);
}

INSTANTIATE_TEST_SUITE_P(Inputs, WaitingImport,
                         ::testing::Values(WaitingCase{"ConsoleOnStandardInput", true, true},
                                           WaitingCase{"ConsoleFromAFifo", true, false},
                                           WaitingCase{"JsonOnStandardInput", false, true},
                                           WaitingCase{"JsonFromAFifo", false, false}),
                         [](const ::testing::TestParamInfo<WaitingCase>& test) {
                           return std::string(test.param.name);
                         });

struct LongLineStop {
  const char* name;
  bool gzip;
  bool tell;  // else SIGINT
};

class StopInALongLine : public ::testing::TestWithParam<LongLineStop> {};

// A console line that never ends, passed over with --skip-bad: the import
// reads and reads, and a stop still acts, with nothing stored.
TEST_P(StopInALongLine, EndsTheImportWithNothingStored) {
  const LongLineStop& c = GetParam();
  Installation installation;
  installation.NotesctlOk({"create", "log.nsf", "--log"});
  const std::string before = DatabaseState(installation.Path("log.nsf"));
  signal(SIGPIPE, SIG_IGN);  // the writer learns of the import's end by EPIPE
  testsupport::ProcessOptions options;
  options.timeoutSeconds = 30;
  options.holdInput = true;
  testsupport::Child import({NOTESCTL_BIN, "import", "log.nsf", "--console", "--skip-bad"},
                            installation.Options(options));
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The text in pieces of 1 MiB, compressed or not.
  const auto send = [&](std::string text) {
    if (!c.gzip) {
      return import.WriteInput(text);
    }
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - z.avail_out);
    return import.WriteInput(out);
  };
  ASSERT_TRUE(send("01/15/2024 09:00:00 AM  first\n01/15/2024 09:00:01 AM  "));
  // Listed, it catches the signals: a pipe holds all the gzip text below
  // before the import may even have started.
  ASSERT_FALSE(
      WaitForTask(installation, import.pid(), "Importing standard input into log.nsf").is_null());
  const std::string piece(1 << 20, 'a');
  bool stopped = false;
  std::size_t sent = 0;
  // Past the longest line, then on until the import has ended.
  while (send(piece)) {
    if (++sent == 8) {
      if (c.tell) {
        installation.NotesctlOk({"tell", "notesctl", "quit"});
      } else {
        import.Signal(SIGINT);
      }
      stopped = true;
    }
    if (sent > 3000) {
      break;  // 3 GB: the stop was lost; the import is killed below
    }
  }
  deflateEnd(&z);
  ASSERT_TRUE(stopped);
  const ProcessResult result = import.Wait();
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, c.tell ? "notesctl import: told to quit; nothing was stored\n"
                               : "notesctl import: interrupted; nothing was stored\n");
  EXPECT_EQ(DatabaseState(installation.Path("log.nsf")), before);
  ExpectNoLiveTasks(installation);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopInALongLine,
                         ::testing::Values(LongLineStop{"PlainTold", false, true},
                                           LongLineStop{"PlainInterrupted", false, false},
                                           LongLineStop{"GzipTold", true, true},
                                           LongLineStop{"GzipInterrupted", true, false}),
                         [](const ::testing::TestParamInfo<LongLineStop>& test) {
                           return std::string(test.param.name);
                         });

}  // namespace
}  // namespace notesctl::e2e
