// The whole life of one run: start the runtime, check the installation, read
// the command line, take the two names, guard against a second run on the same
// log file, open the stop queue, show the status line and hand over to the
// analysis. Once the runtime has started every way out goes through EndRun,
// except the two installation checks, which end before anything is held.
#include <array>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "analysis/log_traversal.h"
#include "analysis/reporting_period.h"
#include "notesapi/notesapi.h"
#include "run/command_line.h"
#include "run/fixed_text.h"
#include "run/name_rules.h"
#include "run/run_options.h"
#include "run/run_state.h"

namespace quillmar::run {
namespace {

constexpr unsigned ShownStatusBits = 0x3fff;

// False when the installation cannot be used; the runtime has then been ended
// and main returns at once, since nothing is held yet.
bool CheckInstallation() {
  std::array<char, NOTES_VERSION_DB_PATH_SIZE> versionDbPath{};
  GetVersionDbPath(versionDbPath.data());
  versionDbPath.back() = '\0';
  DbHandle versionDb = 0;
  LastStatus = OpenDatabase(versionDbPath.data(), &versionDb);
  if (LastStatus != NOTES_NOERROR) {
    (void)std::fprintf(stderr, "Could not open %s to determine code version!\n",
                       versionDbPath.data());
    EndNotesRuntime();
    return false;
  }
  (void)CloseDatabase(versionDb);

  // The code is the 0 that the open left: its text exists only when the
  // runtime's messages can be found.
  (void)LoadStatusText(0, static_cast<NotesStatus>(LastStatus & ShownStatusBits), statusText.data(),
                       StatusTextLength);
  statusText.back() = '\0';
  if (statusText[0] == '\0') {
    (void)std::fprintf(stderr, "\nERROR: Could not locate string resource files!\n");
    EndNotesRuntime();
    return false;
  }
  return true;
}

// argv[1] and argv[2]; "local" in any case means the local machine.
void TakePositionalNames(char** argv) {
  const std::string_view server = IsLocalServerName(argv[1]) ? "" : argv[1];
  const std::string_view logFile = argv[2];
  if (server.size() > ServerAndLogNameMax || logFile.size() > ServerAndLogNameMax - server.size()) {
    (void)std::fprintf(
        stderr, "Server and log file names are too long (at most %zu characters together)!\n",
        ServerAndLogNameMax);
    EndRun(0);
  }
  (void)CopyText(Options.serverName, server);
  (void)CopyText(Options.logFileName, logFile);
}

[[noreturn]] void EndOnQueueNotCreated(const std::array<char, QueueNameSize>& name) {
  (void)std::fprintf(stderr, "Could not create the message queue %s!!\nProgram exiting...\n",
                     name.data());
  EndRun(0);
}

void OpenQueueOrEnd(const std::array<char, QueueNameSize>& name, QueueHandle* handle) {
  LastStatus = OpenQueue(name.data(), 0, handle);
  if (LastStatus != NOTES_NOERROR) {
    (void)std::fprintf(stderr, "Could not open the message queue named %s!!", name.data());
    EndRun(0);
  }
}

// The instance guard: the queue's existence tells every other run that this
// log file on this server is being analysed.
void GuardInstance() {
  (void)AppendText(instanceQueueName, Options.serverName.data());
  (void)AppendText(instanceQueueName, Options.logFileName.data());
  LastStatus = CreateQueue(instanceQueueName.data(), 0, 0);
  if (LastStatus == NOTES_ERR_QUEUE_EXISTS) {
    (void)std::fprintf(stderr, "%s is already running against the file %s on ", ProgramName,
                       Options.logFileName.data());
    if (Options.serverName[0] == '\0') {
      (void)std::fprintf(stderr, "local");
    } else {
      (void)std::fprintf(stderr, "server %s", Options.serverName.data());
    }
    (void)std::fprintf(stderr, "!!\n  Program exiting...\n");
    EndRun(0);
  }
  if (LastStatus != NOTES_NOERROR) {
    EndOnQueueNotCreated(instanceQueueName);
  }
  OpenQueueOrEnd(instanceQueueName, &instanceQueueHandle);
  instanceQueueHeld = true;
}

// The stop queue, shared by every run of a program file of the same name, and
// the status line that comes with it.
void OpenTaskQueue() {
  const std::string_view fileName = ProgramFileName(ProgramName);
  if (fileName.size() > ProgramFileNameMax) {
    (void)std::fprintf(stderr, "The program file name is too long (at most %zu characters)!\n",
                       ProgramFileNameMax);
    EndRun(0);
  }
  (void)AppendText(taskQueueName, fileName);
  LastStatus = CreateQueue(taskQueueName.data(), 0, 0);
  // The queue may exist already: another run of this program file holds it.
  if (LastStatus != NOTES_NOERROR && LastStatus != NOTES_ERR_QUEUE_EXISTS) {
    EndOnQueueNotCreated(taskQueueName);
  }
  OpenQueueOrEnd(taskQueueName, &taskQueueHandle);
  statusLine = CreateStatusLine(ProgramName);
  taskQueueHeld = true;
  SetStatusText(statusLine, "Initializing");
}

}  // namespace
}  // namespace quillmar::run

int main(int argc, char** argv) {
  using namespace quillmar::run;
  // A process may be started with no argv[0] at all.
  if (argc > 0 && argv[0] != nullptr) {
    ProgramName = argv[0];
  }

  LastStatus = StartNotesRuntime(argc, argv);
  if (LastStatus != NOTES_NOERROR) {
    (void)std::fprintf(stderr, "\nError initializing Notes!  Error is %d\n",
                       static_cast<int>(LastStatus & ShownStatusBits));
    return 0;
  }
  if (!CheckInstallation()) {
    return 0;
  }

  ParseCommandLine(argc, argv);

  LastStatus = GetUserName(userName.data());
  if (LastStatus != NOTES_NOERROR) {
    (void)std::fprintf(stderr, "Could not extract the name of the ID executing this API!\n");
    EndRun(0);
  }
  userName.back() = '\0';

  if (argc < 3) {
    (void)std::fprintf(stderr, "Invalid number of arguments in command line! ");
    (void)std::fprintf(stderr, "Program terminating!\n");
    (void)std::fprintf(stderr, "Use %s -h for syntax.\n", ProgramName);
    EndRun(0);
  }
  TakePositionalNames(argv);
  GuardInstance();
  OpenTaskQueue();
  (void)CopyText(serverDisplayName,
                 Options.serverName[0] == '\0' ? LocalMachineName : Options.serverName.data());

  quillmar::analysis::ReportingPeriod period{};
  if (!quillmar::analysis::ComputeReportingPeriod(&period)) {
    EndRun(0);
  }
  quillmar::analysis::AnalyzeLog(period);
}
