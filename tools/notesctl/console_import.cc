// How a source is recognised: the database keeps, per source, its first
// bytes, the length and CRC-32 of the text before the first entry of each
// document made from it and before each line of its last document, and of
// the whole text taken. An input whose first bytes agree is checked at each
// such place as it streams by. Until it is decided, the input is stored
// tentatively (behind a savepoint), so that memory holds a document or two,
// never the input; when the input turns out to be the known text, or a
// beginning of it, that tentative part is undone.
//
// The last document made from a text is read again: a log may still be
// writing continuation lines of its last entry when it is imported, and its
// last document may have room for more entries. When the grown log comes
// again, its entries are read again beside the input's own reading, and
// the document they make with what follows replaces the stored one, but
// only once the input is seen to hold the whole known text: an older,
// shorter copy stores nothing, and an edited one is a text of its own. So a
// log imported piece by piece gives the same documents as the whole log
// imported once, and no import takes away a stored entry.
#include "tools/notesctl/console_import.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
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
constexpr std::int64_t kHundredthsPerDay = 8640000;
// The document starts of a source go to the store this many at a time, so
// that memory does not grow with the input.
constexpr std::size_t kStartsPerBatch = 4096;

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
  std::vector<std::string> notices;    // what became of a source beyond the counts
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
  admin::Document document;  // kStore, kReplace
  NoteId note = 0;           // kReplace
  // kRemember, sent as starts gather and at the end; its lastNote is set by
  // the store, and so is its id when it is new (0).
  admin::ImportSource source;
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
        newSource_ = 0;  // its row is undone too
        break;
      case Kind::kReleaseMark:
        transaction_.ReleaseMark();
        break;
      case Kind::kRemember:
        command.source.lastNote = lastNote_;
        if (command.source.id == 0) {
          command.source.id = newSource_;
        }
        if (command.source.id == 0) {
          newSource_ = transaction_.Remember(command.source);
        } else {
          transaction_.Remember(command.source);
        }
        break;
    }
  }

 private:
  admin::ImportTransaction& transaction_;
  std::uint64_t* documents_;
  std::uint64_t documentsAtMark_ = 0;
  NoteId lastNote_ = 0;
  std::int64_t newSource_ = 0;  // the row of this source when it is a new one
};

// One way of taking a source: as a text of its own, or as a known text that
// goes on, read again from the first entry of its last document.
struct Reading {
  using Sink = std::function<void(Reading& reading, admin::Document& document)>;
  Reading(std::size_t entriesPerDocument, Sink into)
      : sink(std::move(into)),
        grouper(entriesPerDocument, [this](admin::Document&& document) { sink(*this, document); }) {
  }
  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;

  Sink sink;
  ConsoleGrouper grouper;
  Tally tally;
  std::optional<NotesTime> previous;
  NoteId replaceNote = 0;        // the first document to come replaces this one
  std::uint64_t rereadLeft = 0;  // entries to come that are stored already
  bool currentIsNew = true;      // the entry being read is not
  bool skipping = false;         // continuation lines of a skipped line are skipped too
  admin::ImportSource taken;     // what to remember; `starts` those not sent yet
  admin::ImportMark lastStart;   // of the document being filled
  // A known text read again keeps the documents it makes until the input
  // is seen to hold that text whole: only then may they replace its last.
  bool holding = false;
  std::vector<admin::Document> held;
  // Where each line of the document being filled begins, from its first
  // entry on: 16 bytes a line, where its text would be the line itself.
  std::vector<admin::ImportMark> lastLines;
};

// A known source as the input is compared with it: the starts of its
// documents are checked as the input passes them; past the last one, its
// last document is read again beside the input's own reading.
struct Candidate {
  admin::ImportSource known;
  std::size_t next = 0;              // the first start the input has not reached yet
  bool alive = true;                 // the input agrees with it as far as it was checked
  std::unique_ptr<Reading> reading;  // past its last start, not yet seen whole
};

