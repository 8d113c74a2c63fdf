// Runs of quillmar with -f: the report documents as stored, read back through
// the runtime's administration calls and notesctl, with stops, every failure
// of the writing steps, a killed run and two runs writing at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "notesrt/admin.h"
#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Count;

namespace admin = notesrt::admin;
using nlohmann::json;
using testsupport::Installation;
using testsupport::ProcessOptions;
using testsupport::ProcessResult;

// The name expected in "ServerName" of the report documents, also when the log belongs to a named
// server. ShownReport puts it into the expected documents.
const std::string User = "CN=Test Admin/O=Quillmar";
// Compared whole against the stored names, so an item that is missing, added, doubled or moved
// fails the test. "ClientList" sits between the count and the date, and "DateofRun" must stay last
// but one because Shown() checks that place.
const std::vector<std::string> ItemOrder = {
    "Form", "ServerName", "ReleaseLevel", "NumClients", "ClientList", "DateofRun", "ProgLevel"};
// The order for a run given neither -dt nor -do: the same items with "ClientList" absent, not
// stored empty.
const std::vector<std::string> ItemOrderWithoutList = {"Form",       "ServerName", "ReleaseLevel",
                                                       "NumClients", "DateofRun",  "ProgLevel"};

// One stored report document, its values decoded.
struct ReportDoc {
  // These three run in parallel: entry i of each describes the i-th item as stored, whether or not
  // ReadReports also decodes its value.
  std::vector<std::string> itemNames;
  std::vector<int> itemTypes;
  std::vector<int> itemFlags;
  std::string form, serverName, releaseLevel, progLevel;
  // No real count is negative, so a document without "NumClients" cannot pass for one with zero
  // clients.
  double numClients = -1;
  // Tells a document without the item from one whose list is empty; clientList is empty in both
  // cases.
  bool hasList = false;
  std::vector<std::string> clientList;
  std::string dateofRun;  // ISO 8601, UTC

  // Everything but the time of the run.
  auto Key() const {
    // A tuple of references, not of copies: compare it while both documents are still alive, as
    // LayoutOptionsChangeNothingInTheDocuments does within one expression.
    return std::tie(itemNames, itemTypes, itemFlags, form, serverName, releaseLevel, progLevel,
                    numClients, hasList, clientList);
  }
};

// Returns the documents in the order ReadDocuments hands them over, which the tests compare with
// the order of the levels. A read or decoding error is recorded as a test failure but does not
// stop the caller, who must check the size before indexing.
std::vector<ReportDoc> ReadReports(const std::string& path) {
  std::vector<ReportDoc> docs;
  const admin::Result result =
      admin::ReadDocuments(path, std::nullopt, [&](const admin::Document& d) {
        ReportDoc doc;
        for (const admin::Item& item : d.items) {
          doc.itemNames.push_back(item.name);
          doc.itemTypes.push_back(item.type);
          doc.itemFlags.push_back(item.flags);
          if (item.name == "NumClients") {
            EXPECT_TRUE(admin::DecodeNumber(item.value, &doc.numClients));
          } else if (item.name == "ClientList") {
            doc.hasList = true;
            EXPECT_TRUE(admin::DecodeTextList(item.value, &doc.clientList));
          } else if (item.name == "DateofRun") {
            NotesTime time;
            EXPECT_TRUE(admin::DecodeTime(item.value, &time));
            // A date without a time of day could not be held against the bounds that UtcNow takes
            // around a run.
            EXPECT_FALSE(admin::IsDateOnly(time));
            doc.dateofRun = admin::TimeToIso(time);
          } else {
            // An item with a name not listed here is not decoded, but it is already in itemNames,
            // so the comparison with ItemOrder still exposes it.
            const std::string text = item.value;
            if (item.name == "Form") doc.form = text;
            if (item.name == "ServerName") doc.serverName = text;
            if (item.name == "ReleaseLevel") doc.releaseLevel = text;
            if (item.name == "ProgLevel") doc.progLevel = text;
          }
        }
        docs.push_back(doc);
        // Returning true asks for the next document; the tests count on reading all of them.
        return true;
      });
  EXPECT_TRUE(result.ok()) << result.message;
  return docs;
}

