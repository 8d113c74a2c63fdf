// import and show through the real notesctl: what is stored, what is shown,
// the round trip between them, and the refusal of bad input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/notesctl/e2e_helpers.h"

namespace notesctl::e2e {
namespace {

namespace admin = notesrt::admin;
using namespace std::string_literals;
using testsupport::Installation;
using testsupport::ProcessResult;

// Every kind of value, in the exact form that show --json writes.
const std::string kEveryKind =
    R"({"Form":"Memo","Subject":"café \"quoted\" \\ tab\t","Count":42,"Ratio":-0.125,)"
    R"("Tiny":5e-324,"Big":1e+300,"NegZero":-0.0,"Inf":{"number":"-inf"},)"
    R"("Names":["CN=Ann Lee/O=Acme","",{"bytes":"/w=="}],"At":{"time":"2024-01-31T23:59:00.25Z"},)"
    R"("Day":{"date":"2024-02-29"},"Raw":{"bytes":"AA0KDGFi"},"Subject":"second of the name"})"
    "\n"
    R"({"Form":"Events","Empty":"","None":[]})"
    "\n";

// Imports one document of thirteen items and one of three, then reads the database through
// StoredDocuments rather than through show, so a mistake that import and show share cannot hide
// here.
TEST(ImportShow, StoresEveryKindOfValueAsGiven) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  installation.NotesctlOk({"import", "memo.db"}, kEveryKind);

  std::vector<admin::Document> documents = StoredDocuments(installation.Path("memo.db"));
  ASSERT_EQ(documents.size(), 2u);
  const std::vector<admin::Item>& items = documents[0].items;
  // An ASSERT, not an EXPECT: the checks below index up to items[12], so the test must stop here
  // if an item is missing.
  ASSERT_EQ(items.size(), 13u);
  std::vector<std::string> names;
  for (const admin::Item& item : items) names.push_back(item.name);
  // Order matters, and so does repetition: Subject stands at index 1 and again at index 12, so a
  // reader that kept members in a map and merged equal names would fail here.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Form", "Subject", "Count", "Ratio", "Tiny", "Big", "NegZero",
                                      "Inf", "Names", "At", "Day", "Raw", "Subject"}));
  EXPECT_EQ(items[1].type, admin::kTypeText);
  EXPECT_EQ(items[1].value, "caf\xc3\xa9 \"quoted\" \\ tab\t");
  EXPECT_EQ(items[2].type, admin::kTypeNumber);
  EXPECT_EQ(items[2].value, admin::EncodeNumber(42));
  EXPECT_EQ(items[8].type, admin::kTypeTextList);
  // The middle entry is an empty string, which must stay an entry of its own. The last one was
  // given as base64: "/w==" holds the single byte 0xff, which is not valid UTF-8 and so cannot
  // stand in JSON as a plain string.
  EXPECT_EQ(items[8].value, admin::EncodeTextList({"CN=Ann Lee/O=Acme", "", "\xff"}));
  NotesTime at{}, day{};
  // The expected values are built with the same admin functions that encode times elsewhere. Both
  // conversions must succeed first, or the comparisons below would run against zeroed values.
  ASSERT_TRUE(admin::TimeFromIso("2024-01-31T23:59:00.25Z", &at));
  ASSERT_TRUE(admin::DateFromIso("2024-02-29", &day));
  EXPECT_EQ(items[9].type, admin::kTypeTime);
  EXPECT_EQ(items[9].value, admin::EncodeTime(at));
  // A date without a time goes through the same encoding as an instant; the difference lies only
  // in the NotesTime that DateFromIso fills.
  EXPECT_EQ(items[10].value, admin::EncodeTime(day));
  EXPECT_EQ(items[11].type, admin::kTypeText);
  // The s suffix makes this a std::string of all six bytes. As a plain C string it would end at
  // the leading NUL and compare as empty.
  EXPECT_EQ(items[11].value, "\0\r\n\fab"s);
  EXPECT_EQ(items[12].value, "second of the name");
  for (const admin::Item& item : items) EXPECT_EQ(item.flags, 0) << item.name;
}