// Reads one source, on a thread of its own, into commands for the store.
class SourceImport {
 public:
  SourceImport(CommandPipe& pipe, std::vector<admin::ImportSource> known, InputText& input,
               bool mayGrow, const ConsoleImportOptions& options, Tally& tally,
               const InterruptionGuard& interruption, Progress& progress)
      : pipe_(pipe),
        input_(input),
        mayGrow_(mayGrow),
        options_(options),
        tally_(tally),
        interruption_(interruption),
        progress_(progress) {
    for (admin::ImportSource& source : known) {
      if (source.entries > 0) {
        Candidate candidate;
        candidate.known = std::move(source);
        candidates_.push_back(std::move(candidate));
      }
    }
  }

  bool Run(std::uint64_t* linesSoFar, std::string* error) {
    const std::string head(
        input_.buffered().substr(0, std::min(input_.buffered().size(), admin::kImportHeadBytes)));
    begin_ = tally_;
    current_ = NewReading();
    current_->taken.head = head;
    if (!candidates_.empty()) {
      Send(StoreCommand::Kind::kMark);
      marked_ = true;
    }

    std::string_view raw;
    ConsoleLine line;
    while (input_.Next(&raw, error) || input_.lineTooLong()) {
      interruption_.Check();
      progress_.Update(++*linesSoFar);
      const std::uint64_t offset = input_.lineOffset();
      if (input_.lineTooLong()) {
        if (!options_.skipBad) {
          *error += "; shorten or remove it, or pass --skip-bad to leave it out";
          return false;
        }
        CheckCandidates(offset);
        SkipLongLine(*current_);
        for (Candidate& candidate : candidates_) {
          if (candidate.reading != nullptr) {
            SkipLongLine(*candidate.reading);
          }
        }
        continue;
      }
      std::string_view text = raw;
      const bool ended = !text.empty() && text.back() == '\n';
      if (ended) {
        text.remove_suffix(1);
      }
      ClassifyConsoleLine(text, options_.format, &line);
      // Only the last line can lack its line end: a log caught while the
      // server writes it. Taken cut, its entry would be stored cut, and a
      // cut date or time would refuse everything above it; left out, the
      // next import of the grown log takes it whole.
      const bool refused = line.kind == LineKind::kRefused ||
                           (line.kind == LineKind::kContinuation && !current_->grouper.hasEntry());
      if (!ended && (mayGrow_ || refused)) {
        heldBack_ = input_.lineNumber();
        textEnd_ = {offset, input_.CrcBeforeLine()};
        break;
      }
      if (!ended) {
        unendedLine_ = {offset, input_.CrcBeforeLine()};
      }
      if (input_.buffered().empty()) {  // perhaps the last line: its end is summed now
        textEnd_ = {offset + raw.size(),
                    static_cast<std::uint32_t>(crc32(input_.CrcBeforeLine(),
                                                     reinterpret_cast<const Bytef*>(raw.data()),
                                                     static_cast<uInt>(raw.size())))};
      }
      CheckCandidates(offset);
      CheckPendingEnd(offset, raw, line.kind);
      if (line.kind == LineKind::kEntry) {
        ++inputEntries_;
      }
      if (!TakeLine(*current_, line, offset, error)) {
        return false;
      }
      for (Candidate& candidate : candidates_) {
        if (candidate.reading != nullptr && !TakeLine(*candidate.reading, line, offset, error)) {
          return false;
        }
      }
    }
    if (!error->empty()) {
      return false;
    }
    return Finish();
  }

 private:
  std::unique_ptr<Reading> NewReading() {
    auto reading = std::make_unique<Reading>(
        options_.entriesPerDocument,
        [this](Reading& r, admin::Document& document) { Emit(r, document); });
    reading->tally = begin_;
    return reading;
  }

  void Emit(Reading& reading, admin::Document& document) {
    if (reading.holding) {
      reading.held.push_back(std::move(document));
      return;
    }
    StoreCommand command;
    command.kind =
        reading.replaceNote == 0 ? StoreCommand::Kind::kStore : StoreCommand::Kind::kReplace;
    command.document = std::move(document);
    command.note = reading.replaceNote;
    reading.replaceNote = 0;
    pipe_.Push(std::move(command));
  }

