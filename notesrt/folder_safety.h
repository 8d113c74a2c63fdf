// Whether the data directory and the runtime folders under it may be used by
// the process at all. A folder that another user owns, or that others may
// write (and that is not sticky), lets them put links and files where the
// runtime creates and appends to its own: run as root on such a folder, a
// link named events.log would have the runtime append to any file. Such a
// folder is refused unless NOTESRT_SAFE_DATA=1 says it is meant, as an
// administrator may rightly run as root on a service user's folder. The
// runtime's own sub-folders (run, run/queues, run/tasks) are never links,
// setting or not.
#ifndef QUILLMAR_NOTESRT_FOLDER_SAFETY_H_
#define QUILLMAR_NOTESRT_FOLDER_SAFETY_H_

#include <string>

#include "notesrt/status.h"

namespace notesrt {

// The environment setting that accepts a foreign or shared data directory.
constexpr char kSafeDataSetting[] = "NOTESRT_SAFE_DATA";

// kOk when the data directory (followed, as the administrator named it) and
// those of run, run/queues and run/tasks that exist may be used; else
// kUnsafeFolder with `message` naming the folder, what is wrong with it and
// the setting. Folders that do not exist yet pass: the runtime makes them
// itself, owned by the user running and private.
Status CheckDataFolders(std::string* message);

// As CheckDataFolders, throwing Error(kUnsafeFolder) on a refusal.
void RequireSafeDataFolders();

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_FOLDER_SAFETY_H_
