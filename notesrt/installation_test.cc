// The installation: where it lives, what Init creates and keeps, the checks
// on settings, the servers, and what the runtime hands the program from it
// (GetVersionDbPath, GetUserName, GetIntlSettings).
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "notesapi/notesapi.h"
#include "notesrt/admin.h"
#include "tests/support/process.h"
#include "tests/support/runtime_fixture.h"

namespace {

using notesrt::Status;
using notesrt::admin::Init;
using notesrt::admin::Settings;
using std::nullopt;

// Runs the admin calls (Init, AddServer, ReadSettings) against a scratch data folder, then checks
// what the started runtime hands out from it. The data folder is absent when a test begins, so a
// test without InitTester runs without an installation. A test that reads settings through the
// runtime calls Init first and Start second, because the runtime reads them once at start; a later
// change shows only after EndNotesRuntime and another Start.
class InstallationTest : public testsupport::RuntimeFixture {
 protected:
  InstallationTest() : RuntimeFixture(testsupport::DataFolder::kBelowNotMade) {}
  void SetUp() override {
    RuntimeFixture::SetUp();
    dir_ = root_;
  }

  // ASSERT here leaves only this helper, not the calling test: a failed start is reported and the
  // test goes on.
  static void Start() { ASSERT_EQ(StartRuntime(), 0); }

  void InitTester() { ASSERT_TRUE(Init("CN=Tester/O=Test", "dmy", ".").ok()); }

  // Returns a value, so it has to use EXPECT: gtest's ASSERT works only in functions returning
  // void. When the read fails, the caller gets whatever ReadSettings left in the fresh Settings.
  static Settings Read() {
    Settings s;
    auto r = notesrt::admin::ReadSettings(&s);
    EXPECT_TRUE(r.ok()) << r.message;
    return s;
  }

  // An existing folder for a test's own files, server directories and locales. It is not the data
  // folder, which is data_.
  std::string dir_;
};

// The mask drops the file type and the setuid, setgid and sticky bits, so only the nine permission
// bits are compared. A path that cannot be read counts as false.
bool IsFolderWithMode(const std::string& path, mode_t mode) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == mode;
}

