// How a source is recognised: the database keeps, per source, its first
// bytes and the length and CRC-32 of everything before its last entry. An
// input whose first bytes agree is checked at each such length as it
// streams by; where the CRC agrees too, all that came before is already in
// the database. Until then the input is stored tentatively (behind a
// savepoint), so that memory holds one document, never the input; on a
// match that tentative part is undone.
//
// The boundary is not the end of the text but the start of the last
// document made from it: a log may still be writing continuation lines of
// its last entry when it is imported, and its last document may have room
// for more entries. That document is stored, and when the grown log comes
// again its entries are read again and the document is replaced by the one
// they make with what follows. So a log imported piece by piece gives the
// same documents as the whole log imported once.
#include "tools/notesctl/console_import.h"

#include <pthread.h>
#include <signal.h>

#include <array>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "notesrt/admin.h"
#include "tools/notesctl/input_text.h"
#include "tools/notesctl/interruption.h"
#include "tools/notesctl/messages.h"
#include "tools/notesctl/progress.h"
#include "tools/notesctl/task_presence.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

constexpr std::size_t kSkippedLinesShown = 5;
constexpr std::uint64_t kLinesPerUpdate = 4096;
constexpr std::int64_t kHundredthsPerDay = 8640000;

// What the summary line tells.
struct Tally {
  std::uint64_t entries = 0;
  std::uint64_t continuations = 0;
  std::uint64_t skipped = 0;
  std::uint64_t documents = 0;
  std::uint64_t alreadyThere = 0;
  bool any = false;  // a new entry was stored: the span below is set
  NotesTime earliest{}, latest{};
  ConsoleStamp earliestStamp, latestStamp;
  std::vector<std::string> skippedAt;  // "name:line" of the first few
};

// The instants of local times, converted once per local minute: a console
// log has many lines a minute, and the time zone's rules are slow to ask.
class LocalTimes {
 public:
  // The instant of `s`; of a repeated time (the end of summer time), the
  // first occurrence unless that lies before `previous`, the instant of the
  // entry before it, so that a log running through the change runs forward.
  bool Convert(const ConsoleStamp& s, const std::optional<NotesTime>& previous, NotesTime* time) {
    if (!valid_ || s.year != key_.year || s.month != key_.month || s.day != key_.day ||
        s.hour != key_.hour || s.minute != key_.minute) {
      valid_ =
          admin::TimesFromLocal(s.year, s.month, s.day, s.hour, s.minute, 0, 0, &first_, &later_);
      key_ = s;
      if (!valid_) {
        return false;
      }
    }
    NotesTime first = Plus(first_, s.second * 100 + s.hundredths);
    if (previous && CompareInstants(first, *previous) < 0 && CompareInstants(first_, later_) != 0) {
      *time = Plus(later_, s.second * 100 + s.hundredths);
    } else {
      *time = first;
    }
    return true;
  }

 private:
  static NotesTime Plus(NotesTime t, std::int64_t hundredths) {
    std::int64_t of = static_cast<std::int64_t>(t.innards[0]) + hundredths;
    if (of >= kHundredthsPerDay) {
      of -= kHundredthsPerDay;
      ++t.innards[1];
    }
    t.innards[0] = static_cast<std::uint32_t>(of);
    return t;
  }

  bool valid_ = false;
  ConsoleStamp key_;
  NotesTime first_{}, later_{};
};

// The last document made from a source was removed since: the entries that
// would complete it have nowhere to go.
struct LastDocumentGone : std::runtime_error {
  static constexpr const char* kText =
      ": the last document made from this text by an earlier import was removed, so it "
      "cannot be completed";
  LastDocumentGone() : std::runtime_error(kText) {}
};

// What the reading thread asks of the store's transaction, in order.
struct StoreCommand {
  enum class Kind { kStore, kReplace, kMark, kUndoToMark, kReleaseMark, kRemember };
  Kind kind = Kind::kStore;
  admin::Document document;    // kStore, kReplace
  NoteId note = 0;             // kReplace
  admin::ImportSource source;  // kRemember; its lastNote is set by the store
};

// Thrown in the reading thread when the store gave up.
struct StoreGaveUp {};

// Commands from the thread that reads and parses a source to the one that
// holds the transaction, a few at a time, so that reading and storing run
// side by side while memory holds a few documents.
class CommandPipe {
 public:
  static constexpr std::size_t kCapacity = 4;

  // Blocks while the pipe is full. Throws StoreGaveUp once Abort was called.
  void Push(StoreCommand&& command) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || queue_.size() < kCapacity; });
    if (aborted_) {
      throw StoreGaveUp();
    }
    queue_.push_back(std::move(command));
    changed_.notify_all();
  }
  // The next command; false once the reader has ended and all were taken.
  bool Pop(StoreCommand* command) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_ || !queue_.empty(); });
    if (queue_.empty()) {
      return false;
    }
    *command = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return true;
  }
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StoreCommand> queue_;
  bool ended_ = false;
  bool aborted_ = false;
};