std::vector<std::string> Levels(const std::vector<ReportDoc>& docs) {
  std::vector<std::string> levels;
  for (const ReportDoc& d : docs) levels.push_back(d.releaseLevel);
  return levels;
}

// The same clock the runtime reads: time() may answer from the coarse clock,
// a tick behind, and so put a bound taken after a run before the run's own time.
std::string UtcNow() {
  // The result has 19 characters, as in "2024-01-05T10:00:00", with each field at a fixed width.
  // Comparing two such texts as strings therefore compares the times, and callers cut stored times
  // to 19 characters to match.
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::time_t now = ts.tv_sec;
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", std::gmtime(&now));
  return text;
}

// A log whose documents each hold the session lines given, one per
// (name, level) pair, in order.
void MakeSessionLog(const Installation& inst, const std::string& db,
                    const std::vector<std::vector<std::pair<std::string, std::string>>>& docs) {
  inst.NotesctlOk({"create", db, "--log"});
  std::string lines;
  for (const auto& sessions : docs) {
    // This first line is no session: the fixture's log has two such lines and seven session lines,
    // and its summary must say 7.
    std::string events = "Server started\n";
    for (const auto& [name, level] : sessions) {
      events += "Opened session for " + name + " (" + level + ")\n";
    }
    // dump() without an indent keeps the object on one line and escapes the line feeds inside
    // "Events", so that the line feed added here is what separates two documents in the import.
    lines += json{{"Form", "Events"},
                  {"StartTime", {{"time", "2024-01-05T10:00:00Z"}}},
                  {"Events", events}}
                 .dump() +
             "\n";
  }
  inst.NotesctlOk({"import", db}, lines);
}

// A log of 25 levels, prefix1 to prefix25, each with the same `names` clients.
void MakeWideLog(const Installation& inst, const std::string& db, const std::string& prefix,
                 int names) {
  // Gives one log document per level, in rising order, so the levels are met as 1 to 25. With 2500
  // names that makes 62500 session lines. The prefix keeps the levels of two logs apart when both
  // are reported into one database.
  std::vector<std::vector<std::pair<std::string, std::string>>> log;
  for (int level = 1; level <= 25; ++level) {
    std::vector<std::pair<std::string, std::string>> sessions;
    for (int i = 0; i < names; ++i) {
      sessions.push_back({"CN=User " + std::to_string(i), prefix + std::to_string(level)});
    }
    log.push_back(sessions);
  }
  MakeSessionLog(inst, db, log);
}

// Every document complete: all items, as many entries as clients.
void ExpectWhole(const std::vector<ReportDoc>& docs, std::size_t names) {
  // An empty vector passes, so callers must check separately how many documents there are.
  for (const ReportDoc& d : docs) {
    SCOPED_TRACE(d.releaseLevel);
    EXPECT_EQ(d.itemNames, ItemOrder);
    EXPECT_EQ(d.numClients, static_cast<double>(names));
    EXPECT_EQ(d.clientList.size(), names);
  }
}

// The documents as `notesctl show --json` prints them, one object a line in
// item order. Each "DateofRun" must be a time of the run, between `from` and
// `to` (UTC, to the second); it is then left out, so that the rest can be
// compared whole. AnyTime spans every time that can be shown.
const std::pair<std::string, std::string> AnyTime = {"0000", "9999"};
std::vector<nlohmann::ordered_json> Shown(const Installation& inst, const std::string& db,
                                          const std::string& from, const std::string& to) {
  std::vector<nlohmann::ordered_json> docs;
  std::istringstream in(inst.NotesctlOk({"show", db, "--json"}));
  for (std::string line; std::getline(in, line);) {
    // ordered_json keeps the keys in the order of the text and compares them in that order.
    // Equality with ShownReport therefore covers the item order as well as the values.
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(line);
    std::vector<std::string> names;
    for (const auto& item : doc.items()) names.push_back(item.key());
    // Written just before "ProgLevel", the last item.
    EXPECT_TRUE(names.size() >= 2 && names[names.size() - 2] == "DateofRun") << line;
    // Without this guard a missing item would be inserted as null by the lookup below, and reading
    // it as a string would throw instead of leaving the recorded failure.
    if (doc.contains("DateofRun")) {
      // Cutting to 19 characters drops fractions and the zone, leaving the form UtcNow returns.
      // The AnyTime bounds work by the same string order: "2024-..." lies between "0000" and
      // "9999".
      const std::string when = doc["DateofRun"]["time"].get<std::string>().substr(0, 19);
      EXPECT_GE(when, from) << line;
      EXPECT_LE(when, to) << line;
      doc.erase("DateofRun");
    }
    docs.push_back(doc);
  }
  return docs;
}