// Needs no fixture, since it works on the environment and on path strings alone.
TEST(DataDirectoryTest, FromTheEnvironment) {
  struct Case {
    const char* data;
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // The order of choice: NOTESRT_DATA as it stands, then XDG_DATA_HOME plus "/notesrt", then HOME
  // plus "/.local/share/notesrt". An empty variable counts as unset, and trailing slashes are
  // dropped: "/srv/notes//" gives "/srv/notes".
  const Case cases[] = {
      {"/srv/notes", "/x", "/h", "/srv/notes"},
      {"/srv/notes//", nullptr, "/h", "/srv/notes"},
      {"", "/x", "/h", "/x/notesrt"},
      {nullptr, "/x", "/h", "/x/notesrt"},
      {nullptr, "relative", "/h", "/h/.local/share/notesrt"},  // XDG wants absolute paths
      {nullptr, "", "/h", "/h/.local/share/notesrt"},
      {nullptr, nullptr, "/h", "/h/.local/share/notesrt"},
  };
  // Copied into a string before the loop, because setenv and unsetenv may invalidate the pointer
  // that getenv returned.
  std::string savedHome = getenv("HOME") != nullptr ? getenv("HOME") : "";
  for (const Case& c : cases) {
    // A null value removes the variable, which setenv cannot do; an empty string sets it to empty.
    // The table needs both states.
    auto set = [](const char* name, const char* value) {
      value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    };
    set("NOTESRT_DATA", c.data);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(notesrt::admin::DataDirectory(), c.expected) << (c.data ? c.data : "-");
    EXPECT_EQ(notesrt::admin::InstallationDbPath(), c.expected + "/installation.db");
    EXPECT_EQ(notesrt::admin::EventLogPath(), c.expected + "/events.log");
  }
  // A relative folder is taken in the working directory and handed out absolute.
  const std::string cwd = std::filesystem::current_path().string();
  // Unlike a relative XDG_DATA_HOME, which is passed over, a relative NOTESRT_DATA is used. The
  // path is also normalized: in /w, "rel/../rel" becomes "/w/rel" and "rel//x" becomes "/w/rel/x".
  for (const char* relative : {"rel", "./rel/", "rel/../rel", "rel//x"}) {
    setenv("NOTESRT_DATA", relative, 1);
    const std::string expected = cwd + (std::string(relative) == "rel//x" ? "/rel/x" : "/rel");
    EXPECT_EQ(notesrt::admin::DataDirectory(), expected) << relative;
    EXPECT_EQ(notesrt::admin::EventLogPath(), expected + "/events.log") << relative;
  }
  // The environment belongs to the whole process, so the changes would otherwise reach the tests
  // that run after this one.
  setenv("HOME", savedHome.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("NOTESRT_DATA");
}

TEST_F(InstallationTest, InitCreatesWhatTheRuntimeNeeds) {
  InitTester();
  EXPECT_TRUE(IsFolderWithMode(data_, 0700));
  EXPECT_TRUE(IsFolderWithMode(data_ + "/run/queues", 0700));
  EXPECT_TRUE(IsFolderWithMode(data_ + "/run/tasks", 0700));
  Settings s = Read();
  EXPECT_EQ(s.user, "CN=Tester/O=Test");
  EXPECT_EQ(s.dateOrder, "dmy");
  EXPECT_EQ(s.dateSeparator, ".");

  Start();
  char path[NOTES_VERSION_DB_PATH_SIZE];
  GetVersionDbPath(path);
  EXPECT_EQ(std::string(path), data_ + "/installation.db");
  // The program's installation check opens it as a database.
  DbHandle db = 0;
  ASSERT_EQ(OpenDatabase(path, &db), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
}

TEST_F(InstallationTest, InitKeepsWhatExists) {
  InitTester();
  ASSERT_TRUE(notesrt::admin::AddServer("Srv", dir_).ok());
  // On an existing installation nullopt means "leave as stored": only the date order changes here,
  // while the user, the separator and the server stay.
  ASSERT_TRUE(Init(nullopt, "ymd", nullopt).ok());
  Settings s = Read();
  EXPECT_EQ(s.user, "CN=Tester/O=Test");
  EXPECT_EQ(s.dateOrder, "ymd");
  EXPECT_EQ(s.dateSeparator, ".");
  // With nothing given, Init must not fall back to the locale's defaults; those are for a new
  // installation.
  ASSERT_TRUE(Init(nullopt, nullopt, nullopt).ok());
  EXPECT_EQ(Read().dateOrder, "ymd");
  std::vector<std::pair<std::string, std::string>> servers;
  ASSERT_TRUE(notesrt::admin::ListServers(&servers).ok());
  EXPECT_EQ(servers.size(), 1u);
}

// Runs `body` with the locale settings of the environment replaced.
template <class Body>
void WithLocaleEnvironment(const char* locpath, const char* lcTime, Body&& body) {
  // The optional keeps "was not set" apart from "was set to empty", so that each variable gets
  // back exactly the state it had.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // LC_ALL would override LC_TIME, so it has to go for the value set below to count. LOCPATH is
  // where glibc looks for compiled locales.
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG", "LOCPATH"}) {
    const char* v = getenv(name);
    saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : nullopt);
    unsetenv(name);
  }
  if (locpath != nullptr) setenv("LOCPATH", locpath, 1);
  setenv("LC_TIME", lcTime, 1);
  // An ASSERT that fails inside the body returns from the lambda only, so the environment is still
  // restored below.
  body();
  for (const auto& [name, value] : saved) {
    value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
  }
}

TEST_F(InstallationTest, DefaultsOnANewInstallation) {
  // The C locale's date format is "%m/%d/%y", from which the "mdy" and "/" expected below follow.
  WithLocaleEnvironment(nullptr, "C", [&] { ASSERT_TRUE(Init(nullopt, nullopt, nullopt).ok()); });
  Settings s = Read();
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // The default user is "CN=" plus the login name of the effective user, so the expected value has
  // to be looked up on the machine.
  EXPECT_EQ(s.user, std::string("CN=") + pw->pw_name);
  EXPECT_EQ(s.dateOrder, "mdy");
  EXPECT_EQ(s.dateSeparator, "/");
}

// The date order and separator a new installation takes from a locale whose
// date format is `format`; "mdy" and "/" when the format gives no clear order.
TEST_F(InstallationTest, DefaultsFollowTheLocalesDateFormat) {
  struct Case {
    const char* format;
    const char* order;
    const char* separator;
  };
  // "%F" stands for "%Y-%m-%d" and so gives "ymd" and "-". In "%-m/%-d/%y" the "-" is a flag of
  // the conversion, not a separator. In the last two cases the parts are found in order, but
  // without one common separator the order is dropped as well, and both defaults apply.
  const Case cases[] = {
      {"%d.%m.%Y", "dmy", "."},
      {"%F", "ymd", "-"},
      {"%-m/%-d/%y", "mdy", "/"},
      {"%Y\xe5\xb9\xb4%m\xe6\x9c\x88%d\xe6\x97\xa5", "mdy", "/"},  // unequal gaps
      {"%d%m%Y", "mdy", "/"},                                      // no separator
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "xx_T" + std::to_string(++n);
    std::string source = dir_ + "/" + name + ".src";
    testsupport::WriteFile(
        source,
        std::string(
            "LC_CTYPE\ncopy \"POSIX\"\nEND LC_CTYPE\nLC_TIME\n"
            "abday \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
            "day \"Su\";\"Mo\";\"Tu\";\"We\";\"Th\";\"Fr\";\"Sa\"\n"
            "abmon \"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\"\n"
            "mon \"1\";\"2\";\"3\";\"4\";\"5\";\"6\";\"7\";\"8\";\"9\";\"10\";\"11\";\"12\"\n"
            "d_t_fmt \"%c\"\nd_fmt \"") +
            c.format + "\"\nt_fmt \"%T\"\nam_pm \"AM\";\"PM\"\nt_fmt_ampm \"%r\"\nEND LC_TIME\n");
    // With -c localedef writes its output despite warnings. The slash in the output path makes it
    // write to that folder instead of the system's locale archive.
    std::string command = "localedef -c -i '" + source + "' -f UTF-8 '" + dir_ + "/" + name +
                          ".UTF-8' >/dev/null 2>&1";
    // localedef warns (and exits 1) about the categories left out, and still builds.
    struct stat built {};
    // The exit code of localedef says little here, so the compiled LC_TIME file decides whether
    // the locale was built.
    if (system(command.c_str()) == -1 ||
        stat((dir_ + "/" + name + ".UTF-8/LC_TIME").c_str(), &built) != 0) {
      GTEST_SKIP() << "localedef cannot build a test locale here (locale sources missing)";
    }
    // Each case needs a new installation. With the folder of the case before still there, Init
    // would keep its stored order, and "%F" would read back as "dmy".
    ASSERT_EQ(system(("rm -rf '" + data_ + "'").c_str()), 0);
    WithLocaleEnvironment(dir_.c_str(), (name + ".UTF-8").c_str(),
                          [&] { ASSERT_TRUE(Init("CN=T", nullopt, nullopt).ok()); });
    Settings s = Read();
    EXPECT_EQ(s.dateOrder, c.order) << c.format;
    EXPECT_EQ(s.dateSeparator, c.separator) << c.format;
  }
}

TEST_F(InstallationTest, RefusesBadSettingsAndChangesNothing) {
  struct Case {
    std::optional<std::string> user, order, separator;
  };
  // One bad value per case, the others left out, so the refusal can only come from that value. The
  // lengths are one past the limits: 257 for the user name and 4 for the separator. The order
  // names are case-sensitive, and a digit is refused anywhere in a separator.
  const Case cases[] = {
      {"", nullopt, nullopt},
      {std::string(257, 'a'), nullopt, nullopt},
      {"CN=a\nb", nullopt, nullopt},
      {"CN=a\xc3", nullopt, nullopt},  // cut in the middle of a character
      {nullopt, "xyz", nullopt},
      {nullopt, "MDY", nullopt},
      {nullopt, "", nullopt},
      {nullopt, nullopt, ""},
      {nullopt, nullopt, "1"},
      {nullopt, nullopt, "-0-"},
      {nullopt, nullopt, std::string(4, '.')},
      {nullopt, nullopt, "\xff"},
      {nullopt, nullopt, "\t"},
  };
  for (const Case& c : cases) {
    auto r = Init(c.user, c.order, c.separator);
    EXPECT_EQ(r.status, Status::kBadSettings);
    EXPECT_FALSE(r.message.empty());
  }
  struct stat st {};
  // Holds only if Init checks all values before it creates anything on disk.
  EXPECT_NE(stat(data_.c_str(), &st), 0) << "a refused init made the data directory";

  InitTester();
  // The same values again, now with an installation present, where a refusal must leave the stored
  // settings as they were.
  for (const Case& c : cases) EXPECT_FALSE(Init(c.user, c.order, c.separator).ok());
  Settings s = Read();
  EXPECT_EQ(s.user, "CN=Tester/O=Test");
  EXPECT_EQ(s.dateOrder, "dmy");
  EXPECT_EQ(s.dateSeparator, ".");
  // The longest values allowed.
  ASSERT_TRUE(Init(std::string(256, 'u'), "none", "\xc2\xb7.").ok());
  EXPECT_EQ(Read().user, std::string(256, 'u'));
  // Two characters but three bytes, so this separator is exactly at the limit when bytes are
  // counted.
  EXPECT_EQ(Read().dateSeparator, "\xc2\xb7.");
}

TEST_F(InstallationTest, WithoutAnInstallation) {
  Settings s;
  auto r = notesrt::admin::ReadSettings(&s);
  EXPECT_EQ(r.status, Status::kNoInstallation);
  EXPECT_NE(r.message.find("notesctl init"), std::string::npos) << r.message;
  EXPECT_EQ(notesrt::admin::AddServer("Srv", dir_).status, Status::kNoInstallation);
  // The null list does no harm because the missing installation is reported before the list is
  // needed.
  EXPECT_EQ(notesrt::admin::ListServers(nullptr).status, Status::kNoInstallation);

  Start();  // the program's own check reports the missing installation
  // Filled beforehand, so that the comparison below proves the call wrote the path even without an
  // installation.
  char path[NOTES_VERSION_DB_PATH_SIZE] = "stale";
  GetVersionDbPath(path);
  // Where the installation belongs, so that the failed open can name it.
  EXPECT_EQ(path, data_ + "/installation.db");
  DbHandle db = 0;
  EXPECT_EQ(OpenDatabase(path, &db), 0x0201);
  char user[NOTES_USER_NAME_SIZE];
  EXPECT_EQ(GetUserName(user), 0x0601);
  unsigned char record[NOTES_INTL_SETTINGS_SIZE];
  EXPECT_EQ(GetIntlSettings(record, sizeof record), 0x0601);
}

TEST_F(InstallationTest, GetUserName) {
  char user[NOTES_USER_NAME_SIZE];
  EXPECT_EQ(GetUserName(user), 0x0106);  // not started
  InitTester();
  Start();
  ASSERT_EQ(GetUserName(user), 0);
  EXPECT_STREQ(user, "CN=Tester/O=Test");
  EXPECT_EQ(GetUserName(nullptr), 0x0102);
  GetVersionDbPath(nullptr);  // no crash
}

TEST_F(InstallationTest, SettingsAreReadOnceAtStart) {
  InitTester();
  Start();
  // Changes the stored name while the runtime is running; the cached one must stay in use until
  // the next start.
  ASSERT_TRUE(Init("CN=Later", nullopt, nullopt).ok());
  char user[NOTES_USER_NAME_SIZE];
  ASSERT_EQ(GetUserName(user), 0);
  EXPECT_STREQ(user, "CN=Tester/O=Test");
  EndNotesRuntime();
  Start();
  ASSERT_EQ(GetUserName(user), 0);
  EXPECT_STREQ(user, "CN=Later");
}

TEST_F(InstallationTest, IntlRecord) {
  struct Case {
    const char* order;
    std::string separator;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {"mdy", "/", NOTES_INTL_MDY},
      {"dmy", ".", NOTES_INTL_DMY},
      {"ymd", "-", NOTES_INTL_YMD},
      {"none", "/", 0},
      {"dmy", std::string(3, ':'), NOTES_INTL_DMY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    ASSERT_TRUE(Init("CN=T", c.order, c.separator).ok());
    Start();
    // Larger than the record and filled with 0xaa, so that bytes left unwritten and bytes written
    // past the end both show up.
    unsigned char record[200];
    std::memset(record, 0xaa, sizeof record);
    ASSERT_EQ(GetIntlSettings(record, sizeof record), 0);
    std::uint16_t flags;
    std::memcpy(&flags, record + NOTES_INTL_FLAGS_OFFSET, sizeof flags);
    EXPECT_EQ(flags, c.flags);
    const char* separator =
        reinterpret_cast<const char*>(record + NOTES_INTL_DATE_SEPARATOR_OFFSET);
    EXPECT_EQ(std::string(separator), c.separator);
    // One past the separator's terminating zero: for "/" that is the offset plus 2, for ":::" the
    // offset plus 4. From byte 2 on, whatever lies outside this span must have been zeroed.
    std::size_t end = NOTES_INTL_DATE_SEPARATOR_OFFSET + c.separator.size() + 1;
    for (std::size_t i = 2; i < NOTES_INTL_SETTINGS_SIZE; ++i) {
      if (i >= NOTES_INTL_DATE_SEPARATOR_OFFSET && i < end) continue;
      EXPECT_EQ(record[i], 0) << "byte " << i;
    }
    for (std::size_t i = NOTES_INTL_SETTINGS_SIZE; i < sizeof record; ++i) {
      EXPECT_EQ(record[i], 0xaa) << "byte " << i << " beyond the record";
    }
    // Ends the runtime so that the Start of the next case reads that case's settings.
    EndNotesRuntime();
  }
  Start();
  // One byte too small: the call must refuse it and leave the first byte untouched rather than
  // fill in part of the record.
  unsigned char small[NOTES_INTL_SETTINGS_SIZE - 1];
  std::memset(small, 0xaa, sizeof small);
  EXPECT_EQ(GetIntlSettings(small, sizeof small), 0x0105);
  EXPECT_EQ(small[0], 0xaa);
  EXPECT_EQ(GetIntlSettings(nullptr, NOTES_INTL_SETTINGS_SIZE), 0x0102);
}

TEST_F(InstallationTest, Servers) {
  InitTester();
  ASSERT_EQ(mkdir((dir_ + "/srv").c_str(), 0755), 0);
  // Makes "srv/." below resolve inside the test's folder.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The quote and the SQL text must be stored as plain data: the name is expected back unchanged
  // from ListServers and must work in RemoveServer.
  const std::string tricky = "x'); DROP TABLE servers;--";
  ASSERT_TRUE(notesrt::admin::AddServer("CN=Srv/O=Org", "srv/.").ok());
  ASSERT_TRUE(notesrt::admin::AddServer(tricky, dir_).ok());
  // Moving away before the list is read shows that the folder was made absolute when it was added:
  // "srv/." comes back as the full path, without the dot.
  ASSERT_EQ(chdir("/"), 0);

  std::vector<std::pair<std::string, std::string>> servers;
  ASSERT_TRUE(notesrt::admin::ListServers(&servers).ok());
  std::vector<std::pair<std::string, std::string>> expected = {{"CN=Srv/O=Org", dir_ + "/srv"},
                                                               {tricky, dir_}};
  EXPECT_EQ(servers, expected);

  auto again = notesrt::admin::AddServer("CN=Srv/O=Org", dir_);
  EXPECT_EQ(again.status, Status::kServerExists);
  EXPECT_NE(again.message.find(dir_ + "/srv"), std::string::npos) << again.message;
  EXPECT_EQ(notesrt::admin::AddServer("Other", dir_ + "/missing").status, Status::kFolderNotFound);
  testsupport::WriteFile(dir_ + "/plain", "x");
  EXPECT_EQ(notesrt::admin::AddServer("Other", dir_ + "/plain").status, Status::kFolderNotFound);
  EXPECT_EQ(notesrt::admin::AddServer("", dir_).status, Status::kBadArgument);
  EXPECT_EQ(notesrt::admin::AddServer("a\nb", dir_).status, Status::kBadArgument);

  EXPECT_TRUE(notesrt::admin::RemoveServer(tricky).ok());
  EXPECT_EQ(notesrt::admin::RemoveServer(tricky).status, Status::kUnknownServer);
  // The vector still holds the two entries from before, so a size of 1 also shows that ListServers
  // replaces the contents instead of appending.
  ASSERT_TRUE(notesrt::admin::ListServers(&servers).ok());
  EXPECT_EQ(servers.size(), 1u);
}

TEST_F(InstallationTest, OpenDatabaseFindsAServersDirectory) {
  InitTester();
  ASSERT_EQ(mkdir((dir_ + "/srv").c_str(), 0755), 0);
  ASSERT_TRUE(notesrt::admin::AddServer("CN=Srv/O=Org", dir_ + "/srv").ok());
  ASSERT_TRUE(notesrt::admin::CreateDatabase(dir_ + "/srv/log.nsf", true).ok());
  Start();
  char path[NOTES_NET_PATH_SIZE];
  ASSERT_EQ(BuildNetPath(nullptr, "CN=Srv/O=Org", "log.nsf", path), 0);
  DbHandle db = 0;
  ASSERT_EQ(OpenDatabase(path, &db), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
  // BuildNetPath does not look the server up, so an unknown name still gives a path; the failure
  // comes when that path is opened.
  ASSERT_EQ(BuildNetPath(nullptr, "CN=Unknown", "log.nsf", path), 0);
  EXPECT_NE(OpenDatabase(path, &db), 0);
}

TEST_F(InstallationTest, InstallationDbThatIsNoDatabase) {
  // Made by hand, since the folder is absent until Init runs and the file has to be there before
  // it.
  ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
  const std::string text = "not a database\n";
  testsupport::WriteFile(data_ + "/installation.db", text);
  Settings s;
  auto r = notesrt::admin::ReadSettings(&s);
  EXPECT_EQ(r.status, Status::kNotADatabase);
  EXPECT_NE(r.message.find("installation.db"), std::string::npos) << r.message;
  EXPECT_FALSE(Init("CN=T", nullopt, nullopt).ok());
  // Init must leave a file it cannot read as a database byte for byte as it was, not replace it
  // with a new one.
  EXPECT_EQ(testsupport::ReadFile(data_ + "/installation.db"), text);
}

TEST_F(InstallationTest, InitsAtTheSameMomentAllSucceed) {
  constexpr int kProcesses = 6;
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports through its exit code and stderr, because a gtest failure recorded in it
    // would not reach the parent. _exit keeps it from returning into the test and running the
    // fixture's teardown on the shared folder.
    if (pid == 0) {
      const notesrt::admin::Result r = Init("CN=P" + std::to_string(i), nullopt, nullopt);
      if (!r.ok()) std::fprintf(stderr, "init %d: %s\n", i, r.message.c_str());
      _exit(r.ok() ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  Settings s = Read();
  // Which process wins is left to chance, so only the common prefix is checked; rfind from
  // position 0 matches just at the start.
  EXPECT_EQ(s.user.rfind("CN=P", 0), 0u) << s.user;
}

// The installation database read by the admin calls and opened by the
// program's own check: one fault gives one status, whichever reads it.
TEST_F(InstallationTest, AFaultyInstallationDatabaseGivesTheSameStatusEverywhere) {
  InitTester();
  const std::string path = data_ + "/installation.db";
  const std::string whole = testsupport::ReadFile(path);
  struct Case {
    const char* what;
    std::function<void()> make;
    Status status;
  };
  // The bytes 0x5a hold no database header, while the cut file keeps the first 1000 bytes, header
  // included, hence the different statuses. The FIFO matters because an ordinary open for reading
  // would wait for a writer that never comes.
  const Case cases[] = {
      {"random bytes", [&] { testsupport::WriteFile(path, std::string(4096, '\x5a')); },
       Status::kNotADatabase},
      {"cut inside its first page", [&] { testsupport::WriteFile(path, whole.substr(0, 1000)); },
       Status::kCorrupt},
      {"a folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, Status::kNotADatabase},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, Status::kNotADatabase},
  };
  for (const Case& c : cases) {
    // The case before may have left a file or a folder at this path, and mkdir and mkfifo fail
    // when something is there.
    ASSERT_EQ(system(("rm -rf '" + path + "'").c_str()), 0);
    c.make();
    Settings s;
    const notesrt::admin::Result read = notesrt::admin::ReadSettings(&s);
    EXPECT_EQ(read.status, c.status) << c.what << ": " << read.message;
    EXPECT_EQ(notesrt::admin::AddServer("Srv", dir_).status, c.status) << c.what;
    // Starting must succeed even with a faulty database; the fault appears only when the program
    // opens the path it was given.
    Start();
    char versionDb[NOTES_VERSION_DB_PATH_SIZE] = {};
    GetVersionDbPath(versionDb);
    DbHandle db = 0;
    EXPECT_EQ(OpenDatabase(versionDb, &db), notesrt::Code(c.status)) << c.what;
    EndNotesRuntime();
  }
}

}  // namespace
