// The JSON lines form of documents: what each member becomes, what comes
// back out, and the refusals with what they say.
#include "tools/notesctl/json_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace notesctl {
namespace {

namespace admin = notesrt::admin;
using namespace std::string_literals;

// Tests both directions of the JSON form, first against fixed texts and then against each other.
// The helpers build times from ISO strings and run a parse or a write whose outcome is known
// beforehand; their checks are non-fatal, so a failing helper still returns and the test goes on.
// Expected values are made with the runtime's own encoders, so items are compared by their stored
// bytes and not by decoded values. Reading, refusing, writing and number formatting each have
// tests, and the round trip feeds the output of DocumentToJson back through DocumentFromJson.
NotesTime Instant(const std::string& iso) {
  NotesTime time{};
  EXPECT_TRUE(admin::TimeFromIso(iso, &time)) << iso;
  return time;
}

// A date alone is a different stored value from an instant at midnight, and the writer must choose
// between "date" and "time" by it, so dates are built with their own parser.
NotesTime Date(const std::string& iso) {
  NotesTime time{};
  EXPECT_TRUE(admin::DateFromIso(iso, &time)) << iso;
  return time;
}

// When the line is refused, the parser's message joins the failure text and the document is
// unspecified; tests that index the items therefore assert their count first.
admin::Document Parse(const std::string& line) {
  admin::Document document;
  std::string error;
  EXPECT_TRUE(DocumentFromJson(line, &document, &error)) << line << ": " << error;
  return document;
}

// The counterpart of Parse: the line must be refused, and only the message is handed back because
// the document means nothing after a failure.
std::string ParseError(const std::string& line) {
  admin::Document document;
  std::string error;
  EXPECT_FALSE(DocumentFromJson(line, &document, &error)) << line;
  return error;
}

std::string ToJson(const admin::Document& document) {
  std::string line, error;
  EXPECT_TRUE(DocumentToJson(document, &line, &error)) << error;
  return line;
}

// Flags must be 0 because the JSON form carries none. The type is checked beside the bytes, since
// a text item could hold the very bytes of an encoded number or time.
void ExpectItem(const admin::Item& item, const std::string& name, std::uint16_t type,
                const std::string& value) {
  EXPECT_EQ(item.name, name);
  EXPECT_EQ(item.type, type) << name;
  EXPECT_EQ(item.flags, 0) << name;
  EXPECT_EQ(item.value, value) << name;
}

// "Form" comes first and again ninth, so a reader that kept members in a map, sorted or merged by
// name, would fail here.
TEST(DocumentFromJson, MapsEveryKindOfValueInMemberOrder) {
  admin::Document document =
      Parse(R"({"Form":"Events","Count":42,"Ratio":-0.125,"Names":["a","b"],"Empty":[],)"
            R"("At":{"time":"2024-01-31T23:59:00.25Z"},"Day":{"date":"2024-02-29"},)"
            R"("Raw":{"bytes":"AA0KDA=="},"Form":"again","Huge":{"number":"-inf"}})");
  // The assertion is fatal so that the indexing below never runs past the end of a shorter list.
  ASSERT_EQ(document.items.size(), 10u);
  ExpectItem(document.items[0], "Form", admin::kTypeText, "Events");
  ExpectItem(document.items[1], "Count", admin::kTypeNumber, admin::EncodeNumber(42));
  ExpectItem(document.items[2], "Ratio", admin::kTypeNumber, admin::EncodeNumber(-0.125));
  ExpectItem(document.items[3], "Names", admin::kTypeTextList, admin::EncodeTextList({"a", "b"}));
  ExpectItem(document.items[4], "Empty", admin::kTypeTextList, admin::EncodeTextList({}));
  ExpectItem(document.items[5], "At", admin::kTypeTime,
             admin::EncodeTime(Instant("2024-01-31T23:59:00.25Z")));
  ExpectItem(document.items[6], "Day", admin::kTypeTime, admin::EncodeTime(Date("2024-02-29")));
  // The base64 decodes to the bytes 00 0D 0A 0C. The s suffix keeps the leading NUL, at which a
  // plain C string would end.
  ExpectItem(document.items[7], "Raw", admin::kTypeText, "\0\r\n\f"s);
  ExpectItem(document.items[8], "Form", admin::kTypeText, "again");
  ExpectItem(document.items[9], "Huge", admin::kTypeNumber,
             admin::EncodeNumber(-std::numeric_limits<double>::infinity()));
}

TEST(DocumentFromJson, ReadsAnEmptyObjectAsADocumentWithoutItems) {
  EXPECT_TRUE(Parse(" {} ").items.empty());
}

// The entry "/w==" is the single byte FF, which is not valid UTF-8 and so could not stand in the
// list as a JSON string.
TEST(DocumentFromJson, TakesRawBytesAsEntriesOfATextList) {
  admin::Document document = Parse(R"({"L":["x",{"bytes":"/w=="}]})");
  ASSERT_EQ(document.items.size(), 1u);
  ExpectItem(document.items[0], "L", admin::kTypeTextList, admin::EncodeTextList({"x", "\xff"}));
}

// The cases go from the wrong top-level value, through wrong members and wrong wrapped values, to
// text that is not JSON at all. "Zg" is refused for its missing padding, and "Zh==" because its
// last digit leaves non-zero bits over: "Zg==" is the one accepted spelling of that byte.
// 2023-02-29 and 2024-02-30 are well formed but not in the calendar, and 1e999 is beyond the range
// of a double.
TEST(DocumentFromJson, RefusesWhatHasNoItemWithAMessageNamingTheMember) {
  struct Case {
    const char* line;
    const char* said;  // a part of the message
  } cases[] = {
      {R"(["a"])", "must hold one JSON object, not an array"},
      {R"("text")", "must hold one JSON object, not a string"},
      {R"(7)", "must hold one JSON object, not a number"},
      {R"({"a":true})", "member \"a\": true is not an item value"},
      {R"({"a":null})", "member \"a\": null is not an item value"},
      {R"({"a":[1]})", "member \"a\": a text list holds only strings"},
      {R"({"a":[["x"]]})", "member \"a\": a text list holds only strings"},
      {R"({"a":[{"time":"2024-01-01T00:00:00Z"}]})", "member \"a\": an entry of a text list"},
      {R"({"a":{}})", "member \"a\": an empty object is no value"},
      {R"({"a":{"time":"2024-01-01T00:00:00Z","date":"2024-01-01"}})", "exactly one member"},
      {R"({"a":{"colour":"red"}})", "member \"a\": \"colour\" is not a kind of value"},
      {R"({"a":{"time":5}})", "the value of \"time\" must be a string, not a number"},
      {R"({"a":{"time":"yesterday"}})", "\"yesterday\" is not an ISO 8601 instant"},
      {R"({"a":{"time":"2024-01-31"}})", "\"2024-01-31\" is not an ISO 8601 instant"},
      {R"({"a":{"time":"2024-02-30T00:00:00Z"}})", "is not an ISO 8601 instant"},
      {R"({"a":{"date":"2024-01-31T10:00:00Z"}})", "is not a date such as 2024-01-31"},
      {R"({"a":{"date":"2023-02-29"}})", "is not a date"},
      {R"({"a":{"bytes":"Zg"}})", "\"Zg\" is not base64"},
      {R"({"a":{"bytes":"Zh=="}})", "is not base64"},
      {R"({"a":{"number":"12"}})", "\"inf\", \"-inf\" or \"nan\""},
      {R"({"a":1e999})", "1e999"},
      {R"({"":"x"})", "empty name"},
      {R"({"a\u0000b":"x"})", "cannot hold a NUL"},
      {R"({"a":"x"} {"b":"y"})", "bad JSON"},
      {R"({"a":"x")", "bad JSON"},
      {R"({"a":'x'})", "bad JSON"},
      {"{\"a\":\"\xff\"}", "bad JSON"},
      {"", "bad JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The message is streamed only on failure, so the second parse does not run for a passing
    // case.
    EXPECT_NE(ParseError(c.line).find(c.said), std::string::npos) << ParseError(c.line);
  }
}

// Covers each choice the writer makes. "L" mixes a plain entry with one that is not UTF-8, so only
// the second is wrapped, as "Af4=" for 01 FE. "Raw" is valid UTF-8 but holds a NUL, and goes out
// as bytes too. The flags of "ServerName" are dropped, and the unknown type 1234 is written as
// text of its bytes.
TEST(DocumentToJson, WritesEachTypeInTheFormThatImportReads) {
  admin::Document document;
  document.items = {
      {"Form", admin::kTypeText, 0, "Events"},
      {"N", admin::kTypeNumber, 0, admin::EncodeNumber(3)},
      {"L", admin::kTypeTextList, 0, admin::EncodeTextList({"a\"b", "\x01\xfe"})},
      {"T", admin::kTypeTime, 0, admin::EncodeTime(Instant("2024-01-31T23:59:00.25Z"))},
      {"D", admin::kTypeTime, 0, admin::EncodeTime(Date("2024-01-31"))},
      {"Raw", admin::kTypeText, 0, "a\0b"s},
      {"ServerName", admin::kTypeText, 68, "CN=Admin/O=Org"},
      {"Odd", 1234, 0, "odd type"},
      {"Nan", admin::kTypeNumber, 0, admin::EncodeNumber(std::nan(""))},
  };
  // Compared as one exact string, which also fixes the member order, the absence of spaces and the
  // number 3 written without a fraction.
  EXPECT_EQ(ToJson(document),
            R"({"Form":"Events","N":3,"L":["a\"b",{"bytes":"Af4="}],)"
            R"("T":{"time":"2024-01-31T23:59:00.25Z"},"D":{"date":"2024-01-31"},)"
            R"("Raw":{"bytes":"YQBi"},"ServerName":"CN=Admin/O=Org","Odd":"odd type",)"
            R"("Nan":{"number":"nan"}})");
}

