// quillmar-report on arbitrary report documents: items of any name, type and
// value bytes, stored by one of a few sessions or none. A document it refuses
// must be named with the reason; the runs it accepts must print as JSON that
// parses, as CSV that reads back, as text, and as a page that holds only its
// own script, whatever the names and levels hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "notesrt/admin.h"
#include "notesrt/document_forms.h"
#include "tools/quillmar-report/check.h"
#include "tools/quillmar-report/csv.h"
#include "tools/quillmar-report/diff.h"
#include "tools/quillmar-report/history.h"
#include "tools/quillmar-report/html_page.h"
#include "tools/quillmar-report/level_order.h"
#include "tools/quillmar-report/output.h"
#include "tools/quillmar-report/runs.h"

namespace {

namespace admin = notesrt::admin;
using namespace quillmar_report;

// `pick % 7` and `(pick >> 3) % 5` in the document loop repeat the lengths of this array and of
// `kTypes`, so an entry added here stays unused, and one removed is read out of bounds, until
// those numbers change too.
constexpr const char* kNames[] = {"Form",      "ReleaseLevel", "NumClients", "ClientList",
                                  "DateofRun", "ServerName",   "ProgLevel"};
constexpr std::uint16_t kTypes[] = {admin::kTypeText, admin::kTypeTextList, admin::kTypeNumber,
                                    admin::kTypeTime, 7};

// Hands out the input front to back. `at` does not pass `size`, since `Byte` stops advancing at
// the end and gives 0, and `Bytes` cuts `n` to what is left, so short input yields zeros and
// shorter strings instead of a failure.
struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  std::string Bytes(std::size_t n) {
    n = std::min(n, size - std::min(at, size));
    std::string s(reinterpret_cast<const char*>(data + at), n);
    at += n;
    return s;
  }
};

// A value of `type` from the input: mostly a well-formed one, sometimes raw bytes.
std::string Value(Input& in, std::uint16_t type, std::uint8_t how) {
  // The raw bytes, 0 to 23 of them, are taken before the type is looked at, so a number, time or
  // list is made from the bytes after them. Moving this read changes what a stored input means.
  const std::string raw = in.Bytes(in.Byte() % 24);
  if (how & 0x80) return raw;
  switch (type) {
    case admin::kTypeNumber:
      // The signed cast brings in negative counts: byte 0xff becomes -1, and the range is -128 to
      // 127.
      return admin::EncodeNumber(static_cast<double>(static_cast<std::int8_t>(in.Byte())));
    case admin::kTypeTime: {
      NotesTime t{};
      // Nine days times ten seconds leave only 90 different times, so documents often share a date
      // of run. A day byte of 3 and a second byte of 7 give 2026-12-04T08:00:07Z.
      admin::TimeFromIso("2026-12-0" + std::to_string(1 + in.Byte() % 9) + "T08:00:0" +
                             std::to_string(in.Byte() % 10) + "Z",
                         &t);
      return admin::EncodeTime(t);
    }
    case admin::kTypeTextList: {
      std::vector<std::string> entries;
      for (std::uint8_t n = in.Byte() % 6; n > 0; --n) entries.push_back(in.Bytes(in.Byte() % 8));
      // The marker goes last because the document loop looks for it only at the back of the
      // decoded list.
      if (how & 0x40) entries.push_back(notesrt::forms::kReportTruncationMarker);
      return admin::EncodeTextList(entries);
    }
    default:
      return raw;
  }
}

