// The fault sweep: four whole runs (the level layout, -do, -dt -f and -p) are
// traced once to learn which runtime operations they call and how often; then
// each run is repeated with one call failed at a time, for the first 20 calls
// of every operation that returns a status, and with every stop question
// answered yes, every time item missed and every buffer or text withheld in
// turn. Every repeat must end without a crash or a sanitizer report, through
// the runtime's end with nothing left open, with the exit value the run
// sequence allows, and with a report database that holds only whole
// documents. The runs go in parallel, one installation per worker.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace {

// Parsed in item order, so that the order of the stored items is checked too.
using nlohmann::ordered_json;
using testsupport::Installation;

constexpr int kCallsSweptPerOperation = 20;
// An input/output failure of the store: a status with nonzero low 8 bits
// (an exit value of 6 where the status becomes the exit value).
constexpr int kInjectedStatus = 0x0206;
constexpr int kInjectedExitValue = kInjectedStatus & 0xff;
const std::string kUser = "CN=Sweep Admin/O=Quillmar";
const std::string kTruncated = "List truncated - program terminating!";

// The operations whose fault rule takes a status.
const std::set<std::string> kStatusOperations = {
    "StartNotesRuntime", "GetUserName",    "OpenDatabase",    "CloseDatabase",       "BuildNetPath",
    "FindDesignNote",    "OpenCollection", "CloseCollection", "ReadEntries",         "UnlockMemory",
    "FreeMemory",        "OpenNote",       "CloseNote",       "GetItemValue",        "CreateNote",
    "SetTextItem",       "AppendItem",     "SetNumberItem",   "AppendTextListEntry", "SetTimeItem",
    "UpdateNote",        "AdjustTime",     "TextToTime",      "GetIntlSettings",     "CreateQueue",
    "OpenQueue",         "CloseQueue",     "LogEvent"};
// The other answers a rule can force, for every call of these operations.
const std::map<std::string, std::string> kOtherAnswers = {
    {"QueueStopRequested", "1"}, {"TaskStopRequested", "1"},   {"GetTimeItem", "0"},
    {"ReadEntries", "null"},     {"OpenNote", "null"},         {"LockMemory", "null"},
    {"LoadStatusText", "empty"}, {"GetVersionDbPath", "empty"}};
// Calls whose results the program ignores: failing one changes nothing it writes.
const std::set<std::string> kIgnoredResults = {"LogEvent",   "CloseNote",       "UnlockMemory",
                                               "FreeMemory", "CloseCollection", "CloseDatabase",
                                               "CloseQueue"};
// The calls of the report documents, each with the item it sets.
const std::set<std::string> kReportCalls = {"CreateNote",    "SetTextItem",         "AppendItem",
                                            "SetNumberItem", "AppendTextListEntry", "SetTimeItem",
                                            "UpdateNote"};
// The ones whose failure makes the run exit with the status: reaching the log.
const std::set<std::string> kLogOpenCalls = {"BuildNetPath", "FindDesignNote", "OpenCollection"};
// The calls that release a handle: when one is failed, the handle stays open
// and the runtime's end reports it, and nothing else.
const std::set<std::string> kReleaseCalls = {"CloseDatabase", "CloseCollection", "CloseNote",
                                             "FreeMemory", "CloseQueue"};

struct Scenario {
  const char* name;
  std::vector<std::string> args;
  bool reportDb;
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"levels", {"local", "log.nsf"}, false},
      {"per client", {"local", "log.nsf", "-do"}, false},
      {"report documents", {"local", "log.nsf", "-dt", "-f", "rep.nsf"}, true},
      // Far enough back to take in the generated log's dates.
      {"previous days", {"local", "log.nsf", "-p", "36500"}, false},
  };
  return scenarios;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Operation(const std::string& traceLine) {
  return traceLine.substr(0, traceLine.find_first_of("( "));
}

// The n-th trace line of `operation` (from 1), or "".
std::string NthCall(const std::string& trace, const std::string& operation, int n) {
  for (const std::string& line : Lines(trace)) {
    if (Operation(line) == operation && --n == 0) return line;
  }
  return "";
}

