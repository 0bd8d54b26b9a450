#pragma once
// What a test puts where the code under test expects a file: the legitimate
// kinds (a file, a symbolic link to one) and those no file operation should
// touch (a directory, a FIFO).

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace orvane::test {

enum class PathKind { kFile, kLinkToFile, kDirectory, kFifo };

struct PathKindCase {
  PathKind kind;
  const char* name;
  const char* refusal;  // what the path is, as a refusal says it; empty: accepted
};

inline constexpr PathKindCase kPathKinds[] = {
    {PathKind::kFile, "regular file", ""},
    {PathKind::kLinkToFile, "symbolic link to a regular file", ""},
    {PathKind::kDirectory, "directory", "it is a directory, not a file"},
    {PathKind::kFifo, "FIFO", "it is a FIFO (named pipe), not a regular file"},
};

// Puts a thing of `kind` at `path`: a file or a link's target (beside it, as
// "<path>.real") holds `content`. A FIFO has a writer standing by that any
// reader's open wakes, and which closes at once: a reader that should have
// refused the FIFO reads nothing and goes on rather than waiting forever.
class ThingAt {
 public:
  ThingAt(std::filesystem::path path, PathKind kind, const std::string& content = "");
  ~ThingAt();
  ThingAt(const ThingAt&) = delete;
  ThingAt& operator=(const ThingAt&) = delete;

  // Whether the path still holds what was put there (for a file or a link's
  // target, with `content`).
  bool Unchanged(const std::string& content) const;
  // Whether something opened the FIFO to read it.
  bool FifoOpened() const { return fifo_opened_; }

 private:
  std::filesystem::path path_;
  PathKind kind_;
  int fifo_ = -1;  // O_PATH descriptor: reaches the FIFO even once renamed over
  std::thread writer_;
  std::atomic<bool> fifo_opened_{false}, closing_{false};
};

}  // namespace orvane::test
