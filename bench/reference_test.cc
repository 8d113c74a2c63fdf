// The benchmark's reference against the program: over a table of logs
// (generated ones, hostile lines, both limits of the table, documents in and
// out of the default period), `bench_reference` on one thread and on several
// gives exactly the standard output and standard error of a default
// `quillmar local DB`, so that the bench times the program against a program
// doing the same work.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "notesrt/admin.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

namespace admin = notesrt::admin;
using testsupport::Installation;
using testsupport::ProcessResult;

const std::string Reference = BENCH_REFERENCE_BIN;

std::string Session(const std::string& name, const std::string& level) {
  return "Opened session for " + name + " (" + level + ")";
}

// A document of the log: its "Events" text and the items around it.
struct Document {
  std::vector<admin::Item> items;
};

admin::Item Events(std::string text) { return {"Events", admin::kTypeText, 0, std::move(text)}; }

admin::Item Time(const std::string& name, const std::string& iso) {
  NotesTime t{};
  const bool ok = iso.size() == 10 ? admin::DateFromIso(iso, &t) : admin::TimeFromIso(iso, &t);
  EXPECT_TRUE(ok) << iso;
  return {name, admin::kTypeTime, 0, admin::EncodeTime(t)};
}

// Documents of form "Events" with these items, in order.
void WriteLog(const std::string& path, const std::vector<Document>& documents) {
  std::size_t next = 0;
  const admin::Result written = admin::WriteDocuments(path, true, true, [&](admin::Document* d) {
    if (next == documents.size()) return false;
    d->items = {{"Form", admin::kTypeText, 0, "Events"}};
    for (const admin::Item& item : documents[next].items) d->items.push_back(item);
    ++next;
    return true;
  });
  ASSERT_TRUE(written.ok()) << written.message;
}

std::vector<Document> OneDocumentEach(const std::vector<std::string>& texts) {
  std::vector<Document> documents;
  for (const std::string& text : texts) documents.push_back({{Events(text)}});
  return documents;
}

// `count` lines of level `level(i)` and name `name(i)`, one document each
// `perDocument` lines, so that ranges of several threads split them.
template <class Level, class Name>
std::vector<Document> Sessions(int count, int perDocument, Level level, Name name) {
  std::vector<std::string> texts(1);
  for (int i = 0; i < count; ++i) {
    if (i > 0 && i % perDocument == 0) texts.emplace_back();
    texts.back() += Session(name(i), level(i)) + "\n";
  }
  return OneDocumentEach(texts);
}

std::string Line(std::size_t length, const std::string& session) {
  return std::string(length - session.size(), '.') + session;
}

struct Case {
  const char* name;
  std::vector<Document> documents;
};

std::vector<Case> HostileCases() {
  // Texts of one byte less than their field: with one more byte they are
  // two entries, with two more they are the entry of that one more.
  const std::string name255 = "CN=" + std::string(252, 'n');
  const std::string level49 = "R" + std::string(48, 'l');
  std::vector<Case> cases;
  cases.push_back({"no session at all", OneDocumentEach({"nothing here\n", ""})});
  cases.push_back(
      {"terminators, NULs and pieces of 1000 bytes",
       OneDocumentEach({
           Session("CN=A", "R1") + "\r" + Session("CN=B", "R1") + "\f" + Session("CN=C", "R2") +
               std::string(3, '\0') + Session("CN=D", "R2"),
           Line(999, Session("CN=L999", "R1")) + "\n" + Line(1000, Session("CN=L1000", "R1")) +
               "\n" + Line(1001, Session("CN=L1001", "R1")) + "\n" +
               // the marker across the cut at 1000, then one whole after it
               std::string(990, '.') + Session("CN=Split", "R3") + Session("CN=After", "R3") +
               "\n" +
               // 2000 bytes of line, the session in its second piece
               std::string(1500, '-') + Session("CN=Second", "R3") + std::string(400, '-'),
       })});
  cases.push_back({"cuts that record nothing, empty names and odd parentheses",
                   OneDocumentEach({
                       "Opened session for x (\n"                   // only "(" last
                       "(R) Opened session for\n"                   // marker at the end
                       "(Opened session for CN=P (R4)\n"            // "(" first
                       "x (a) Opened session for CN=Q (R4)\n"       // "(" before the marker
                       "Opened session for CN=Empty ()\n"           // empty level
                       "Opened session for (R5)\n"                  // empty name
                       "Opened session for CN=Two (R5) and (R6)\n"  // the last "(" counts
                       "Opened session for CN=Again Opened session for CN=X (R6)\n"
                       "Opened session for CN=NoClose (R7\n"  // no ")" on the line
                       "Opened session for CN=Close (R7)",    // no terminator
                   })});
  cases.push_back(
      {"names and levels past their fields, formats and bytes",
       OneDocumentEach({
           Session(name255 + "a", "R1") + "\n" + Session(name255 + "b", "R1") + "\n" +
               Session(name255 + "ax", "R1") + "\n" +
               Session(name255 + "by" + std::string(500, 'z'), "R1") + "\n" +
               Session("CN=Level a", level49 + "a") + "\n" + Session("CN=Level b", level49 + "b") +
               "\n" + Session("CN=Level ax", level49 + "ax") + "\n" +
               Session("CN=Level by", level49 + "by" + std::string(100, 'z')) + "\n" +
               Session("CN=%s%n\\", "%d %s") + "\n" + Session("CN=\xff\xfe", "R\xe2\x82") + "\n" +
               Session("CN=Tab\there", "R 1") + "\n",
       })});
  // Items around "Events": the default period (1900 to 2099), time items
  // that are not times, "Events" before the times, a second "Events".
  cases.push_back(
      {"documents in and out of the default period",
       {
           {{Time("StartTime", "1850-03-01T10:00:00Z"), Events(Session("CN=Old", "P1"))}},
           {{Time("StartTime", "1850-03-01T10:00:00Z"), Time("FinishTime", "2000-01-01T00:00:00Z"),
             Events(Session("CN=Spans", "P1"))}},
           {{Time("StartTime", "2050-03-01T10:00:00Z"), Time("FinishTime", "2100-01-02T00:00:00Z"),
             Events(Session("CN=Late", "P1"))}},
           {{Time("StartTime", "1899-12-31"), Time("FinishTime", "1899-12-31"),
             Events(Session("CN=DateBefore", "P2"))}},
           {{Time("StartTime", "2099-12-31"), Events(Session("CN=LastDay", "P2"))}},
           {{Time("StartTime", "1900-01-01T00:30:00Z"), Events(Session("CN=FirstMorning", "P2"))}},
           {{Events(Session("CN=Before", "P3")), Time("StartTime", "1700-01-01T00:00:00Z")}},
           {{Events(Session("CN=BeforeIn", "P3")), Time("StartTime", "2001-01-01T00:00:00Z"),
             Time("FinishTime", "2001-01-01T01:00:00Z")}},
           {{{"StartTime", admin::kTypeText, 0, "1850"}, Events(Session("CN=TextTime", "P3"))}},
           {{Events(Session("CN=First", "P4")), Events(Session("CN=SecondEvents", "P4"))}},
           {{{"Other", admin::kTypeText, 0, Session("CN=NotEvents", "P4")}}},
           {{{"Events", 1312, 0, std::string("\x01\0\0\0", 4) + Session("CN=AnyType", "P4")}}},
       }});
  // 30 levels over many documents: the last five refused, each line with
  // its message, in order, and a refused level between accepted ones.
  cases.push_back(
      {"more than 25 levels", Sessions(
                                  300, 7, [](int i) { return "L" + std::to_string(i * 7 % 30); },
                                  [](int i) { return "CN=" + std::to_string(i % 11); })});
  // One level of 3000 names and others beside it, met in an order that puts
  // the 2500th name of the full level late, in another document than its
  // first; names past the limit come back later.
  cases.push_back(
      {"more than 2500 names in a level",
       Sessions(
           9000, 250,
           [](int i) { return i % 3 == 0 ? std::string("Full") : "Other" + std::to_string(i % 4); },
           [](int i) { return "CN=User " + std::to_string(i % 3000); })});
  return cases;
}