// Checks the round trip twice: as text, where show must return the exact input, and as stored
// items, compared between two databases. The input therefore has to be in the very form show
// writes, down to number formats and member order.
TEST(ImportShow, ShowJsonAndImportRoundTripByteForByte) {
  Installation installation;
  std::string allBytes;
  // The counter is an int because a char could not reach 256 to end the loop.
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  // A text of every byte (NUL, CR, LF and form feed among them) beside the rest.
  std::string input = kEveryKind + R"({"Every":{"bytes":")" +
                      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4"
                      "OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3Bx"
                      "cnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmq"
                      "q6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj"
                      "5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==" +
                      R"("}})" + "\n";
  installation.NotesctlOk({"create", "first.db"});
  installation.NotesctlOk({"import", "first.db"}, input);
  std::string shown = installation.NotesctlOk({"show", "first.db", "--json"});
  EXPECT_EQ(shown, input);

  // The second database is created with --log, unlike the first, so the same documents must come
  // back from both ways of creating one.
  installation.NotesctlOk({"create", "second.db", "--log"});
  installation.NotesctlOk({"import", "second.db"}, shown);
  // Compared with the original input rather than with shown, so the second trip is held to the
  // same text as the first.
  EXPECT_EQ(installation.NotesctlOk({"show", "second.db", "--json"}), input);

  std::vector<admin::Document> first = StoredDocuments(installation.Path("first.db"));
  std::vector<admin::Document> second = StoredDocuments(installation.Path("second.db"));
  ASSERT_EQ(first.size(), 3u);
  ASSERT_EQ(second.size(), 3u);
  // The third document has the one item Every. Its 256 bytes were written as base64 and must be
  // stored as the raw bytes, in order from 0 to 255.
  EXPECT_EQ(first[2].items.at(0).value, allBytes);
  for (std::size_t d = 0; d < first.size(); ++d) {
    // The inner loop takes its bound from the first database and indexes both, so unequal counts
    // must stop the test before it.
    ASSERT_EQ(first[d].items.size(), second[d].items.size());
    for (std::size_t i = 0; i < first[d].items.size(); ++i) {
      SCOPED_TRACE(first[d].items[i].name);
      EXPECT_EQ(first[d].items[i].type, second[d].items[i].type);
      EXPECT_EQ(first[d].items[i].value, second[d].items[i].value);
    }
  }
}

TEST(ImportShow, ReadsAFileAndSkipsBlankLines) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  // The file mixes an empty line, a line ended by CR LF, one of spaces and one of a tab. Only the
  // two lines holding objects may become documents, and the CR must not count as bad JSON.
  testsupport::WriteFile(installation.dir() + "/in.jsonl",
                         "\n{\"A\":\"1\"}\r\n   \n{\"B\":2}\n\t\n");
  installation.NotesctlOk({"import", "memo.db", installation.dir() + "/in.jsonl"});
  EXPECT_EQ(installation.NotesctlOk({"show", "memo.db", "--json"}), "{\"A\":\"1\"}\n{\"B\":2}\n");
}

TEST(ImportShow, RefusesABadLineByNumberAndStoresNothingOfTheFile) {
  struct Case {
    std::string input;
    std::string message;  // the whole of standard error
  } cases[] = {
      {"{\"a\":\"x\"}\n\n{\"b\":1}\n{\"n\":true}\n{\"c\":2}\n",
       "notesctl import: standard input:4: member \"n\": true is not an item value; nothing was "
       "stored\n"},
      {"{\"a\":\"x\"}\n{\"b\":\n",
       "notesctl import: standard input:2: bad JSON: column 6: syntax error while "
       "parsing value - unexpected end of input; expected '[', '{', or a "
       "literal; nothing was stored\n"},
      {"[\"a\"]\n",
       "notesctl import: standard input:1: a line must hold one JSON object, not an array; nothing "
       "was stored\n"},
      {"{\"a\":1}\n{\"l\":[\"x\",2]}\n",
       "notesctl import: standard input:2: member \"l\": a text list holds only strings (or "
       "{\"bytes\": "
       "...}), not a number; nothing was stored\n"},
      {"{\"r\":{\"bytes\":\"AB=\"}}\n",
       "notesctl import: standard input:1: member \"r\": \"AB=\" is not base64 (A-Z a-z 0-9 + /, "
       "padded "
       "with "
       "=); nothing was stored\n"},
      {"{\"t\":{\"time\":\"2024-13-01T00:00:00Z\"}}\n",
       "notesctl import: standard input:1: member \"t\": \"2024-13-01T00:00:00Z\" is not an ISO "
       "8601 "
       "instant "
       "such as 2024-01-31T23:59:00Z; nothing was stored\n"},
      {"{\"d\":{\"date\":\"31.01.2024\"}}\n",
       "notesctl import: standard input:1: member \"d\": \"31.01.2024\" is not a date such as "
       "2024-01-31; nothing was stored\n"},
      // Names from the input come back escaped, never as control characters.
      {"{\"X\":{\"\\u001b[31m\":1}}\n",
       "notesctl import: standard input:1: member \"X\": the value of \"\\u001b[31m\" must be a "
       "string, not a number; nothing was stored\n"},
      {"{\"\\u001b]0;x\\u0007\":true}\n",
       "notesctl import: standard input:1: member \"\\u001b]0;x\\u0007\": true is not an item "
       "value; nothing was stored\n"},
      {"{\"x\":{\"kind\":\"y\"}}\n",
       "notesctl import: standard input:1: member \"x\": \"kind\" is not a kind of value; use "
       "{\"time\": "
       "...}, {\"date\": ...}, {\"bytes\": ...} or {\"number\": ...}; nothing was stored\n"},
  };
  Installation installation;
  installation.NotesctlOk({"create", "memo.db", "--log"});
  // This document gives the later checks something to lose: an import that emptied the database on
  // failure would be noticed.
  installation.NotesctlOk({"import", "memo.db"}, "{\"Form\":\"Kept\"}\n");
  const std::string path = installation.Path("memo.db");
  // Taken once, before the loop, so that a trace left by any case fails that case's comparison and
  // does not become the new baseline.
  const std::string before = DatabaseState(path);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    ProcessResult result = WithInput(installation, {"import", "memo.db"}, c.input);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, c.message);
    // Messages go to standard error alone; standard output must stay empty on failure.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(DatabaseState(path), before);
  }
  // The line number counts from the file's first line, blank lines included.
  testsupport::WriteFile(installation.dir() + "/bad.jsonl", "{\"a\":1}\n\n\n{\"b\":nul}\n");
  ProcessResult result =
      installation.Notesctl({"import", "memo.db", installation.dir() + "/bad.jsonl"});
  EXPECT_EQ(result.exitCode, 1);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The parser's own wording after "bad JSON" is left open, and the full text is printed if the
  // check fails.
  EXPECT_EQ(
      result.err.rfind("notesctl import: " + installation.dir() + "/bad.jsonl:4: bad JSON", 0), 0u)
      << result.err;
  EXPECT_EQ(DatabaseState(path), before);
  EXPECT_EQ(installation.NotesctlOk({"show", "memo.db", "--json"}), "{\"Form\":\"Kept\"}\n");
}

