// What the parts of the runtime library ask of one another. Nothing here is
// exported: the program sees notesapi.h, notesctl sees admin.h.
#ifndef QUILLMAR_NOTESRT_INTERNAL_H_
#define QUILLMAR_NOTESRT_INTERNAL_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace notesrt {

namespace schema {
class Connection;
}  // namespace schema

namespace admin {
// store_admin.cc: removes the temporary files of new databases in `folder`
// whose makers are gone (docs/installation.md); never those of a live one.
void SweepTemporaryFiles(const std::string& folder);
// Makes the database `path` as CreateDatabase does, with `fill` run on it
// inside the transaction that makes it, before it takes its name. Throws Error.
void CreateDatabaseWith(const std::string& path,
                        const std::function<void(schema::Connection&)>& fill);
}  // namespace admin

// installation.cc: the directory of a known server, or nullopt when the name
// is not a known server.
std::optional<std::string> ServerDirectory(const std::string& name);

// status_line.cc: a view walk of this process has read `read` of the view's
// `total` entries so far; shown by `notesctl tasks` beside the process's
// status lines.
void NoteEntriesRead(std::uint64_t read, std::uint64_t total);

// store: closes every note, collection and database still open, adding one
// description per handle to `leaks` ("NoteHandle 0x03000001", ...).
void CloseAllStore(std::vector<std::string>* leaks);

// runtime.cc: the largest number of note ids one ReadEntries returns
// (NOTESRT_BATCH, default 16384).
std::uint32_t BatchLimit();

// queue.cc: closes every queue handle still open, adding one description per
// handle to `leaks`.
void CloseAllQueues(std::vector<std::string>* leaks);

// status_line.cc: deletes every status line still shown, adding one
// description per line to `leaks`.
void DeleteAllStatusLines(std::vector<std::string>* leaks);

// call.cc: the test hooks of this process. LoadHooks reads NOTESRT_FAIL and
// NOTESRT_TRACE and restarts the call counts; on a malformed value it returns
// false and says why in `error`. UnloadHooks drops the rules and closes the
// trace. MarkStarted sets what Started() answers.
bool LoadHooks(std::string* error);
void UnloadHooks();
void MarkStarted(bool started);
// Writes `line` and a newline to the trace in one write, when tracing.
void TraceLine(const std::string& line);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_INTERNAL_H_