// A report document as shown, "DateofRun" left out; no list when `list` is
// null.
nlohmann::ordered_json ShownReport(const std::string& level, int clients, const json& list) {
  nlohmann::ordered_json doc = {
      {"Form", "Quillmar"}, {"ServerName", User}, {"ReleaseLevel", level}, {"NumClients", clients}};
  // A new key goes to the end of an ordered_json, so this assignment must stay between
  // "NumClients" above and "ProgLevel" below to give the stored order.
  if (!list.is_null()) doc["ClientList"] = list;
  doc["ProgLevel"] = "1.0";
  return doc;
}

// Gives each test an installation with a small log and an empty report database. Run starts
// quillmar on that log, Reports and Trace read back what the run stored and called, and LastEvent
// gives its closing message.
class ReportDocumentsTest : public ::testing::Test {
 protected:
  // Must be declared before trace, whose initializer calls dir() on it.
  Installation inst;
  std::string trace = inst.dir() + "/trace.txt";

  // Levels R1 (C1, C2, C3), R2 (C4) and R3 (C5, C1), met in that order.
  void SetUp() override {
    // Seven sessions but six clients over the levels: CN=C2 opens two sessions at R1 and counts
    // once there, while CN=C1 counts at both R1 and R3. The totals are thus 3, 1 and 2, and the
    // names of each level stand in the order they were first met.
    MakeSessionLog(inst, "log.nsf",
                   {{{"CN=C1", "R1"}, {"CN=C2", "R1"}, {"CN=C4", "R2"}},
                    {{"CN=C3", "R1"}, {"CN=C5", "R3"}, {"CN=C1", "R3"}, {"CN=C2", "R1"}}});
    inst.NotesctlOk({"create", "reports.nsf"});
  }

  // Puts the options between the log and "-f". A rule in `fail` such as "UpdateNote#2=0x0206"
  // makes the second call of that function return the given value. The trace path is the same for
  // each run of a test, so a test that counts calls of a single run must remove the file first.
  ProcessResult Run(std::vector<std::string> args, const std::string& fail = "",
                    const std::string& db = "reports.nsf") {
    args.insert(args.begin(), {"local", "log.nsf"});
    args.insert(args.end(), {"-f", db});
    ProcessOptions options;
    options.env = {{"NOTESRT_TRACE", trace}};
    if (!fail.empty()) options.env.push_back({"NOTESRT_FAIL", fail});
    return inst.Quillmar(args, options);
  }
  std::vector<ReportDoc> Reports(const std::string& db = "reports.nsf") const {
    return ReadReports(inst.Path(db));
  }
  std::string Trace() const { return testsupport::ReadFile(trace); }
  std::string LastEvent() const {
    std::string events = inst.Events();
    // Drops the closing line feed, which would otherwise end the returned text and match no
    // expected message. This needs at least one event in the log.
    events.pop_back();
    // The message is what follows the last tab; without a tab, rfind gives npos, npos + 1 is 0,
    // and the whole text is returned.
    return events.substr(events.rfind('\t') + 1);
  }
};

