// Status lines as `notesctl tasks` sees them through ListTasks: live tasks
// with their text, when it was set and how far their view walk got; dead
// processes never listed and their files cleared away.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

namespace admin = notesrt::admin;

// Drives the status line calls and checks them from two sides: the parsed tasks of a listing, and
// the raw file names in run/tasks. The runtime is started before each test body, since no line can
// be made without it; tests that need other settings end it, change the environment and start it
// again. Forked children stand in for other processes and report through a pipe once their text is
// set, so the parent lists only after the line is there.
class StatusLineTest : public testsupport::RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = data_;
    Start();
  }
  // A failed assertion leaves only this function. Called from SetUp it also keeps the test body
  // from running; called inside a test body it records the failure and the test goes on.
  void Start() { ASSERT_EQ(StartRuntime("statustest"), 0); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
  // the caller gets whatever was filled in. Listing is not a pure read: it also clears away files
  // of dead processes, so calling it before or after TaskFiles changes what that one finds.
  std::vector<admin::TaskInfo> Tasks() {
    std::vector<admin::TaskInfo> tasks;
    admin::Result r = admin::ListTasks(&tasks);
    EXPECT_TRUE(r.ok()) << r.message;
    return tasks;
  }

  // Gives lock files, line files and temporary files alike, in no fixed order. The iterator throws
  // when the folder does not exist, so call this only once a line has been made.
  std::vector<std::string> TaskFiles() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_ + "/run/tasks")) {
      names.push_back(e.path().filename());
    }
    return names;
  }

  std::string dir_;
};

TEST_F(StatusLineTest, ALiveTaskShowsItsTextWhenItWasSetAndItsProcess) {
  EXPECT_TRUE(Tasks().empty());
  StatusLineHandle line = CreateStatusLine("quillmar");
  ASSERT_NE(line, 0u);
  SetStatusText(line, "Initializing");
  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "quillmar");
  EXPECT_EQ(tasks[0].pid, static_cast<long>(getpid()));
  EXPECT_EQ(tasks[0].status, "Initializing");
  // regex_match must cover the whole string, so the time needs whole seconds and a numeric offset,
  // as in 2024-01-01T10:00:00+01:00; one ending in Z would fail.
  EXPECT_TRUE(std::regex_match(tasks[0].since,
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
      << tasks[0].since;
  // The count is absent, not zero, until a view walk reports one.
  EXPECT_FALSE(tasks[0].entriesRead.has_value());

  SetStatusText(line, "Processing log %s (%d%%)", "log.nsf", 50);
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].status, "Processing log log.nsf (50%)");

  DeleteStatusLine(line);
  EXPECT_TRUE(Tasks().empty());
}

TEST_F(StatusLineTest, EveryLineOfAProcessIsListedInTheOrderMade) {
  StatusLineHandle first = CreateStatusLine("first");
  StatusLineHandle second = CreateStatusLine("second");
  // The texts are set in the reverse order of creation, so a listing ordered by the last change
  // would fail here.
  SetStatusText(second, "two");
  SetStatusText(first, "one");
  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  EXPECT_EQ(tasks[0].name, "first");
  EXPECT_EQ(tasks[0].status, "one");
  EXPECT_EQ(tasks[1].name, "second");
  EXPECT_EQ(tasks[1].status, "two");
  DeleteStatusLine(first);
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "second");
}

TEST_F(StatusLineTest, TextsKeepEveryByteAndLongOnesAreCut) {
  // The space after \x7f ends the hex escape; without it the "e" of "end" would be read as one
  // more hex digit.
  const std::string odd = "tab\there\nnew line\r\\back\x01\x7f end";
  StatusLineHandle line = CreateStatusLine("odd\nname");
  SetStatusText(line, "%s", odd.c_str());
  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "odd\nname");
  EXPECT_EQ(tasks[0].status, odd);

  // Of the 10000 bytes the first 4096 stay, the limit kMaxText sets.
  const std::string huge(10000, 'x');
  SetStatusText(line, "%s", huge.c_str());
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].status, std::string(4096, 'x'));
}