// Carries out the commands of one source on the transaction; counts the
// documents stored, which an undo takes back.
class CommandStore {
 public:
  CommandStore(admin::ImportTransaction& transaction, std::uint64_t* documents)
      : transaction_(transaction), documents_(documents) {}

  void Run(StoreCommand& command) {
    using Kind = StoreCommand::Kind;
    switch (command.kind) {
      case Kind::kStore:
        lastNote_ = transaction_.Store(command.document);
        ++*documents_;
        break;
      case Kind::kReplace:
        switch (transaction_.ReplaceDocument(command.note, command.document)) {
          case admin::ImportTransaction::Replaced::kGone:
            throw LastDocumentGone();
          case admin::ImportTransaction::Replaced::kReplaced:
            ++*documents_;
            break;
          case admin::ImportTransaction::Replaced::kUnchanged:
            break;
        }
        lastNote_ = command.note;
        break;
      case Kind::kMark:
        transaction_.Mark();
        documentsAtMark_ = *documents_;
        break;
      case Kind::kUndoToMark:
        transaction_.UndoToMark();
        *documents_ = documentsAtMark_;
        break;
      case Kind::kReleaseMark:
        transaction_.ReleaseMark();
        break;
      case Kind::kRemember:
        command.source.lastNote = lastNote_;
        transaction_.Remember(command.source);
        break;
    }
  }

 private:
  admin::ImportTransaction& transaction_;
  std::uint64_t* documents_;
  std::uint64_t documentsAtMark_ = 0;
  NoteId lastNote_ = 0;
};

// Reads one source, on a thread of its own, into commands for the store.
class SourceImport {
 public:
  SourceImport(CommandPipe& pipe, std::vector<admin::ImportSource> candidates, InputText& input,
               const ConsoleImportOptions& options, Tally& tally,
               const InterruptionGuard& interruption, Progress& progress)
      : pipe_(pipe),
        candidates_(std::move(candidates)),
        input_(input),
        options_(options),
        tally_(tally),
        interruption_(interruption),
        progress_(progress),
        grouper_(options.entriesPerDocument,
                 [this](admin::Document&& document) { Store(document); }) {}

