#include "zkt/folder_change.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "zkt/local_file.h"
#include "zkt/urdf_sync.h"

namespace orvane::zkt {

namespace fs = std::filesystem;

namespace {

// The folders of `dir` that are missing, deepest first, found as
// create_directories finds them: "." and ".." are no folder to make.
std::vector<fs::path> Missing(const fs::path& dir, std::error_code& ec) {
  if (dir.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
  fs::file_status status = fs::status(dir, ec);
  if (fs::is_directory(status)) {
    ec.clear();
    return {};
  }
  if (ec && !fs::status_known(status)) return {};
  if (fs::exists(status)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return {};
  }
  std::vector<fs::path> missing;
  fs::path p = dir;
  if (p.has_relative_path() && !p.has_filename()) p = p.parent_path();  // a trailing slash
  for (;;) {
    const fs::path name = p.filename();
    if (name != "." && name != "..") missing.push_back(p);
    p = p.parent_path();
    if (p.empty()) break;
    status = fs::status(p, ec);
    if (status.type() == fs::file_type::not_found) continue;
    if (fs::exists(status)) {
      if (ec) return {};
      if (!fs::is_directory(status)) {
        ec = std::make_error_code(std::errc::not_a_directory);
        return {};
      }
    }
    break;  // a folder, or what cannot be told: making the next one says
  }
  ec.clear();
  return missing;
}

// Whether the file at `path` holds `content`: a save that failed before it
// changed the file has nothing to put back, and rewriting it anyway would
// need room that a full disk may not have.
bool Holds(const fs::path& path, const std::string& content) {
  const local_file::ReadResult now = local_file::Read(path.native());
  return now.ok && now.content == content;
}

std::string Note(const std::vector<std::string>& left) {
  std::string note = "; could not put back all it changed: ";
  for (std::size_t i = 0; i < left.size(); ++i) note += (i == 0 ? "" : "; ") + left[i];
  return note;
}

}  // namespace

FolderChange::FolderChange(std::string tag) : tag_(std::move(tag)) {}

FolderChange::~FolderChange() { PutBack(); }

void FolderChange::MakeFolders(const fs::path& dir) {
  std::error_code ec;
  const std::vector<fs::path> missing = Missing(dir, ec);
  for (auto it = missing.rbegin(); !ec && it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec)) continue;
    // Where it is, found right after it was made.
    std::error_code unresolved;
    fs::path made = fs::canonical(*it, unresolved);
    if (!unresolved) folders_.push_back(std::move(made));
  }
  if (!ec) return;
  const fs::filesystem_error cause("cannot create directories", dir, ec);
  const std::vector<std::string> left = PutBack();
  throw fs::filesystem_error(tag_ + "Failed to create directory [" + dir.native() + "]: " +
                                 cause.what() + (left.empty() ? "" : Note(left)),
                             dir, ec);
}

void FolderChange::Save(const fs::path& path, const std::function<void()>& save) {
  File file{};
  file.path = path;
  std::error_code ec;
  file.kind = fs::status(path, ec).type() == fs::file_type::not_found ? Kind::kCreated
                                                                        : Kind::kReplaced;
  if (file.kind == Kind::kReplaced) {
    local_file::ReadResult earlier = local_file::Read(path.native());
    if (earlier.ok) file.content = std::move(earlier.content);
  }
  // Recorded before the write: a save that fails may still have changed the
  // file (made it, or left it longer), and the refusal puts that back too.
  files_.push_back(std::move(file));
  const std::size_t at = files_.size() - 1;
  // Once the save returned or threw. The file made is found where it is
  // (through a link, the link's target). Where nothing was made, or the save
  // threw on a file whose earlier content could not be read (the writer
  // refuses what is no regular file without touching it), there is nothing
  // to put back, and naming the file would say that it changed.
  const auto settle = [&](bool threw) {
    File& f = files_[at];
    std::error_code unresolved;
    if (f.kind == Kind::kCreated) {
      fs::path made = fs::canonical(path, unresolved);
      if (!unresolved) {
        f.made = std::move(made);
        return;
      }
      if (fs::status(path, unresolved).type() != fs::file_type::not_found) return;
    } else if (!threw || f.content) {
      return;
    }
    files_.erase(files_.begin() + static_cast<std::ptrdiff_t>(at));
  };
  try {
    save();
  } catch (...) {
    settle(true);
    throw;
  }
  settle(false);
}

