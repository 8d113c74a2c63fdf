// The one boundary every exported operation passes through: it counts the
// call, applies the NOTESRT_FAIL rule for it, catches every exception and
// turns it into a status, and writes the NOTESRT_TRACE line.
//
//   extern "C" NotesStatus OpenDatabase(const char* path, DbHandle* db) {
//     notesrt::Call call("OpenDatabase");
//     call.Arg(path).Arg(db);
//     if (auto f = call.fault()) return call.Result(f->status);
//     return call.Result(notesrt::Guard([&] { ...; return Status::kOk; }));
//   }
#ifndef QUILLMAR_NOTESRT_CALL_H_
#define QUILLMAR_NOTESRT_CALL_H_

#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "notesrt/status.h"

namespace notesrt {

// What a NOTESRT_FAIL rule makes a call do.
struct Fault {
  enum class Kind { kValue, kEmpty, kNull };
  Kind kind = Kind::kValue;
  // The status to return, or the answer (0 or 1) of QueueStopRequested,
  // TaskStopRequested and GetTimeItem.
  NotesStatus status = 0;
};

class Call {
 public:
  // `operation` is the name as in the program's declarations; a literal.
  explicit Call(const char* operation);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Arguments, in order, for the trace line.
  Call& Arg(const char* text);              // quoted and escaped, or NULL
  Call& Arg(std::string_view bytes, bool);  // quoted bytes of a given length
  Call& Arg(std::uint64_t number);
  Call& Arg(std::int64_t number);
  Call& Arg(std::uint32_t number) { return Arg(static_cast<std::uint64_t>(number)); }
  Call& Arg(std::int32_t number) { return Arg(static_cast<std::int64_t>(number)); }
  Call& Arg(std::uint16_t number) { return Arg(static_cast<std::uint64_t>(number)); }
  Call& Arg(double number);
  Call& Arg(const void* pointer);  // "&" or NULL; never the address

  // The rule that applies to this call, if any.
  const std::optional<Fault>& fault() const { return fault_; }

  // Records the result for the trace line and returns it.
  NotesStatus Result(Status status) { return Result(Code(status)); }
  NotesStatus Result(NotesStatus status);
  std::int64_t ResultValue(std::int64_t value);
  void ResultNone();
  // A pointer result, traced as "&" or NULL.
  void* ResultPointer(void* pointer);
  // Extra text after the result, such as an output handle: " [db 3]".
  void Out(const std::string& text);

 private:
  const char* operation_;
  std::optional<Fault> fault_;
  std::string line_;
  bool tracing_;
  // The result and the extra text, kept apart from the arguments so that Out
  // may come before or after Result.
  std::string result_;
  std::string out_;
};

// Runs `body` (returning Status) and turns any exception into a status.
template <class Body>
Status Guard(Body&& body) noexcept {
  try {
    return body();
  } catch (const Error& e) {
    return e.status();
  } catch (const std::bad_alloc&) {
    return Status::kOutOfMemory;
  } catch (...) {
    return Status::kInternal;
  }
}

// The same boundary for the administration's calls (notesrt/admin.h): runs
// `body`, which returns an admin::Result or nothing, and turns any exception
// into a Result whose message says what went wrong.
template <class Body>
admin::Result AdminCall(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body&>>) {
      body();
      return admin::Result{};
    } else {
      return body();
    }
  } catch (const Error& e) {
    return admin::Result{e.status(), e.what()};
  } catch (const std::bad_alloc&) {
    return admin::Result{Status::kOutOfMemory, "out of memory"};
  } catch (const std::exception& e) {
    return admin::Result{Status::kInternal, e.what()};
  } catch (...) {
    return admin::Result{Status::kInternal, "unexpected failure"};
  }
}

// Whether the runtime has been started in this process.
bool Started();

// The test hooks of this process (call.cc). LoadHooks reads NOTESRT_FAIL and
// NOTESRT_TRACE and restarts the call counts; on a malformed value it returns
// false and says why in `error`. UnloadHooks drops the rules and closes the
// trace. MarkStarted sets what Started() answers.
bool LoadHooks(std::string* error);
void UnloadHooks();
void MarkStarted(bool started);
// Writes `line` and a newline to the trace in one write, when tracing.
void TraceLine(const std::string& line);

}  // namespace notesrt

#endif  // QUILLMAR_NOTESRT_CALL_H_
