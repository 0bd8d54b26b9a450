/*
 * Creates an entry of one chosen kind at a path (a regular file, a symlink to a sibling ".real"
 * file, an empty directory or a FIFO) and later checks that it is still exactly that. For a FIFO
 * it keeps an O_PATH descriptor and a writer thread whose blocking write open returns once a
 * reader opens the FIFO, setting fifo_opened_. The destructor releases that thread with its own
 * read open before joining. Unchanged compares the path's type, without following links, and its
 * content or inode with what was made.
 */
#include "support/path_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening through this path reaches the FIFO held by fd even if its name has since been replaced.
std::string Proc(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

ThingAt::ThingAt(fs::path path, PathKind kind, const std::string& content)
    : path_(std::move(path)), kind_(kind) {
  fs::create_directories(path_.parent_path());
  switch (kind_) {
    case PathKind::kFile:
      WriteFile(path_, content);
      break;
    case PathKind::kLinkToFile:
      WriteFile(path_.native() + ".real", content);
      // The target is relative: "dir/x" links to "x.real" in the same directory.
      fs::create_symlink(path_.filename().native() + ".real", path_);
      break;
    case PathKind::kDirectory:
      fs::create_directory(path_);
      break;
    case PathKind::kFifo:
      if (::mkfifo(path_.c_str(), 0600) != 0 ||
          (fifo_ = ::open(path_.c_str(), O_PATH | O_CLOEXEC)) < 0) {
        throw std::system_error(errno, std::generic_category(), "mkfifo " + path_.string());
      }
      writer_ = std::thread([this] {
        // Blocks until a reader opens the FIFO (or the destructor does).
        const int fd = ::open(Proc(fifo_).c_str(), O_WRONLY | O_CLOEXEC);
        // closing_ is set before the destructor opens the FIFO, so its own open is not counted as
        // a reader.
        if (!closing_) fifo_opened_ = true;
        if (fd >= 0) ::close(fd);
      });
      break;
  }
}

ThingAt::~ThingAt() {
  if (writer_.joinable()) {
    closing_ = true;
    // A non-blocking read open succeeds without a writer and completes the writer's blocking open,
    // so the join returns.
    const int fd = ::open(Proc(fifo_).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  if (fifo_ >= 0) ::close(fifo_);
}

bool ThingAt::Unchanged(const std::string& content) const {
  std::error_code ec;
  // With the error code, a missing path gives a not_found type and Unchanged is false, instead of
  // throwing.
  const fs::file_status status = fs::symlink_status(path_, ec);
  switch (kind_) {
    case PathKind::kFile:
      return status.type() == fs::file_type::regular && ReadFile(path_) == content;
    case PathKind::kLinkToFile:
      return status.type() == fs::file_type::symlink &&
             ReadFile(path_.native() + ".real") == content;
    case PathKind::kDirectory:
      // The directory must also still be empty.
      return status.type() == fs::file_type::directory && fs::is_empty(path_, ec);
    case PathKind::kFifo: {
      struct stat by_path {}, by_fd {};
      // Equal inodes show the path still names the FIFO that was made, not a new one at the same
      // path.
      return ::lstat(path_.c_str(), &by_path) == 0 && ::fstat(fifo_, &by_fd) == 0 &&
             by_path.st_ino == by_fd.st_ino && S_ISFIFO(by_path.st_mode);
    }
  }
  return false;
}

}  // namespace orvane::test