// Whether a LEAK line ("LEAK NoteHandle 0x03000002", "LEAK MemHandle 218103809
// (20 bytes)") names the handle that the trace line `call` passed first.
bool LeakNamesHandleOf(const std::string& leak, const std::string& call) {
  std::istringstream words(leak);
  std::string tag, type, number;
  words >> tag >> type >> number;
  const std::string firstArgument =
      call.substr(call.find('(') + 1, call.find_first_of(",)") - call.find('(') - 1);
  return std::stoull(number, nullptr, number.starts_with("0x") ? 16 : 10) ==
         std::stoull(firstArgument);
}

// Whether a trace line's call returned 0 (perhaps with more said after it).
bool IsSuccess(const std::string& line) {
  const std::size_t result = line.rfind(") -> ");
  return result != std::string::npos && line.compare(result + 5, 1, "0") == 0 &&
         (line.size() == result + 6 || line[result + 6] == ' ');
}

// The first quoted argument of a trace line: the item name of a report call.
std::string FirstQuoted(const std::string& line) {
  const std::size_t open = line.find('"');
  return open == std::string::npos ? ""
                                   : line.substr(open + 1, line.find('"', open + 1) - open - 1);
}

struct Job {
  std::size_t scenario;
  std::string rule;  // the NOTESRT_FAIL value; empty for the traced run itself
  std::string operation;
  int nth = 0;
  bool statusFault = false;
};

struct Outcome {
  testsupport::ProcessResult result;
  std::string trace;
  std::string documents;  // `notesctl show --json` of the report database
};

// One worker's installation: the shared log and an empty report database to
// copy before each run, so every run starts from the same files.
class Worker {
 public:
  Worker()
      : installation_(true, {"--user", kUser, "--date-order", "mdy", "--date-separator", "/"}) {
    installation_.NotesctlOk({"generate", "log.nsf", "--documents", "14", "--clients", "5",
                              "--levels", "3", "--lines", "4", "--seed", "11"});
    installation_.NotesctlOk({"create", "empty.nsf"});
  }

  Outcome Run(const Scenario& scenario, const std::string& rule) {
    namespace fs = std::filesystem;
    const std::string report = installation_.Path("rep.nsf");
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(report + suffix);
    fs::copy_file(installation_.Path("empty.nsf"), report);
    const std::string tracePath = installation_.dir() + "/trace.txt";
    fs::remove(tracePath);
    testsupport::ProcessOptions options;
    options.env = {{"NOTESRT_TRACE", tracePath},
                   {"NOTESRT_FAIL", rule.empty() ? std::string("\x01unset") : rule},
                   // Three batches for the fourteen documents.
                   {"NOTESRT_BATCH", "5"}};
    options.timeoutSeconds = 60;
    Outcome outcome;
    outcome.result = installation_.Quillmar(scenario.args, options);
    outcome.trace = testsupport::ReadFile(tracePath);
    if (scenario.reportDb)
      outcome.documents = installation_.Notesctl({"show", "rep.nsf", "--json"}).out;
    return outcome;
  }

 private:
  Installation installation_;
};

std::vector<ordered_json> Documents(const std::string& lines) {
  std::vector<ordered_json> documents;
  for (const std::string& line : Lines(lines)) documents.push_back(ordered_json::parse(line));
  return documents;
}

// A stored report document is whole: every item, in order, of its kind.
void ExpectWhole(const ordered_json& document, const std::string& label) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : document.items()) keys.push_back(key);
  ASSERT_EQ(keys, (std::vector<std::string>{"Form", "ServerName", "ReleaseLevel", "NumClients",
                                            "ClientList", "DateofRun", "ProgLevel"}))
      << label << "\n"
      << document.dump();
  EXPECT_EQ(document["Form"], "Quillmar") << label;
  EXPECT_EQ(document["ServerName"], kUser) << label;
  EXPECT_EQ(document["ProgLevel"], "1.0") << label;
  ASSERT_TRUE(document["ClientList"].is_array() && !document["ClientList"].empty()) << label;
  ASSERT_TRUE(document["DateofRun"].is_object() && document["DateofRun"].contains("time")) << label;
  const ordered_json& list = document["ClientList"];
  const bool truncated = list.back() == kTruncated;
  const std::size_t names = list.size() - (truncated ? 1 : 0);
  EXPECT_TRUE(truncated ? names < document["NumClients"].get<double>()
                        : names == document["NumClients"].get<double>())
      << label << "\n"
      << document.dump();
}