TEST_F(ReportDocumentsTest, OneDocumentPerLevelWithEveryItemInOrder) {
  // The bounds are taken right before and right after the run. They are whole seconds, so a run
  // that starts and ends within one second still passes, as both comparisons allow equality.
  const std::string before = UtcNow();
  const ProcessResult r = Run({"-dt"});
  const std::string after = UtcNow();
  // Nothing of the documents reaches standard output; the closing empty line does.
  EXPECT_EQ(r.out, "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exitCode, 0);

  const std::vector<ReportDoc> docs = Reports();
  ASSERT_EQ(docs.size(), 3u);
  const std::vector<std::vector<std::string>> lists = {
      {"CN=C1", "CN=C2", "CN=C3"}, {"CN=C4"}, {"CN=C5", "CN=C1"}};
  for (std::size_t i = 0; i < docs.size(); ++i) {
    SCOPED_TRACE(i);
    const ReportDoc& d = docs[i];
    EXPECT_EQ(d.itemNames, ItemOrder);
    EXPECT_EQ(d.itemTypes, (std::vector<int>{1280, 1280, 1280, admin::kTypeNumber,
                                             admin::kTypeTextList, admin::kTypeTime, 1280}));
    // The 68 belongs to "ServerName", the one item stored with flags. It is also the one text
    // written through AppendItem rather than SetTextItem, as the rules of
    // EveryFailingStepEndsTheReportAtItsLevel show.
    EXPECT_EQ(d.itemFlags, (std::vector<int>{0, 68, 0, 0, 0, 0, 0}));
    EXPECT_EQ(d.form, "Quillmar");
    EXPECT_EQ(d.serverName, User);
    EXPECT_EQ(d.releaseLevel, "R" + std::to_string(i + 1));
    EXPECT_EQ(d.numClients, static_cast<double>(lists[i].size()));
    EXPECT_EQ(d.clientList, lists[i]);
    EXPECT_EQ(d.progLevel, "1.0");
    EXPECT_GE(d.dateofRun.substr(0, 19), before);
    EXPECT_LE(d.dateofRun.substr(0, 19), after);
  }
  // Sessions are counted here, not clients: 7, against 3 + 1 + 2 = 6 names in the documents.
  EXPECT_EQ(LastEvent(), "Notes API " + std::string(QUILLMAR_BIN) +
                             " - Analyzed 7 client sessions in log.nsf on local machine.");
  EXPECT_EQ(Count(Trace(), "LEAK"), 0);
}

TEST_F(ReportDocumentsTest, NotesctlShowsTheSameValues) {
  Run({"-do"});
  const std::string shown = inst.NotesctlOk({"show", "reports.nsf", "--json"});
  std::istringstream in(shown);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // Plain json sorts its keys, so this comparison covers names and values but not the item order.
  json first = json::parse(line);
  first.erase("DateofRun");
  EXPECT_EQ(first, json::parse(R"({"Form":"Quillmar","ServerName":"CN=Test Admin/O=Quillmar",
      "ReleaseLevel":"R1","NumClients":3,"ClientList":["CN=C1","CN=C2","CN=C3"],"ProgLevel":"1.0"})"));
}

// What a person sees of the documents: one per level in table order, the
// same for -dt and -do and whatever the columns and the ending, no
// "ClientList" without either, and "NumClients" the full count as a number.
TEST_F(ReportDocumentsTest, ShownDocumentsForEveryDetailAndLayout) {
  const std::vector<nlohmann::ordered_json> withList = {
      ShownReport("R1", 3, {"CN=C1", "CN=C2", "CN=C3"}), ShownReport("R2", 1, {"CN=C4"}),
      ShownReport("R3", 2, {"CN=C5", "CN=C1"})};
  const std::vector<nlohmann::ordered_json> totals = {
      ShownReport("R1", 3, nullptr), ShownReport("R2", 1, nullptr), ShownReport("R3", 2, nullptr)};
  struct Case {
    std::vector<std::string> args;
    // A reference to one of the two vectors above, which must outlive the cases.
    const std::vector<nlohmann::ordered_json>& docs;
    std::string out;
  };
  const Case cases[] = {
      {{"-dt"}, withList, "\n"},
      {{"-DO", "-cc"}, withList, "\n"},
      {{"-do", "-ls"}, withList, ""},
      {{"-dt", "-cs", "-ld"}, withList, "\n"},
      {{}, totals, "\n"},
      {{"-cc", "-ls"}, totals, ""},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A database for each case, since a run adds its documents to those already there and a shared
    // one would hold six after the second case.
    const std::string db = "shown" + std::to_string(i) + ".nsf";
    inst.NotesctlOk({"create", db});
    const std::string before = UtcNow();
    const ProcessResult r = Run(c.args, "", db);
    const std::string after = UtcNow();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(Shown(inst, db, before, after), c.docs);
  }
}

TEST_F(ReportDocumentsTest, DateofRunIsReadForEachDocument) {
  Run({"-dt"});
  // Each "DateofRun" is set from a time read just before it.
  std::istringstream in(Trace());
  // One letter per call, in call order. A time read once and used for all three documents would
  // give "GSSS", and times read ahead "GGGSSS".
  std::string sequence;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("GetCurrentTime(", 0) == 0) sequence += "G";
    if (line.rfind("SetTimeItem(", 0) == 0) sequence += "S";
  }
  EXPECT_EQ(sequence, "GSGSGS");
}

