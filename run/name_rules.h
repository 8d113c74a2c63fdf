// The rules on the names a run is given: the server argument that means the
// local machine, and the program file name that names the run's task queue.
#ifndef QUILLMAR_RUN_NAME_RULES_H_
#define QUILLMAR_RUN_NAME_RULES_H_

#include <string_view>

namespace quillmar::run {

// The server argument that names the local machine, in any case.
constexpr char LocalServerWord[] = "local";

// True when `name` is the word "local" in any mix of upper and lower case.
bool IsLocalServerName(const char* name);

// The program file name that names the task queue: the text of `argv0` after
// its last '/' or '\\', cut just before its first '.'. A view into `argv0`.
std::string_view ProgramFileName(const char* argv0);

}  // namespace quillmar::run

#endif  // QUILLMAR_RUN_NAME_RULES_H_
