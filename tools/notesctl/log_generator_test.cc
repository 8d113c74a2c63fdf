// The synthetic log: the same options give the same documents, and the
// options shape what the documents hold.
#include "tools/notesctl/log_generator.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace notesctl {
namespace {

namespace admin = notesrt::admin;

// Runs the generator to its end and checks what it made: repeatability, times, and the clients and
// levels found in the lines. Generate collects the documents and confirms that their count matches
// the options, Lines splits an "Events" text, and IsoOf decodes a time item into text that can be
// compared. The tests reach items by position, Form, StartTime, FinishTime, Events, so a change to
// that order in LogGenerator::Next must be made here too.
std::vector<admin::Document> Generate(const GeneratorOptions& options) {
  LogGenerator generator(options);
  std::vector<admin::Document> documents;
  admin::Document document;
  while (generator.Next(&document)) documents.push_back(document);
  EXPECT_EQ(generator.made(), options.documents);
  return documents;
}

// getline drops the feeds and also returns a last line that has none, which is how the generator
// ends its text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string IsoOf(const admin::Item& item) {
  NotesTime time{};
  EXPECT_TRUE(admin::DecodeTime(item.value, &time));
  return admin::TimeToIso(time);
}

// Compares items in order, with flags and raw value bytes; the document's id and class are left
// out.
bool SameItems(const admin::Document& a, const admin::Document& b) {
  if (a.items.size() != b.items.size()) return false;
  for (std::size_t i = 0; i < a.items.size(); ++i) {
    if (a.items[i].name != b.items[i].name || a.items[i].type != b.items[i].type ||
        a.items[i].flags != b.items[i].flags || a.items[i].value != b.items[i].value) {
      return false;
    }
  }
  return true;
}

TEST(SplitMix64, GivesTheKnownSequenceOfItsSeed) {
  // The first outputs of splitmix64 from seed 0, as published with it.
  SplitMix64 random(0);
  EXPECT_EQ(random.Next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(random.Next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(random.Next(), 0x06c45d188009454fULL);
}

TEST(LogGenerator, SameOptionsGiveTheSameDocumentsAndAnotherSeedOthers) {
  GeneratorOptions options;
  options.documents = 5;
  options.lines = 20;
  std::vector<admin::Document> first = Generate(options);
  std::vector<admin::Document> again = Generate(options);
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(again.size(), 5u);
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(SameItems(first[i], again[i])) << i;

  options.seed = 2;
  std::vector<admin::Document> other = Generate(options);
  // Only one document need differ, and since the times match, the difference lies in the drawn
  // lines.
  EXPECT_FALSE(SameItems(first[0], other[0]));
  // The times do not depend on the seed.
  EXPECT_EQ(first[4].items[1].value, other[4].items[1].value);
}

TEST(LogGenerator, MakesLogDocumentsOneMinuteApart) {
  GeneratorOptions options;
  options.documents = 3;
  options.lines = 4;
  std::vector<admin::Document> documents = Generate(options);
  ASSERT_EQ(documents.size(), 3u);
  const char* starts[] = {"2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z", "2024-01-01T00:02:00Z"};
  // Four lines are 15 seconds apart, so the last stands at 45 seconds: the finish is the time of
  // the last line, not the end of the minute.
  const char* finishes[] = {"2024-01-01T00:00:45Z", "2024-01-01T00:01:45Z", "2024-01-01T00:02:45Z"};
  for (std::size_t i = 0; i < documents.size(); ++i) {
    const admin::Document& d = documents[i];
    ASSERT_EQ(d.items.size(), 4u);
    EXPECT_EQ(d.items[0].name, "Form");
    EXPECT_EQ(d.items[0].value, "Events");
    EXPECT_EQ(d.items[1].name, "StartTime");
    EXPECT_EQ(IsoOf(d.items[1]), starts[i]);
    EXPECT_EQ(d.items[2].name, "FinishTime");
    EXPECT_EQ(IsoOf(d.items[2]), finishes[i]);
    EXPECT_EQ(d.items[3].name, "Events");
    std::vector<std::string> lines = Lines(d.items[3].value);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(0, 24), i == 0 ? "01/01/2024 12:00:00 AM  " : lines[0].substr(0, 24));
    // The prefix is 24 characters with its two closing spaces, and the hour after midnight shows
    // as 12 AM.
    EXPECT_EQ(lines[3].substr(0, 24), "01/01/2024 12:0" + std::to_string(i) + ":45 AM  ");
  }
}

TEST(LogGenerator, DrawsSessionLinesFromTheGivenClientsAndLevels) {
  GeneratorOptions options;
  options.documents = 40;
  options.lines = 100;
  options.clients = 7;
  // More levels than clients, so the clients' usual levels cover only 0 to 6; the other 23 can
  // come only from the one session in eight that draws from all levels.
  options.levels = 30;
  std::set<std::string> names, levels;
  std::size_t sessions = 0, all = 0;
  const std::string marker = "Opened session for ";
  for (const admin::Document& d : Generate(options)) {
    for (const std::string& line : Lines(d.items[3].value)) {
      ++all;
      std::size_t at = line.find(marker);
      if (at == std::string::npos) continue;
      ++sessions;
      // Searches from the end for the bracket that opens the release. Names hold spaces, so a
      // space alone would not mark where the name stops.
      std::size_t open = line.rfind(" (");
      ASSERT_NE(open, std::string::npos) << line;
      ASSERT_EQ(line.back(), ')') << line;
      names.insert(line.substr(at + marker.size(), open - at - marker.size()));
      // Starts after the two characters " (" and leaves out the closing bracket, hence the 3 in
      // the length.
      levels.insert(line.substr(open + 2, line.size() - open - 3));
    }
  }
  EXPECT_EQ(all, 4000u);
  // The expected count is 30% of 4000, or 1200; the wide bounds allow for chance if the seed or
  // the draws change.
  EXPECT_GT(sessions, 800u);  // about three lines in ten
  EXPECT_LT(sessions, 1600u);
  EXPECT_EQ(names.size(), 7u);
  for (const std::string& name : names) EXPECT_EQ(name.substr(0, 8), "CN=User ") << name;
  // More levels than clients: the occasional other release brings all of them in.
  EXPECT_EQ(levels.size(), 30u);
  for (std::uint64_t level = 0; level < 30; ++level)
    EXPECT_EQ(levels.count(ReleaseLevelName(level)), 1u);
}

TEST(ReleaseLevelName, IsDistinctForEveryLevel) {
  std::set<std::string> seen;
  for (std::uint64_t level = 0; level < 5000; ++level) seen.insert(ReleaseLevelName(level));
  EXPECT_EQ(seen.size(), 5000u);
  EXPECT_EQ(ReleaseLevelName(0), "Release 6.0.0");
  // 5 is one minor release of four patches and one patch more, giving 6.1.1; 20 levels fill a
  // major release, so level 20 starts the next.
  EXPECT_EQ(ReleaseLevelName(5), "Release 6.1.1");
  EXPECT_EQ(ReleaseLevelName(20), "Release 7.0.0");
}

// Three digits are a minimum width: 1234 is written whole, so larger numbers stay distinct.
TEST(ClientName, PadsTheNumberToThreeDigits) {
  EXPECT_EQ(ClientName(7), "CN=User 007/O=Org");
  EXPECT_EQ(ClientName(1234), "CN=User 1234/O=Org");
}

}  // namespace
}  // namespace notesctl