  void Send(StoreCommand::Kind kind) {
    StoreCommand command;
    command.kind = kind;
    pipe_.Push(std::move(command));
  }

  bool TakeLine(Reading& reading, const ConsoleLine& line, std::uint64_t offset,
                std::string* error) {
    if (!Take(reading, line, offset, error)) {
      return false;
    }
    if (reading.grouper.hasEntry()) {
      reading.lastLines.push_back({offset, input_.CrcBeforeLine()});
    }
    return true;
  }

  // One line into `reading`; false with `error` for a refused line.
  bool Take(Reading& reading, const ConsoleLine& line, std::uint64_t offset, std::string* error) {
    switch (line.kind) {
      case LineKind::kBlank:
        return true;
      case LineKind::kRefused:
        if (!Skip(reading, line.error, error)) {
          return false;
        }
        reading.skipping = true;
        return true;
      case LineKind::kContinuation:
        if (reading.skipping) {
          RecordSkip(reading);
        } else if (reading.grouper.hasEntry() &&
                   reading.grouper.entryBytes() + 1 + line.text.size() > input_.longestLine()) {
          if (!Skip(reading,
                    "the entry would be longer than " + std::to_string(input_.longestLine()) +
                        " bytes with this continuation line, the most an entry may hold; "
                        "shorten it, or pass --skip-bad to leave out the rest of the entry",
                    error)) {
            return false;
          }
          reading.skipping = true;
        } else if (reading.grouper.hasEntry()) {
          reading.grouper.AddContinuation(line.text);
          if (reading.currentIsNew) {
            ++reading.tally.continuations;
          }
        } else if (!Skip(reading,
                         "the line is no entry and there is no entry above it to continue; an "
                         "entry begins (after an optional [prefix]) with a date and time such "
                         "as " +
                             SampleStamp(options_.format),
                         error)) {
          return false;
        } else {
          reading.skipping = true;
        }
        return true;
      case LineKind::kEntry:
        return AddEntry(reading, line, offset, error);
    }
    return true;
  }

  // A line longer than the longest an entry may hold, passed over with
  // --skip-bad: so are the continuation lines below it.
  void SkipLongLine(Reading& reading) {
    RecordSkip(reading);
    reading.skipping = true;
  }

  // A refused line: the end of the import, or with --skip-bad one more
  // skipped line.
  bool Skip(Reading& reading, const std::string& why, std::string* error) {
    if (!options_.skipBad) {
      *error = input_.where() + ": " + why;
      return false;
    }
    RecordSkip(reading);
    return true;
  }

  void RecordSkip(Reading& reading) {
    ++reading.tally.skipped;
    if (reading.tally.skippedAt.size() < kSkippedLinesShown) {
      reading.tally.skippedAt.push_back(input_.where());
    }
  }

  // At each line start: does the input still agree with the known sources?
  // A known text has a line start at each of its document starts, so an
  // input that passes one without stopping there, or stops there with
  // another CRC, is not that text.
  void CheckCandidates(std::uint64_t offset) {
    for (Candidate& candidate : candidates_) {
      const std::vector<admin::ImportMark>& starts = candidate.known.starts;
      if (!candidate.alive || candidate.next == starts.size()) {
        continue;
      }
      const admin::ImportMark& start = starts[candidate.next];
      if (start.bytes > offset) {
        continue;
      }
      if (start.bytes < offset || start.crc != input_.CrcBeforeLine()) {
        candidate.alive = false;
      } else if (++candidate.next == starts.size()) {
        Continue(candidate);
      }
    }
    ReleaseMarkWhenDecided();
  }

