// Named queues shared by the processes of one installation, and the runtime
// folders they and the status lines live in. A queue is a file in
// <data>/run/queues; a process holds a queue by keeping a shared flock on its
// own descriptor of that file, so the kernel ends every hold of a process that
// dies. docs/queues.md describes the files and the rules.
#ifndef QUILLMAR_NOTESRT_QUEUE_H_
#define QUILLMAR_NOTESRT_QUEUE_H_

#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"
#include "notesrt/status.h"

namespace notesrt::queue {

// <data>/run/<leaf> ("queues" or "tasks"), made with mode 0700 when missing.
// The data directory itself must exist: it is not made here.
// Throws Error(`failure`, why) when the folder cannot be made.
std::string RunFolder(std::string_view leaf, Status failure);

// The file name of queue `name` inside the queue folder: "q" and the
// hexadecimal bytes of the name, or for a name too long for that, "h", the
// 128-bit FNV-1a hash of the name in hexadecimal, "-" and the name's length.
// Never holds a '/' or starts with '.', whatever the name holds.
std::string FileName(std::string_view name);

// For tasks of the administration's tools: holds the queue `name`, making it
// when no one holds it and opening it when someone does; whether a quit was
// posted since; and letting go of it. Throw Error as the queue operations do.
Status HoldQueue(const std::string& name, QueueHandle* handle);
bool QuitPostedTo(QueueHandle handle);
void Release(QueueHandle handle);

}  // namespace notesrt::queue

namespace notesrt {

// Closes every queue handle still open, adding one description per handle to
// `leaks`.
void CloseAllQueues(std::vector<std::string>* leaks);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_QUEUE_H_
