// The server word and the program file name.
#include "run/name_rules.h"

#include <gtest/gtest.h>

#include <array>

namespace quillmar::run {
namespace {

TEST(IsLocalServerName, OnlyTheWordLocalInAnyCase) {
  struct Case {
    const char* name;
    bool local;
  };
  const Case cases[] = {
      {"local", true},   {"LOCAL", true},  {"Local", true},      {"lOcAl", true},
      {"", false},       {"loca", false},  {"locall", false},    {"local ", false},
      {" local", false}, {"l0cal", false}, {"LOCAL\xc3", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalServerName(c.name), c.local) << '"' << c.name << '"';
}

TEST(ProgramFileName, TextAfterTheLastSeparatorCutBeforeTheFirstDot) {
  struct Case {
    const char* argv0;
    const char* name;
  };
  const Case cases[] = {
      {"quillmar", "quillmar"},
      {"./quillmar", "quillmar"},
      {"./build/quillmar", "quillmar"},
      {"/usr/local/bin/quillmar", "quillmar"},
      {"C:\\Notes\\prog.exe", "prog"},
      {"prog", "prog"},
      {"c:/tools.dir/prog.exe", "prog"},
      {"dir\\sub/prog.v2.exe", "prog"},
      {"a/b\\c", "c"},
      {"prog.", "prog"},
      {"dir/", ""},
      {".hidden", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramFileName(c.argv0), c.name) << c.argv0;
}

}  // namespace
}  // namespace quillmar::run
