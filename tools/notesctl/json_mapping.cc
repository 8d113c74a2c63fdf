// Documents to and from JSON lines. Reading goes through the parser's event
// interface rather than a tree, because a tree keeps neither the order of the
// members nor two members of one name, and a document may hold both.
#include "tools/notesctl/json_mapping.h"

#include <array>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/notesctl/text.h"

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Builds the items of one document from the parser's events.
class DocumentReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  // The document is borrowed and must outlive the reader. Items are appended to it as they are
  // completed, so a parse that fails halfway leaves the earlier ones in place.
  explicit DocumentReader(admin::Document* document) : document_(document) {}

  const std::string& error() const { return error_; }

  bool null() override { return Unsupported("null"); }
  bool boolean(bool value) override { return Unsupported(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) override {
    // Items hold doubles, so integers beyond 2^53 may be rounded: 9007199254740993 becomes
    // 9007199254740992. The text stays empty because it is needed only for a value that is not
    // finite, which a converted integer cannot be.
    return Number(static_cast<double>(value), "");
  }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(static_cast<double>(value), "");
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return Number(value, text);
  }
  // The interface demands this handler, but JSON text has no binary values and never triggers it.
  bool binary(binary_t&) override { return Unsupported("binary data"); }

  bool string(string_t& text) override {
    switch (state_) {
      case State::kValue:
        AddItem(admin::kTypeText, text);
        state_ = State::kMembers;
        return true;
      case State::kList:
        entries_.push_back(text);
        return true;
      case State::kTaggedValue:
        // Only kept for now: FinishTagged converts it once the object has closed, after key() has
        // had the chance to refuse a second member.
        tagValue_ = text;
        state_ = State::kTaggedEnd;
        return true;
      default:
        return Unexpected("a string");
    }
  }

  // An object is the document itself, a tagged value of a member, or a tagged entry of a list.
  // inList_ records which of the last two it is, since both pass through the same states
  // afterwards.
  bool start_object(std::size_t) override {
    switch (state_) {
      case State::kTop:
        state_ = State::kMembers;
        return true;
      case State::kValue:
        inList_ = false;
        state_ = State::kTaggedKey;
        return true;
      case State::kList:
        inList_ = true;
        state_ = State::kTaggedKey;
        return true;
      default:
        return Unexpected("an object");
    }
  }

  bool key(string_t& name) override {
    switch (state_) {
      case State::kMembers:
        if (name.empty()) {
          return Fail("a member has an empty name; every item needs a name");
        }
        if (name.find('\0') != std::string::npos) {
          return Fail("member " + JsonString(name) + ": an item name cannot hold a NUL");
        }
        // Names are not compared with earlier ones: {"A":1,"A":2} gives two items named A, in that
        // order.
        itemName_ = name;
        state_ = State::kValue;
        return true;
      case State::kTaggedKey:
        tag_ = name;
        state_ = State::kTaggedValue;
        return true;
      case State::kTaggedEnd:
        return Fail(Where() + ": an object value holds exactly one member, " + Tags());
      default:
        return Unexpected("a member");
    }
  }

  bool end_object() override {
    switch (state_) {
      // Only the document's own object can end in this state, as a tagged object ends in
      // kTaggedEnd. An empty {} is accepted and gives a document without items.
      case State::kMembers:
        state_ = State::kDone;
        return true;
      case State::kTaggedKey:
        return Fail(Where() + ": an empty object is no value; use " + Tags());
      case State::kTaggedEnd:
        return FinishTagged();
      default:
        return Unexpected("the end of an object");
    }
  }

  bool start_array(std::size_t) override {
    if (state_ != State::kValue) {
      return Unexpected("an array");
    }
    // The vector is reused for each list of the document; without this the entries of an earlier
    // list would turn up again in the next.
    entries_.clear();
    state_ = State::kList;
    return true;
  }

  bool end_array() override {
    if (state_ != State::kList) {
      return Unexpected("the end of an array");
    }
    AddItem(admin::kTypeTextList, admin::EncodeTextList(entries_));
    state_ = State::kMembers;
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = "bad JSON: " + ParserMessage(ex.what());
    }
    return false;
  }

 private:
  // What the reader expects next; each event handler accepts some states and refuses the rest. The
  // line {"A":["x",{"bytes":"eQ=="}]} passes through kTop, kMembers, kValue, kList, kTaggedKey,
  // kTaggedValue, kTaggedEnd, kList, kMembers and kDone.
  enum class State {
    kTop,          // before the document's object
    kMembers,      // a member's name or the end of the document
    kValue,        // the value of member itemName_
    kList,         // inside a text list
    kTaggedKey,    // inside {"time": ...} and its kin, before the tag
    kTaggedValue,  // after the tag
    kTaggedEnd,    // after the tagged value
    kDone,
  };

  // The parser says "parse error at line 1, column 7: ..."; the caller names
  // the file's line, so only the column is worth keeping.
  static std::string ParserMessage(std::string text) {
    // Drops the library's "[json.exception...] " prefix.
    std::size_t bracket = text.find("] ");
    if (bracket != std::string::npos) {
      text.erase(0, bracket + 2);
    }
    std::size_t column = text.find("column ");
    // The position is cut only from a message that starts with it. Others, such as "number
    // overflow parsing '1e999'", stay whole.
    if (text.rfind("parse error at line ", 0) == 0 && column != std::string::npos) {
      text.erase(0, column);
    }
    return text;
  }

  static std::string Tags() {
    return "{\"time\": ...}, {\"date\": ...}, {\"bytes\": ...} or {\"number\": ...}";
  }

  std::string Where() const { return "member " + JsonString(itemName_); }

  // Returns false so that a handler can pass it straight on, which stops the parser. The first
  // message is kept, being the one closest to the cause.
  bool Fail(const std::string& message) {
    if (error_.empty()) {
      error_ = message;
    }
    return false;
  }

  // Words the refusal by the state in which the event came: {"A":{"time":5}} is told that the
  // value of "time" must be a string, while {"A":[5]} is told what a text list may hold.
  bool Unexpected(const std::string& what) {
    if (state_ == State::kTop) {
      return Fail("a line must hold one JSON object, not " + what);
    }
    if (state_ == State::kList) {
      return Fail(Where() + ": a text list holds only strings (or {\"bytes\": ...}), not " + what);
    }
    if (state_ == State::kTaggedValue) {
      return Fail(Where() + ": the value of " + JsonString(tag_) + " must be a string, not " +
                  what);
    }
    return Fail(Where() + ": " + what + " is not an item value");
  }

  bool Unsupported(const std::string& what) { return Unexpected(what); }

  bool Number(double value, const std::string& text) {
    if (state_ != State::kValue) {
      return Unexpected("a number");
    }
    if (!std::isfinite(value)) {
      return Fail(Where() + ": the number " + text + " is out of range");
    }
    AddItem(admin::kTypeNumber, admin::EncodeNumber(value));
    state_ = State::kMembers;
    return true;
  }

  void AddItem(std::uint16_t type, std::string value) {
    admin::Item item;
    item.name = itemName_;
    item.type = type;
    item.value = std::move(value);
    document_->items.push_back(std::move(item));
  }

  // Turns the stored tag and string into an item or a list entry. The bytes tag is tested first
  // because it is the only one allowed in a list; the inList_ branch after it refuses the others
  // there.
  bool FinishTagged() {
    std::string quoted = JsonString(tagValue_);
    if (tag_ == "bytes") {
      std::string bytes;
      if (!Base64Decode(tagValue_, &bytes)) {
        return Fail(Where() + ": " + quoted + " is not base64 (A-Z a-z 0-9 + /, padded with =)");
      }
      if (inList_) {
        entries_.push_back(std::move(bytes));
        // Returns here because the common ending below would leave the list and expect a member
        // name.
        state_ = State::kList;
        return true;
      }
      // Stored with the same type as a plain string, so {"bytes":"eA=="} and "x" make equal items.
      AddItem(admin::kTypeText, std::move(bytes));
    } else if (inList_) {
      return Fail(Where() + ": an entry of a text list is a string or {\"bytes\": ...}");
    } else if (tag_ == "time") {
      NotesTime time{};
      // A value without a time of day is refused even if it parses; it belongs under "date". Both
      // tags store kTypeTime, and ItemValue finds the tag again with IsDateOnly.
      if (!admin::TimeFromIso(tagValue_, &time) || admin::IsDateOnly(time)) {
        return Fail(Where() + ": " + quoted +
                    " is not an ISO 8601 instant such as 2024-01-31T23:59:00Z");
      }
      AddItem(admin::kTypeTime, admin::EncodeTime(time));
    } else if (tag_ == "date") {
      NotesTime time{};
      if (!admin::DateFromIso(tagValue_, &time) || !admin::IsDateOnly(time)) {
        return Fail(Where() + ": " + quoted + " is not a date such as 2024-01-31");
      }
      AddItem(admin::kTypeTime, admin::EncodeTime(time));
    } else if (tag_ == "number") {
      double value = 0;
      // JSON numbers cannot express these three. The spellings are those FormatNumber returns, so
      // what ItemValue writes can be read again.
      if (tagValue_ == "inf") {
        value = HUGE_VAL;
      } else if (tagValue_ == "-inf") {
        value = -HUGE_VAL;
      } else if (tagValue_ == "nan") {
        value = std::nan("");
      } else {
        return Fail(Where() +
                    ": {\"number\": ...} holds \"inf\", \"-inf\" or \"nan\"; "
                    "write other numbers as JSON numbers");
      }
      AddItem(admin::kTypeNumber, admin::EncodeNumber(value));
    } else {
      return Fail(Where() + ": " + JsonString(tag_) + " is not a kind of value; use " + Tags());
    }
    state_ = State::kMembers;
    return true;
  }

  admin::Document* document_;
  State state_ = State::kTop;
  // Meaningful only between the start and the end of a tagged object.
  bool inList_ = false;
  std::string itemName_;
  std::string tag_;
  std::string tagValue_;
  std::vector<std::string> entries_;
  std::string error_;
};

