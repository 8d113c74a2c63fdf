#include "notesrt/session_record.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/store.h"

namespace {

namespace admin = notesrt::admin;

struct Read {
  std::vector<admin::SessionInfo> sessions;
  // Holds an entry for every note read; an empty text means that its session is unknown.
  std::map<NoteId, std::string> sessionOf;
};

Read ReadBack(const std::string& path) {
  Read read;
  const admin::Result r = admin::ReadDocumentsWithSessions(
      path, std::nullopt, &read.sessions, [&](const admin::Document& doc, const std::string& s) {
        read.sessionOf[doc.id] = s;
        return true;
      });
  // An EXPECT, since gtest's ASSERT macros can only be used in functions that return void.
  EXPECT_TRUE(r.ok()) << r.message;
  return read;
}

class SessionRecordTest : public storetest::StoreTest {
 protected:
  void StartAs(std::vector<std::string> args) {
    // A start while the runtime runs would be refused, so the current run ends first.
    EndNotesRuntime();
    std::vector<char*> argv;
    // The pointers lead into args, the function's own writable copy, which outlives the call. The
    // closing null is not counted in argc.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(StartNotesRuntime(static_cast<int>(args.size()), argv.data()), 0);
  }
};

TEST_F(SessionRecordTest, EveryNoteNamesItsSessionInEveryDatabaseItWrote) {
  // A comma, quotes, a space and an empty last argument must all come back unchanged; the folder
  // of the program must not.
  StartAs({"/opt/bin/quillmar", "local", "log, \"quoted\"", "-f", ""});
  DbHandle a = NewDatabase("a.nsf");
  DbHandle b = NewDatabase("b.nsf");
  const NoteId a1 = StoreTexts(a, "a.nsf", {{"Form", "X"}});
  const NoteId a2 = StoreTexts(a, "a.nsf", {{"Form", "Y"}});
  const NoteId b1 = StoreTexts(b, "b.nsf", {{"Form", "Z"}});
  ASSERT_EQ(CloseDatabase(a), 0);
  ASSERT_EQ(CloseDatabase(b), 0);
  const Read ra = ReadBack(Path("a.nsf"));
  ASSERT_EQ(ra.sessions.size(), 1u);
  const admin::SessionInfo& s = ra.sessions[0];
  EXPECT_EQ(s.id.size(), 32u);
  EXPECT_EQ(s.program, "quillmar");
  EXPECT_EQ(s.arguments, (std::vector<std::string>{"local", "log, \"quoted\"", "-f", ""}));
  EXPECT_EQ(s.pid, static_cast<long>(::getpid()));
  // Comparing the whole map also shows that no other note was read.
  EXPECT_EQ(ra.sessionOf, (std::map<NoteId, std::string>{{a1, s.id}, {a2, s.id}}));
  const Read rb = ReadBack(Path("b.nsf"));
  ASSERT_EQ(rb.sessions.size(), 1u);
  // One run that writes two databases leaves the same id in both, so their notes can be matched.
  EXPECT_EQ(rb.sessions[0].id, s.id);
  EXPECT_EQ(rb.sessionOf.at(b1), s.id);
  // The session's rows are written once per database, its arguments once each.
  EXPECT_EQ(storetest::SqlColumn(Path("a.nsf"), "SELECT count(*) FROM session_arguments"),
            std::vector<std::string>{"4"});

  // A new start is a new session; the notes of the first keep theirs.
  StartAs({"notesctl"});
  DbHandle again = 0;
  ASSERT_EQ(OpenDatabase("a.nsf", &again), 0);
  const NoteId a3 = StoreTexts(again, "a.nsf", {{"Form", "W"}});
  ASSERT_EQ(CloseDatabase(again), 0);
  const Read later = ReadBack(Path("a.nsf"));
  ASSERT_EQ(later.sessions.size(), 2u);
  // Only a3 belongs to the new run, though it lies in the same file as a1.
  EXPECT_NE(later.sessionOf.at(a3), s.id);
  EXPECT_EQ(later.sessionOf.at(a1), s.id);
  // No new schema version: databases of this runtime still open everywhere.
  EXPECT_EQ(storetest::SqlColumn(Path("a.nsf"), "PRAGMA user_version"),
            std::vector<std::string>{"1"});
}

TEST_F(SessionRecordTest, TheSessionKeepsTheDateSettingsItReadItsDatesBy) {
  // The dates a run was given can be read back later only by the order,
  // separator and zone it read them by, whatever the installation holds then.
  setenv("TZ", "UTC-02", 1);
  for (const auto& [order, separator] : {std::pair{"dmy", ". "}, std::pair{"ymd", "-"}}) {
    ASSERT_TRUE(admin::Init(std::nullopt, std::string(order), std::string(separator)).ok());
    StartAs({"quillmar", "local", "log.nsf", "-s", "1.2.2026"});
    DbHandle db = NewDatabase(std::string(order) + ".nsf");
    StoreTexts(db, std::string(order) + ".nsf", {{"Form", "Quillmar"}});
    ASSERT_EQ(CloseDatabase(db), 0);
    // Changed after the run: the record keeps what the run read.
    ASSERT_TRUE(admin::Init(std::nullopt, std::string("mdy"), std::string("/")).ok());
    const Read read = ReadBack(Path(std::string(order) + ".nsf"));
    ASSERT_EQ(read.sessions.size(), 1u);
    EXPECT_TRUE(read.sessions[0].datesKnown);
    EXPECT_EQ(read.sessions[0].dateOrder, order);
    EXPECT_EQ(read.sessions[0].dateSeparator, separator);
    EXPECT_EQ(read.sessions[0].utcOffset, 2 * 3600);
  }
  unsetenv("TZ");
  // A database whose sessions were recorded without them reads as before.
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(Path("ymd.nsf").c_str(), &raw), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(raw, "DROP TABLE session_dates", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);
  const Read old = ReadBack(Path("ymd.nsf"));
  ASSERT_EQ(old.sessions.size(), 1u);
  EXPECT_FALSE(old.sessions[0].datesKnown);
  EXPECT_EQ(old.sessions[0].program, "quillmar");
}

TEST_F(SessionRecordTest, AStopTheProgramWasToldOfIsKeptWithWhatItStoredAfter) {
  StartAs({"quillmar", "local", "log.nsf"});
  DbHandle before = NewDatabase("before.nsf");
  StoreTexts(before, "before.nsf", {{"Form", "Quillmar"}});
  ASSERT_EQ(TaskStopRequested(), 0);
  ASSERT_EQ(raise(SIGTERM), 0);
  ASSERT_NE(TaskStopRequested(), 0);
  DbHandle after = NewDatabase("after.nsf");
  StoreTexts(after, "after.nsf", {{"Form", "Quillmar"}});
  // A database the session wrote before and after the stop says so too.
  StoreTexts(before, "before.nsf", {{"Form", "Quillmar"}});
  ASSERT_EQ(CloseDatabase(before), 0);
  ASSERT_EQ(CloseDatabase(after), 0);
  for (const char* name : {"before.nsf", "after.nsf"}) {
    const Read read = ReadBack(Path(name));
    ASSERT_EQ(read.sessions.size(), 1u) << name;
    EXPECT_EQ(read.sessions[0].stopAnswered.size(), 24u) << name;  // "2027-01-04T09:00:00.000Z"
  }
  // The next session starts without one.
  StartAs({"quillmar", "local", "log.nsf"});
  DbHandle next = NewDatabase("next.nsf");
  StoreTexts(next, "next.nsf", {{"Form", "Quillmar"}});
  ASSERT_EQ(CloseDatabase(next), 0);
  EXPECT_EQ(ReadBack(Path("next.nsf")).sessions[0].stopAnswered, "");
}

TEST_F(SessionRecordTest, ADatabaseWithoutTheTablesReadsAsOfAnUnknownSession) {
  // The administrator's writes record no session, like a database from before.
  const admin::Result made =
      admin::WriteDocuments(Path("old.nsf"), true, false, [n = 0](admin::Document* doc) mutable {
        doc->items = {{"Form", admin::kTypeText, 0, "Quillmar"}};
        // n is 0, 1 and 2 on the three calls, so two documents are written and the third call ends
        // the list.
        return n++ < 2;
      });
  ASSERT_TRUE(made.ok()) << made.message;
  EXPECT_TRUE(storetest::SqlColumn(Path("old.nsf"),
                                   "SELECT name FROM sqlite_master WHERE name = 'sessions'")
                  .empty());
  const Read read = ReadBack(Path("old.nsf"));
  EXPECT_TRUE(read.sessions.empty());
  EXPECT_EQ(read.sessionOf, (std::map<NoteId, std::string>{{1, ""}, {2, ""}}));
  // The first note a session stores there makes the tables; the old notes stay unknown.
  DbHandle db = 0;
  ASSERT_EQ(OpenDatabase("old.nsf", &db), 0);
  const NoteId added = StoreTexts(db, "old.nsf", {{"Form", "Quillmar"}});
  ASSERT_EQ(CloseDatabase(db), 0);
  const Read after = ReadBack(Path("old.nsf"));
  ASSERT_EQ(after.sessions.size(), 1u);
  // Making the tables later must not assign the two old notes to the new session.
  EXPECT_EQ(after.sessionOf,
            (std::map<NoteId, std::string>{{1, ""}, {2, ""}, {added, after.sessions[0].id}}));
}

}  // namespace