bool FolderChange::Remove(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  File file{};
  file.kind = Kind::kRemoved;
  file.path = path;
  file.mode = st.st_mode & 07777;
  file.uid = st.st_uid;
  file.gid = st.st_gid;
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    file.link_to = fs::read_symlink(path, ec);
    if (ec) return false;
  } else {
    local_file::ReadResult earlier = local_file::Read(path.native());
    if (earlier.ok) file.content = std::move(earlier.content);
  }
  if (::unlink(path.c_str()) != 0) return false;
  files_.push_back(std::move(file));
  return true;
}

std::error_code FolderChange::MoveAside(const fs::path& path) {
  // A short name: the file's own may be as long as a name may be.
  const std::string prefix = "." + std::to_string(::getpid()) + ".";
  fs::path aside;
  std::error_code probe;
  do {
    aside = path.parent_path() / (prefix + std::to_string(next_aside_++) + ".aside");
  } while (fs::exists(fs::symlink_status(aside, probe)));
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (!ec) asides_.push_back({path, aside});
  return ec;
}

void FolderChange::Keep() {
  // Removing what was moved aside does not fail but for an I/O error, which
  // leaves a hidden file behind.
  std::error_code ec;
  for (const Aside& a : asides_) fs::remove(a.aside, ec);
  folders_.clear();
  files_.clear();
  asides_.clear();
}

std::vector<std::string> FolderChange::PutBack() {
  std::vector<std::string> left;
  for (const File& f : files_) {
    if (f.kind != Kind::kCreated) continue;
    if (f.made.empty() || (::unlink(f.made.c_str()) != 0 && errno != ENOENT)) {
      left.push_back("the new file [" + f.path.native() + "] stays");
    }
  }
  for (auto it = files_.rbegin(); it != files_.rend(); ++it) {
    const std::string path = "[" + it->path.native() + "]";
    if (it->kind == Kind::kReplaced) {
      if (!it->content) {
        left.push_back(path + " keeps the new content, the earlier could not be read");
      } else if (!Holds(it->path, *it->content) &&
                 !model_detail::ReplaceFileContents(it->path.native(), *it->content)) {
        left.push_back(path + " keeps the new content");
      }
    } else if (it->kind == Kind::kRemoved) {
      std::error_code ec;
      if (it->link_to) {
        fs::create_symlink(*it->link_to, it->path, ec);
      } else if (!it->content ||
                 !model_detail::ReplaceFileContents(it->path.native(), *it->content)) {
        ec = std::make_error_code(std::errc::io_error);
      }
      if (ec) {
        left.push_back(path + " is missing" +
                       (it->link_to || it->content ? "" : ", its content could not be read"));
        continue;
      }
      // The owner before the mode, since a change of owner clears the set-id bits.
      if (::lchown(it->path.c_str(), it->uid, it->gid) != 0 ||
          (!it->link_to && ::chmod(it->path.c_str(), it->mode) != 0)) {
        left.push_back(path + " is back with another owner or mode");
      }
    }
  }
  for (auto it = asides_.rbegin(); it != asides_.rend(); ++it) {
    std::error_code ec;
    fs::rename(it->aside, it->path, ec);
    if (ec) left.push_back("[" + it->path.native() + "] is left as [" + it->aside.native() + "]");
  }
  // Only an empty folder is removed: one that is not holds what was not put
  // back, or what another program put there meanwhile.
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    if (::rmdir(it->c_str()) != 0 && errno != ENOENT) {
      left.push_back("the new folder [" + it->native() + "] stays");
    }
  }
  folders_.clear();
  files_.clear();
  asides_.clear();
  return left;
}

void AllOrNothing(const std::string& tag, const std::function<void(FolderChange&)>& change) {
  FolderChange record(tag);
  try {
    change(record);
  } catch (const std::exception& e) {
    const std::vector<std::string> left = record.PutBack();
    if (left.empty()) throw;
    throw std::runtime_error(e.what() + Note(left));
  }
  record.Keep();
}

}  // namespace orvane::zkt