TEST_F(StatusLineTest, ADeadProcessIsNeverListedAndItsFilesGo) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  StatusLineHandle mine = CreateStatusLine("parent");
  SetStatusText(mine, "still here");
  pid_t child = fork();
  if (child == 0) {
    // The child's copy of the parent's line is the parent's business.
    StatusLineHandle line = CreateStatusLine("doomed");
    SetStatusText(line, "working");
    char c = 1;
    if (write(ready[1], &c, 1) != 1) {
      // _exit skips exit handlers and destructors, so the child does not run the test program's
      // cleanup a second time.
      _exit(1);
    }
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // With the parent's write end closed, a child that dies before writing makes the read return 0
  // and fail the test instead of blocking forever.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);

  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 2u);
  // Compares process ids rather than names, because a child's id can be lower than its parent's
  // once ids wrap around.
  EXPECT_LT(tasks[0].pid, tasks[1].pid);  // listed by process
  for (const admin::TaskInfo& t : tasks) {
    EXPECT_EQ(t.pid, t.name == "doomed" ? static_cast<long>(child) : static_cast<long>(getpid()));
  }
  // A lock file and a line for each of the two processes: 4 now, 2 after the child's are removed.
  const std::size_t filesWhileAlive = TaskFiles().size();

  // SIGKILL cannot be caught, so the child removes nothing itself and its files are left for the
  // next listing.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure the child has ended, and its hold on the lock with it, before the listing
  // tries that lock.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].name, "parent");
  EXPECT_EQ(tasks[0].status, "still here");
  // The child's lock file and line are gone; the parent's stay.
  EXPECT_EQ(TaskFiles().size(), filesWhileAlive - 2);
  for (const std::string& f : TaskFiles()) {
    // rfind with position 0 tests for a prefix. The dash keeps process 12 from matching files of
    // process 123.
    EXPECT_EQ(f.rfind(std::to_string(getpid()) + "-", 0), 0u) << f;
  }
}

// A process that changes its line as fast as it can, between a long text
// and a short one: every listing in the meantime shows the line, with one of
// the two texts whole, and the process leaves only its lock file and line.
TEST_F(StatusLineTest, AListingWhileTheTextChangesShowsOneWholeText) {
  // The two texts differ in both length and letters, so a cut or mixed text equals neither.
  const std::string longText(200, 'L');
  const std::string shortText = "short";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    StatusLineHandle line = CreateStatusLine("changer");
    SetStatusText(line, "%s", shortText.c_str());
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Has no end of its own; the parent's kill stops it.
    for (int i = 0;; ++i) SetStatusText(line, "%s", (i % 2 == 0 ? longText : shortText).c_str());
  }
  ASSERT_GT(child, 0);
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  int seenLong = 0;
  // Stops at the first failed expectation instead of repeating it up to 400 times, and still
  // reaches the kill below.
  for (int i = 0; i < 400 && !HasFailure(); ++i) {
    const std::vector<admin::TaskInfo> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 1u) << "listing " << i;
    EXPECT_TRUE(tasks[0].status == longText || tasks[0].status == shortText) << tasks[0].status;
    seenLong += tasks[0].status == longText ? 1 : 0;
    std::size_t childFiles = 0;
    for (const std::string& f : TaskFiles()) {
      childFiles += f.rfind(std::to_string(child) + "-", 0) == 0 ? 1 : 0;
    }
    // Its lock file, its line, and at the most the next text on its way.
    EXPECT_GE(childFiles, 2u);
    EXPECT_LE(childFiles, 3u);
  }
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child reported ready with the short text, so a long one proves that listings ran while the
  // text was changing.
  EXPECT_GT(seenLong, 0);
  EXPECT_TRUE(Tasks().empty());
}

TEST_F(StatusLineTest, AViewWalkShowsHowManyEntriesItRead) {
  // A batch of 2 splits the three documents into reads of 2 and 1. The runtime is restarted after
  // the variable is set so that it starts with this value.
  setenv("NOTESRT_BATCH", "2", 1);
  EndNotesRuntime();
  Start();
  const std::string path = dir_ + "/log.nsf";
  int made = 0;
  admin::Result written = admin::WriteDocuments(path, true, true, [&](admin::Document* doc) {
    // Returning false ends the writing, after documents dated 2024-01-01, 01-02 and 01-03.
    if (made == 3) {
      return false;
    }
    NotesTime t{};
    EXPECT_TRUE(admin::TimeFromIso("2024-01-0" + std::to_string(++made) + "T10:00:00Z", &t));
    doc->items = {{"Form", admin::kTypeText, 0, "Events"},
                  {"StartTime", admin::kTypeTime, 0, admin::EncodeTime(t)}};
    return true;
  });
  ASSERT_TRUE(written.ok()) << written.message;
  DbHandle db = 0;
  NoteId view = 0;
  CollectionHandle collection = 0;
  ASSERT_EQ(OpenDatabase(path.c_str(), &db), 0);
  ASSERT_EQ(FindDesignNote(db, "Miscellaneous Events", 8, "", &view, 0), 0);
  ASSERT_EQ(OpenCollection(db, db, view, 0, 0, &collection, nullptr, nullptr, nullptr, nullptr), 0);

  StatusLineHandle line = CreateStatusLine("walker");
  SetStatusText(line, "Processing log %s", "log.nsf");
  CollectionPosition position{};
  MemHandle buffer = 0;
  uint32_t returned = 0;
  uint16_t flags = 0;
  // The arguments skip 1 entry and ask for as many as possible. From position 0 the first ordinal
  // is 0 + 1 = 1, the batch limit allows 2, and the position becomes 2.
  ASSERT_EQ(ReadEntries(collection, &position, 0, 1, 0, 0xffffffff, 0, &buffer, nullptr, nullptr,
                        &returned, &flags),
            0);
  ASSERT_EQ(returned, 2u);
  // Each read that returns entries allocates a new block, so it is freed before the next read
  // overwrites the handle.
  FreeMemory(buffer);
  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].entriesRead, std::optional<std::uint64_t>(2));
  EXPECT_EQ(tasks[0].entriesTotal, std::optional<std::uint64_t>(3)) << "the view's entries";

  // Skipping 1 from position 2 starts at entry 3, the only one left. A skip of 0 would return
  // entry 2 again, as the position names the last entry returned.
  ASSERT_EQ(ReadEntries(collection, &position, 0, 1, 0, 0xffffffff, 0, &buffer, nullptr, nullptr,
                        &returned, &flags),
            0);
  ASSERT_EQ(returned, 1u);
  FreeMemory(buffer);
  // Entries are written at most every tenth of a second, except the last
  // batch of the view, which shows at once.
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].entriesRead, std::optional<std::uint64_t>(3));
  EXPECT_EQ(tasks[0].entriesTotal, std::optional<std::uint64_t>(3));
  // A new text rewrites the line's file but must keep the count of the walk.
  SetStatusText(line, "Processing log %s", "log.nsf");
  tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].entriesRead, std::optional<std::uint64_t>(3));
  EXPECT_EQ(tasks[0].status, "Processing log log.nsf");

  DeleteStatusLine(line);
  CloseCollection(collection);
  CloseDatabase(db);
}

