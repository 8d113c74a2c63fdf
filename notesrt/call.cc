// The boundary every exported operation passes through, and the two test hooks
// that live there: NOTESRT_FAIL rules, looked up per call, and the
// NOTESRT_TRACE file, which gets one line per call. Both are inert (one atomic
// load per call) unless StartNotesRuntime found them set.
#include "notesrt/call.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "notesrt/escaping.h"

namespace notesrt {
namespace {

// What a rule may say for each operation. Operations that return nothing to
// fail with take no rule at all, so that a rule that could not act is refused
// rather than silently ignored.
enum Accepts : unsigned {
  // Zero, so that no bit test matches it; ParseRule refuses such an operation before it looks at
  // the value.
  kNone = 0,
  kStatus = 1,  // a status to return
  kAnswer = 2,  // 0 or 1
  kEmptyText = 4,
  kNullResult = 8,
};

// One row of the table below. `accepts` holds Accepts bits joined with |, so ReadEntries has 1 | 8
// = 9 and takes either a status or "null".
struct Operation {
  const char* name;
  unsigned accepts;
};

// A rule can only name an operation listed here, spelled exactly so, and the bits decide which
// values ParseRule lets through. No row joins kAnswer with kStatus, which lets ParseRule test the
// two one after the other.
constexpr Operation kOperations[] = {
    {"StartNotesRuntime", kStatus},   {"EndNotesRuntime", kNone},
    {"GetVersionDbPath", kEmptyText}, {"LoadStatusText", kEmptyText},
    {"GetUserName", kStatus},         {"OpenDatabase", kStatus},
    {"CloseDatabase", kStatus},       {"BuildNetPath", kStatus},
    {"FindDesignNote", kStatus},      {"OpenCollection", kStatus},
    {"CloseCollection", kStatus},     {"ReadEntries", kStatus | kNullResult},
    {"LockMemory", kNullResult},      {"UnlockMemory", kStatus},
    {"FreeMemory", kStatus},          {"OpenNote", kStatus | kNullResult},
    {"CloseNote", kStatus},           {"GetTimeItem", kAnswer},
    {"GetItemValue", kStatus},        {"CreateNote", kStatus},
    {"SetTextItem", kStatus},         {"AppendItem", kStatus},
    {"SetNumberItem", kStatus},       {"AppendTextListEntry", kStatus},
    {"SetTimeItem", kStatus},         {"UpdateNote", kStatus},
    {"GetCurrentTime", kNone},        {"AdjustTime", kStatus},
    {"TextToTime", kStatus},          {"CompareTimes", kNone},
    {"GetIntlSettings", kStatus},     {"CreateQueue", kStatus},
    {"OpenQueue", kStatus},           {"CloseQueue", kStatus},
    {"QueueStopRequested", kAnswer},  {"TaskStopRequested", kAnswer},
    {"CreateStatusLine", kNone},      {"SetStatusText", kNone},
    {"DeleteStatusLine", kNone},      {"LogEvent", kStatus},
};

// Gives a pointer into the constant table, valid for the whole run, or null for a name that is not
// in it.
const Operation* FindOperation(std::string_view name) {
  for (const Operation& op : kOperations) {
    if (name == op.name) return &op;
  }
  return nullptr;
}

struct Rule {
  std::uint64_t nth = 0;  // 0: every call
  Fault fault;
};

// `calls` counts the calls made since LoadHooks put the rules in force. Only operations with at
// least one rule have an entry, so calls of others are not counted.
struct OperationRules {
  std::uint64_t calls = 0;
  std::vector<Rule> rules;
};

// `mutex` guards both the rules with their counters and the trace descriptor. The atomics below
// let a call skip the lock when neither hook is set.
struct HookState {
  std::mutex mutex;
  // The transparent comparison lets Call look an operation up by string_view without building a
  // string.
  std::map<std::string, OperationRules, std::less<>> rules;
  int traceFd = -1;
};

HookState& State() {
  static HookState* state = new HookState;  // never destroyed: calls may come late
  return *state;
}

std::atomic<bool> g_started{false};
std::atomic<bool> g_haveRules{false};
std::atomic<bool> g_tracing{false};

// Strips spaces and tabs only; a line break stays and makes the name or number around it invalid.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A decimal or 0x-hexadecimal number, nothing around it.
bool ParseNumber(std::string_view text, std::uint64_t* value) {
  int base = 10;
  // "0x" alone is not longer than 2, so it is read as decimal, stops at the x and is refused.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value, base);
  // Both tests are needed: `ec` catches overflow and text without digits, `ptr` catches trailing
  // characters, as in "12a".
  return ec == std::errc() && ptr == end;
}

// Checks one rule, Operation[#N]=VALUE, and adds it to `out` only after every check has passed. On
// failure `out` is unchanged and `error` quotes the rule.
bool ParseRule(std::string_view text, std::map<std::string, OperationRules, std::less<>>* out,
               std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = "NOTESRT_FAIL: rule \"" + std::string(text) + "\": " + why;
    return false;
  };
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return fail("expected Operation[#N]=VALUE");
  std::string_view target = Trim(text.substr(0, eq));
  std::string_view value = Trim(text.substr(eq + 1));