class ReferenceTest : public testing::Test {
 protected:
  // The reference's outputs for the log, on these thread counts, against
  // the program's default run (a single pass).
  void ExpectSameOutputs(const std::string& log) {
    testsupport::ProcessOptions singlePass;
    singlePass.env = {{"NOTESRT_THREADS", "1"}};
    const ProcessResult program = inst.Quillmar({"local", log}, singlePass);
    ASSERT_EQ(program.exitCode, 0) << program.err;
    ASSERT_FALSE(program.out.empty());
    for (const char* threads : {"1", "2", "3", "7"}) {
      SCOPED_TRACE(std::string("threads ") + threads);
      const ProcessResult r = inst.Run(Reference, {"--threads", threads, inst.Path(log)});
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_TRUE(r.out == program.out) << "reference:\n" << r.out << "\nprogram:\n" << program.out;
      EXPECT_TRUE(r.err == program.err) << "reference:\n" << r.err << "\nprogram:\n" << program.err;
    }
  }

  Installation inst;
};

TEST_F(ReferenceTest, GeneratedLogsGiveTheProgramsOutput) {
  struct Generated {
    const char* name;
    std::vector<std::string> args;
  };
  const Generated logs[] = {
      {"one document", {"--documents", "1"}},
      {"the bench's shape",
       {"--documents", "40", "--lines", "600", "--clients", "2400", "--levels", "12"}},
      {"more than 25 levels", {"--documents", "30", "--levels", "40", "--clients", "200"}},
      {"more than 2500 names",
       {"--documents", "60", "--lines", "1000", "--clients", "6000", "--levels", "2"}},
  };
  for (const Generated& g : logs) {
    SCOPED_TRACE(g.name);
    const std::string log = std::string("gen-") + std::to_string(&g - logs) + ".nsf";
    std::vector<std::string> args = {"generate", log};
    args.insert(args.end(), g.args.begin(), g.args.end());
    inst.NotesctlOk(args);
    ExpectSameOutputs(log);
  }
}

TEST_F(ReferenceTest, HostileLogsGiveTheProgramsOutput) {
  const std::vector<Case> cases = HostileCases();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string log = "case-" + std::to_string(i) + ".nsf";
    WriteLog(inst.Path(log), cases[i].documents);
    ExpectSameOutputs(log);
  }
}

// A database whose entries are not kept is refused, not read another way.
TEST_F(ReferenceTest, ALogWithoutKeptEntriesIsRefused) {
  inst.NotesctlOk({"generate", "log.nsf", "--documents", "2"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(inst.Path("log.nsf").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
            SQLITE_OK);
  const int rc = sqlite3_exec(db, "UPDATE meta SET value = 'stale' WHERE key = 'view_entries'",
                              nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK);
  const ProcessResult r = inst.Run(Reference, {inst.Path("log.nsf")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("keeps no view entries"), std::string::npos) << r.err;
}

}  // namespace
