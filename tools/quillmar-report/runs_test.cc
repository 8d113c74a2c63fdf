/*
 * Checks how report documents are gathered into runs and how one document's items are read. The
 * grouping tests make sessions and report documents by way of the fixture, feed the documents in
 * order to a RunBuilder for each database, call FinishRuns on the shared RunSet, and only then
 * look at its runs. The reading test skips the grouping: it hands hand-made items to
 * ReadReportDocument and compares the flag, the message and the fields it fills.
 */
#include "tools/quillmar-report/runs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tools/quillmar-report/period.h"
#include "tools/quillmar-report/runs_fixture.h"

namespace quillmar_report {
namespace {

namespace admin = notesrt::admin;
using namespace std::chrono;

// Times of the documents: seconds after 2026-12-18 00:31 UTC.
Instant At(int seconds) {
  // The base is one minute after the start of session a, so At(0) is 00:31:00 and At(16200), four
  // and a half hours on, is 05:01:00, one minute after the start of session b.
  return sys_days(year{2026} / 12 / 18) + minutes(31) + std::chrono::seconds(seconds);
}

// Repeats the first character of `letter` eight times and lets the fixture pad with zeros, so "a"
// gives "aaaaaaaa" and 24 zeros. The eight letters are what the expected run ids show.
admin::SessionInfo Session(const char* letter, const char* program, const char* started,
                           std::vector<std::string> arguments) {
  return fixture::Session(std::string(8, letter[0]), program, started, std::move(arguments));
}

// The sessions the documents below name by their first letter: a, b and e
// are runs of the local machine over 2026-12-17 (b made after a, e days
// later with -s and -e), c of another server over the next day, n a session
// of another program.
std::vector<admin::SessionInfo> Sessions() {
  // The expected periods follow from the start and the arguments: a starts on 2026-12-18 with -p 1
  // and covers 2026-12-17, while c starts a day later and covers 2026-12-18. LOCAL and -P in b
  // differ from a only in case, and both must come out as "local machine" with the same period, or
  // b could not replace a.
  return {Session("a", "quillmar", "2026-12-18T00:30:00.000Z", {"local", "log.nsf", "-p", "1"}),
          Session("b", "quillmar", "2026-12-18T05:00:00.000Z", {"LOCAL", "log.nsf", "-P", "1"}),
          Session("c", "quillmar", "2026-12-19T00:30:00.000Z", {"Srv/Acme", "log.nsf", "-p", "1"}),
          Session("e", "quillmar", "2026-12-21T09:00:00.000Z",
                  {"local", "log.nsf", "-s", "12/17/2026", "-e", "12/17/2026"}),
          Session("n", "notesctl", "2026-12-18T00:30:00.000Z", {"import", "reports.nsf"})};
}

// One row of a test case, turned into a report document by Group. Rows are handed over in the
// order written, which matters for documents without a session, since each is compared with the
// one before it.
struct Doc {
  // Index into the databases of the set, 0 or 1 here; it also picks the builder that gets the
  // document.
  std::size_t database;
  const char* session;  // "" for none, else the letter of Sessions()
  const char* user;     // "ServerName"
  const char* level;
  int at;  // seconds, see At
  // An unknown run is named after the note of its first document: notes 2, 4 and 6 in one run give
  // "u2".
  NoteId note;
};

// The runs as "ID SERVER|LOG PERIOD LEVELS", and " replaced" when another
// run stands for its period.
std::vector<std::string> Group(const std::vector<Doc>& docs) {
  RunSet set;
  set.databases = {"one.nsf", "two.nsf"};
  std::vector<RunBuilder> builders;
  // Every builder writes into the same set, so the set must outlive them and its databases must be
  // filled in first. Each builder knows its database only by this index.
  for (std::size_t i = 0; i < set.databases.size(); ++i) builders.emplace_back(&set, i, Sessions());
  for (const Doc& d : docs) {
    // Must spell the id exactly as Session above does, eight letters and 24 zeros, or the document
    // would not match its session and would count as unknown.
    const std::string session =
        *d.session == '\0' ? "" : std::string(8, d.session[0]) + std::string(24, '0');
    builders[d.database].Group(fixture::Report(session, d.level, d.note, At(d.at), d.user));
  }
  // Needs the documents of every database grouped first, because ids and replacement depend on the
  // other runs in the set.
  FinishRuns(&set);
  std::vector<std::string> shown;
  for (const Run& run : set.runs) {
    std::string levels;
    // Levels keep the order in which the documents came and are not merged: two documents of R1 in
    // one session show as "R1,R1".
    for (const Level& l : run.levels) levels += (levels.empty() ? "" : ",") + l.name;
    shown.push_back(run.id + " " + run.server + "|" + run.log + " " + PeriodLabel(run.period) +
                    " " + levels + (run.replaced ? " replaced" : ""));
  }
  return shown;
}

TEST(RunGrouping, DocumentsIntoRunsBySessionOrByTimeServerNameAndLevel) {
  // The start of the expected text for the run of session a, up to its levels; the cases append
  // those and, where due, " replaced".
  const char* const a = "aaaaaaaa local machine|log.nsf 2026-12-17 ";
  struct Case {
    const char* name;
    std::vector<Doc> docs;
    std::vector<std::string> runs;
  };
  // The order of the expected runs counts too, and it is not the order of the documents: with
  // times 30 and then 29, u4 is listed before u2, and u2, the later one, stands for the day. The
  // one-minute limit is measured from the previous document, not from the start of the run, so 0,
  // 60 and 120 make one run although the ends lie two minutes apart, while 0 and 61 make two.
  // Unknown runs of one database and one UTC day replace each other like runs of a known server.
  const Case cases[] = {
      {"one session's documents are one run, in document order",
       {{0, "a", "Admin", "R2", 0, 2}, {0, "a", "Admin", "R1", 0, 4}},
       {std::string(a) + "R2,R1"}},
      {"a session's documents stay one run whatever their times and levels",
       {{0, "a", "Admin", "R1", 0, 2}, {0, "a", "Other", "R1", 600, 4}},
       {std::string(a) + "R1,R1"}},
      {"two sessions written at once stay apart; the later run of a period stands for it",
       {{0, "a", "Admin", "R1", 0, 2},
        {0, "b", "Admin", "R1", 1, 4},
        {0, "a", "Admin", "R2", 2, 6}},
       {std::string(a) + "R1,R2 replaced", "bbbbbbbb local machine|log.nsf 2026-12-17 R1"}},
      {"a re-run of a past day made later takes that day's place",
       {{0, "a", "Admin", "R1", 0, 2},
        {0, "b", "Admin", "R1", 16200, 4},
        {0, "e", "Admin", "R1", 3 * 86400 + 9 * 3600, 6}},
       {std::string(a) + "R1 replaced", "bbbbbbbb local machine|log.nsf 2026-12-17 R1 replaced",
        "eeeeeeee local machine|log.nsf 2026-12-17 R1"}},
      {"runs of other servers and periods replace nothing",
       {{0, "c", "Admin", "R1", 0, 2}, {0, "a", "Admin", "R1", 10, 4}},
       {std::string(a) + "R1", "cccccccc Srv/Acme|log.nsf 2026-12-18 R1"}},
      {"a session of another program: an unknown server, the UTC day of its documents",
       {{0, "n", "Admin", "R1", 0, 2}},
       {"nnnnnnnn (unknown session)|(unknown session) 2026-12-18 R1"}},
      {"unknown sessions: documents within a minute of the one before are one run",
       {{0, "", "Admin", "R1", 0, 2},
        {0, "", "Admin", "R2", 60, 4},
        {0, "", "Admin", "R3", 120, 6}},
       {"u2 (unknown session)|(unknown session) 2026-12-18 R1,R2,R3"}},
      {"unknown sessions: past a minute a new run begins",
       {{0, "", "Admin", "R1", 0, 2}, {0, "", "Admin", "R2", 61, 4}},
       {"u2 (unknown session)|(unknown session) 2026-12-18 R1 replaced",
        "u4 (unknown session)|(unknown session) 2026-12-18 R2"}},
      {"unknown sessions: an earlier time begins a new run",
       {{0, "", "Admin", "R1", 30, 2}, {0, "", "Admin", "R2", 29, 4}},
       {"u4 (unknown session)|(unknown session) 2026-12-18 R2 replaced",
        "u2 (unknown session)|(unknown session) 2026-12-18 R1"}},
      {"unknown sessions: a repeated level begins a new run",
       {{0, "", "Admin", "R1", 0, 2}, {0, "", "Admin", "R2", 1, 4}, {0, "", "Admin", "R1", 2, 6}},
       {"u2 (unknown session)|(unknown session) 2026-12-18 R1,R2 replaced",
        "u6 (unknown session)|(unknown session) 2026-12-18 R1"}},
      {"unknown sessions: another \"ServerName\" begins a new run",
       {{0, "", "Admin", "R1", 0, 2}, {0, "", "Other", "R2", 1, 4}},
       {"u2 (unknown session)|(unknown session) 2026-12-18 R1 replaced",
        "u4 (unknown session)|(unknown session) 2026-12-18 R2"}},
      {"a document of a known session ends the unknown run before it",
       {{0, "", "Admin", "R1", 0, 2}, {0, "a", "Admin", "R1", 1, 4}, {0, "", "Admin", "R2", 2, 6}},
       {std::string(a) + "R1", "u2 (unknown session)|(unknown session) 2026-12-18 R1 replaced",
        "u6 (unknown session)|(unknown session) 2026-12-18 R2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Group(c.docs), c.runs) << c.name;
  }
  // Two databases: the unknown runs of the second are named .2, a run never
  // takes documents of another database, however close in time, and the
  // unknown runs of one day in two databases (two servers) replace nothing.
  EXPECT_EQ(
      Group({{0, "", "Admin", "R1", 0, 2},
             {1, "", "Admin", "R2", 1, 2},
             {0, "", "Admin", "R3", 2, 4},
             {1, "", "Admin", "R4", 3, 4}}),
      (std::vector<std::string>{"u2 (unknown session)|(unknown session) 2026-12-18 R1,R3",
                                "u2.2 (unknown session)|(unknown session) 2026-12-18 R2,R4"}));
}

TEST(RunGrouping, SessionIdsGrowUntilTheyDiffer) {
  RunSet set;
  set.databases = {"one.nsf"};
  // Both ids start out identical; the change below makes them differ first at the eleventh digit.
  std::vector<admin::SessionInfo> sessions = {
      Session("a", "quillmar", "2026-12-18T00:30:00.000Z", {"local", "log.nsf", "-p", "1"}),
      Session("a", "quillmar", "2026-12-19T00:30:00.000Z", {"local", "log.nsf", "-p", "1"})};
  sessions[1].id[10] = '7';  // the same first 8 digits, and 9 and 10
  sessions[1].id[9] = '0';
  RunBuilder builder(&set, 0, sessions);
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // Notes 2 and 4, a day apart, each naming its own session by the full 32 digits, so the shared
    // beginning cannot join them into one run.
    builder.Group(fixture::Report(sessions[i].id, "R1", 2 + 2 * static_cast<NoteId>(i),
                                  At(86400 * static_cast<int>(i))));
  }
  FinishRuns(&set);
  ASSERT_EQ(set.runs.size(), 2u);
  // Eight digits are not enough to tell the two apart, and both ids are shown with twelve, though
  // eleven would already differ.
  EXPECT_EQ(set.runs[0].id, "aaaaaaaa0000");
  EXPECT_EQ(set.runs[1].id, "aaaaaaaa0070");
  // Not an index of either run, so the 1 expected below can only come from FindRun.
  std::size_t found = 9;
  // Eleven digits, fewer than the id shown, are enough because only the second run begins with
  // them.
  EXPECT_TRUE(FindRun(set, "aaaaaaaa007", &found).ok());
  EXPECT_EQ(found, 1u);
  EXPECT_FALSE(FindRun(set, "aaaaaaaa", &found).ok()) << "ambiguous";
}

// A report document's items as the grouping needs them, or why it is not
// one that quillmar -f wrote.
TEST(ReadReportDocument, ItemsOfTheRightTypeOrTheReason) {
  // The second entry is no client name but the marker that must set `stopped` in the last part of
  // this test.
  const std::string list = admin::EncodeTextList({"CN=A", "List truncated - program terminating!"});
  NotesTime when{};
  ASSERT_TRUE(admin::TimeFromIso("2026-12-18T00:31:00Z", &when));
  const admin::Item form{"Form", admin::kTypeText, 0, "Quillmar"};
  const admin::Item level{"ReleaseLevel", admin::kTypeText, 0, "R1"};
  const admin::Item count{"NumClients", admin::kTypeNumber, 0, admin::EncodeNumber(2)};
  const admin::Item date{"DateofRun", admin::kTypeTime, 0, admin::EncodeTime(when)};
  struct Case {
    std::vector<admin::Item> items;
    bool isReport;
    const char* problem;  // what the message says after "document 7: "
  };
  // A document with another Form is no report and no error. Once the Form is right, isReport stays
  // true even when an item is missing or of the wrong type, and the returned problem tells why.
  // ClientList may be absent, as the second case shows, but must be a text list if present.
  const Case cases[] = {
      {{{"Form", admin::kTypeText, 0, "Events"}}, false, ""},
      {{form, level, count, date}, true, ""},
      {{form, count, date}, true, "\"ReleaseLevel\" is missing"},
      {{form, level, {"NumClients", admin::kTypeText, 0, "2"}, date},
       true,
       "\"NumClients\" is a text, not a number"},
      {{form, level, count, {"DateofRun", 99, 0, ""}},
       true,
       "\"DateofRun\" is of an unknown type, not a time"},
      {{form, level, {"NumClients", admin::kTypeNumber, 0, admin::EncodeNumber(1.5)}, date},
       true,
       "\"NumClients\" is not a whole number of clients"},
      {{form, level, count, date, {"ClientList", admin::kTypeText, 0, "CN=A"}},
       true,
       "\"ClientList\" is a text, not a text list"},
  };
  for (const Case& c : cases) {
    admin::Document doc;
    doc.id = 7;
    doc.items = c.items;
    // Starts as the opposite of the expected value, so the check fails if the call leaves it
    // unset.
    bool isReport = !c.isReport;
    ReportDocument r;
    const Problem p = ReadReportDocument("r.nsf", doc, &isReport, &r);
    EXPECT_EQ(isReport, c.isReport);
    if (*c.problem == '\0') {
      EXPECT_TRUE(p.ok()) << p.message;
    } else {
      // Compares only the part before the first semicolon; a message without one is compared
      // whole.
      EXPECT_EQ(p.message.substr(0, p.message.find(';')),
                std::string("r.nsf: document 7: ") + c.problem);
    }
  }
  // A complete report with the optional items: ServerName must arrive as the user, the document id
  // as the note of the level, and the list must set both hasList and stopped.
  admin::Document doc;
  doc.id = 9;
  doc.items = {form,
               level,
               count,
               date,
               {"ClientList", admin::kTypeTextList, 0, list},
               {"ServerName", admin::kTypeText, 0, "CN=Admin"}};
  bool isReport = false;
  ReportDocument r;
  ASSERT_TRUE(ReadReportDocument("r.nsf", doc, &isReport, &r).ok());
  EXPECT_EQ(r.level.name, "R1");
  EXPECT_EQ(r.level.clients, 2);
  EXPECT_EQ(r.level.note, 9u);
  EXPECT_TRUE(r.level.hasList);
  EXPECT_TRUE(r.level.stopped);
  EXPECT_EQ(r.user, "CN=Admin");
  EXPECT_EQ(FormatInstant(r.time), "2026-12-18T00:31:00Z");
}

}  // namespace
}  // namespace quillmar_report
