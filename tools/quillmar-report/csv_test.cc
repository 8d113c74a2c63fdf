/*
 * Checks the CSV writer and reader against each other: cells are written with AppendCsvRecord, the
 * exact bytes are compared, and ParseCsv must give the cells back. The reader leaves the writer's
 * leading quote on, so the formula test strips it before comparing. Malformed quoting must be
 * refused with a message that says what is wrong.
 */
#include "tools/quillmar-report/csv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmar_report {
namespace {

TEST(Csv, QuotesWhatNeedsItAndReadsBackExactly) {
  struct Case {
    std::string field;
    std::string written;
  };
  // The explicit length 8 keeps the NUL and what follows it in the string; without it the literal
  // would end at "nul".
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\""},
      {"lf\nonly", "\"lf\nonly\""},
      {" padded ", "\" padded \""},
      {"", ""},
      {std::string("nul\0and\x01", 8), std::string("nul\0and\x01", 8)},
      {"</script>&<", "</script>&<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out;
    AppendCsvRecord({c.field, "x"}, &out);
    EXPECT_EQ(out, c.written + ",x\r\n");
    std::vector<std::vector<std::string>> records;
    std::string error;
    // Two copies in a row show that CRLF ends a record and that the last CRLF does not start an
    // empty third one.
    ASSERT_TRUE(ParseCsv(out + out, &records, &error)) << error;
    EXPECT_EQ(records, (std::vector<std::vector<std::string>>{{c.field, "x"}, {c.field, "x"}}));
  }
}

// A cell that a spreadsheet would run as a formula is written as text: one
// leading quote, which a reader removes to get the bytes back.
TEST(Csv, ACellThatASpreadsheetWouldRunGetsALeadingQuote) {
  struct Case {
    std::string field;
    std::string written;
  };
  // The guard goes on before the quoting, so it stands inside the quotes. " =1" begins with a
  // blank, so it is quoted but not guarded.
  const Case cases[] = {
      {"=cmd|' /C calc'!A0", "'=cmd|' /C calc'!A0"},
      {"+1+2", "'+1+2"},
      {"-2", "'-2"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\t=1", "'\t=1"},
      {"\r=1", "\"'\r=1\""},  // quoted as well, for the CR
      {"=a,b", "\"'=a,b\""},
      {"'quoted", "''quoted"},  // so that one leading quote is always the writer's
      {"a=b+c-d@e", "a=b+c-d@e"},
      {" =1", "\" =1\""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    std::string out;
    AppendCsvRecord({"x", c.field}, &out);
    EXPECT_EQ(out, "x," + c.written + "\r\n");
    std::vector<std::vector<std::string>> records;
    std::string error;
    ASSERT_TRUE(ParseCsv(out, &records, &error)) << error;
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(records[0].size(), 2u);
    std::string back = records[0][1];
    // Just one quote comes off: "''quoted" must go back to "'quoted".
    if (!back.empty() && back.front() == '\'') back.erase(0, 1);
    EXPECT_EQ(back, c.field);
  }
}

TEST(Csv, RefusesBrokenQuoting) {
  std::vector<std::vector<std::string>> records;
  std::string error;
  // The open field takes in the comma and the CRLF as text until the input runs out.
  EXPECT_FALSE(ParseCsv("\"open,x\r\n", &records, &error));
  EXPECT_NE(error.find("not closed"), std::string::npos);
  EXPECT_FALSE(ParseCsv("\"a\"b,x\r\n", &records, &error));
  EXPECT_NE(error.find("after a closing quote"), std::string::npos);
}

}  // namespace
}  // namespace quillmar_report
