// Network paths: BuildNetPath joins server and file without ever overrunning
// its buffer, and OpenDatabase keeps a server's files inside its folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/store.h"

namespace {

using storetest::Code;
using storetest::Status;

// Runs BuildNetPath and OpenDatabase against a small tree of real files, folders and links. SetUp
// registers the folder srv as the server "CN=Srv/O=Org", with log.db and logs/old.db inside it and
// outside.db beside it. OpenOn passes a server and a file through both calls, as a program would,
// and returns the first failure, so a row of a case table needs just one expected status.
class NetPathTest : public storetest::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto r = notesrt::admin::Init(std::string("CN=Tester"), std::string("mdy"), std::string("/"));
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_EQ(mkdir(Path("srv").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("srv/logs").c_str(), 0755), 0);
    r = notesrt::admin::AddServer("CN=Srv/O=Org", Path("srv"));
    ASSERT_TRUE(r.ok()) << r.message;
    ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("srv/log.db"), true).ok());
    ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("srv/logs/old.db"), true).ok());
    // Lies in the data directory but not below srv, so it opens as a local file and must be
    // refused when reached through the server.
    ASSERT_TRUE(notesrt::admin::CreateDatabase(Path("outside.db"), true).ok());
  }

  // Builds the path of `file` on `server` and opens it.
  NotesStatus OpenOn(const char* server, const std::string& file) {
    char path[NOTES_NET_PATH_SIZE];
    // A name that cannot be built is reported as it is, without trying to open the emptied buffer.
    const NotesStatus built = BuildNetPath(nullptr, server, file.c_str(), path);
    if (built != 0) {
      return built;
    }
    DbHandle db = 0;
    const NotesStatus s = OpenDatabase(path, &db);
    if (s == 0) {
      EXPECT_EQ(CloseDatabase(db), 0);
    }
    return s;
  }
};

TEST_F(NetPathTest, BuildNetPathJoinsServerAndFile) {
  struct Case {
    const char* server;
    const char* file;
    const char* path;
  };
  // A null server and an empty one both mean the local machine, and an absolute local path passes
  // through unchanged.
  const Case cases[] = {
      {"", "log.db", "log.db"},
      {nullptr, "/abs/log.db", "/abs/log.db"},
      {"CN=Srv/O=Org", "log.db", "!!CN=Srv/O=Org!!log.db"},
      {"srv", "sub/log.db", "!!srv!!sub/log.db"},
      // A local file that looks like a network path stays local.
      {"", "!!x!!y", "./!!x!!y"},
  };
  for (const Case& c : cases) {
    char path[NOTES_NET_PATH_SIZE];
    // Filled with a visible byte, so that the string ends where it should only if BuildNetPath
    // wrote the NUL itself.
    std::memset(path, 'z', sizeof path);
    ASSERT_EQ(BuildNetPath(nullptr, c.server, c.file, path), 0) << c.file;
    EXPECT_STREQ(path, c.path);
  }
}

TEST_F(NetPathTest, BuildNetPathRefusesWhatDoesNotFitOrCannotBeReadBack) {
  // 499 bytes and the NUL fill the buffer exactly; one more does not fit.
  const std::string server = "S";
  // The 5 is the length of "!!S!!", which counts against the same limit as the file name.
  const std::string fits(NOTES_NET_PATH_SIZE - 1 - 5, 'f');
  // The 16 spare bytes let the test see a write past the stated size without the test itself going
  // out of bounds.
  char path[NOTES_NET_PATH_SIZE + 16];
  std::memset(path, 'z', sizeof path);
  ASSERT_EQ(BuildNetPath(nullptr, server.c_str(), fits.c_str(), path), 0);
  EXPECT_EQ(std::strlen(path), NOTES_NET_PATH_SIZE - 1u);
  std::memset(path, 'z', sizeof path);
  const std::string tooLong = fits + "f";
  EXPECT_EQ(BuildNetPath(nullptr, server.c_str(), tooLong.c_str(), path),
            Code(Status::kPathTooLong));
  EXPECT_EQ(path[0], '\0');
  EXPECT_EQ(path[NOTES_NET_PATH_SIZE], 'z');  // nothing written past the buffer
  // A local path carries no marks, so here the file name alone is one byte too long.
  const std::string localTooLong(NOTES_NET_PATH_SIZE, 'l');
  EXPECT_EQ(BuildNetPath(nullptr, "", localTooLong.c_str(), path), Code(Status::kPathTooLong));
  EXPECT_NE(storetest::StatusText(Code(Status::kPathTooLong)), "");
  // Joined, this would be "!!a!!b!!log.db", which reads back as server "a" and file "b!!log.db".
  EXPECT_EQ(BuildNetPath(nullptr, "a!!b", "log.db", path), Code(Status::kBadArgument));
  EXPECT_EQ(BuildNetPath(nullptr, "srv", nullptr, path), Code(Status::kNullArgument));
  EXPECT_EQ(BuildNetPath(nullptr, "srv", "log.db", nullptr), Code(Status::kNullArgument));
}

