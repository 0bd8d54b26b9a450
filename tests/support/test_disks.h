#pragma once
// Small file systems of fixed size for tests of what a full disk does: a
// tmpfs, or an ext4 made in a file, mounted in a mount namespace that no
// other process sees. Mounting needs root; a test without it skips.

#include <filesystem>
#include <memory>
#include <string>

namespace orvane::test {

// A mount namespace of this thread's own while the object lives, in which
// root may mount file systems for a test that no other process sees.
class PrivateMounts {
 public:
  PrivateMounts();
  ~PrivateMounts();
  PrivateMounts(const PrivateMounts&) = delete;
  PrivateMounts& operator=(const PrivateMounts&) = delete;
  bool ok() const { return ok_; }

 private:
  int old_;
  int cwd_;
  bool entered_ = false;
  bool ok_ = false;
};

// A mount for the length of a test.
class TestMount {
 public:
  TestMount(const std::string& source, const std::filesystem::path& target, const char* type,
            unsigned long flags, const char* data);
  ~TestMount() { Unmount(); }
  TestMount(const TestMount&) = delete;
  TestMount& operator=(const TestMount&) = delete;
  bool mounted() const { return mounted_; }
  void Unmount();

 private:
  std::filesystem::path target_;
  bool mounted_;
};

// An ext4 file system of `megabytes` made in the file `image` and mounted at
// `target` through a loop device, which goes with the mount. Blocks of 4096
// bytes, none kept for root and no journal, so that the blocks a test leaves
// free are the blocks a write may take, and a removed file's are free at once.
class Ext4Mount {
 public:
  Ext4Mount(const std::filesystem::path& image, const std::filesystem::path& target,
            int megabytes);
  bool mounted() const { return mount_ != nullptr && mount_->mounted(); }
  // Why it is not mounted.
  const std::string& error() const { return error_; }

 private:
  std::unique_ptr<TestMount> mount_;
  std::string error_;
};

// Fills the file system of `disk` with files in `disk`/fill until `blocks`
// blocks of data are left free, and then, unless it is negative, until
// `inodes` inodes are. A file system that spends blocks of its own on a large
// file's map (ext4) is measured again until the count is right.
void FillDisk(const std::filesystem::path& disk, long blocks, long inodes = -1);

}  // namespace orvane::test
