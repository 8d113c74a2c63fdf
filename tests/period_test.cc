// The reporting period end to end: the default date texts in each date order
// of the installation, the bounds that -s, -e and -p set as the documents of
// a real log database show them, and each conversion failure with its one
// event message and exit value 0.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/run_e2e.h"
#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

using run_e2e::Bin;

using run_e2e::RunTraced;
using run_e2e::TracedRun;

// Expected events are compared as whole strings, so a test passes only when this prefix and the
// wording after it both match.
const std::string Api = "28\tNotes API " + Bin + " - ";

// The text that failed stands in the brackets as it was given; an empty one gives "start time ()
// to date format!".
std::string StartMessage(const std::string& text) {
  return Api + "Could not convert start time (" + text + ") to date format!";
}
std::string EndMessage(const std::string& text) {
  return Api + "Could not convert end time (" + text + ") to date format!";
}

// The separator goes as an argument of its own, so one with blanks such as " / " arrives unsplit.
// The order "none" sets up an installation without a date order.
std::vector<std::string> InitFor(const std::string& order, const std::string& separator) {
  return {"--user", "CN=Tester", "--date-order", order, "--date-separator", separator};
}

// The texts given to TextToTime, in the order of the calls; each is checked
// against the length passed with it.
std::vector<std::string> Conversions(const TracedRun& run) {
  std::vector<std::string> texts;
  // A matching trace line goes on with the text, its closing quote and the length, as in
  // TextToTime(NULL, NULL, "01/01/1900", 10, and so on. The text ends at the first quote that a
  // comma and a blank follow, so a test text must not hold that sequence.
  const std::string call = "TextToTime(NULL, NULL, \"";
  for (const std::string& line : run_e2e::Lines(run.trace)) {
    if (line.rfind(call, 0) != 0) {
      continue;
    }
    const std::size_t close = line.find("\", ", call.size());
    const std::string text = line.substr(call.size(), close - call.size());
    // The number between the closing quote and the next comma is the length passed. For "01 / 01 /
    // 1900" it has to be 14, blanks included.
    EXPECT_EQ(line.substr(close + 3, line.find(',', close + 3) - close - 3),
              std::to_string(text.size()))
        << line;
    texts.push_back(text);
  }
  return texts;
}

// Each default text is converted, and shows in the message of its failed
// conversion.
TEST(Period, DefaultTextsFollowTheDateOrderOfTheInstallation) {
  struct Case {
    std::string order;
    std::string separator;
    std::string start;
    std::string end;
  };
  // The last row has a separator of three characters, which shows that it is put in whole and not
  // cut to its first character.
  const Case cases[] = {
      {"mdy", "/", "01/01/1900", "12/31/2099"},
      {"dmy", ".", "01.01.1900", "31.12.2099"},
      {"ymd", "-", "1900-01-01", "2099-12-31"},
      {"dmy", " / ", "01 / 01 / 1900", "31 / 12 / 2099"},
  };
  for (const Case& c : cases) {
    testsupport::Installation installation(true, InitFor(c.order, c.separator));
    // Converted as they stand, start first, when nothing fails.
    const TracedRun whole = RunTraced(installation, {"local", "log.nsf"});
    EXPECT_EQ(Conversions(whole), (std::vector<std::string>{c.start, c.end})) << c.order;
    // Drops whatever the whole run logged, so that the events compared below are those of the two
    // failing runs alone.
    testsupport::WriteFile(installation.data() + "/events.log", "");
    // The number after # picks the call that fails: the first conversion is that of the start, the
    // second that of the end.
    const TracedRun start = RunTraced(installation, {"local", "log.nsf"}, "TextToTime#1=0x0405");
    const TracedRun end = RunTraced(installation, {"local", "log.nsf"}, "TextToTime#2=0x0405");
    // The failing call is traced too, so its text is listed, and nothing follows it because the
    // run gives up there.
    EXPECT_EQ(Conversions(start), std::vector<std::string>{c.start}) << c.order;
    for (const TracedRun* run : {&start, &end}) {
      EXPECT_EQ(run->result.exitCode, 0) << c.order;
      EXPECT_EQ(run->result.out + run->result.err, "") << c.order;
      EXPECT_FALSE(run_e2e::HasLeak(*run)) << run->trace;
    }
    // Both runs append to the same event log, so the start message of the first run comes before
    // the end message of the second.
    EXPECT_EQ(run_e2e::Events(installation),
              (std::vector<std::string>{StartMessage(c.start), EndMessage(c.end)}))
        << c.order;
  }
}

