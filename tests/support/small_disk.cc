// Small tmpfs mounts for the full-disk tests.
#include "tests/support/small_disk.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace testsupport {

// Failures here do not throw: they leave `mounted_` false and the cause in `reason_`, so a test
// can skip itself.
SmallDisk::SmallDisk(std::size_t kib) {
  if (::geteuid() != 0) {
    reason_ = "mounting a small tmpfs needs root; the full-disk cases are not run";
    return;
  }
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "quillmar-small-disk-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    reason_ = std::string("mkdtemp: ") + std::strerror(errno);
    return;
  }
  // Set only once the folder exists, since the destructor takes a non-empty path as a folder to
  // remove.
  path_ = tmpl;
  const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    reason_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    ::rmdir(path_.c_str());
    return;
  }
  mounted_ = true;
}

SmallDisk::~SmallDisk() {
  // The unmount has to come first, because rmdir fails on a mount point.
  if (mounted_) {
    ::umount2(path_.c_str(), MNT_DETACH);
  }
  if (!path_.empty()) {
    ::rmdir(path_.c_str());
  }
}

void SmallDisk::Fill(std::size_t leaveKib) {
  const int fd = ::open(FillerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot make the filler: " + std::string(std::strerror(errno)));
  }
  const std::vector<char> block(4096, 'f');
  off_t size = 0;
  for (;;) {
    const ssize_t n = ::write(fd, block.data(), block.size());
    // A full disk shows as a failed write, which ends the loop; a short write before it still
    // counts towards `size`.
    if (n <= 0) {
      break;
    }
    size += n;
  }
  const off_t leave = static_cast<off_t>(leaveKib) * 1024;
  // Cutting the tail frees its space: a filler of 1048576 bytes with `leaveKib` 16 shrinks to
  // 1032192. A filler no larger than the space asked for is cut to nothing.
  if (::ftruncate(fd, size > leave ? size - leave : 0) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot cut the filler: " + std::string(std::strerror(errno)));
  }
  ::close(fd);
}

void SmallDisk::Free() { ::unlink(FillerPath().c_str()); }

void SmallDisk::Grow(std::size_t kib) {
  const std::string options = "size=" + std::to_string(kib) + "k";
  // `kib` is the new total, not an addition. A remount changes the limit in place and keeps the
  // files; the other flags are given again because a remount sets them anew.
  if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
    throw std::runtime_error("cannot grow the tmpfs: " + std::string(std::strerror(errno)));
  }
}

}  // namespace testsupport