  bool Run(std::uint64_t* linesSoFar, std::string* error) {
    const std::string head(
        input_.buffered().substr(0, std::min(input_.buffered().size(), admin::kImportHeadBytes)));
    if (!candidates_.empty()) {
      Send(StoreCommand::Kind::kMark);
      marked_ = true;
    }
    taken_.head = head;
    begin_ = tally_;

    std::string_view raw;
    ConsoleLine line;
    while (input_.Next(&raw, error)) {
      interruption_.Check();  // before the next read, which may wait long
      if (++*linesSoFar % kLinesPerUpdate == 0) {
        progress_.Update(*linesSoFar);
      }
      CheckCandidates(input_.lineOffset());
      std::string_view text = raw;
      if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
      }
      ClassifyConsoleLine(text, options_.format, &line);
      switch (line.kind) {
        case LineKind::kBlank:
          break;
        case LineKind::kRefused:
          if (!Skip(line.error, error)) {
            return false;
          }
          skipping_ = true;
          break;
        case LineKind::kContinuation:
          if (skipping_) {
            RecordSkip();
          } else if (grouper_.hasEntry()) {
            grouper_.AddContinuation(line.text);
            if (currentIsNew_) {
              ++tally_.continuations;
            }
          } else if (!Skip("the line is no entry and there is no entry above it to continue; an "
                           "entry begins (after an optional [prefix]) with a date and time such "
                           "as " +
                               SampleStamp(options_.format),
                           error)) {
            return false;
          } else {
            skipping_ = true;
          }
          break;
        case LineKind::kEntry:
          if (!AddEntry(line, error)) {
            return false;
          }
          break;
      }
    }
    if (!error->empty()) {
      return false;
    }
    return Finish();
  }

 private:
  // The first document after a known part replaces the last one made from
  // it, which its first entries were read into again.
  void Store(admin::Document& document) {
    StoreCommand command;
    command.kind = replaceNote_ == 0 ? StoreCommand::Kind::kStore : StoreCommand::Kind::kReplace;
    command.document = std::move(document);
    command.note = replaceNote_;
    replaceNote_ = 0;
    pipe_.Push(std::move(command));
  }

  void Send(StoreCommand::Kind kind) {
    StoreCommand command;
    command.kind = kind;
    pipe_.Push(std::move(command));
  }

  // A refused line: the end of the import, or with --skip-bad one more
  // skipped line.
  bool Skip(const std::string& why, std::string* error) {
    const std::string where = input_.name() + ":" + std::to_string(input_.lineNumber());
    if (!options_.skipBad) {
      *error = where + ": " + why;
      return false;
    }
    RecordSkip();
    return true;
  }

  void RecordSkip() {
    ++tally_.skipped;
    if (tally_.skippedAt.size() < kSkippedLinesShown) {
      tally_.skippedAt.push_back(input_.name() + ":" + std::to_string(input_.lineNumber()));
    }
  }

  // At each line start: does what came before match a known source?
  void CheckCandidates(std::uint64_t offset) {
    while (next_ < candidates_.size() && candidates_[next_].bytes <= offset) {
      const admin::ImportSource& known = candidates_[next_++];
      if (known.bytes == offset && known.entries > 0 && known.crc == input_.CrcBeforeLine()) {
        grouper_.Discard();
        Send(StoreCommand::Kind::kUndoToMark);
        tally_ = begin_;
        tally_.alreadyThere += known.entries;
        taken_.id = known.id;
        taken_.entries = known.entries;
        replaceNote_ = known.lastNote;
        rereadLeft_ = known.lastNoteEntries;
        previous_.reset();
        skipping_ = false;
      }
    }
    if (marked_ && next_ == candidates_.size()) {
      Send(StoreCommand::Kind::kReleaseMark);
      marked_ = false;
    }
  }

  bool AddEntry(const ConsoleLine& line, std::string* error) {
    skipping_ = false;
    NotesTime time{};
    if (!times_.Convert(line.stamp, previous_, &time)) {
      return Skip("the date and time lie outside the years 1 to 9999", error);
    }
    previous_ = time;
    grouper_.AddEntry(line.stamp, time, line.prefix, line.text);
    if (grouper_.entries() == 1) {
      takenBytes_ = input_.lineOffset();
      takenCrc_ = input_.CrcBeforeLine();
    }
    currentIsNew_ = rereadLeft_ == 0;
    if (!currentIsNew_) {
      --rereadLeft_;  // already counted among the entries there
      return true;
    }
    ++tally_.entries;
    ++taken_.entries;
    if (!tally_.any || CompareInstants(time, tally_.earliest) < 0) {
      tally_.earliest = time;
      tally_.earliestStamp = line.stamp;
    }
    if (!tally_.any || CompareInstants(tally_.latest, time) < 0) {
      tally_.latest = time;
      tally_.latestStamp = line.stamp;
    }
    tally_.any = true;
    return true;
  }

  bool Finish() {
    if (marked_) {
      Send(StoreCommand::Kind::kReleaseMark);
      marked_ = false;
    }
    if (!grouper_.hasEntry()) {
      return true;  // no entry: nothing taken, nothing to remember
    }
    taken_.lastNoteEntries = grouper_.entries();
    grouper_.Flush();
    taken_.bytes = takenBytes_;
    taken_.crc = takenCrc_;
    StoreCommand remember;
    remember.kind = StoreCommand::Kind::kRemember;
    remember.source = taken_;
    pipe_.Push(std::move(remember));
    return true;
  }

  CommandPipe& pipe_;
  std::vector<admin::ImportSource> candidates_;
  InputText& input_;
  const ConsoleImportOptions& options_;
  Tally& tally_;
  const InterruptionGuard& interruption_;
  Progress& progress_;
  ConsoleGrouper grouper_;
  LocalTimes times_;

  std::size_t next_ = 0;  // the first candidate not checked yet
  bool marked_ = false;
  Tally begin_;  // the tally before this source, for an undo

  NoteId replaceNote_ = 0;        // the first document to come replaces this one
  std::uint64_t rereadLeft_ = 0;  // entries to come that are stored already
  bool currentIsNew_ = true;      // the entry being read is not
  bool skipping_ = false;         // continuation lines of a skipped line are skipped too

  std::optional<NotesTime> previous_;
  admin::ImportSource taken_;
  std::uint64_t takenBytes_ = 0;
  std::uint32_t takenCrc_ = 0;
};

// Blocks the signals of an interruption in this thread while it lives, so
// that they are delivered to another.
class SignalsToOtherThreads {
 public:
  SignalsToOtherThreads() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsToOtherThreads() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsToOtherThreads(const SignalsToOtherThreads&) = delete;
  SignalsToOtherThreads& operator=(const SignalsToOtherThreads&) = delete;

 private:
  sigset_t previous_;
};

