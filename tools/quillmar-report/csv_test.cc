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
    ASSERT_TRUE(ParseCsv(out + out, &records, &error)) << error;
    EXPECT_EQ(records, (std::vector<std::vector<std::string>>{{c.field, "x"}, {c.field, "x"}}));
  }
}

TEST(Csv, RefusesBrokenQuoting) {
  std::vector<std::vector<std::string>> records;
  std::string error;
  EXPECT_FALSE(ParseCsv("\"open,x\r\n", &records, &error));
  EXPECT_NE(error.find("not closed"), std::string::npos);
  EXPECT_FALSE(ParseCsv("\"a\"b,x\r\n", &records, &error));
  EXPECT_NE(error.find("after a closing quote"), std::string::npos);
}

}  // namespace
}  // namespace quillmar_report
