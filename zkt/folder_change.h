#pragma once
// What a download changes in the user's folders, recorded as it is made, so
// that a download refused midway can put the folders back as they were.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::zkt {

class FolderChange {
 public:
  // `tag` begins the messages: "[orvane::zkt::FileIO::<operation>] ".
  explicit FolderChange(std::string tag);
  // Puts back what was neither kept nor put back already.
  ~FolderChange();
  FolderChange(const FolderChange&) = delete;
  FolderChange& operator=(const FolderChange&) = delete;

  // Creates `dir` and the folders above it that are missing, and records each
  // one made where it really is: after a ".." or a link, `dir`'s text names
  // folders elsewhere, some of them the user's. On failure, throws
  // std::filesystem::filesystem_error "<tag>Failed to create directory
  // [<dir>]: <why>" once those it made are gone again.
  void MakeFolders(const std::filesystem::path& dir);

  // Runs `save`, which writes the file at `path` (through a link, the link's
  // target) or throws; what was there is remembered first, so a save that
  // throws after it changed the file is put back too.
  void Save(const std::filesystem::path& path, const std::function<void()>& save);

  // Removes the file or link at `path`, remembering it; false when it stays.
  bool Remove(const std::filesystem::path& path);

  // Moves `path` aside under a hidden name of its own in its folder; the
  // aside goes for good once the change is kept.
  std::error_code MoveAside(const std::filesystem::path& path);

  // The change stays; what was moved aside is removed.
  void Keep();

  // Undoes what was recorded and returns what could not be put back, one
  // phrase each. What this change wrote goes first, so that what it replaced
  // or removed finds the room and the inodes it had; the files replaced come
  // back last first, each then needing no more room than its own save had.
  // A file that still holds its earlier content is left as it is.
  std::vector<std::string> PutBack();

 private:
  enum class Kind { kCreated, kReplaced, kRemoved };
  struct File {
    Kind kind;
    std::filesystem::path path;
    std::filesystem::path made;          // kCreated: the file made, its links followed
    std::optional<std::string> content;  // kReplaced, kRemoved: empty when unreadable
    std::optional<std::filesystem::path> link_to;  // kRemoved: a symbolic link
    mode_t mode = 0;                                // kRemoved
    uid_t uid = 0;
    gid_t gid = 0;
  };
  struct Aside {
    std::filesystem::path path;
    std::filesystem::path aside;
  };

  std::string tag_;
  std::vector<std::filesystem::path> folders_;  // in the order made
  std::vector<File> files_;                     // in the order changed
  std::vector<Aside> asides_;
  unsigned next_aside_ = 0;
};

// Runs `change` on a FolderChange, which is kept when `change` returns. When
// it throws, what it changed is put back and the exception goes on; if
// something could not be put back, it goes on as a std::runtime_error whose
// message adds what.
void AllOrNothing(const std::string& tag, const std::function<void(FolderChange&)>& change);

}  // namespace orvane::zkt