// One source: read and parsed on a thread of its own while this one stores
// what it yields. False with `message` for a refused input.
bool ImportSource(admin::ImportTransaction& transaction, InputText& text,
                  const ConsoleImportOptions& options, Tally& tally, std::uint64_t* documents,
                  TaskPresence& task, Progress& progress, std::uint64_t* lines,
                  std::string* message) {
  const std::string_view buffered = text.buffered();
  std::vector<admin::ImportSource> candidates = transaction.SourcesMatching(
      std::string(buffered.substr(0, std::min(buffered.size(), admin::kImportHeadBytes))));
  CommandPipe pipe;
  SourceImport source(pipe, std::move(candidates), text, options, tally, task.interruption(),
                      progress);
  bool parsed = false;
  std::exception_ptr failure;
  std::thread reader([&] {
    try {
      parsed = source.Run(lines, message);
    } catch (const StoreGaveUp&) {
      // the store's own failure is the one to report
    } catch (...) {
      failure = std::current_exception();
    }
    pipe.End();
  });
  // While the reader runs, the signals of an interruption go to it: it may
  // be waiting for input that does not come, and the signal ends that wait.
  SignalsToOtherThreads signals;
  CommandStore store(transaction, documents);
  try {
    StoreCommand command;
    while (pipe.Pop(&command)) {
      task.Check();
      store.Run(command);
    }
  } catch (...) {
    pipe.Abort();
    reader.join();
    throw;
  }
  reader.join();
  if (failure) {
    std::rethrow_exception(failure);
  }
  return parsed;
}

std::string LocalText(const ConsoleStamp& s) {
  std::array<char, 32> text{};
  (void)std::snprintf(text.data(), text.size(), "%04d-%02d-%02d %02d:%02d:%02d", s.year, s.month,
                      s.day, s.hour, s.minute, s.second);
  return text.data();
}

void PrintSummary(const Tally& tally) {
  std::string span = tally.any ? " covering " + LocalText(tally.earliestStamp) + " to " +
                                     LocalText(tally.latestStamp) + " (local time)"
                               : "";
  (void)std::fprintf(stderr,
                     "notesctl import: %" PRIu64 " entries, %" PRIu64
                     " continuation lines, %" PRIu64 " skipped lines; %" PRIu64
                     " documents stored%s; %" PRIu64 " entries were already there\n",
                     tally.entries, tally.continuations, tally.skipped, tally.documents,
                     span.c_str(), tally.alreadyThere);
}

}  // namespace

bool OpenImportInputs(TaskPresence& task, const std::vector<std::string>& inputs,
                      std::vector<std::unique_ptr<InputText>>* texts) {
  std::string error;
  if (OpenInputs(inputs, texts, &error)) {
    return true;
  }
  const char* why = task.StopReason();
  Fail("import", "%s; nothing was stored", why != nullptr ? why : error.c_str());
  return false;
}

int ImportConsoleInputs(const std::string& doing, const std::string& path,
                        const std::vector<std::string>& inputs,
                        const ConsoleImportOptions& options) {
  // Listed by `notesctl tasks` and stopped by a quit request or a signal;
  // opening may wait for a pipe's writer already.
  TaskPresence task(doing);
  std::vector<std::unique_ptr<InputText>> texts;
  if (!OpenImportInputs(task, inputs, &texts)) {
    return ExitValue(Exit::kFailure);
  }

  Tally tally;
  std::uint64_t documents = 0;
  admin::Result result;
  {
    Progress progress("lines read", &task);
    std::uint64_t lines = 0;
    result = admin::ImportConsoleLog(
        path, [&](admin::ImportTransaction& transaction, std::string* message) {
          for (std::unique_ptr<InputText>& text : texts) {
            try {
              if (!ImportSource(transaction, *text, options, tally, &documents, task, progress,
                                &lines, message)) {
                return false;
              }
            } catch (const LastDocumentGone&) {
              *message = text->name() + LastDocumentGone::kText;
              return false;
            }
          }
          task.Check();
          return true;
        });
  }
  tally.documents = documents;
  if (!result.ok()) {
    if (const char* why = task.StopReason()) {
      return Fail("import", "%s; nothing was stored", why);
    }
    if (result.status == notesrt::Status::kViewNotFound) {
      return Fail("import",
                  "%s, so quillmar could not read console documents from it; make a log "
                  "database with 'notesctl create DB --log'; nothing was stored",
                  result.message.c_str());
    }
    return Fail("import", "%s; nothing was stored", result.message.c_str());
  }
  if (!tally.skippedAt.empty()) {
    std::string where;
    for (const std::string& at : tally.skippedAt) {
      where += (where.empty() ? "" : ", ") + at;
    }
    (void)std::fprintf(stderr, "notesctl import: skipped %" PRIu64 " lines: %s%s\n", tally.skipped,
                       where.c_str(), tally.skipped > tally.skippedAt.size() ? ", ..." : "");
  }
  if (!options.quiet) {
    PrintSummary(tally);
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
