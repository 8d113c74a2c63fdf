// The runtime's own descriptors of database files: opening a file that a
// connection of this process already holds, and closing that second handle,
// must leave the connection's lock in place, as another process sees it; and
// a file that is not a regular file is refused at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/store.h"

namespace {

using storetest::Code;
using storetest::Status;

// SQLite's shared lock of a database file: bytes 0x40000002 to 0x400001ff.
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedSize = 510;

// Whether another process would be kept from writing the database `path`,
// asked from a child process (fcntl never reports a process's own locks).
bool LockedForOthers(const std::string& path) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kSharedFirst;
    lock.l_len = kSharedSize;
    if (fd < 0 || fcntl(fd, F_GETLK, &lock) != 0) _exit(2);
    _exit(lock.l_type == F_UNLCK ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2);
  return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

class DbFileTest : public storetest::StoreTest {};

TEST_F(DbFileTest, OpeningAndClosingAHeldFileAgainKeepsTheConnectionsLock) {
  // Every connection of the runtime (a walk's read-ahead too) opens its file
  // as OpenDatabase does.
  const DbHandle first = NewDatabase("held.db", true);
  ASSERT_TRUE(LockedForOthers(Path("held.db"))) << "an open connection holds its shared lock";
  for (int round = 0; round < 3; ++round) {
    DbHandle second = 0;
    ASSERT_EQ(OpenDatabase("held.db", &second), 0);
    ASSERT_EQ(CloseDatabase(second), 0);
    EXPECT_TRUE(LockedForOthers(Path("held.db"))) << "round " << round;
  }
  ASSERT_EQ(CloseDatabase(first), 0);
  EXPECT_FALSE(LockedForOthers(Path("held.db"))) << "the last close lets go";
}

TEST_F(DbFileTest, WhatIsNotARegularFileIsRefusedAtOnce) {
  ASSERT_EQ(mkfifo(Path("fifo.db").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(Path("folder.db").c_str(), 0700), 0);
  for (const std::string& path : {Path("fifo.db"), std::string("/dev/null"), Path("folder.db")}) {
    alarm(10);  // a blocked open fails the test instead of hanging it
    DbHandle db = 0;
    EXPECT_EQ(OpenDatabase(path.c_str(), &db), Code(Status::kNotADatabase)) << path;
    alarm(0);
  }
}

}  // namespace