TEST_F(ReportDocumentsTest, LayoutOptionsChangeNothingInTheDocuments) {
  struct Case {
    std::vector<std::string> args;
    bool list;
    std::string out;
  };
  const Case cases[] = {
      {{"-dt"}, true, "\n"},
      {{"-do"}, true, "\n"},
      {{"-do", "-cc", "-ls"}, true, ""},
      {{"-dt", "-cs", "-ld"}, true, "\n"},
      {{}, false, "\n"},
      {{"-cc", "-ls"}, false, ""},
  };
  // The first case of each kind, {"-dt"} and the one without options, fills its vector; the later
  // cases of that kind must then give the same keys, document by document.
  std::vector<ReportDoc> withList, withoutList;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const std::string db = "reports" + std::to_string(i) + ".nsf";
    inst.NotesctlOk({"create", db});
    const ProcessResult r = Run(c.args, "", db);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    const std::vector<ReportDoc> docs = Reports(db);
    ASSERT_EQ(docs.size(), 3u);
    std::vector<ReportDoc>& same = c.list ? withList : withoutList;
    if (same.empty()) same = docs;
    for (std::size_t d = 0; d < docs.size(); ++d) EXPECT_TRUE(docs[d].Key() == same[d].Key()) << d;
  }
  ASSERT_EQ(withoutList.size(), 3u);
  EXPECT_EQ(withoutList[0].itemNames, ItemOrderWithoutList);
  EXPECT_FALSE(withoutList[0].hasList);
  EXPECT_EQ(withoutList[0].numClients, 3.0);
  EXPECT_EQ(withoutList[1].numClients, 1.0);
  EXPECT_EQ(withList[0].itemNames, ItemOrder);
}

TEST_F(ReportDocumentsTest, ServerNameIsTheUserAlsoForANamedServer) {
  const std::string serverDir = inst.dir() + "/srv";
  std::filesystem::create_directory(serverDir);
  inst.NotesctlOk({"server", "add", "CN=Srv/O=Acme", serverDir});
  MakeSessionLog(inst, serverDir + "/log.nsf", {{{"CN=C9", "R9"}}});
  // Both servers have a log of the same name in different folders, but the report database is
  // given without a server and is read from the installation's own data folder in both cases.
  for (const std::string server : {"CN=Srv/O=Acme", "LOCAL"}) {
    SCOPED_TRACE(server);
    const std::string db = server == "LOCAL" ? "local.nsf" : "named.nsf";
    inst.NotesctlOk({"create", db});
    const ProcessResult r = inst.Quillmar({server, "log.nsf", "-f", db});
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<ReportDoc> docs = Reports(db);
    ASSERT_FALSE(docs.empty());
    for (const ReportDoc& d : docs) EXPECT_EQ(d.serverName, User);
  }
}

