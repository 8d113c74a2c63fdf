// Network paths: BuildNetPath joins a server and a file as "!!SERVER!!FILE",
// and OpenDatabase resolves such a path inside the server's folder, refusing
// anything that would leave it. A path without the leading "!!" is local.
//
// "!!" cannot start a path that BuildNetPath gives for the local machine: a
// local file whose name begins with it comes back as "./!!...".
#include "notesrt/net_path.h"

#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "notesrt/admin.h"
#include "notesrt/call.h"
#include "notesrt/installation.h"

namespace notesrt::netpath {
namespace {

// Turns the path a program names into the path of a file to open, and joins the parts of a network
// path for programs. ResolveDatabasePath splits off a server named between two marks and hands the
// rest to ResolveOnServer, which checks the text first and then what lies on disk; other paths go
// to ResolveLocalPath. These report failure by throwing Error, while the exported BuildNetPath
// works inside Guard and answers with a status.
constexpr std::string_view kMark = "!!";

// Whether `file`, taken relative to a folder, climbs above it by "..".
bool ClimbsOut(std::string_view file) {
  // Depth is counted from the text alone, without following links: "a/../b" goes 1, 0, 1 and stays
  // inside, while "a/../../b" reaches -1 and is refused at once, even if later parts would lead
  // back in. Empty parts and "." do not count.
  long depth = 0;
  while (!file.empty()) {
    const auto slash = file.find('/');
    const std::string_view part = file.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) {
        return true;
      }
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) {
      break;
    }
    file.remove_prefix(slash + 1);
  }
  return false;
}

// The file system resolves links, "." and "..", so the path has to exist. Callers test `*error`,
// which is 0 on success and errno otherwise.
std::string RealPath(const std::string& path, int* error) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) {
    *error = errno;
    return {};
  }
  std::string out(resolved);
  ::free(resolved);
  *error = 0;
  return out;
}

std::string ResolveOnServer(const std::string& server, const std::string& file) {
  const std::optional<std::string> dir = ServerDirectory(server);
  if (!dir) {
    throw Error(Status::kUnknownServer, "no server \"" + server + "\" is known");
  }
  if (file.empty()) {
    throw Error(Status::kFileNotFound, "no file named on \"" + server + "\"");
  }
  if (file.front() == '/') {
    throw Error(Status::kAbsolutePathOnServer,
                file + ": a file on a server is named relative to its folder");
  }
  // Refusing the climb before the disk is asked gives the same answer whether or not the target
  // exists.
  if (ClimbsOut(file)) {
    throw Error(Status::kPathEscapes, file + ": leaves the server's folder");
  }
  int error = 0;
  // The folder itself may be reached through a link, so it is resolved too; otherwise the prefix
  // comparison below would set a resolved path against an unresolved one.
  const std::string root = RealPath(*dir, &error);
  if (error != 0) {
    throw Error(Status::kFolderNotFound, *dir + ": the folder of \"" + server + "\" is missing");
  }
  std::string resolved = RealPath(root + "/" + file, &error);
  if (error == ENOENT || error == ENOTDIR) {
    throw Error(Status::kFileNotFound, file + ": no such file on \"" + server + "\"");
  }
  if (error != 0) {
    throw Error(Status::kIoError, file + ": " + std::strerror(error));
  }
  // The closing slash keeps siblings out: for the root "/srv/a", the file "/srv/ab/x" does not
  // begin with "/srv/a/". This catches links that lead elsewhere, and also a name such as "." that
  // resolves to the folder itself.
  const std::string inside = root == "/" ? root : root + "/";
  if (resolved.compare(0, inside.size(), inside) != 0 || resolved.size() == inside.size()) {
    throw Error(Status::kPathEscapes, file + ": leads out of the server's folder");
  }
  return resolved;
}

}  // namespace

std::string ResolveDatabasePath(const std::string& path) {
  const std::string_view p(path);
  if (p.substr(0, kMark.size()) == kMark) {
    const auto end = p.find(kMark, kMark.size());
    if (end == std::string_view::npos) {
      throw Error(Status::kBadArgument, path + ": a network path is !!SERVER!!FILE");
    }
    const std::string server(p.substr(kMark.size(), end - kMark.size()));
    const std::string file(p.substr(end + kMark.size()));
    if (!server.empty()) {
      return ResolveOnServer(server, file);
    }
    // An empty server means the local machine. "!!!!!!a" leaves the file "!!a", and "./" before it
    // stops the second call from taking it for a network path, so the recursion goes one level
    // deep.
    return ResolveDatabasePath(file.substr(0, kMark.size()) == kMark ? "./" + file : file);
  }
  if (path.empty()) {
    throw Error(Status::kFileNotFound, "no database named");
  }
  return admin::ResolveLocalPath(path);
}

}  // namespace notesrt::netpath

namespace notesrt::admin {

// Only joins text: neither existence nor ".." is checked here.
std::string ResolveLocalPath(const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return path;
  }
  return DataDirectory() + "/" + path;
}

}  // namespace notesrt::admin

using notesrt::Call;
using notesrt::Status;

extern "C" NOTES_EXPORT NotesStatus BuildNetPath(const char* port, const char* server,
                                                 const char* file, char* path) {
  Call call("BuildNetPath");
  call.Arg(port).Arg(server).Arg(file).Arg(static_cast<const void*>(path));
  if (auto f = call.fault()) {
    return call.Result(f->status);
  }
  const NotesStatus result = call.Result(notesrt::Guard([&] {
    if (!notesrt::Started()) {
      return Status::kNotStarted;
    }
    if (file == nullptr || path == nullptr) {
      return Status::kNullArgument;
    }
    // Failures from here on leave an empty text in the buffer; the returns above leave it
    // untouched.
    path[0] = '\0';
    const std::string_view s(server == nullptr ? "" : server);
    const std::string_view f(file);
    std::string joined;
    if (s.empty()) {
      if (f.substr(0, 2) == "!!") {
        joined = "./";
      }
    } else {
      // A "!!" inside the name would end it early when the path is read back.
      if (s.find("!!") != std::string_view::npos) {
        return Status::kBadArgument;
      }
      joined = "!!";
      joined += s;
      joined += "!!";
    }
    joined += f;
    // The closing NUL needs a byte too, so a text of exactly NOTES_NET_PATH_SIZE characters is
    // already too long.
    if (joined.size() >= NOTES_NET_PATH_SIZE) {
      return Status::kPathTooLong;
    }
    std::memcpy(path, joined.c_str(), joined.size() + 1);
    return Status::kOk;
  }));
  if (result == 0) {
    call.Out(std::string(" [") + path + "]");
  }
  return result;
}
