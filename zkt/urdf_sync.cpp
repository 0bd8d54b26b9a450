#include "zkt/urdf_sync.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <utility>
#include <vector>

#include "zkt/local_file.h"
#include "zkt/urdf_reader.h"
#include "zkt/yaml_template_edit.h"

namespace orvane::zkt::model_detail {
namespace {

namespace fs = std::filesystem;

// Fetches and parses the controller's URDF into `server`; returns its <robot>.
const tinyxml2::XMLElement* ServerRobot(const UrdfFetch& fetch, const std::string& tag,
                                        tinyxml2::XMLDocument& server) {
  std::string text;
  if (fetch(text).code != static_cast<std::int32_t>(QmvGeneralState::OK)) {
    throw std::runtime_error(tag + "Failed to obtain URDF from server");
  }
  if (server.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::runtime_error(tag + "Failed to parse the URDF obtained from server");
  }
  const auto* robot = server.FirstChildElement("robot");
  if (robot == nullptr) throw std::runtime_error(tag + "Failed to find <robot> element in URDF");
  return robot;
}

const tinyxml2::XMLElement* FirstNamedJoint(const tinyxml2::XMLElement* robot, const char* name) {
  for (const auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* candidate = joint->Attribute("name");
    if (candidate != nullptr && std::string(candidate) == name) return joint;
  }
  return nullptr;
}

bool WriteAll(int fd, const std::string& contents) {
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

// Rewrites the file where it stands, so its owner, mode and other names stay;
// only the content, produced whole beforehand, changes. The space is reserved
// before the first byte is written, so a full disk, a quota or a file-size
// limit fails there, before the old bytes are touched. A reservation that
// fails may still keep the blocks it got and the length they give (ext4 does,
// and so does the C library's own for a file system without one), so a
// failed write gives the file its old length back. Opened for reading too,
// since the C library's reservation reads the blocks the file already has.
bool WriteInPlace(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat old {};
  if (::fstat(fd, &old) != 0) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<off_t>(contents.size());
  const bool reserved = contents.empty() || ::posix_fallocate(fd, 0, size) == 0;
  const bool ok = reserved && WriteAll(fd, contents) && ::ftruncate(fd, size) == 0 &&
                  ::fsync(fd) == 0;
  // Truncated only where the length changed: a truncation marks the file
  // modified even when it keeps its length.
  struct stat now {};
  if (!ok && ::fstat(fd, &now) == 0 && now.st_size != old.st_size) {
    static_cast<void>(::ftruncate(fd, old.st_size) == 0 && ::fsync(fd) == 0);
  }
  return (::close(fd) == 0) && ok;
}

// Whether this process may write the file (by its effective ids, as open does).
bool Writable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& contents,
                         std::string* why) {
  // A symbolic link stays a link: its target is the file that is rewritten,
  // or made when it does not exist yet.
  std::error_code ec;
  fs::path resolved = path;
  for (int hops = 0; hops < 40 && fs::is_symlink(resolved, ec); ++hops) {
    const fs::path to = fs::read_symlink(resolved, ec);
    if (ec) break;
    resolved = to.is_absolute() ? to : resolved.parent_path() / to;
  }
  resolved = fs::weakly_canonical(resolved, ec);
  const std::string target = ec ? path : resolved.native();
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // A folder, a FIFO or a device the user named is no file to replace.
  if (exists && !S_ISREG(old.st_mode)) {
    if (why != nullptr) *why = local_file::NotAFile(old.st_mode);
    return false;
  }
  // A file the user may not write is not replaced behind its back by a rename
  // in a folder the user may write: the save fails, as writing it would.
  if (exists && !Writable(target)) return false;
  // A rename would part the names of a file with several hard links.
  if (exists && old.st_nlink > 1) return WriteInPlace(target, contents);

  const auto slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // A name of its own beside the target. Replacing a file, it is the user's
  // alone until it has the old file's mode, so no one the old mode kept out
  // can open it meanwhile; a file this adds gets the mode of any new file
  // (the umask applies).
  static std::atomic<unsigned> made{0};
  const std::string prefix = folder + "/." + name + "." + std::to_string(::getpid()) + ".";
  std::string temp;
  int fd = -1;
  int open_error = EEXIST;
  for (int attempt = 0; fd < 0 && open_error == EEXIST && attempt < 100; ++attempt) {
    temp = prefix + std::to_string(made++);
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
    open_error = errno;
  }
  if (fd < 0) {
    // A writable file in a folder the user cannot write; but on a full file
    // system the truncated file might not be written back.
    const bool full = open_error == ENOSPC || open_error == EDQUOT;
    return exists && !full && WriteInPlace(target, contents);
  }
  bool ok = true;
  if (exists) {
    // The old owner and group where the process may set them (root may), else
    // the group alone where the user belongs to it; else the file is the
    // user's, as any file the user makes. The mode comes after, since a change
    // of owner clears the set-id bits.
    const bool owner_kept = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
    static_cast<void>(owner_kept);
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, contents) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return true;
  const int rename_error = errno;
  ::unlink(temp.c_str());
  // In a sticky folder such as /tmp only the file's owner may rename over it;
  // a file the user may write is then written in place.
  return ok && (rename_error == EPERM || rename_error == EACCES) && exists &&
         WriteInPlace(target, contents);
}

void SyncUrdfTemplate(const std::string& path, const UrdfFetch& fetch) {
  const std::string tag = "[orvane::zkt::Model::SyncURDF] ";
  const local_file::ReadResult file = local_file::Read(path);
  tinyxml2::XMLDocument templ;
  if (!file.ok || templ.Parse(file.content.data(), file.content.size()) != tinyxml2::XML_SUCCESS) {
    throw std::invalid_argument(
        local_file::WithReason(tag + "Failed to load template URDF at [" + path + "]", file.why));
  }
  auto* templ_robot = templ.FirstChildElement("robot");
  if (templ_robot == nullptr) {
    throw std::invalid_argument(tag + "Failed to find <robot> element in template URDF at [" +
                                path + "]");
  }
  tinyxml2::XMLDocument server;
  const auto* server_robot = ServerRobot(fetch, tag, server);

  for (const auto* joint = server_robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    // Only the first template joint of that name is considered.
    auto* target = const_cast<tinyxml2::XMLElement*>(FirstNamedJoint(templ_robot, name));
    if (target == nullptr) continue;
    const auto* from = joint->FirstChildElement("origin");
    auto* to = target->FirstChildElement("origin");
    if (from == nullptr || to == nullptr) continue;
    const char* rpy = from->Attribute("rpy");
    const char* xyz = from->Attribute("xyz");
    if (rpy == nullptr || xyz == nullptr) continue;
    to->SetAttribute("rpy", rpy);
    to->SetAttribute("xyz", xyz);
  }

  tinyxml2::XMLPrinter printer(nullptr, false);
  templ.Print(&printer);
  std::string why;
  if (!ReplaceFileContents(path, std::string(printer.CStr(), printer.CStrSize() - 1), &why)) {
    throw std::runtime_error(
        local_file::WithReason(tag + "Failed to save updated URDF to [" + path + "]", why));
  }
}

std::uint64_t SyncKinematicsYamlTemplate(const std::string& path, const UrdfFetch& fetch) {
  const std::string tag = "[orvane::zkt::Model::SyncKinematicsYAML] ";
  // Read here rather than by YAML::LoadFile: the save edits this text.
  local_file::ReadResult file = local_file::Read(path);
  const std::string text = std::move(file.content);
  YAML::Node doc;
  try {
    if (!file.ok) throw YAML::BadFile(path);
    doc = YAML::Load(text);
  } catch (const YAML::Exception&) {
    throw std::invalid_argument(
        local_file::WithReason(tag + "Failed to load template YAML at [" + path + "]", file.why));
  }
  // A plain value or a list at the top has no "kinematics" entry (yaml-cpp's
  // lookup would throw its bare subscript error for a plain value).
  const YAML::Node kinematics = doc.IsMap() ? std::as_const(doc)["kinematics"] : YAML::Node();
  if (!doc.IsMap() || !kinematics.IsDefined()) {
    throw std::invalid_argument(tag + "Missing <kinematics> root node in the template YAML");
  }
  if (kinematics.IsScalar()) {
    throw std::invalid_argument(tag + "The <kinematics> root node of the template YAML at [" +
                                path + "] is a plain value, not a mapping");
  }
  const auto refused = [&](const std::string& why) {
    return std::runtime_error(tag + "Cannot save [" + path + "] changing only its joint values: " +
                              why + "; the file is unchanged");
  };
  if (WideEncoding(text)) throw refused("it is UTF-16 or UTF-32 text");
  KinematicsTextEdit edit(text, doc);
  try {
    edit.CheckDocument(kinematics);
  } catch (const TemplateEditRefused& e) {
    throw refused(e.what());
  }
  tinyxml2::XMLDocument server;
  const auto* robot = ServerRobot(fetch, tag, server);

  std::uint64_t count = 0;
  for (const auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    // The template decides which joints are synced.
    if (!kinematics[name].IsDefined()) continue;
    const auto* origin = joint->FirstChildElement("origin");
    if (origin == nullptr) continue;
    // As many of the three numbers of each text as it holds, in order; keys
    // past the last number read keep their values.
    std::vector<std::pair<const char*, double>> values;
    const auto read = [&](const char* attribute, const std::array<const char*, 3>& keys) {
      const char* numbers = origin->Attribute(attribute);
      std::array<double, 3> read{};
      const std::size_t n = numbers == nullptr ? 0 : ReadNumbers(numbers, read.data(), read.size());
      for (std::size_t i = 0; i < n; ++i) values.emplace_back(keys[i], read[i]);
    };
    read("xyz", {"x", "y", "z"});
    read("rpy", {"roll", "pitch", "yaw"});
    try {
      if (!values.empty()) edit.Assign(kinematics, name, values);
    } catch (const TemplateEditRefused& e) {
      throw refused(e.what());
    }
    ++count;
    spdlog::debug("[orvane::zkt::Model::SyncKinematicsYAML] Synced [{}]", name);
  }

  std::string edited;
  try {
    edited = edit.Result();
  } catch (const TemplateEditRefused& e) {
    throw refused(e.what());
  }
  std::string why;
  if (!ReplaceFileContents(path, edited, &why)) {
    throw std::runtime_error(
        local_file::WithReason(tag + "Failed to save updated YAML to [" + path + "]", why));
  }
  return count;
}

}  // namespace orvane::zkt::model_detail
