// Where a path given to OpenDatabase lies.
#ifndef QUILLMAR_NOTESRT_NET_PATH_H_
#define QUILLMAR_NOTESRT_NET_PATH_H_

#include <string>

namespace notesrt::netpath {

// A network path of a known server resolves inside that server's folder; a
// local relative path in the data directory; an absolute one stands. Throws
// Error: kUnknownServer, kAbsolutePathOnServer, kPathEscapes,
// kFolderNotFound, kFileNotFound, kBadArgument.
std::string ResolveDatabasePath(const std::string& path);

}  // namespace notesrt::netpath

#endif  // QUILLMAR_NOTESRT_NET_PATH_H_
