// Status lines: what each live task of an installation is doing, for
// `notesctl tasks`. Every status line of a process is one small file in
// <data>/run/tasks, rewritten whole (a temporary file renamed over it) when its
// text changes, so a reader sees either the old or the new text. The process
// keeps an exclusive flock on a lock file of its own while it shows any line;
// a reader that can lock that file knows the process is gone, and removes its
// files instead of listing them. docs/queues.md describes the files.
#ifndef QUILLMAR_NOTESRT_STATUS_LINE_H_
#define QUILLMAR_NOTESRT_STATUS_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"

namespace notesrt::statusline {

// The longest status text kept; a longer one is cut to this many bytes.
constexpr std::size_t kMaxText = 4096;

// The content of a status line's file: one "key<TAB>value" line each for
// "task", "pid", "status", "since" and, once a view walk has reported entries,
// "entries" (read so far) and "total" (of the view). Texts have backslash, tab, line feed, carriage
// return and every other control character escaped (\\, \t, \n, \r, \xNN).
std::string Format(const admin::TaskInfo& task);
// The reverse of Format; false for a text it did not make.
bool Parse(std::string_view content, admin::TaskInfo* task);

// What CreateStatusLine, SetStatusText and DeleteStatusLine do once their
// arguments are checked; also for the administration's own tasks.
StatusLineHandle Create(const std::string& task);
Status SetText(StatusLineHandle handle, std::string_view text);  // cut to kMaxText
Status Delete(StatusLineHandle handle);
// Removes the process's lock file when it shows no line any more, so that a
// process that goes on, or ends without ending the runtime, leaves nothing.
void ReleaseIfUnused();

}  // namespace notesrt::statusline

namespace notesrt {

// A view walk of this process has read `read` of the view's `total` entries
// so far; shown by `notesctl tasks` beside the process's status lines.
void NoteEntriesRead(std::uint64_t read, std::uint64_t total);

// Deletes every status line still shown, adding one description per line to
// `leaks`.
void DeleteAllStatusLines(std::vector<std::string>* leaks);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_STATUS_LINE_H_
