// A small tmpfs of its own for the tests of a full disk. Mounting needs root
// (as CI runs); elsewhere `reason()` says why there is none, for GTEST_SKIP.
#ifndef QUILLMAR_TESTS_SUPPORT_SMALL_DISK_H_
#define QUILLMAR_TESTS_SUPPORT_SMALL_DISK_H_

#include <cstddef>
#include <string>

namespace testsupport {

class SmallDisk {
 public:
  // Mounts a tmpfs of `kib` KiB on a new folder under the temporary folder.
  explicit SmallDisk(std::size_t kib);
  // Unmounts it (lazily, should a child still hold a file) and removes the folder.
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

  // Writes a filler file until the disk takes no more, then gives back
  // `leaveKib` KiB of it: the disk is then full but for those.
  void Fill(std::size_t leaveKib = 0);
  // Removes the filler.
  void Free();
  // Makes the disk larger, keeping what it holds, so that a test can read
  // back what a full disk let through.
  void Grow(std::size_t kib);

 private:
  std::string FillerPath() const { return path_ + "/filler"; }

  std::string path_;
  std::string reason_;
  bool mounted_ = false;
};

}  // namespace testsupport

#endif  // QUILLMAR_TESTS_SUPPORT_SMALL_DISK_H_