  // All that came before the last document of `candidate` is its text:
  // read that document again beside the input's own reading, until the
  // input is seen to hold the known text whole, or not. Several known texts
  // may be alike to here (an edited copy stored beside the text it came
  // from): each is read again.
  void Continue(Candidate& candidate) {
    candidate.reading = NewReading();
    Reading& reading = *candidate.reading;
    const admin::ImportSource& known = candidate.known;
    reading.tally.alreadyThere += known.entries;
    reading.taken.head = current_->taken.head;
    reading.taken.id = known.id;
    reading.taken.entries = known.entries;
    reading.replaceNote = known.lastNote;
    reading.rereadLeft = known.lastNoteEntries;
    reading.holding = true;
  }

  // Whether the input holds the known text of a candidate read again whole:
  // decided on the line in which that text ends.
  void CheckPendingEnd(std::uint64_t offset, std::string_view raw, LineKind kind) {
    for (Candidate& candidate : candidates_) {
      if (candidate.reading == nullptr) {
        continue;
      }
      const std::optional<admin::ImportMark>& end = candidate.known.end;
      if (!end) {
        // Remembered without its end: whole once the input gave its last
        // document as many entries as it had, and another entry follows.
        if (kind == LineKind::kEntry && candidate.reading->rereadLeft == 0 &&
            candidate.reading->grouper.hasEntry()) {
          TakePending(candidate);
        }
        continue;
      }
      if (offset + raw.size() < end->bytes) {
        continue;
      }
      const auto crc = static_cast<std::uint32_t>(crc32(input_.CrcBeforeLine(),
                                                        reinterpret_cast<const Bytef*>(raw.data()),
                                                        static_cast<uInt>(end->bytes - offset)));
      if (crc == end->crc) {
        TakePending(candidate);
      } else {
        DropPending(candidate);
      }
    }
    ReleaseMarkWhenDecided();
  }

  // The input holds the known text whole and goes on: what it stored as a
  // text of its own is undone, and the known text's reading takes over.
  void TakePending(Candidate& candidate) {
    Send(StoreCommand::Kind::kUndoToMark);
    current_ = std::move(candidate.reading);
    candidate.alive = false;
    current_->holding = false;
    std::vector<admin::Document> held = std::move(current_->held);
    for (admin::Document& document : held) {
      Emit(*current_, document);
    }
  }

  // The input differs from the known text within its last document: an
  // edited copy, taken as a text of its own; the stored one stays as it is.
  static void DropPending(Candidate& candidate) {
    candidate.alive = false;
    candidate.reading.reset();
  }

  bool AnyAlive() const {
    return std::any_of(candidates_.begin(), candidates_.end(),
                       [](const Candidate& c) { return c.alive; });
  }

  // Once no known text can match any more, what is stored stays.
  void ReleaseMarkWhenDecided() {
    if (marked_ && !AnyAlive()) {
      Send(StoreCommand::Kind::kReleaseMark);
      marked_ = false;
    }
  }

  bool AddEntry(Reading& reading, const ConsoleLine& line, std::uint64_t offset,
                std::string* error) {
    reading.skipping = false;
    NotesTime time{};
    if (!times_.Convert(line.stamp, reading.previous, &time)) {
      return Skip(reading, "the date and time lie outside the years 1 to 9999", error);
    }
    reading.previous = time;
    reading.grouper.AddEntry(line.stamp, time, line.prefix, line.text);
    if (reading.grouper.entries() == 1) {
      reading.lastStart = {offset, input_.CrcBeforeLine()};
      reading.taken.starts.push_back(reading.lastStart);
      reading.lastLines.clear();
      if (reading.taken.starts.size() >= kStartsPerBatch && !reading.holding) {
        SendStarts(reading);
      }
    }
    reading.currentIsNew = reading.rereadLeft == 0;
    if (!reading.currentIsNew) {
      --reading.rereadLeft;  // already counted among the entries there
      return true;
    }
    Tally& tally = reading.tally;
    ++tally.entries;
    ++reading.taken.entries;
    if (!tally.any || CompareInstants(time, tally.earliest) < 0) {
      tally.earliest = time;
      tally.earliestStamp = line.stamp;
    }
    if (!tally.any || CompareInstants(tally.latest, time) < 0) {
      tally.latest = time;
      tally.latestStamp = line.stamp;
    }
    tally.any = true;
    return true;
  }

