#include "zkt/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::zkt::local_file {

std::string NotAFile(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "";
    case S_IFDIR: return "it is a directory, not a file";
    case S_IFIFO: return "it is a FIFO (named pipe), not a regular file";
    case S_IFSOCK: return "it is a socket, not a regular file";
    case S_IFCHR:
    case S_IFBLK: return "it is a device, not a regular file";
    default: return "it is not a regular file";
  }
}

std::string NotAFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "";
  return NotAFile(st.st_mode);
}

std::string WithReason(const std::string& text, const std::string& why) {
  return why.empty() ? text : text + ": " + why;
}

ReadResult Read(const std::string& path, std::uintmax_t max_size) {
  ReadResult result;
  result.why = NotAFile(path);
  if (!result.why.empty()) return result;
  // Without O_NONBLOCK, opening a FIFO waits for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return result;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !(result.why = NotAFile(st.st_mode)).empty()) {
    // Swapped for something else since the stat: refused the same way.
    ::close(fd);
    return result;
  }
  // A regular file is read as any other, whatever the file system.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  result.opened = true;
  result.size = static_cast<std::uintmax_t>(st.st_size);
  if (result.size > max_size) {
    result.ok = ::close(fd) == 0;
    return result;
  }
  // To the end, wherever that is now: the file may have changed since fstat.
  result.content.resize(static_cast<std::size_t>(result.size));
  std::size_t got = 0;
  for (;;) {
    if (got == result.content.size()) {
      if (got > max_size) break;
      result.content.resize(got + 4096);
    }
    const ssize_t n = ::read(fd, result.content.data() + got, result.content.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  result.content.resize(got);
  result.size = got;
  if (result.size > max_size) result.content.clear();
  result.ok = ::close(fd) == 0;
  return result;
}

}  // namespace orvane::zkt::local_file