TEST(DocumentToJson, ShowsAValueItsTypeCannotDecodeAsText) {
  admin::Document document;
  // Two bytes that do not decode as a time fall back to text; as 01 FF is not UTF-8 either, the
  // text in turn takes the "bytes" form.
  document.items = {{"BadTime", admin::kTypeTime, 0, "\x01\xff"}};
  EXPECT_EQ(ToJson(document), R"({"BadTime":{"bytes":"Af8="}})");
}

TEST(DocumentToJson, RefusesAnItemNameThatJsonCannotCarry) {
  admin::Document document;
  // The id is set only so that the message can be checked for naming the note.
  document.id = 7;
  document.items = {{"bad\xff", admin::kTypeText, 0, "x"}};
  std::string line, error;
  EXPECT_FALSE(DocumentToJson(document, &line, &error));
  EXPECT_NE(error.find("note 7"), std::string::npos) << error;
  // The doubled backslash means the message must show the bad byte as the four characters \xff,
  // which keeps the message itself printable.
  EXPECT_NE(error.find("bad\\xff"), std::string::npos) << error;
}

TEST(DocumentToJson, RoundTripsEveryValueByteForByte) {
  std::string allBytes;
  // An int counter is needed: an unsigned char would wrap from 255 to 0 and the loop would never
  // end.
  for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
  admin::Document original;
  // All flags are 0, since others would be lost on the way. The repeated "Numbers" items show that
  // equal names keep their order. Their values are edge cases of a double: the negative zero, the
  // smallest subnormal, the largest finite value, and 9007199254740993, which is 2^53 + 1 and is
  // already rounded to 9007199254740992 when compiled.
  original.items = {
      {"Text", admin::kTypeText, 0, "caf\xc3\xa9\n\ttab \"quoted\" \\"},
      {"Bytes", admin::kTypeText, 0, allBytes},
      {"Cr", admin::kTypeText, 0, "\r\n\f\0"s},
      {"Empty", admin::kTypeText, 0, ""},
      {"Numbers", admin::kTypeNumber, 0, admin::EncodeNumber(0.1)},
      {"Numbers", admin::kTypeNumber, 0, admin::EncodeNumber(-0.0)},
      {"Numbers", admin::kTypeNumber, 0, admin::EncodeNumber(5e-324)},
      {"Numbers", admin::kTypeNumber, 0, admin::EncodeNumber(1.7976931348623157e308)},
      {"Numbers", admin::kTypeNumber, 0, admin::EncodeNumber(9007199254740993.0)},
      {"Numbers", admin::kTypeNumber, 0,
       admin::EncodeNumber(std::numeric_limits<double>::infinity())},
      {"List", admin::kTypeTextList, 0, admin::EncodeTextList({"", "x", allBytes})},
      {"At", admin::kTypeTime, 0, admin::EncodeTime(Instant("1999-12-31T23:59:59.99Z"))},
      {"Day", admin::kTypeTime, 0, admin::EncodeTime(Date("0001-01-01"))},
  };
  admin::Document back = Parse(ToJson(original));
  ASSERT_EQ(back.items.size(), original.items.size());
  for (std::size_t i = 0; i < back.items.size(); ++i) {
    SCOPED_TRACE(original.items[i].name + " " + std::to_string(i));
    // Comparing the encoded bytes catches a lost sign of zero, which a comparison of doubles would
    // let through.
    ExpectItem(back.items[i], original.items[i].name, original.items[i].type,
               original.items[i].value);
  }
}

TEST(FormatNumber, GivesTheShortestTextThatReadsBackTheSameDouble) {
  struct Case {
    double number;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0.0"},
      {3, "3"},
      {-17, "-17"},
      {0.1, "0.1"},
      {1.5, "1.5"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {123456789, "123456789"},
      {2.5e-7, "2.5e-07"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = FormatNumber(c.number);
    EXPECT_EQ(text, c.text);
    double back = std::strtod(text.c_str(), nullptr);
    // Bytes are compared because -0.0 == 0.0 holds for doubles, so an equality check would accept
    // "0" for the negative zero.
    EXPECT_EQ(std::memcmp(&back, &c.number, sizeof back), 0);
  }
  // These stand outside the table because its read-back check compares bits, and a NaN has many
  // bit patterns.
  EXPECT_EQ(FormatNumber(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(FormatNumber(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(FormatNumber(std::nan("")), "nan");
}

}  // namespace
}  // namespace notesctl
