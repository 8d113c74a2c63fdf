// Long work shown by `notesctl tasks` and stopped by `notesctl tell`: a
// generate and an import of notesctl itself, and a run of quillmar whose walk
// is held back by a trace file that is a FIFO the test drains when it likes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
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
    EXPECT_NE(status.find(" lines read"), std::string::npos) << status;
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

}  // namespace
}  // namespace notesctl::e2e