// A text as a JSON string when it can be one, else as its raw bytes.
std::string TextValue(const std::string& bytes) {
  // A NUL is valid UTF-8 but still selects the base64 form. The single byte 0xff, which is not
  // valid, becomes {"bytes":"/w=="}.
  if (IsValidUtf8(bytes) && bytes.find('\0') == std::string::npos) {
    return JsonString(bytes);
  }
  return "{\"bytes\":\"" + Base64Encode(bytes) + "\"}";
}

// Writes the forms that DocumentReader accepts. A value that does not decode as its type leaves
// the switch and is written from its raw bytes, as are types without a case; the type itself is
// then not recorded in the line.
std::string ItemValue(const admin::Item& item) {
  switch (item.type) {
    case admin::kTypeNumber: {
      double number = 0;
      if (!admin::DecodeNumber(item.value, &number)) {
        break;
      }
      if (std::isfinite(number)) {
        return FormatNumber(number);
      }
      return "{\"number\":\"" + FormatNumber(number) + "\"}";
    }
    case admin::kTypeTextList: {
      std::vector<std::string> entries;
      if (!admin::DecodeTextList(item.value, &entries)) {
        break;
      }
      std::string out = "[";
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
          out += ',';
        }
        out += TextValue(entries[i]);
      }
      return out + "]";
    }
    case admin::kTypeTime: {
      NotesTime time{};
      if (!admin::DecodeTime(item.value, &time)) {
        break;
      }
      const char* tag = admin::IsDateOnly(time) ? "date" : "time";
      return std::string("{\"") + tag + "\":" + JsonString(admin::TimeToIso(time)) + "}";
    }
    default:
      break;
  }
  return TextValue(item.value);
}

}  // namespace