TEST_F(NetPathTest, AServerFileMustResolveInsideTheServersFolder) {
  // The names of these links climb nowhere, so the text check lets them pass; just the resolved
  // path tells link.db, which leads out, from inner-link.db, which stays inside.
  ASSERT_EQ(symlink(Path("outside.db").c_str(), Path("srv/link.db").c_str()), 0);
  ASSERT_EQ(symlink(Path("srv/log.db").c_str(), Path("srv/logs/inner-link.db").c_str()), 0);
  ASSERT_EQ(symlink("/", Path("srv/root").c_str()), 0);
  struct Case {
    const char* server;
    std::string file;
    NotesStatus status;
  };
  // The order of the checks shows in the statuses. "../srv/../missing.db" is refused for its text
  // before anyone looks for the file, and an absolute path is refused even though it names a file
  // inside the folder. The lower-case server name is unknown because names are matched exactly.
  const Case cases[] = {
      {"CN=Srv/O=Org", "log.db", 0},
      {"CN=Srv/O=Org", "logs/old.db", 0},
      {"CN=Srv/O=Org", "logs/../log.db", 0},
      {"CN=Srv/O=Org", "logs/inner-link.db", 0},
      {"CN=Srv/O=Org", "missing.db", Code(Status::kFileNotFound)},
      {"CN=Srv/O=Org", "", Code(Status::kFileNotFound)},
      {"CN=Srv/O=Org", Path("srv/log.db"), Code(Status::kAbsolutePathOnServer)},
      {"CN=Srv/O=Org", "../outside.db", Code(Status::kPathEscapes)},
      {"CN=Srv/O=Org", "logs/../../outside.db", Code(Status::kPathEscapes)},
      {"CN=Srv/O=Org", "../srv/../missing.db", Code(Status::kPathEscapes)},
      {"CN=Srv/O=Org", "link.db", Code(Status::kPathEscapes)},
      {"CN=Srv/O=Org", "root/etc/passwd", Code(Status::kPathEscapes)},
      {"CN=Other/O=Org", "log.db", Code(Status::kUnknownServer)},
      {"cn=srv/o=org", "log.db", Code(Status::kUnknownServer)},
      {"", "outside.db", 0},  // the local machine: the data directory
  };
  for (const Case& c : cases) {
    const NotesStatus s = OpenOn(c.server, c.file);
    EXPECT_EQ(s, c.status) << c.server << " " << c.file;
    if (c.status != 0) {
      // A refusal must have a text of its own, different from the one for success.
      EXPECT_NE(storetest::StatusText(s), storetest::StatusText(0)) << c.file;
    }
  }
}

TEST_F(NetPathTest, AServerWhoseFolderIsGoneIsReported) {
  ASSERT_EQ(mkdir(Path("gone").c_str(), 0755), 0);
  ASSERT_TRUE(notesrt::admin::AddServer("Gone", Path("gone")).ok());
  // The server stays registered while its folder goes, so the name is still found and the failure
  // comes from resolving the folder.
  ASSERT_EQ(rmdir(Path("gone").c_str()), 0);
  EXPECT_EQ(OpenOn("Gone", "log.db"), Code(Status::kFolderNotFound));
}

TEST_F(NetPathTest, AMalformedNetworkPathIsRefused) {
  DbHandle db = 0;
  // There is no second mark to end the server name, so the text cannot be split.
  EXPECT_EQ(OpenDatabase("!!CN=Srv/O=Org", &db), Code(Status::kBadArgument));
  // An empty server name is the local machine.
  EXPECT_EQ(OpenDatabase("!!!!outside.db", &db), 0);
  EXPECT_EQ(CloseDatabase(db), 0);
}

}  // namespace