// Aborting is what makes the fuzzer record the input as a failure. The call further down that
// passes a `RunSet` resolves by its arguments to quillmar_report's own `Check`.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_report_documents: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{data, size};
  RunSet set;
  // The refusal check below looks for this name at the start of the message, so the two must
  // change together.
  set.databases = {"fuzz.nsf"};
  set.resolved = {"/nonexistent/quillmar-report-fuzz.nsf"};
  std::vector<admin::SessionInfo> sessions(2);
  sessions[0].id = "0123456789abcdef0123456789abcdef";
  sessions[0].program = "quillmar";
  sessions[0].arguments = {"local", "log.nsf", "-dt", "-s", "12/01/2026", "-f", "r.nsf"};
  sessions[1].id = "0123456789abcdeffedcba9876543210";
  sessions[1].program = "quillmar";
  // A braced list is evaluated left to right, which keeps the order of these reads from the input
  // fixed.
  sessions[1].arguments = {in.Bytes(in.Byte() % 8), in.Bytes(in.Byte() % 8), "-P"};
  RunBuilder builder(&set, 0, sessions);
  std::map<NoteId, std::vector<std::string>> lists;
  Problem problem;
  // Stops at the end of the input, after 63 documents, or at the first refusal, which `problem`
  // then still holds for the check after the loop.
  for (NoteId id = 1; !in.done() && id < 64 && problem.ok(); ++id) {
    admin::Document doc;
    doc.id = id;
    // Bit 0 asks for the usual items, bit 1 adds a client list to them, and bits 2 and 3 give 0 to
    // 3 extra items. For example, 0x0b means the usual items with a list, then two extras.
    const std::uint8_t shape = in.Byte();
    // Most documents have the items quillmar writes, in its order.
    if (shape & 1) {
      doc.items.push_back({"Form", admin::kTypeText, 0, "Quillmar"});
      doc.items.push_back({"ReleaseLevel", admin::kTypeText, 0, in.Bytes(in.Byte() % 12)});
      doc.items.push_back(
          {"NumClients", admin::kTypeNumber, 0, Value(in, admin::kTypeNumber, in.Byte() & 0x7f)});
      // Masking with 0x7f clears the raw-bytes bit, so the usual items hold encoded values; the
      // extras below are not masked and may be malformed or repeat a name.
      if (shape & 2) {
        doc.items.push_back({"ClientList", admin::kTypeTextList, 0,
                             Value(in, admin::kTypeTextList, in.Byte() & 0x7f)});
      }
      doc.items.push_back(
          {"DateofRun", admin::kTypeTime, 0, Value(in, admin::kTypeTime, in.Byte() & 0x7f)});
    }
    for (std::uint8_t n = (shape >> 2) % 4; n > 0; --n) {
      const std::uint8_t pick = in.Byte();
      // One byte picks both name and type: 20 gives `ProgLevel` (20 % 7 = 6) as a number (20 >> 3
      // = 2).
      const std::uint16_t type = kTypes[(pick >> 3) % 5];
      doc.items.push_back({kNames[pick % 7], type, 0, Value(in, type, in.Byte())});
    }
    const std::uint8_t who = in.Byte() % 3;
    problem = builder.Add(doc, who == 2 ? std::string() : sessions[who].id);
    for (const admin::Item& item : doc.items) {
      // Only the first `ClientList` of the text list type counts; the `break` leaves later
      // duplicates out. The truncation marker is dropped because it is no client's name.
      if (item.name == "ClientList" && item.type == admin::kTypeTextList) {
        std::vector<std::string> names;
        if (admin::DecodeTextList(item.value, &names) && !names.empty() &&
            names.back() == notesrt::forms::kReportTruncationMarker) {
          names.pop_back();
        }
        lists[id] = names;
        break;
      }
    }
  }
  if (!problem.ok()) {
    Check(problem.message.find("fuzz.nsf: document ") == 0, "a refusal names the document");
    return 0;
  }
  if (set.runs.empty()) return 0;
  FinishRuns(&set);
  // Puts the names kept per document id into the levels, before trends, diffs and histories are
  // built from the set. A level whose note has no entry keeps what it has.
  for (Run& r : set.runs) {
    for (Level& l : r.levels) {
      if (auto found = lists.find(l.note); found != lists.end()) l.names = found->second;
    }
  }
  std::vector<std::size_t> all;
  for (std::size_t i = 0; i < set.runs.size(); ++i) all.push_back(i);
  std::vector<Trend> trends;
  for (const Group& g : set.groups) trends.push_back(MakeTrend(set, g, Window{}));
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  std::vector<Diff> diffs;
  // If no pairs can be chosen, `diffs` stays empty and is still formatted, which covers the empty
  // output.
  if (ChooseDiffs(set, "", "", &pairs).ok()) {
    for (auto [a, b] : pairs) diffs.push_back(MakeDiff(set, a, b));
  }
  for (Format f : {Format::kText, Format::kCsv, Format::kJson}) {
    for (const std::string& out : {FormatRuns(set, all, f), FormatLevels(set, all, f),
                                   FormatTrends(set, trends, f), FormatDiffs(set, diffs, f)}) {
      if (f == Format::kJson) {
        Check(nlohmann::json::accept(out), "the JSON parses");
      } else if (f == Format::kCsv) {
        std::vector<std::vector<std::string>> records;
        std::string error;
        Check(ParseCsv(out, &records, &error), "the CSV reads back");
        for (const std::vector<std::string>& record : records) {
          for (const std::string& field : record) {
            // Applies to numeric cells as well: one that begins with a minus sign fails.
            Check(field.empty() || std::string_view("=+-@\t\r").find(field[0]) == std::string::npos,
                  "no CSV cell runs as a formula");
          }
        }
      } else {
        // Without the cast, bytes from 0x80 up would be negative where `char` is signed, and UTF-8
        // names would fail.
        for (char c : out) Check(c == '\n' || static_cast<unsigned char>(c) >= 0x20, "no control");
      }
    }
  }
  // The same bytes as an event log: whatever its lines hold, the check's
  // status line stays one line of text.
  std::vector<EventLine> events;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (std::size_t start = 0; start < raw.size();) {
    // Without a last line feed `find` gives npos, which `min` turns into the text's size, so
    // `start` ends up past it and the loop stops.
    const std::size_t end = std::min(raw.find('\n', start), raw.size());
    EventLine line;
    if (ParseEventLine(raw.substr(start, end - start), &line)) {
      (void)IsQuillmarFailure(line.text);
      events.push_back(line);
    }
    start = end + 1;
  }
  if (CheckPeriods(set).ok()) {
    const CheckResult checked = Check(set, events, Instant{}, CheckOptions{});
    for (char c : checked.line) Check(static_cast<unsigned char>(c) >= 0x20, "one line of text");
  }
  std::string page;
  // The clients' histories from the lists the documents hold.
  Histories h;
  if (PrepareHistories(set, &h).ok()) {
    std::map<std::string, std::map<std::uint32_t, std::uint32_t>> seen;  // name -> run -> level
    for (const Group& g : set.groups) {
      for (std::size_t r : g.runs) {
        if (!set.runs[r].HasLists()) continue;
        for (const Level& l : set.runs[r].levels) {
          // The level's position in `h.levels`, which must be sorted by `LevelLess` for the binary
          // search to hold.
          const auto level = static_cast<std::uint32_t>(
              std::lower_bound(h.levels.begin(), h.levels.end(), l.name, LevelLess{}) -
              h.levels.begin());
          for (const std::string& name : l.names) {
            std::uint32_t& at =
                seen[name].try_emplace(static_cast<std::uint32_t>(r), level).first->second;
            // A client listed under several levels of one run keeps the highest: positions 2 and 5
            // give 5 in either order.
            at = std::max(at, level);
          }
        }
      }
    }
    SightingTable table;
    // Walking the maps gives the table names in byte order and each name's runs in ascending
    // order.
    for (const auto& [name, runs] : seen) {
      table.push_back({name, {}});
      for (auto [run, level] : runs) table.back().second.push_back({run, level});
    }
    FeedHistories(set, table, &h, nullptr);
  }
  {
    WriteHtmlPage(set, h, PageOptions{}, &page);
    // Searching without the closing bracket also finds script tags with attributes. A name written
    // unescaped with either tag in it would add a second match.
    const std::size_t first = page.find("<script");
    Check(first != std::string::npos && page.find("<script", first + 1) == std::string::npos,
          "the page holds one script");
    Check(page.find("</script>") == page.rfind("</script>"), "and one end of it");
  }
  return 0;
}
