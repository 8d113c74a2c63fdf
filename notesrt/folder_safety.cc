// The ownership and mode checks of the data directory and its runtime
// folders, and the one setting that lifts them.
#include "notesrt/folder_safety.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "notesrt/admin.h"

namespace notesrt {
namespace {

// Judges the data directory and its runtime folders from their type, owner and mode.
// CheckDataFolders reads the setting once, hands each folder that exists to Refusal and stops at
// the first reason, which RequireSafeDataFolders throws as an Error. The setting counts only when
// it is exactly "1", and it lifts the owner and mode checks but not those for links and
// non-folders.
bool SafeDataAccepted() {
  const char* value = std::getenv(kSafeDataSetting);
  return value != nullptr && std::strcmp(value, "1") == 0;
}

// Gives "root (uid 0)", or just "(uid 1234)" when the user has no passwd entry.
std::string UserName(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  std::string text = pw != nullptr ? std::string(pw->pw_name) + " " : "";
  return text + "(uid " + std::to_string(uid) + ")";
}

std::string Mode(mode_t mode) {
  // Four octal digits and the NUL fit: a folder of st_mode 040775 gives "0775".
  std::array<char, 8> text{};
  (void)std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
  return text.data();
}

// What is wrong with the folder `path` that `st` describes, or "".
std::string Refusal(const std::string& path, const struct stat& st, bool accepted) {
  if (!S_ISDIR(st.st_mode)) {
    return path + " is not a folder";
  }
  if (accepted) {
    return "";
  }
  const std::string setting = std::string("set ") + kSafeDataSetting + "=1 to use it all the same";
  if (st.st_uid != ::geteuid()) {
    return path + " belongs to " + UserName(st.st_uid) + ", not to the user running, " +
           UserName(::geteuid()) + "; run as its owner, or " + setting;
  }
  // Mode 0775 is refused but 1777 passes: in a sticky folder others cannot remove or rename files
  // they do not own.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
    return path + " may be written by others than its owner (mode " + Mode(st.st_mode) +
           "); make it private (chmod go-w), or " + setting;
  }
  return "";
}

}  // namespace

Status CheckDataFolders(std::string* message) {
  const bool accepted = SafeDataAccepted();
  const std::string data = admin::DataDirectory();
  struct stat st {};
  if (::stat(data.c_str(), &st) != 0) {
    return Status::kOk;  // nothing there yet, or nothing this can judge
  }
  *message = Refusal(data, st, accepted);
  if (!message->empty()) {
    return Status::kUnsafeFolder;
  }
  for (const char* leaf : {"/run", "/run/queues", "/run/tasks"}) {
    const std::string path = data + leaf;
    // lstat, unlike the stat above, sees a link itself, which the next check depends on.
    if (::lstat(path.c_str(), &st) != 0) {
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      *message = path + " is a symbolic link; the runtime's folders are never links (remove it)";
      return Status::kUnsafeFolder;
    }
    *message = Refusal(path, st, accepted);
    if (!message->empty()) {
      return Status::kUnsafeFolder;
    }
  }
  message->clear();
  return Status::kOk;
}

void RequireSafeDataFolders() {
  std::string message;
  if (CheckDataFolders(&message) != Status::kOk) {
    throw Error(Status::kUnsafeFolder, message);
  }
}

}  // namespace notesrt
