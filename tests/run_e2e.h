// Helpers of the end-to-end tests of run control and the reporting period: a
// quillmar run in a fresh installation with the runtime's fault rules and
// trace, the traced operations in order, and the event log without its times.
#ifndef QUILLMAR_TESTS_RUN_E2E_H_
#define QUILLMAR_TESTS_RUN_E2E_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/installation.h"
#include "tests/support/process.h"

namespace run_e2e {

// The program under test, as the tests start it and its events name it.
inline const std::string Bin = QUILLMAR_BIN;

// An event of the program at level 28, as Events gives it.
inline std::string Event(const std::string& text) { return "28\tNotes API " + Bin + " - " + text; }

// The console's line of a session opened by `name` at client level `level`.
inline std::string Session(const std::string& name, const std::string& level) {
  return "Opened session for " + name + " (" + level + ")";
}

// How often `what` occurs in `text`, overlaps counted.
inline int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

inline testsupport::ProcessOptions WithEnv(std::vector<std::pair<std::string, std::string>> env) {
  testsupport::ProcessOptions options;
  options.env = std::move(env);
  return options;
}

// One run: what the process gave and the runtime traced.
struct TracedRun {
  testsupport::ProcessResult result;
  std::string trace;
  // The operation of each trace line, "LEAK" for a leak line.
  std::vector<std::string> calls;
};

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> TracedCalls(const std::string& trace) {
  std::vector<std::string> calls;
  for (const std::string& line : Lines(trace))
    calls.push_back(line.substr(0, line.find_first_of("( ")));
  return calls;
}

// The event log as "<level>\t<text>" lines.
inline std::vector<std::string> Events(const testsupport::Installation& installation) {
  std::vector<std::string> events;
  for (const std::string& line : Lines(installation.Events())) {
    events.push_back(line.substr(line.find('\t') + 1));
  }
  return events;
}

// Runs `binary` (quillmar, or a link to it under another name) with the
// arguments; `fail` is a NOTESRT_FAIL value, empty for none.
inline TracedRun RunTraced(const testsupport::Installation& installation,
                           const std::vector<std::string>& args, const std::string& fail = "",
                           const std::string& binary = QUILLMAR_BIN,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
  static int runs = 0;
  const std::string tracePath = installation.dir() + "/trace-" + std::to_string(++runs) + ".txt";
  testsupport::ProcessOptions options;
  options.env = std::move(env);
  options.env.push_back({"NOTESRT_TRACE", tracePath});
  options.env.push_back({"NOTESRT_FAIL", fail.empty() ? std::string("\x01unset") : fail});
  options.timeoutSeconds = 60;
  TracedRun run;
  run.result = installation.Run(binary, args, options);
  run.trace = testsupport::ReadFile(tracePath);
  run.calls = TracedCalls(run.trace);
  return run;
}

// The calls up to the end of the command line, in every run that gets there.
inline std::vector<std::string> ChecksAndThen(std::vector<std::string> rest) {
  std::vector<std::string> calls = {"StartNotesRuntime", "GetVersionDbPath", "OpenDatabase",
                                    "CloseDatabase", "LoadStatusText"};
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

// The calls from the user name to the status line of a run that holds all.
inline std::vector<std::string> UpToStatusLine(std::vector<std::string> rest) {
  std::vector<std::string> calls =
      ChecksAndThen({"GetUserName", "CreateQueue", "OpenQueue", "CreateQueue", "OpenQueue",
                     "CreateStatusLine", "SetStatusText"});
  calls.insert(calls.end(), rest.begin(), rest.end());
  return calls;
}

inline bool HasLeak(const TracedRun& run) {
  return run.trace.find("\nLEAK") != std::string::npos || run.trace.rfind("LEAK", 0) == 0;
}

}  // namespace run_e2e

#endif  // QUILLMAR_TESTS_RUN_E2E_H_
