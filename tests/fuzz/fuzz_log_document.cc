// The scan of one log document on arbitrary "Events" bytes and arbitrary time
// items: a document is built in memory with the runtime's own calls (time
// items from the runtime or of raw, possibly malformed bytes; any "Events"
// bytes), scanned against a period, and the sessions counted must be what the
// period table and the byte-by-byte scan say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/level_table.h"
#include "analysis/log_document.h"
#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/fuzz/reference_scan.h"
#include "tests/fuzz/target_support.h"

namespace {

namespace admin = notesrt::admin;
namespace qa = quillmar::analysis;

DbHandle db = 0;
std::vector<NotesTime>* times = nullptr;

void Setup() {
  const std::string data = fuzzing::StartRuntimeInTemporaryInstallation("mdy", "/");
  const std::string path = data + "/log.nsf";
  fuzzing::Check(admin::CreateDatabase(path, true).ok(), "cannot make the log database");
  fuzzing::Check(OpenDatabase(path.c_str(), &db) == NOTES_NOERROR, "cannot open the log database");
  times = new std::vector<NotesTime>;
  for (const char* iso :
       {"2024-01-05T10:00:00Z", "2024-01-05T10:00:00.01Z", "2024-01-05T23:59:59.99Z",
        "2024-01-04T23:59:59Z", "0001-01-01T00:00:00Z", "9999-12-31T23:59:59.99Z"}) {
    NotesTime t{};
    fuzzing::Check(admin::TimeFromIso(iso, &t), "a time of the table does not convert");
    times->push_back(t);
  }
  for (const char* iso : {"2024-01-05", "2024-01-06", "0001-01-01", "9999-12-31"}) {
    NotesTime t{};
    fuzzing::Check(admin::DateFromIso(iso, &t), "a date of the table does not convert");
    times->push_back(t);
  }
}

// Reads the input front to back; past its end every read gives zeros.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size - at);
    std::string bytes(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return bytes;
  }
  std::string Rest() { return Bytes(size - at); }
};

const NotesTime& Choose(std::uint8_t index) { return (*times)[index % times->size()]; }

// A time item of a runtime-made value, or of raw bytes that may not decode.
void AddTime(NoteHandle note, const char* name, bool raw, Input& in) {
  if (raw) {
    const std::string bytes = in.Bytes(in.Byte() % 16);
    fuzzing::Check(
        AppendItem(note, 0, name, static_cast<std::uint16_t>(std::string(name).size()),
                   admin::kTypeTime, bytes.data(), static_cast<std::uint32_t>(bytes.size())) == 0,
        "AppendItem refused a time item");
  } else {
    const NotesTime t = Choose(in.Byte());
    fuzzing::Check(SetTimeItem(note, name, &t) == 0, "SetTimeItem refused a time");
  }
}

bool Earlier(const NotesTime& a, const NotesTime& b) { return CompareTimes(&a, &b) == -1; }
bool Later(const NotesTime& a, const NotesTime& b) { return CompareTimes(&a, &b) == 1; }

// The period table, case by case.
bool Scanned(NoteHandle note, const NotesTime& start, const NotesTime& end) {
  NotesTime s{}, f{};
  const bool hasS = GetTimeItem(note, "StartTime", &s) != 0;
  const bool hasF = GetTimeItem(note, "FinishTime", &f) != 0;
  if (!hasS && !hasF) return true;
  if (hasS && !hasF) return !Earlier(s, start) && !Later(s, end);
  if (!hasS) return !Later(f, end);
  return (!Earlier(s, start) || !Earlier(f, start)) && !Later(f, end);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (db == 0) Setup();
  Input in{data, size};
  const std::uint8_t shape = in.Byte();
  const NotesTime start = Choose(in.Byte());
  const NotesTime end = Choose(in.Byte());

  NoteHandle note = 0;
  fuzzing::Check(CreateNote(db, &note) == 0 && note != 0, "CreateNote failed");
  if (shape & 1) AddTime(note, "StartTime", shape & 4, in);
  if (shape & 2) AddTime(note, "FinishTime", shape & 8, in);
  const bool hasEvents = (shape & 16) == 0;
  const std::string events = in.Rest();
  if (hasEvents) {
    fuzzing::Check(AppendItem(note, 0, "Events", 6, NOTES_TYPE_TEXT, events.data(),
                              static_cast<std::uint32_t>(events.size())) == 0,
                   "AppendItem refused the event text");
  }

  qa::ResetLevelTableForTests();
  fuzzing::WithQuietStderr([&] {
    fuzzing::Check(qa::ScanLogDocument(note, start, end) == 0, "ScanLogDocument returned nonzero");
  });
  std::size_t expected = 0;
  if (hasEvents && Scanned(note, start, end)) {
    expected = fuzzing::ReferenceSessionLines(events.data(), events.size()).size();
  }
  fuzzing::Check(qa::SessionCount == static_cast<std::int32_t>(expected),
                 "the sessions counted differ from the period table and the scan");
  fuzzing::Check(CloseNote(note) == 0, "CloseNote failed");
  return 0;
}