TEST_F(StatusLineTest, WrongHandlesDoNothing) {
  StatusLineHandle line = CreateStatusLine("real");
  SetStatusText(line, "kept");
  // Tries zero, small numbers, the neighbour of a real handle and large values; none may reach the
  // real line.
  for (StatusLineHandle h : {0u, 1u, line + 1, 0x06ffffffu, 0xffffffffu}) {
    SetStatusText(h, "changed %d", 1);
    DeleteStatusLine(h);
  }
  // A null format leaves the old text in place rather than clearing it.
  SetStatusText(line, nullptr);
  std::vector<admin::TaskInfo> tasks = Tasks();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].status, "kept");
  DeleteStatusLine(line);
  // After the first delete the handle is stale: a second delete is ignored, and a new text must
  // not bring the line back.
  DeleteStatusLine(line);
  SetStatusText(line, "after delete");
  EXPECT_TRUE(Tasks().empty());
  EXPECT_EQ(CreateStatusLine(nullptr), 0u);
}

TEST_F(StatusLineTest, EndingTheRuntimeRemovesLinesLeftShown) {
  // Set between ending and starting, so the new runtime has tracing from its start.
  setenv("NOTESRT_TRACE", (dir_ + "/trace").c_str(), 1);
  EndNotesRuntime();
  Start();
  StatusLineHandle line = CreateStatusLine("forgotten");
  SetStatusText(line, "left behind");
  ASSERT_EQ(Tasks().size(), 1u);
  EndNotesRuntime();
  // Listing works without a started runtime.
  EXPECT_TRUE(Tasks().empty());
  EXPECT_TRUE(TaskFiles().empty());
  const std::string trace = testsupport::ReadFile(dir_ + "/trace");
  // The trace names the handle in decimal together with the task's name, so a forgotten line can
  // be found.
  EXPECT_NE(trace.find("LEAK StatusLineHandle " + std::to_string(line) + " (\"forgotten\")\n"),
            std::string::npos)
      << trace;
  unsetenv("NOTESRT_TRACE");
  Start();
}

TEST_F(StatusLineTest, WithoutATaskFolderALineIsNotShownAndNothingBreaks) {
  // A file where the runtime's folder belongs: no task folder can be made. A
  // status line is only for show, so the task goes on with a line nobody sees.
  testsupport::WriteFile(dir_ + "/run", "in the way");
  const StatusLineHandle line = CreateStatusLine("blocked");
  SetStatusText(line, "text %d", 1);
  // Calls ListTasks directly because it may fail here, which Tasks() would record as a test
  // failure. An error or an empty list is accepted; only a successful listing that contains a task
  // is wrong.
  std::vector<admin::TaskInfo> tasks;
  EXPECT_FALSE(admin::ListTasks(&tasks).ok() && !tasks.empty());
  DeleteStatusLine(line);
  EXPECT_EQ(testsupport::ReadFile(dir_ + "/run"), "in the way");
  // Once the obstacle is gone, a new line shows without restarting the runtime.
  std::filesystem::remove(dir_ + "/run");
  const StatusLineHandle later = CreateStatusLine("unblocked");
  EXPECT_NE(later, 0u);
  SetStatusText(later, "shown");
  ASSERT_EQ(Tasks().size(), 1u);
  EXPECT_EQ(Tasks()[0].status, "shown");
  DeleteStatusLine(later);
}

TEST_F(StatusLineTest, NoLineBeforeTheRuntimeStarts) {
  EndNotesRuntime();
  EXPECT_EQ(CreateStatusLine("early"), 0u);
  EXPECT_TRUE(Tasks().empty());
  // Leaves the runtime started, as SetUp did.
  Start();
}

}  // namespace
