/*
 * Builds the small file systems that full-disk tests need. PrivateMounts moves the calling thread
 * into its own mount namespace and takes it back on destruction. TestMount mounts and lazily
 * detaches. Ext4Mount sizes an image file, formats it with mkfs.ext4, attaches it to a free loop
 * device and mounts it, reporting failure as a string in error() instead of throwing. FillDisk
 * writes a file and trims it, measuring again each round until exactly the wanted number of blocks
 * stays free, and then uses up inodes with empty files.
 */
#include "support/test_disks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

extern char** environ;

namespace orvane::test {

namespace fs = std::filesystem;

// Both descriptors are opened before unshare, so old_ refers to the namespace the thread came
// from.
PrivateMounts::PrivateMounts()
    : old_(::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC)),
      cwd_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  // Entering only when both opened guarantees the destructor has a namespace and a folder to
  // return to.
  entered_ = old_ >= 0 && cwd_ >= 0 && ::unshare(CLONE_NEWNS) == 0;
  // Mounts made here must not reach the namespace it was copied from.
  ok_ = entered_ && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

PrivateMounts::~PrivateMounts() {
  // Going back moves the thread to the namespace's root: its folder too.
  if (entered_ && ::setns(old_, CLONE_NEWNS) == 0) static_cast<void>(::fchdir(cwd_));
  if (old_ >= 0) ::close(old_);
  if (cwd_ >= 0) ::close(cwd_);
}

TestMount::TestMount(const std::string& source, const fs::path& target, const char* type,
                     unsigned long flags, const char* data)
    : target_(target), mounted_(::mount(source.c_str(), target.c_str(), type, flags, data) == 0) {}

void TestMount::Unmount() {
  // MNT_DETACH detaches even while files below the target are still open.
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
  mounted_ = false;
}

namespace {

// Reads errno, so it must be called straight after the failing call.
std::string Failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Runs mkfs.ext4 on `image`; empty, or why it failed.
std::string MakeExt4(const fs::path& image) {
  const char* const kPrograms[] = {"/usr/sbin/mkfs.ext4", "/sbin/mkfs.ext4"};
  const char* program = nullptr;
  for (const char* candidate : kPrograms) {
    // The first executable candidate wins.
    if (program == nullptr && ::access(candidate, X_OK) == 0) program = candidate;
  }
  if (program == nullptr) return "mkfs.ext4 not found (package e2fsprogs)";
  // -F allows formatting a regular file; -b 4096, -m 0 and ^has_journal give the geometry the
  // header promises; nodiscard skips discarding the image's blocks.
  std::vector<std::string> args = {program, "-q", "-F", "-b", "4096", "-m", "0",
                                   "-O", "^has_journal", "-E", "nodiscard", image.native()};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (const int error = ::posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ)) {
    return std::string("cannot run mkfs.ext4: ") + std::strerror(error);
  }
  int status = 0;
  // Waits again when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Death by a signal or a non-zero exit both count as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "mkfs.ext4 failed";
}

// A free loop device serving `image`, cleared once it is unmounted and
// closed. Another test may take the device found free first: then the next.
class LoopDevice {
 public:
  // LOOP_CTL_GET_FREE names a device that was free at that moment; LOOP_CONFIGURE failing with
  // EBUSY means someone took it, so the loop asks for another, up to 64 times. LO_FLAGS_AUTOCLEAR
  // detaches the device once its last user is gone.
  explicit LoopDevice(const fs::path& image) {
    const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (backing < 0 || control < 0) {
      error_ = Failed("cannot open " + image.native() + " or /dev/loop-control");
    }
    for (int attempt = 0; error_.empty() && fd_ < 0 && attempt < 64; ++attempt) {
      const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
      if (number < 0) {
        error_ = Failed("no free loop device");
        break;
      }
      path_ = "/dev/loop" + std::to_string(number);
      const int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) {
        error_ = Failed("cannot open " + path_);
        break;
      }
      loop_config config{};
      config.fd = static_cast<__u32>(backing);
      config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
      if (::ioctl(fd, LOOP_CONFIGURE, &config) == 0) {
        fd_ = fd;
      } else {
        // Any other error than EBUSY ends the search.
        if (errno != EBUSY) error_ = Failed("cannot set up " + path_);
        ::close(fd);
      }
    }
    if (error_.empty() && fd_ < 0) error_ = "every free loop device was taken meanwhile";
    // Both descriptors are closed whether or not a device was set up.
    if (backing >= 0) ::close(backing);
    if (control >= 0) ::close(control);
  }
  ~LoopDevice() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace

