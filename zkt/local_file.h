#pragma once
// The files this library reads or rewrites for its user (templates, uploads,
// downloads, collision meshes) are regular files: a path that leads, its
// symbolic links followed, to a directory, a FIFO, a socket or a device is
// refused at once, before anything is read or written. Reading a FIFO would
// wait for a writer that never comes; writing a folder's name fails with an
// error that does not say why.

#include <sys/types.h>

#include <cstdint>
#include <limits>
#include <string>

namespace orvane::zkt::local_file {

// Why a file of this mode is no regular file ("it is a directory", ...);
// empty for a regular file.
std::string NotAFile(mode_t mode);

// The same for what `path` leads to; empty when that is a regular file, or
// nothing at all (a file that may be made there), or when it cannot be told
// (the open or the write that follows reports that).
std::string NotAFile(const std::string& path);

// "text: why", or the text alone when there is no reason to give.
std::string WithReason(const std::string& text, const std::string& why);

struct ReadResult {
  bool ok = false;
  bool opened = false;   // a failed read that got past the open
  std::string why;       // on failure: NotAFile's reason, or empty
  std::string content;   // the whole file, unless it is larger than asked
  std::uintmax_t size = 0;
};

// Reads the regular file at `path` whole. A file of more than `max_size`
// bytes is measured only (`size`), and the read still succeeds. What is no
// regular file is refused before it is opened; what was opened is tested
// again, without waiting, so a FIFO swapped in meanwhile blocks nothing.
ReadResult Read(const std::string& path,
                std::uintmax_t max_size = std::numeric_limits<std::uintmax_t>::max());

}  // namespace orvane::zkt::local_file
