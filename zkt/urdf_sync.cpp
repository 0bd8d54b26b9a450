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
#include <unordered_map>
#include <fstream>
#include <iterator>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "zkt/urdf_reader.h"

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

// Assigns as many of the three numbers of `text` as it holds, in order; keys
// past the last number read keep their values.
void AssignTriple(YAML::Node entry, const char* text, const std::array<const char*, 3>& keys) {
  std::array<double, 3> values{};
  const std::size_t n = ReadNumbers(text, values.data(), values.size());
  for (std::size_t i = 0; i < n; ++i) entry[keys[i]] = values[i];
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
// limit fails here with the old content untouched. Opened for reading too,
// since the C library's reservation for a file system without its own reads
// the blocks the file already has.
bool WriteInPlace(const std::string& path, const std::string& contents) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const auto size = static_cast<off_t>(contents.size());
  const bool reserved = contents.empty() || ::posix_fallocate(fd, 0, size) == 0;
  const bool ok = reserved && WriteAll(fd, contents) && ::ftruncate(fd, size) == 0 &&
                  ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

// Whether this process may write the file (by its effective ids, as open does).
bool Writable(const std::string& path) {
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

// The template YAML written back from its tree as yaml-cpp's emitter writes
// a tree (collection styles, explicit tags, an anchor for each node that
// stands in several places), except that yaml-cpp drops the quotes of a
// quoted scalar, which then reads as another type: "0123" as 83, 'yes' as
// true, "1.10" as 1.1. Here a scalar that was quoted in the template (or
// tagged "!") is quoted again, with single quotes where it had them, so it
// keeps its text and its type. Comments are not in the tree: they are lost.
class TemplateYaml {
 public:
  explicit TemplateYaml(std::string_view source) : source_(source) {
    // The parser's marks count from after a byte-order mark.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (source_.substr(0, kBom.size()) == kBom) source_.remove_prefix(kBom.size());
  }

  std::string Write(const YAML::Node& doc) {
    Count(doc);
    YAML::Emitter out;
    Emit(out, doc);
    return out.c_str();
  }

 private:
  struct Seen {
    YAML::Node node;
    int places;
    int anchor;  // 0 until written
  };

  // Only nodes from one place in the source can be the same node.
  Seen* Find(const YAML::Node& node) {
    auto [it, end] = seen_.equal_range(node.Mark().pos);
    for (; it != end; ++it)
      if (it->second.node.is(node)) return &it->second;
    return nullptr;
  }

  void Count(const YAML::Node& node) {
    if (Seen* seen = Find(node)) {
      ++seen->places;
      return;
    }
    seen_.emplace(node.Mark().pos, Seen{node, 1, 0});
    if (node.IsSequence()) {
      for (const auto& item : node) Count(item);
    } else if (node.IsMap()) {
      for (const auto& entry : node) {
        Count(entry.first);
        Count(entry.second);
      }
    }
  }

  // Single quotes where the scalar at `mark` had them (past its anchor and
  // tag), else double quotes, which can hold any text.
  YAML::EMITTER_MANIP QuotesAt(const YAML::Mark& mark) const {
    constexpr const char* kBlanks = " \t\r\n";
    std::size_t i = mark.pos < 0 ? source_.size() : static_cast<std::size_t>(mark.pos);
    while (i < source_.size() && (source_[i] == '&' || source_[i] == '!')) {
      i = source_.find_first_not_of(kBlanks, source_.find_first_of(kBlanks, i));
    }
    return i < source_.size() && source_[i] == '\'' ? YAML::SingleQuoted : YAML::DoubleQuoted;
  }

  void Emit(YAML::Emitter& out, const YAML::Node& node) {
    Seen& seen = *Find(node);
    if (seen.places > 1 && seen.anchor != 0) {
      out << YAML::Alias(std::to_string(seen.anchor));
      return;
    }
    const std::string& tag = node.Tag();
    if (!tag.empty() && tag != "?" && tag != "!") out << YAML::VerbatimTag(tag);
    if (seen.places > 1) {
      seen.anchor = ++anchors_;
      out << YAML::Anchor(std::to_string(seen.anchor));
    }
    switch (node.Type()) {
      case YAML::NodeType::Scalar:
        if (tag == "!") out << QuotesAt(node.Mark());
        out << node.Scalar();
        break;
      case YAML::NodeType::Sequence:
        Style(out, node);
        out << YAML::BeginSeq;
        for (const auto& item : node) Emit(out, item);
        out << YAML::EndSeq;
        break;
      case YAML::NodeType::Map:
        Style(out, node);
        out << YAML::BeginMap;
        for (const auto& entry : node) {
          Emit(out, entry.first);
          Emit(out, entry.second);
        }
        out << YAML::EndMap;
        break;
      default:
        out << YAML::Null;
    }
  }

  static void Style(YAML::Emitter& out, const YAML::Node& node) {
    if (node.Style() == YAML::EmitterStyle::Flow) out << YAML::Flow;
    if (node.Style() == YAML::EmitterStyle::Block) out << YAML::Block;
  }

  std::string_view source_;
  std::unordered_multimap<int, Seen> seen_;  // by the node's place in the source
  int anchors_ = 0;
};

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& contents) {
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
  // A file the user may not write is not replaced behind its back by a rename
  // in a folder the user may write: the save fails, as writing it would.
  if (exists && !Writable(target)) return false;
  // A rename would part the names of a file with several hard links.
  if (exists && S_ISREG(old.st_mode) && old.st_nlink > 1) return WriteInPlace(target, contents);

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
    return exists && S_ISREG(old.st_mode) && !full && WriteInPlace(target, contents);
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
         S_ISREG(old.st_mode) && WriteInPlace(target, contents);
}

void SyncUrdfTemplate(const std::string& path, const UrdfFetch& fetch) {
  const std::string tag = "[orvane::zkt::Model::SyncURDF] ";
  tinyxml2::XMLDocument templ;
  if (templ.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
    throw std::invalid_argument(tag + "Failed to load template URDF at [" + path + "]");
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
  if (!ReplaceFileContents(path, std::string(printer.CStr(), printer.CStrSize() - 1))) {
    throw std::runtime_error(tag + "Failed to save updated URDF to [" + path + "]");
  }
}

std::uint64_t SyncKinematicsYamlTemplate(const std::string& path, const UrdfFetch& fetch) {
  const std::string tag = "[orvane::zkt::Model::SyncKinematicsYAML] ";
  // Read here rather than by YAML::LoadFile: the writer looks up quote styles.
  std::string text;
  YAML::Node doc;
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw YAML::BadFile(path);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    doc = YAML::Load(text);
  } catch (const YAML::Exception&) {
    throw std::invalid_argument(tag + "Failed to load template YAML at [" + path + "]");
  }
  YAML::Node kinematics = doc["kinematics"];
  if (!kinematics.IsDefined()) {
    throw std::invalid_argument(tag + "Missing <kinematics> root node in the template YAML");
  }
  tinyxml2::XMLDocument server;
  const auto* robot = ServerRobot(fetch, tag, server);

  std::uint64_t count = 0;
  for (const auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    if (name == nullptr) continue;
    YAML::Node entry = kinematics[name];
    if (!entry.IsDefined()) continue;  // the template decides which joints are synced
    const auto* origin = joint->FirstChildElement("origin");
    if (origin == nullptr) continue;
    if (const char* xyz = origin->Attribute("xyz")) AssignTriple(entry, xyz, {"x", "y", "z"});
    if (const char* rpy = origin->Attribute("rpy")) AssignTriple(entry, rpy, {"roll", "pitch", "yaw"});
    ++count;
    spdlog::debug("[orvane::zkt::Model::SyncKinematicsYAML] Synced [{}]", name);
  }

  if (!ReplaceFileContents(path, TemplateYaml(text).Write(doc))) {
    throw std::runtime_error(tag + "Failed to save updated YAML to [" + path + "]");
  }
  return count;
}

}  // namespace orvane::zkt::model_detail