  bool Finish() {
    // An input that ends at or past a known text's next document start,
    // without a line there, is compared there too.
    for (Candidate& candidate : candidates_) {
      const std::vector<admin::ImportMark>& starts = candidate.known.starts;
      if (candidate.alive && candidate.next < starts.size() &&
          (starts[candidate.next].bytes < textEnd_.bytes ||
           (starts[candidate.next].bytes == textEnd_.bytes &&
            starts[candidate.next].crc != textEnd_.crc))) {
        candidate.alive = false;
      }
    }
    for (Candidate& candidate : candidates_) {
      if (candidate.reading == nullptr) {
        continue;
      }
      const admin::ImportSource& known = candidate.known;
      if (!known.end) {
        if (candidate.reading->rereadLeft == 0) {
          TakePending(candidate);
        }
      } else if (!known.lastLines.empty() && !EndsWithin(known)) {
        // It ends within the known last document, but not where one of its
        // lines ends, or with other text before: an edited copy.
        DropPending(candidate);
      }
    }
    // The input ended before a known text that it agrees with as far as it
    // goes: an older, shorter copy. Nothing of it is stored, and nothing
    // stored is touched.
    const bool beginning = inputEntries_ > 0 && AnyAlive();
    if (beginning) {
      Send(StoreCommand::Kind::kUndoToMark);
      Send(StoreCommand::Kind::kReleaseMark);
      marked_ = false;
      Tally tally = begin_;
      tally.skipped = current_->tally.skipped;
      tally.skippedAt = current_->tally.skippedAt;
      tally.alreadyThere += inputEntries_;
      tally_ = std::move(tally);
    } else {
      if (marked_) {
        Send(StoreCommand::Kind::kReleaseMark);
        marked_ = false;
      }
      tally_ = current_->tally;
      Remember(*current_);
    }
    if (heldBack_ != 0 && !options_.quiet) {
      tally_.notices.push_back(input_.name() + ":" + std::to_string(heldBack_) +
                               ": the last line has no line end yet, so it was not stored; the "
                               "next import of the log takes it whole");
    }
    if (beginning) {
      tally_.notices.push_back(input_.name() +
                               ": the text is the beginning of one imported before, whose "
                               "entries are stored already; nothing of it was stored");
    }
    return true;
  }

  // Whether the text taken ends where a line of the last document of
  // `known` ends, or (a text that ended without a line end) within one of
  // its lines, after the same text.
  bool EndsWithin(const admin::ImportSource& known) const {
    const std::vector<admin::ImportMark>& lines = known.lastLines;
    const auto same = [](const admin::ImportMark& a, const admin::ImportMark& b) {
      return a.bytes == b.bytes && a.crc == b.crc;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (same(lines[i], textEnd_)) {
        return true;
      }
      if (unendedLine_ && same(lines[i], *unendedLine_)) {
        const std::uint64_t next = i + 1 < lines.size() ? lines[i + 1].bytes : known.end->bytes;
        return textEnd_.bytes < next;
      }
    }
    return false;
  }

  // The starts gathered so far, with what is known of the source yet (the
  // last call of Remember sends the rest).
  void SendStarts(Reading& reading) {
    StoreCommand command;
    command.kind = StoreCommand::Kind::kRemember;
    command.source = reading.taken;
    command.source.bytes = reading.lastStart.bytes;
    command.source.crc = reading.lastStart.crc;
    reading.taken.starts.clear();
    pipe_.Push(std::move(command));
  }

  // Stores the document being filled and what was taken.
  void Remember(Reading& reading) {
    if (!reading.grouper.hasEntry()) {
      return;  // no entry: nothing taken, nothing to remember
    }
    reading.taken.lastNoteEntries = reading.grouper.entries();
    reading.grouper.Flush();
    reading.taken.bytes = reading.lastStart.bytes;
    reading.taken.crc = reading.lastStart.crc;
    reading.taken.end = textEnd_;
    reading.taken.lastLines = std::move(reading.lastLines);
    reading.lastLines.clear();
    StoreCommand remember;
    remember.kind = StoreCommand::Kind::kRemember;
    remember.source = std::move(reading.taken);
    pipe_.Push(std::move(remember));
  }