Ext4Mount::Ext4Mount(const fs::path& image, const fs::path& target, int megabytes) {
  {
    const int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // off_t is widened before the shift so it cannot overflow int: 8 megabytes gives 8 << 20 =
    // 8388608 bytes.
    const bool sized = fd >= 0 && ::ftruncate(fd, off_t{megabytes} << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
      error_ = Failed("cannot make " + image.native());
      return;
    }
  }
  error_ = MakeExt4(image);
  if (!error_.empty()) return;
  // The device stays open until it is mounted: it is cleared on its last close.
  const LoopDevice loop(image);
  error_ = loop.error();
  if (!error_.empty()) return;
  mount_ = std::make_unique<TestMount>(loop.path(), target, "ext4", 0, nullptr);
  // Failed("cannot mount") is built from the errno the mount left.
  if (!mount_->mounted()) error_ = Failed("cannot mount " + loop.path());
}

// free() reads statvfs afresh each call and returns the available blocks and inodes. Example with
// frsize 4096: 1000 blocks free and 10 wanted gives a write of 990 × 4096 bytes; if the file's map
// then costs two more blocks, 8 are free, and the next round truncates the file by 2 × 4096 bytes.
// Rounds stop when the count matches, or after 16.
void FillDisk(const fs::path& disk, long blocks, long inodes) {
  struct statvfs st {};
  const auto free = [&] {
    EXPECT_EQ(::statvfs(disk.c_str(), &st), 0);
    return std::make_pair(static_cast<long>(st.f_bavail), static_cast<long>(st.f_favail));
  };
  fs::create_directory(disk / "fill");
  const int fd = ::open((disk / "fill" / "space").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // Closed however this returns: an open file keeps its blocks once removed.
  const std::unique_ptr<const int, void (*)(const int*)> closed(&fd, [](const int* f) { ::close(*f); });
  off_t size = 0;
  for (int round = 0; round < 16 && free().first != blocks; ++round) {
    // The second free() call also refreshes st.f_frsize used here.
    const off_t change = static_cast<off_t>(free().first - blocks) * static_cast<off_t>(st.f_frsize);
    if (change < 0) {
      size = std::max<off_t>(0, size + change);
      ASSERT_EQ(::ftruncate(fd, size), 0);
    } else {
      // Short of the last blocks, which the file's own map may take.
      const std::string bytes(static_cast<std::size_t>(change), 'f');
      const ssize_t written = ::pwrite(fd, bytes.data(), bytes.size(), size);
      // Running out of space is tolerated; only the bytes actually written are added to size.
      ASSERT_TRUE(written >= 0 || errno == ENOSPC) << std::strerror(errno);
      size += std::max<ssize_t>(written, 0);
    }
    // Forces allocation so the next statvfs counts the blocks this round used.
    ASSERT_EQ(::fsync(fd), 0);
  }
  // Each empty file takes one inode, until exactly `inodes` remain; skipped when inodes is
  // negative.
  for (int i = 0; inodes >= 0 && free().second > inodes; ++i) {
    const int file = ::open((disk / "fill" / std::to_string(i)).c_str(),
                            O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
  }
  // Fails the test if 16 rounds were not enough to reach the count.
  ASSERT_EQ(free().first, blocks);
  if (inodes >= 0) {
    ASSERT_EQ(free().second, inodes);
  }
}

}  // namespace orvane::test