TEST_F(ReportDocumentsTest, StopAlreadySignalledWritesNothing) {
  // The first stop check is the walk's, before its only read.
  for (const std::string rule : {"QueueStopRequested#2=1", "TaskStopRequested#2=1"}) {
    SCOPED_TRACE(rule);
    // The second check comes after the walk and before level R1. So the summary still reports all
    // seven sessions while no document is begun.
    const ProcessResult r = Run({"-dt"}, rule);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(inst.NotesctlOk({"show", "reports.nsf", "--json"}), "");
    EXPECT_EQ(LastEvent(), "Notes API " + std::string(QUILLMAR_BIN) +
                               " - Analyzed 7 client sessions in log.nsf on local machine.");
  }
  // The trace shows that no note was even created, which an empty database alone would not prove.
  EXPECT_EQ(Count(Trace(), "CreateNote("), 0);
}

TEST_F(ReportDocumentsTest, StopWhileTheClientListIsWritten) {
  // Checks: 1 the walk, 2 level R1, 3 and 4 before its first two names.
  struct Case {
    std::string rules;
    std::vector<std::string> levels;
  };
  // In the first case check 4 stops the list of R1 before CN=C2, and check 5, made before R2, ends
  // the report. With check 4 alone, R2 and R3 are written whole.
  const Case cases[] = {
      // Still signalled at the next level: no later document.
      {"QueueStopRequested#4=1,QueueStopRequested#5=1", {"R1"}},
      // Gone by then: the next level decides for itself.
      {"QueueStopRequested#4=1", {"R1", "R2", "R3"}},
      {"TaskStopRequested#4=1", {"R1", "R2", "R3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    inst.NotesctlOk({"create", "stop.nsf"});
    const ProcessResult r = Run({"-do"}, c.rules, "stop.nsf");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<ReportDoc> docs = Reports("stop.nsf");
    EXPECT_EQ(Levels(docs), c.levels);
    ASSERT_FALSE(docs.empty());
    // The marker stands in the place of CN=C2, and CN=C3 is not written either. "NumClients" below
    // stays 3, because it is the full count and not the length of the list.
    EXPECT_EQ(docs[0].clientList,
              (std::vector<std::string>{"CN=C1", "List truncated - program terminating!"}));
    EXPECT_EQ(docs[0].numClients, 3.0);
    EXPECT_EQ(docs[0].itemNames, ItemOrder);
    if (docs.size() == 3) {
      EXPECT_EQ(docs[2].clientList, (std::vector<std::string>{"CN=C5", "CN=C1"}));
    }
    std::vector<nlohmann::ordered_json> shown = {
        ShownReport("R1", 3, {"CN=C1", "List truncated - program terminating!"})};
    if (c.levels.size() == 3) {
      shown.push_back(ShownReport("R2", 1, {"CN=C4"}));
      shown.push_back(ShownReport("R3", 2, {"CN=C5", "CN=C1"}));
    }
    EXPECT_EQ(Shown(inst, "stop.nsf", AnyTime.first, AnyTime.second), shown);
    // The next case creates the database under the same name and must find none of these documents
    // in it.
    std::filesystem::remove(inst.Path("stop.nsf"));
  }
}

TEST_F(ReportDocumentsTest, FailureToAppendTheMarkerStillStoresTheDocument) {
  // The stop comes before the second name, so the second append is the marker, after CN=C1. Its
  // failure costs just the marker: the document is stored and the next levels follow. A failed
  // append of a name ends the report instead, as the next test shows.
  const ProcessResult r = Run({"-dt"}, "QueueStopRequested#4=1,AppendTextListEntry#2=0x0206");
  EXPECT_EQ(r.err, "Could not truncate ClientList in reports.nsf!\n");
  EXPECT_EQ(r.out, "\n");
  const std::vector<ReportDoc> docs = Reports();
  EXPECT_EQ(Levels(docs), (std::vector<std::string>{"R1", "R2", "R3"}));
  ASSERT_FALSE(docs.empty());
  EXPECT_EQ(docs[0].clientList, std::vector<std::string>{"CN=C1"});
  EXPECT_EQ(docs[0].itemNames, ItemOrder);
}

TEST_F(ReportDocumentsTest, EveryFailingStepEndsTheReportAtItsLevel) {
  // Each rule fails the second level's call; the first document stays.
  struct Case {
    const char* rule;
    const char* message;
  };
  // The numbers pick calls of level R2. SetTextItem is called three times per document, for Form,
  // ReleaseLevel and ProgLevel, so its calls 4 to 6 belong to R2. R1 has three names, so append 4
  // is CN=C4. The other functions are called once per document, hence 2.
  const Case cases[] = {
      {"CreateNote#2=0x0206", "Could not create a note in %s!\n"},
      {"SetTextItem#4=0x0206", "Could not set Form in %s!\n"},
      {"AppendItem#2=0x0206", "Could not set ServerName in %s!\n"},
      {"SetTextItem#5=0x0206", "Could not set ReleaseLevel in %s!\n"},
      {"SetNumberItem#2=0x0206", "Could not set NumClients in %s!\n"},
      {"AppendTextListEntry#4=0x0206", "Could not set ClientList in %s!\n"},
      {"SetTimeItem#2=0x0206", "Could not set DateofRun in %s!\n"},
      {"SetTextItem#6=0x0206", "Could not set ProgLevel in %s!\n"},
      {"UpdateNote#2=0x0206", "Could not update note in %s!\n"},
  };
  // A full path, because the messages must name the database just as the command line gave it.
  const std::string path = inst.Path("fail.nsf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    inst.NotesctlOk({"create", path});
    // The counts of CreateNote and LEAK below are meant for this run alone.
    std::filesystem::remove(trace);
    const ProcessResult r = Run({"-dt"}, c.rule, path);
    std::string message = c.message;
    message.replace(message.find("%s"), 2, path);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.exitCode, 0);
    const std::vector<ReportDoc> docs = Reports("fail.nsf");
    // Whatever step fails, even the final UpdateNote, nothing of R2 is stored, and R1 remains as
    // it was written.
    EXPECT_EQ(Levels(docs), std::vector<std::string>{"R1"});
    EXPECT_EQ(
        Shown(inst, path, AnyTime.first, AnyTime.second),
        std::vector<nlohmann::ordered_json>{ShownReport("R1", 3, {"CN=C1", "CN=C2", "CN=C3"})});
    // The third level is never begun.
    EXPECT_EQ(Count(Trace(), "CreateNote("), 2);
    EXPECT_EQ(Count(Trace(), "LEAK"), 0);
    EXPECT_EQ(LastEvent(), "Notes API " + std::string(QUILLMAR_BIN) +
                               " - Analyzed 7 client sessions in log.nsf on local machine.");
    std::filesystem::remove(path);
  }
}

TEST_F(ReportDocumentsTest, KilledRunLeavesOnlyWholeDocuments) {
  // 25 levels of 2500 names: long enough to be killed while writing.
  MakeWideLog(inst, "big.nsf", "R", 2500);
  const std::string path = inst.Path("reports.nsf");

  testsupport::Child child({QUILLMAR_BIN, "local", "big.nsf", "-dt", "-f", "reports.nsf"},
                           inst.Options());
  std::size_t seen = 0;
  // Polls the database until a first document can be read, for at most 6000 pauses of 2 ms, about
  // 12 seconds of sleep. The result of a read is ignored, so one that fails just leads to the next
  // try. If nothing ever appears, the checks on the document count below fail.
  for (int i = 0; i < 6000 && seen == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    admin::ReadDocuments(path, std::nullopt, [&](const admin::Document&) {
      ++seen;
      return true;
    });
  }
  child.Signal(SIGKILL);
  const ProcessResult r = child.Wait();
  EXPECT_EQ(r.signal, SIGKILL) << "the run ended before it was killed";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  // SQLite answers with the single row "ok" when it finds no damage, and otherwise with rows that
  // describe it.
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);

  const std::vector<ReportDoc> docs = Reports();
  EXPECT_GE(docs.size(), 1u);
  // Fewer than 25 documents shows that the kill came in the middle of the writing; with all 25 the
  // test would prove nothing about a partial report.
  EXPECT_LT(docs.size(), 25u);
  ExpectWhole(docs, 2500);
  // The stored levels must be an unbroken run from R1 on: a document lost between two others would
  // shift the names.
  for (std::size_t i = 0; i < docs.size(); ++i)
    EXPECT_EQ(docs[i].releaseLevel, "R" + std::to_string(i + 1));
}