// No failure is injected here: the empty text itself does not convert. The first run stops at the
// start; the second gives a start that converts and so reaches the empty default of the end.
TEST(Period, WithoutADateOrderTheEmptyDefaultFailsToConvert) {
  testsupport::Installation installation(true, InitFor("none", "/"));
  const TracedRun run = RunTraced(installation, {"local", "log.nsf"});
  EXPECT_EQ(run.result.exitCode, 0);
  EXPECT_EQ(run.result.out + run.result.err, "");
  EXPECT_EQ(Conversions(run), std::vector<std::string>{""});
  const TracedRun withStart = RunTraced(installation, {"local", "log.nsf", "-s", "today"});
  EXPECT_EQ(withStart.result.exitCode, 0);
  EXPECT_EQ(Conversions(withStart), (std::vector<std::string>{"today", ""}));
  EXPECT_EQ(run_e2e::Events(installation),
            (std::vector<std::string>{StartMessage(""), EndMessage("")}));
}

TEST(Period, EachConversionFailureLogsOneMessageAndTheLogIsNotTouched) {
  testsupport::Installation installation;
  struct Case {
    // The options put after "local log.nsf", and the failure to inject, where an empty text
    // injects none.
    std::vector<std::string> args;
    std::string fail;
    std::string event;
    // The texts converted: after a failed start, the end is not.
    std::vector<std::string> conversions;
  };
  // An empty -s or -e counts as not given, so the default text takes its place. With -p the start
  // is computed by AdjustTime instead of converted, so the conversion list is empty when that step
  // fails and holds just the end when it succeeds. The two huge day counts fail without any
  // injection.
  const Case cases[] = {
      {{"-s", "02/30/2024"}, "", StartMessage("02/30/2024"), {"02/30/2024"}},
      {{"-s", "02/30/2024", "-e", "also wrong"}, "", StartMessage("02/30/2024"), {"02/30/2024"}},
      {{"-s", "1/1/2024", "-e", "13/01/2024"},
       "",
       EndMessage("13/01/2024"),
       {"1/1/2024", "13/01/2024"}},
      {{"-e", "12/31/2024 later"},
       "",
       EndMessage("12/31/2024 later"),
       {"01/01/1900", "12/31/2024 later"}},
      {{"-s", "", "-e", "x"}, "", EndMessage("x"), {"01/01/1900", "x"}},
      {{"-s", "x", "-e", ""}, "", StartMessage("x"), {"x"}},
      {{"-p", "3"}, "AdjustTime=0x0404", Api + "Could not adjust start time!", {}},
      {{"-p", "2147483647"}, "", Api + "Could not adjust start time!", {}},
      {{"-p", "99999999999"}, "", Api + "Could not adjust start time!", {}},
      {{"-p", "3"}, "TextToTime=0x0405", EndMessage("12/31/2099"), {"12/31/2099"}},
  };
  for (const Case& c : cases) {
    // All cases share one installation; without this the events of earlier cases would be compared
    // as well.
    testsupport::WriteFile(installation.data() + "/events.log", "");
    std::vector<std::string> args = {"local", "log.nsf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TracedRun run = RunTraced(installation, args, c.fail);
    EXPECT_EQ(run.result.exitCode, 0) << c.event;
    EXPECT_EQ(run.result.out + run.result.err, "") << c.event;
    EXPECT_EQ(run_e2e::Events(installation), std::vector<std::string>{c.event});
    EXPECT_EQ(Conversions(run), c.conversions) << c.event;
    // A run that had gone on to the log would show this call in its trace.
    EXPECT_EQ(run.trace.find("BuildNetPath("), std::string::npos) << run.trace;
    // A failed conversion still leaves by the normal way out: both queues are closed and the
    // status line deleted before the runtime ends.
    const std::vector<std::string> tail = {"CloseQueue", "CloseQueue", "DeleteStatusLine",
                                           "EndNotesRuntime"};
    // Stops the test on a shorter trace, where end() - 4 would lie before the first call.
    ASSERT_GE(run.calls.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(run.calls.end() - 4, run.calls.end()), tail) << run.trace;
  }
}

// ISO time of a moment `daysAgo` days before now.
std::string DaysAgo(int daysAgo) {
  // A day counts as 86400 seconds, and the result is written in UTC to agree with the Z at its
  // end.
  const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(daysAgo) * 86400;
  std::tm tm{};
  gmtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string Document(const std::string& start, const std::string& finish,
                     const std::string& client) {
  // The raw strings need the delimiter j because the text holds a bracket followed by a quote,
  // which would end a plain one. The newline at the end puts each document on a line of its own
  // for the import.
  return R"j({"Form": "Events", "StartTime": {"time": ")j" + start +
         R"j("}, "FinishTime": {"time": ")j" + finish +
         R"j("}, "Events": "Opened session for CN=)j" + client + R"j(/O=Acme (Release 6.5.4)"})j" +
         "\n";
}

