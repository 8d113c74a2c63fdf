// Status texts: every code the runtime declares has one, each failure keeps
// nonzero low 8 bits, and LoadStatusText cuts, masks and terminates as promised.
#include "notesrt/status.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "notesapi/notesapi.h"
#include "tests/support/process.h"

namespace {

// Every code in the one table of status.h.
std::set<unsigned> DeclaredCodes() {
  std::set<unsigned> codes;
  for (const notesrt::StatusEntry& e : notesrt::kStatuses) codes.insert(notesrt::Code(e.status));
  return codes;
}

// Fills the buffer with 'x' first, so a missing terminator shows up instead of passing on a stray
// zero. The size must be from 1 to 300: at 0 nothing is written and the terminator check fails,
// and above 300 it would overstate the buffer.
std::string Text(NotesStatus code, std::uint16_t size = 256) {
  char buffer[300];
  std::memset(buffer, 'x', sizeof buffer);
  std::uint16_t length = LoadStatusText(0, code, buffer, size);
  EXPECT_EQ(buffer[length], '\0');
  return std::string(buffer, length);
}

TEST(StatusTest, EveryDeclaredCodeHasAText) {
  std::set<unsigned> codes = DeclaredCodes();
  ASSERT_EQ(codes.size(), std::size(notesrt::kStatuses)) << "a code is listed twice";
  std::set<std::string> texts;
  for (unsigned code : codes) {
    SCOPED_TRACE(code);
    // Zero means success and is exempt. Other codes must stay below 0x4000 because LoadStatusText
    // drops the higher bits: 0x4101 would show the text of 0x0101.
    if (code != 0) {
      EXPECT_NE(code & 0xffu, 0u);
      EXPECT_LT(code, 0x4000u);
    }
    std::string text = Text(static_cast<NotesStatus>(code));
    EXPECT_FALSE(text.empty());
    EXPECT_LT(text.size(), 256u);
    // The fallback for codes without a text starts with "Unknown", so a declared code that lost
    // its text is caught here.
    EXPECT_EQ(text.find("Unknown"), std::string::npos);
    EXPECT_TRUE(texts.insert(text).second) << "shared text: " << text;
  }
  EXPECT_EQ(Text(0), "No error");
  EXPECT_EQ(Text(NOTES_ERR_QUEUE_EXISTS), "Message queue already exists");
}

// docs/status-codes.md lists every code with its number, name and text, as
// the library has them: a code, a renumbering or a reworded text that the
// document misses fails here.
TEST(StatusTest, TheDocumentedTableIsTheLibrarysTable) {
  std::map<std::string, unsigned> declared;
  for (const notesrt::StatusEntry& e : notesrt::kStatuses) {
    declared[e.name] = notesrt::Code(e.status);
  }

  const std::string doc =
      testsupport::ReadFile(std::string(QUILLMAR_SOURCE_DIR) + "/docs/status-codes.md");
  // The groups are the decimal code, the hex code, the name and the text. A match starts with the
  // line feed before its row and stops at the closing bar, which leaves the next line feed for the
  // row below.
  const std::regex row(R"(\n\| ([0-9]+) \| (0x[0-9a-f]{4}) \| `(k[A-Za-z0-9]+)` \| ([^|\n]+) \|)");
  std::map<std::string, unsigned> documented;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), row); it != std::sregex_iterator();
       ++it) {
    const std::string name = (*it)[3].str();
    const unsigned code = static_cast<unsigned>(std::stoul((*it)[1].str()));
    SCOPED_TRACE(name);
    // A row with 257 must also say 0x0101.
    EXPECT_EQ(std::stoul((*it)[2].str(), nullptr, 16), code) << "decimal and hex differ";
    EXPECT_TRUE(documented.emplace(name, code).second) << "listed twice";
    EXPECT_EQ(Text(static_cast<NotesStatus>(code)), (*it)[4].str());
  }
  // Comparing whole maps catches both a code the document misses and a row the library no longer
  // has.
  EXPECT_EQ(documented, declared);
}

TEST(StatusTest, UnknownCodes) {
  EXPECT_EQ(Text(0x3fff), "Unknown status 0x3fff");
  // The number is padded to four digits, so the leading zero stays.
  EXPECT_EQ(Text(0x01ff), "Unknown status 0x01ff");
}

TEST(StatusTest, OnlyTheLow14BitsCount) {
  // 0xc101 & 0x3fff is 0x0101, and 0x8000 & 0x3fff is 0.
  EXPECT_EQ(Text(0xc101), Text(0x0101));
  EXPECT_EQ(Text(0x8000), "No error");
}

TEST(StatusTest, CutToTheBuffer) {
  std::string whole = Text(0x0101);
  // Makes sure that a buffer of 5 really cuts the text.
  ASSERT_GT(whole.size(), 4u);
  // The size includes the terminator: 5 leaves room for four characters, 1 for none, and the
  // text's length plus one for all of it.
  EXPECT_EQ(Text(0x0101, 5), whole.substr(0, 4));
  EXPECT_EQ(Text(0x0101, 1), "");
  EXPECT_EQ(Text(0x0101, static_cast<std::uint16_t>(whole.size() + 1)), whole);
  // With no buffer or no room even for the terminator, the result is 0 and nothing is written.
  EXPECT_EQ(LoadStatusText(0, 0x0101, nullptr, 255), 0u);
  char untouched = 'u';
  EXPECT_EQ(LoadStatusText(0, 0x0101, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'u');
}

TEST(StatusTest, EmptyRuleGivesAnEmptyText) {
  // The rule is in place before the runtime starts. The data folder need not exist for the start
  // to succeed.
  setenv("NOTESRT_FAIL", "LoadStatusText=empty", 1);
  setenv("NOTESRT_DATA", "/nonexistent-notesrt-data", 1);
  char name[] = "prog";
  char* argv[] = {name, nullptr};
  ASSERT_EQ(StartNotesRuntime(1, argv), 0);
  EXPECT_EQ(Text(0), "");
  EXPECT_EQ(Text(0x0101), "");
  EndNotesRuntime();
  unsetenv("NOTESRT_FAIL");
  unsetenv("NOTESRT_DATA");
  // Once the runtime has ended and the variable is gone, the real texts are back.
  EXPECT_EQ(Text(0), "No error");
}

}  // namespace