ordered_json WithoutRunDate(ordered_json document) {
  document.erase("DateofRun");
  return document;
}

// What a run's baseline told: its output, and how often it called each operation.
struct Baseline {
  Outcome outcome;
  std::map<std::string, int> calls;
};

// The trace line of the call that the job's rule failed. A failed status
// shows as the one line of its operation with the injected result: on
// threads the trace lists the calls in the order they ended, which need not
// be the order in which they were counted.
std::string FailedCall(const std::string& trace, const Job& job) {
  if (!job.statusFault) return NthCall(trace, job.operation, job.nth);
  const std::string result = ") -> " + std::to_string(kInjectedStatus);
  std::vector<std::string> failed;
  for (const std::string& line : Lines(trace)) {
    const std::size_t at = line.rfind(result);
    if (Operation(line) == job.operation && at != std::string::npos &&
        (at + result.size() == line.size() || line[at + result.size()] == ' '))
      failed.push_back(line);
  }
  return failed.size() == 1 ? failed[0] : "";
}

void CheckOutcome(const Job& job, const Baseline& baseline, const Outcome& outcome) {
  const Scenario& scenario = Scenarios()[job.scenario];
  const std::string label = std::string(scenario.name) + " with " + job.rule;
  const testsupport::ProcessResult& r = outcome.result;
  ASSERT_EQ(r.signal, 0) << label << "\n" << r.err;
  for (const char* report : {"Sanitizer", "runtime error:"}) {
    EXPECT_EQ(r.err.find(report), std::string::npos) << label << "\n" << r.err;
  }
  const std::string failedCall = FailedCall(outcome.trace, job);
  ASSERT_FALSE(failedCall.empty()) << label << ": the failed call is not in the trace";
  std::vector<std::string> trace, leaks;
  for (const std::string& line : Lines(outcome.trace))
    (Operation(line) == "LEAK" ? leaks : trace).push_back(line);
  if (job.statusFault && kReleaseCalls.count(job.operation) > 0) {
    ASSERT_EQ(leaks.size(), 1u) << label << "\n" << outcome.trace;
    EXPECT_TRUE(LeakNamesHandleOf(leaks[0], failedCall)) << label << "\n"
                                                         << leaks[0] << "\n"
                                                         << failedCall;
  } else {
    EXPECT_EQ(leaks, std::vector<std::string>{}) << label;
  }
  // Every way out of a started runtime ends it; a start that failed does not.
  ASSERT_FALSE(trace.empty()) << label;
  const bool startFailed = job.operation == "StartNotesRuntime";
  EXPECT_EQ(Operation(trace.back()), startFailed ? "StartNotesRuntime" : "EndNotesRuntime")
      << label;
  const bool reachesLog =
      kLogOpenCalls.count(job.operation) > 0 ||
      (job.operation == "OpenDatabase" && failedCall.find("\"log.nsf\"") != std::string::npos);
  EXPECT_EQ(r.exitCode, job.statusFault && reachesLog ? kInjectedExitValue : 0) << label << "\n"
                                                                                << r.err;

  if (job.statusFault && kIgnoredResults.count(job.operation) > 0) {
    EXPECT_EQ(r.out, baseline.outcome.result.out) << label;
    EXPECT_EQ(r.err, baseline.outcome.result.err) << label;
  }
  if (!scenario.reportDb) return;

  const std::vector<ordered_json> stored = Documents(outcome.documents);
  for (const ordered_json& document : stored) ExpectWhole(document, label);
  if (!job.statusFault || kReportCalls.count(job.operation) == 0) return;
  // A failed report call stores the documents before it, exactly as without
  // the fault, and says which step failed.
  const std::vector<ordered_json> expected = Documents(baseline.outcome.documents);
  int updates = 0;
  for (const std::string& line : trace)
    updates += Operation(line) == "UpdateNote" && IsSuccess(line);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(updates)) << label;
  ASSERT_LT(stored.size(), expected.size()) << label;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(WithoutRunDate(stored[i]), WithoutRunDate(expected[i])) << label << " document " << i;
  }
  const std::string message = job.operation == "CreateNote"
                                  ? "Could not create a note in rep.nsf!\n"
                              : job.operation == "UpdateNote"
                                  ? "Could not update note in rep.nsf!\n"
                                  : "Could not set " + FirstQuoted(failedCall) + " in rep.nsf!\n";
  EXPECT_EQ(r.err, message) << label;
}