// One session in each of four documents: January, February and March 2024,
// and ten days ago.
void MakeLog(const testsupport::Installation& installation) {
  // The fourth document is dated from the clock because -p counts back from now; the fixed dates
  // serve -s and -e.
  installation.NotesctlOk({"create", "log.nsf", "--log"});
  installation.NotesctlOk({"import", "log.nsf"},
                          Document("2024-01-10T10:00:00Z", "2024-01-10T11:00:00Z", "Jan") +
                              Document("2024-02-15T10:00:00Z", "2024-02-15T11:00:00Z", "Feb") +
                              Document("2024-03-20T10:00:00Z", "2024-03-20T11:00:00Z", "Mar") +
                              Document(DaysAgo(10), DaysAgo(10), "Recent"));
}

std::string Analyzed(int sessions) {
  return Api + "Analyzed " + std::to_string(sessions) +
         " client sessions in log.nsf on local machine.";
}

TEST(Period, TheBoundsGivenSelectTheDocuments) {
  struct Case {
    std::vector<std::string> args;
    int sessions;
  };
  // The end day counts in full: 02/15/2024 as both start and end still finds the February session
  // at 10:00. A start of 02/01/2024 drops January and leaves 3. Going back 30 days reaches the
  // session of ten days ago, 5 days does not, and 100000 days reach all four.
  const Case mdy[] = {
      {{}, 4},
      {{"-s", ""}, 4},
      {{"-e", ""}, 4},
      {{"-s", "02/01/2024"}, 3},
      {{"-e", "02/28/2024"}, 2},
      {{"-s", "02/01/2024", "-e", "03/31/2024"}, 2},
      {{"-s", "02/15/2024", "-e", "02/15/2024"}, 1},
      {{"-p", "30"}, 1},
      {{"-p", "5"}, 0},
      {{"-previous", "100000"}, 4},
  };
  testsupport::Installation installation;
  MakeLog(installation);
  for (const Case& c : mdy) {
    testsupport::WriteFile(installation.data() + "/events.log", "");
    std::vector<std::string> args = {"local", "log.nsf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const TracedRun run = RunTraced(installation, args);
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    EXPECT_EQ(run.result.exitCode, 0) << label << run.result.err;
    const std::vector<std::string> events = run_e2e::Events(installation);
    // Calling back() on an empty list is undefined, so the test stops here when nothing was
    // logged.
    ASSERT_FALSE(events.empty()) << label;
    if (c.sessions > 0) {
      EXPECT_EQ(events.back(), Analyzed(c.sessions)) << label;
    } else {
      // A count of zero has a message of its own instead of "Analyzed 0".
      EXPECT_EQ(events.back(), Api + "No client sessions found in log.nsf on local machine!")
          << label;
    }
  }
}

// Given texts are read in the installation's order too.
TEST(Period, GivenTextsAreReadInTheInstallationsOrder) {
  testsupport::Installation installation(true, InitFor("dmy", "."));
  MakeLog(installation);
  // Read day first, the period is 1 to 29 February and holds one session. Read month first,
  // 01.02.2024 would be 2 January and 29.02.2024 no date at all.
  const TracedRun run =
      RunTraced(installation, {"local", "log.nsf", "-s", "01.02.2024", "-e", "29.02.2024"});
  EXPECT_EQ(run.result.exitCode, 0) << run.result.err;
  const std::vector<std::string> events = run_e2e::Events(installation);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), Analyzed(1));
}

}  // namespace