  Rule rule;
  std::size_t hash = target.find('#');
  std::string_view name = Trim(target.substr(0, hash));
  if (hash != std::string_view::npos) {
    std::string_view nth = Trim(target.substr(hash + 1));
    // The digit check comes first because ParseNumber would also take "0x2". Zero is refused
    // because nth == 0 stands for every call.
    if (nth.empty() || nth.find_first_not_of("0123456789") != std::string_view::npos ||
        !ParseNumber(nth, &rule.nth) || rule.nth == 0) {
      return fail("the call number after # must be a whole number from 1");
    }
  }
  const Operation* op = FindOperation(name);
  if (op == nullptr) return fail("unknown operation \"" + std::string(name) + "\"");
  if (op->accepts == kNone) return fail(std::string(op->name) + " takes no rule");

  if (value == "empty") {
    if (!(op->accepts & kEmptyText)) {
      return fail("\"empty\" applies only to LoadStatusText and GetVersionDbPath");
    }
    rule.fault.kind = Fault::Kind::kEmpty;
  } else if (value == "null") {
    if (!(op->accepts & kNullResult)) {
      return fail("\"null\" applies only to ReadEntries, OpenNote and LockMemory");
    }
    rule.fault.kind = Fault::Kind::kNull;
  } else {
    std::uint64_t number = 0;
    if (!ParseNumber(value, &number)) {
      return fail("the value must be a number, \"empty\" or \"null\"");
    }
    if (op->accepts & kAnswer) {
      if (number > 1) return fail(std::string(op->name) + " answers only 0 or 1");
    } else if (op->accepts & kStatus) {
      // 256 (0x100) fits in 16 bits but is refused just below, as its low 8 bits are zero; 257
      // (0x101) passes, and so does 0.
      if (number > 0xffff) return fail("a status has 16 bits");
      // A failure whose low 8 bits are zero would leave the process as success.
      if (number != 0 && (number & 0xff) == 0) {
        return fail("a failure status needs nonzero low 8 bits");
      }
    } else {
      // Reached by operations that accept only "empty" or "null", for example LockMemory=1.
      return fail(std::string(op->name) + " takes no number");
    }
    rule.fault.kind = Fault::Kind::kValue;
    // Holds the 0 or 1 of an answering operation as well as a real status; the range was checked
    // above, so the cast loses nothing.
    rule.fault.status = static_cast<NotesStatus>(number);
  }
  (*out)[std::string(op->name)].rules.push_back(rule);
  return true;
}

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // write may take only part of the text, so the loop goes on from where it stopped.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the trace is a test aid: a full disk must not fail the call
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

bool Started() { return g_started.load(std::memory_order_acquire); }

void MarkStarted(bool started) { g_started.store(started, std::memory_order_release); }

// Reads both variables afresh, replacing whatever an earlier start left. When a rule is refused,
// the result is false with no rules in force, but the trace stays open until UnloadHooks.
bool LoadHooks(std::string* error) {
  UnloadHooks();
  HookState& state = State();
  // The trace comes first, so that even a start refused for a bad rule is traced.
  const char* trace = std::getenv("NOTESRT_TRACE");
  if (trace != nullptr && *trace != '\0') {
    // O_APPEND puts each write at the current end of the file, so earlier traces are kept;
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    int fd = ::open(trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = "NOTESRT_TRACE: cannot open \"" + std::string(trace) + "\": " + std::strerror(errno);
      return false;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.traceFd = fd;
    g_tracing.store(true);
  }
  // Rules are gathered in a local map and moved into the state only when all are valid, so one bad
  // rule leaves none in force.
  std::map<std::string, OperationRules, std::less<>> rules;
  const char* fail = std::getenv("NOTESRT_FAIL");
  if (fail != nullptr) {
    std::string_view rest(fail);
    // An unset, empty or blank variable gives no rules and is no error.
    while (!Trim(rest).empty()) {
      std::size_t comma = rest.find(',');
      std::string_view one = Trim(rest.substr(0, comma));
      if (one.empty()) {
        *error = "NOTESRT_FAIL: empty rule between commas in \"" + std::string(fail) + "\"";
        return false;
      }
      if (!ParseRule(one, &rules, error)) return false;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
      // Must be checked here: after "OpenNote=5," the rest is empty, and the loop condition would
      // simply end the loop and accept the text.
      if (Trim(rest).empty()) {
        *error = "NOTESRT_FAIL: trailing comma in \"" + std::string(fail) + "\"";
        return false;
      }
    }
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  state.rules = std::move(rules);
  g_haveRules.store(!state.rules.empty());
  return true;
}

// Lowers the flags, then drops the rules and closes the trace, all under the lock. Does no harm
// when nothing is loaded, since the descriptor is then -1.
void UnloadHooks() {
  HookState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  g_haveRules.store(false);
  g_tracing.store(false);
  state.rules.clear();
  if (state.traceFd >= 0) ::close(state.traceFd);
  state.traceFd = -1;
}

void TraceLine(const std::string& line) {
  if (!g_tracing.load()) return;
  HookState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  // Looked at again under the lock, because UnloadHooks may have closed the file since the flag
  // was read.
  if (state.traceFd >= 0) WriteAll(state.traceFd, line + "\n");
}

// Picks the fault for this call and starts its trace line. `tracing_` is read once, so a line is
// either built from its start or not at all, even if the flag changes during the call.
Call::Call(const char* operation) : operation_(operation), tracing_(g_tracing.load()) {
  if (g_haveRules.load()) {
    HookState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.rules.find(std::string_view(operation));
    if (it != state.rules.end()) {
      // Counted under the lock, so concurrent calls get different numbers. With OpenNote=5 and
      // OpenNote#2=7, calls 1 and 3 get 5 and call 2 gets 7.
      std::uint64_t n = ++it->second.calls;
      // A rule for this very call wins over one for every call.
      const Rule* every = nullptr;
      for (const Rule& rule : it->second.rules) {
        if (rule.nth == n) {
          fault_ = rule.fault;
          // Cleared so that the general rule, if seen earlier in the list, does not overwrite the
          // fault just chosen.
          every = nullptr;
          break;
        }
        // Of several rules for every call, the first one given counts.
        if (rule.nth == 0 && every == nullptr) every = &rule;
      }
      if (every != nullptr) fault_ = every->fault;
    }
  }
  if (tracing_) {
    line_ = operation;
    line_ += '(';
  }
}

// Writes the line when the call ends, so lines stand in the order in which calls finish. "(no
// result)" marks a call that left without passing through one of the Result methods.
Call::~Call() {
  if (!tracing_) return;
  line_ += ") -> ";
  line_ += result_.empty() ? std::string("(no result)") : result_;
  line_ += out_;
  TraceLine(line_);
}

namespace {
// Puts a comma before each argument but the first, which is known by the opening parenthesis at
// the end of the line.
void Separate(std::string* line) {
  if (!line->empty() && line->back() != '(') *line += ", ";
}
}  // namespace

Call& Call::Arg(const char* text) {
  if (!tracing_) return *this;
  Separate(&line_);
  if (text == nullptr) {
    line_ += "NULL";
  } else {
    AppendQuoted(&line_, text);
  }
  return *this;
}

// The unused bool only sets this overload apart from the others. A view without data is traced as
// NULL, unlike an empty text that has an address.
Call& Call::Arg(std::string_view bytes, bool) {
  if (!tracing_) return *this;
  Separate(&line_);
  if (bytes.data() == nullptr) {
    line_ += "NULL";
  } else {
    AppendQuoted(&line_, bytes);
  }
  return *this;
}

Call& Call::Arg(std::uint64_t number) {
  if (!tracing_) return *this;
  Separate(&line_);
  line_ += std::to_string(number);
  return *this;
}

Call& Call::Arg(std::int64_t number) {
  if (!tracing_) return *this;
  Separate(&line_);
  line_ += std::to_string(number);
  return *this;
}

Call& Call::Arg(double number) {
  if (!tracing_) return *this;
  Separate(&line_);
  std::array<char, 32> text{};
  // Gives the shortest text that reads back as the same double, whatever the locale; 32 characters
  // are enough for it.
  auto [end, ec] = std::to_chars(text.data(), text.data() + text.size(), number);
  if (ec == std::errc()) line_.append(text.data(), end);
  return *this;
}

Call& Call::Arg(const void* pointer) {
  if (!tracing_) return *this;
  Separate(&line_);
  // Only tells null from non-null: an address would differ from run to run.
  line_ += pointer == nullptr ? "NULL" : "&";
  return *this;
}

// Hands the status back unchanged, so that an operation can record and return it in one statement.
// A later result replaces an earlier one.
NotesStatus Call::Result(NotesStatus status) {
  if (tracing_) result_ = std::to_string(status);
  return status;
}

std::int64_t Call::ResultValue(std::int64_t value) {
  if (tracing_) result_ = std::to_string(value);
  return value;
}

void* Call::ResultPointer(void* pointer) {
  if (tracing_) result_ = pointer == nullptr ? "NULL" : "&";
  return pointer;
}

void Call::ResultNone() {
  if (tracing_) result_ = "void";
}

// Kept apart from the result, so it may be called before or after it; the destructor puts this
// text last on the line.
void Call::Out(const std::string& text) {
  if (!tracing_) return;
  // Extra text is free-form; keep the line one line.
  AppendControlsAsHex(&out_, text);
}

}  // namespace notesrt