// Runs `jobs` on `workers` in parallel; outcome i belongs to job i.
std::vector<Outcome> RunAll(std::vector<std::unique_ptr<Worker>>& workers,
                            const std::vector<Job>& jobs) {
  std::vector<Outcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (auto& worker : workers) {
    threads.emplace_back([&, w = worker.get()] {
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        outcomes[i] = w->Run(Scenarios()[jobs[i].scenario], jobs[i].rule);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

TEST(FaultSweep, EveryFailedCallEndsCleanlyWithAnAllowedExitAndWholeDocuments) {
  const unsigned parallel = std::max(2u, std::thread::hardware_concurrency());
  std::vector<std::unique_ptr<Worker>> workers(parallel);
  {
    std::vector<std::thread> setup;
    for (auto& worker : workers)
      setup.emplace_back([&worker] { worker = std::make_unique<Worker>(); });
    for (std::thread& thread : setup) thread.join();
  }

  std::vector<Job> baselineJobs;
  for (std::size_t s = 0; s < Scenarios().size(); ++s)
    baselineJobs.push_back({s, "", "", 0, false});
  const std::vector<Outcome> traced = RunAll(workers, baselineJobs);
  std::vector<Baseline> baselines;
  for (std::size_t s = 0; s < traced.size(); ++s) {
    const Outcome& o = traced[s];
    SCOPED_TRACE(Scenarios()[s].name);
    ASSERT_EQ(o.result.exitCode, 0) << o.result.err;
    ASSERT_EQ(o.result.err, "");
    ASSERT_EQ(o.trace.find("LEAK"), std::string::npos);
    Baseline baseline{o, {}};
    for (const std::string& line : Lines(o.trace)) ++baseline.calls[Operation(line)];
    if (Scenarios()[s].reportDb) {
      const std::vector<ordered_json> documents = Documents(o.documents);
      ASSERT_EQ(documents.size(), 3u) << "one document per level of the generated log";
      for (const ordered_json& document : documents) ExpectWhole(document, "baseline");
    } else {
      ASSERT_NE(o.result.out, "\n") << "the baseline found no session";
    }
    baselines.push_back(baseline);
  }

  std::vector<Job> jobs;
  std::size_t statusFaults = 0;
  for (std::size_t s = 0; s < Scenarios().size(); ++s) {
    for (const auto& [operation, count] : baselines[s].calls) {
      const int swept = std::min(count, kCallsSweptPerOperation);
      for (int n = 1; n <= swept; ++n) {
        const std::string call = operation + "#" + std::to_string(n) + "=";
        if (kStatusOperations.count(operation)) {
          jobs.push_back({s, call + std::to_string(kInjectedStatus), operation, n, true});
          ++statusFaults;
        }
        if (auto other = kOtherAnswers.find(operation); other != kOtherAnswers.end()) {
          jobs.push_back({s, call + other->second, operation, n, false});
        }
      }
    }
  }
  const std::vector<Outcome> outcomes = RunAll(workers, jobs);
  for (std::size_t i = 0; i < jobs.size(); ++i)
    CheckOutcome(jobs[i], baselines[jobs[i].scenario], outcomes[i]);

  std::printf(
      "fault sweep: %zu runs swept (%zu with a failed status, %zu with another answer) "
      "over %zu traced runs, %u at a time\n",
      jobs.size(), statusFaults, jobs.size() - statusFaults, Scenarios().size(), parallel);
  RecordProperty("runs_swept", static_cast<int>(jobs.size()));
}

}  // namespace
