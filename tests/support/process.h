// Running the real binaries from tests: a child process with its own
// environment, its standard output and error captured, and its exit value.
#ifndef QUILLMAR_TESTS_SUPPORT_PROCESS_H_
#define QUILLMAR_TESTS_SUPPORT_PROCESS_H_

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessResult {
  std::string out;
  std::string err;
  // The exit value (0 to 255), or -1 when the child was ended by a signal.
  int exitCode = -1;
  // The signal that ended the child, or 0.
  int signal = 0;
};

// Where the child's standard output and standard error go.
enum class Streams {
  Separate,  // two pipes: ProcessResult::out and ::err
  OnePipe,   // one pipe for both, as `2>&1` makes it: all of it in ::out
  Terminal,  // both on one new pseudo-terminal, as an interactive console
             // shows them (line ends as "\r\n"): all of it in ::out
};

struct ProcessOptions {
  // Set (or, with an empty optional-like marker "\x01unset", removed) on top of
  // this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  std::string stdinText;
  // The child is killed with SIGKILL after this many seconds.
  int timeoutSeconds = 120;
  Streams streams = Streams::Separate;
  // When set, the pipe of standard input stays open after stdinText, for
  // Child::WriteInput and Child::CloseInput: a writer that holds it up.
  bool holdInput = false;
  // When set, standard input is this file, opened for reading, instead of a
  // pipe of stdinText. Not a FIFO: the child opens it before it runs, and
  // its start waits for that.
  std::string stdinFile{};
};

// Runs argv[0] (a path) with the arguments and waits for it.
ProcessResult Run(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A child started in the background; the caller waits or signals it.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ProcessOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  int pid() const { return pid_; }
  void Signal(int signal);
  // With ProcessOptions::holdInput: more for standard input (false once the
  // child no longer reads it), and its end.
  bool WriteInput(const std::string& bytes);
  void CloseInput();
  // Waits for the end and collects the output.
  ProcessResult Wait();

 private:
  int pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int inFd_ = -1;  // the held pipe of standard input
  int timeoutSeconds_;
  bool waited_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_PROCESS_H_