bool DocumentFromJson(std::string_view line, admin::Document* document, std::string* error) {
  // Only the items are reset; other fields of the document keep their values. After a false return
  // the items may be incomplete and should not be used.
  document->items.clear();
  DocumentReader reader(document);
  bool ok = false;
  try {
    // The parser insists on a single value: white space such as the line feed may follow it, but a
    // second object on the line is an error.
    ok = nlohmann::json::sax_parse(line.begin(), line.end(), &reader);
  } catch (const std::exception& ex) {
    *error = std::string("bad JSON: ") + ex.what();
    return false;
  }
  if (!ok) {
    *error = reader.error().empty() ? "bad JSON" : reader.error();
    return false;
  }
  return true;
}

// The line is put together by hand so that the order of the items and repeated names survive. On
// failure it is left holding the part written so far.
bool DocumentToJson(const admin::Document& document, std::string* line, std::string* error) {
  line->assign("{");
  for (std::size_t i = 0; i < document.items.size(); ++i) {
    const admin::Item& item = document.items[i];
    // A value can fall back on base64, but a member name has no such form, so the whole document
    // is refused.
    if (!IsValidUtf8(item.name) || item.name.find('\0') != std::string::npos) {
      *error = "note " + std::to_string(document.id) + " has an item named \"" +
               EscapeForDisplay(item.name) + "\", which JSON cannot carry";
      return false;
    }
    if (i > 0) {
      *line += ',';
    }
    *line += JsonString(item.name);
    *line += ':';
    *line += ItemValue(item);
  }
  *line += '}';
  return true;
}

std::string FormatNumber(double number) {
  if (std::isnan(number)) {
    return "nan";
  }
  if (std::isinf(number)) {
    return number > 0 ? "inf" : "-inf";
  }
  // A JSON reader takes "-0" for the integer 0 and loses the sign.
  if (number == 0 && std::signbit(number)) {
    return "-0.0";
  }
  std::array<char, 64> buffer{};
  // Without a format or precision, to_chars writes the shortest digits that read back as the same
  // double, 0.1 as "0.1", whatever the locale. That takes at most 24 characters, so the buffer
  // cannot run out and the error code needs no test.
  auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
  return std::string(buffer.data(), result.ptr);
}

}  // namespace notesctl