TEST_F(ReportDocumentsTest, TwoRunsWriteIntoOneDatabaseAtOnce) {
  MakeWideLog(inst, "a.nsf", "A", 300);
  MakeWideLog(inst, "b.nsf", "B", 300);
  // Both processes are started before either is waited for, so that their writes can overlap. A
  // write that met the other run's lock and gave up would show in r.err.
  testsupport::Child first({QUILLMAR_BIN, "local", "a.nsf", "-do", "-f", "reports.nsf"},
                           inst.Options());
  testsupport::Child second({QUILLMAR_BIN, "local", "b.nsf", "-do", "-f", "reports.nsf"},
                            inst.Options());
  for (testsupport::Child* child : {&first, &second}) {
    const ProcessResult r = child->Wait();
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
  }
  const std::vector<ReportDoc> docs = Reports();
  ExpectWhole(docs, 300);
  std::vector<std::string> levels = Levels(docs);
  // How the two runs interleave is left open, so both sides are sorted. The order is that of
  // strings, "A10" before "A2", which does no harm as it is the same on both sides. Comparing all
  // 50 levels finds lost and doubled documents alike.
  std::sort(levels.begin(), levels.end());
  std::vector<std::string> expected;
  for (const char* prefix : {"A", "B"}) {
    for (int level = 1; level <= 25; ++level) expected.push_back(prefix + std::to_string(level));
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(levels, expected);
}

// Keeps the good log of the base fixture, so that the database named after "-f" is the one thing
// wrong with the command line.
class UnusableReportDatabaseTest : public ReportDocumentsTest {
 protected:
  void ExpectRefused(const std::string& db) {
    const std::string content = testsupport::ReadFile(db);
    const ProcessResult r = inst.Quillmar({"local", "log.nsf", "-dt", "-f", db});
    EXPECT_EQ(r.err, "Could not open the database " + db + "!\n");
    // Empty, without the closing line feed that a run with a usable database prints. The exit code
    // is 0 all the same, so the message is the sign of the refusal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(testsupport::ReadFile(db) == content) << "the file was changed";
    // Refused while the command line is read: the log is never touched.
    EXPECT_EQ(inst.Events(), "");
  }
};

TEST_F(UnusableReportDatabaseTest, FileThatIsNoDatabaseOrLiesInAMissingFolder) {
  const std::string text = inst.Path("notes.txt");
  testsupport::WriteFile(text, "not a database\n");
  for (const std::string& db : {text, inst.dir() + "/missing/reports.nsf"}) {
    SCOPED_TRACE(db);
    ExpectRefused(db);
  }
  EXPECT_FALSE(std::filesystem::exists(inst.dir() + "/missing"));
}

// Sets or clears the immutable attribute, which binds the superuser too;
// false where the file system or the process's capabilities do not allow it.
bool SetImmutable(const std::string& path, bool on) {
  // Opening for reading is enough to change attributes, and it still works once the file is
  // immutable, when opening it for writing is refused.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first and just one bit is changed, so the file keeps its other
  // attributes. If they cannot be read, nothing is set.
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

TEST_F(UnusableReportDatabaseTest, ReadOnlyFile) {
  const std::string db = inst.Path("sealed.nsf");
  inst.NotesctlOk({"create", db});
  std::filesystem::permissions(db, std::filesystem::perms::owner_read);
  // File modes do not bind the superuser; an immutable file does.
  struct Sealed {
    std::string path;
    bool on = false;
    // Runs however the test body is left, also through GTEST_SKIP, and before the fixture's
    // installation is destroyed. `on` is true just when the attribute was really set, so a file
    // that was never sealed is left alone.
    ~Sealed() {
      if (on) SetImmutable(path, false);  // so the test folder can be removed
    }
  } sealed{db};
  if (geteuid() == 0) {
    sealed.on = SetImmutable(db, true);
    // GTEST_SKIP returns from the test here; going on would try a file that the superuser can
    // still write, and the refusal could not be expected.
    if (!sealed.on) GTEST_SKIP() << "running as root where files cannot be made immutable";
  }
  ExpectRefused(db);
}

}  // namespace