  CommandPipe& pipe_;
  std::vector<Candidate> candidates_;
  InputText& input_;
  const bool mayGrow_;  // a file that may still be written: its cut last line waits
  const ConsoleImportOptions& options_;
  Tally& tally_;
  const InterruptionGuard& interruption_;
  Progress& progress_;
  LocalTimes times_;

  bool marked_ = false;
  Tally begin_;  // the tally before this source, for an undo
  std::unique_ptr<Reading> current_;
  std::uint64_t inputEntries_ = 0;                // entry lines of the input, known or not
  std::uint64_t heldBack_ = 0;                    // the number of a cut last line left out
  admin::ImportMark textEnd_;                     // the end of the text taken
  std::optional<admin::ImportMark> unendedLine_;  // where a last line without line end begins
};

// Whether `name` (an input as given) is a file that its writer may still
// extend, rather than a pipe whose end says the writer has finished.
bool MayStillGrow(const std::string& name) {
  struct stat st {};
  const int got =
      name.empty() || name == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(name.c_str(), &st);
  return got == 0 && S_ISREG(st.st_mode);
}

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
bool ImportSource(admin::ImportTransaction& transaction, InputText& text, bool mayGrow,
                  const ConsoleImportOptions& options, Tally& tally, std::uint64_t* documents,
                  TaskPresence& task, Progress& progress, std::uint64_t* lines,
                  std::string* message) {
  const std::string_view buffered = text.buffered();
  std::vector<admin::ImportSource> candidates = transaction.SourcesMatching(
      std::string(buffered.substr(0, std::min(buffered.size(), admin::kImportHeadBytes))));
  // The reading thread asks at every fill and every wait whether to go on,
  // and shows its count meanwhile: the store's thread, waiting for the next
  // command, cannot.
  text.SetGoOn([&task, &progress, lines] {
    progress.Update(*lines);
    return task.StopReason() == nullptr;
  });
  CommandPipe pipe;
  SourceImport source(pipe, std::move(candidates), text, mayGrow, options, tally,
                      task.interruption(), progress);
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
  (void)std::fprintf(
      stderr, "notesctl import: %s, %s, %s; %s%s; %s\n",
      Counted(tally.entries, "entry", "entries").c_str(),
      Counted(tally.continuations, "continuation line", "continuation lines").c_str(),
      Counted(tally.skipped, "skipped line", "skipped lines").c_str(),
      Counted(tally.documents, "document stored", "documents stored").c_str(), span.c_str(),
      Counted(tally.alreadyThere, "entry was already there", "entries were already there").c_str());
}

}  // namespace

bool OpenImportInputs(TaskPresence& task, const std::vector<std::string>& inputs,
                      std::vector<std::unique_ptr<InputText>>* texts) {
  std::string error;
  if (OpenInputs(
          inputs, [&task] { return task.StopReason() == nullptr; }, texts, &error)) {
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
    Progress progress("line read", "lines read", &task);
    std::uint64_t lines = 0;
    result = admin::ImportConsoleLog(
        path, [&](admin::ImportTransaction& transaction, std::string* message) {
          for (std::size_t i = 0; i < texts.size(); ++i) {
            InputText* text = texts[i].get();
            try {
              if (!ImportSource(transaction, *text, MayStillGrow(inputs[i]), options, tally,
                                &documents, task, progress, &lines, message)) {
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
    (void)std::fprintf(stderr, "notesctl import: skipped %s: %s%s\n",
                       Counted(tally.skipped, "line", "lines").c_str(), where.c_str(),
                       tally.skipped > tally.skippedAt.size() ? ", ..." : "");
  }
  for (const std::string& notice : tally.notices) {
    (void)std::fprintf(stderr, "notesctl import: %s\n", notice.c_str());
  }
  if (!options.quiet) {
    PrintSummary(tally);
  }
  return ExitValue(Exit::kOk);
}

}  // namespace notesctl