// The table must stay one line per item, so control characters, backslashes and bytes that are not
// text appear as escapes. The stored Body is a, tab, b, byte 1, c and one backslash, shown as
// a\tb\x01c\\.
TEST(ImportShow, ShowsATableThatKeepsEveryValueOnOneLine) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db"});
  installation.NotesctlOk({"import", "memo.db"},
                          R"({"Form":"Memo","Body":"a\tb\u0001c\\","N":2.5,"Names":["x","y\"z"],)"
                          R"("When":{"time":"2024-01-31T23:59:00Z"},"Raw":{"bytes":"/wA="}})"
                          "\n{}\n");
  // The second document is an empty object. It is stored all the same and shown as its note line
  // alone, without column headings.
  std::string table = installation.NotesctlOk({"show", "memo.db"});
  std::vector<admin::Document> stored = StoredDocuments(installation.Path("memo.db"));
  ASSERT_EQ(stored.size(), 2u);
  // The note numbers are read from the database because the test does not choose them. List
  // entries are quoted, so a comma or quote inside an entry cannot be taken for a separator.
  EXPECT_EQ(table, "note " + std::to_string(stored[0].id) +
                       "\n"
                       "  name   type       flags  value\n"
                       "  Form   text           0  Memo\n"
                       "  Body   text           0  a\\tb\\x01c\\\\\n"
                       "  N      number         0  2.5\n"
                       "  Names  text list      0  \"x\", \"y\\\"z\"\n"
                       "  When   time           0  2024-01-31T23:59:00+00:00\n"
                       "  Raw    text           0  \\xff\\x00\n"
                       "note " +
                       std::to_string(stored[1].id) + "\n");
}

TEST(ImportShow, ShowsOnlyTheDocumentsOfTheFormAsked) {
  Installation installation;
  installation.NotesctlOk({"create", "memo.db", "--log"});
  // The third document has no Form item at all and must not match a form that is asked for.
  installation.NotesctlOk({"import", "memo.db"},
                          "{\"Form\":\"A\",\"n\":1}\n{\"Form\":\"B\",\"n\":2}\n{\"n\":3}\n"
                          "{\"Form\":\"A\",\"n\":4}\n");
  EXPECT_EQ(installation.NotesctlOk({"show", "memo.db", "--json", "--form", "A"}),
            "{\"Form\":\"A\",\"n\":1}\n{\"Form\":\"A\",\"n\":4}\n");
  // With no match the two outputs differ: JSON stays empty, so a program reading it gets zero
  // lines, while the table says so in words.
  EXPECT_EQ(installation.NotesctlOk({"show", "memo.db", "--json", "--form", "C"}), "");
  EXPECT_EQ(installation.NotesctlOk({"show", "memo.db", "--form", "C"}), "No documents.\n");
}

}  // namespace
}  // namespace notesctl::e2e
