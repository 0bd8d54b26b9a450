#include "zkt/file_io.h"

#include <spdlog/spdlog.h>
#include <tinyxml2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "zkt/folder_change.h"
#include "zkt/local_file.h"
#include "zkt/mesh_file.h"
#include "zkt/robot.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"
#include "zkt/urdf_reader.h"
#include "zkt/urdf_sync.h"
#include "zkt_impl/rpc_call.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

namespace fs = std::filesystem;

namespace {

constexpr zkt_impl::ProcedureId kUrdf = 5;
constexpr zkt_impl::ProcedureId kTrajList = 60;
constexpr zkt_impl::ProcedureId kTrajUpload = 61;
constexpr zkt_impl::ProcedureId kTrajDownload = 62;
constexpr zkt_impl::ProcedureId kProjectList = 63;
constexpr zkt_impl::ProcedureId kProjectUpload = 64;
constexpr zkt_impl::ProcedureId kProjectDownload = 65;
constexpr zkt_impl::ProcedureId kMeshDownload = 66;

constexpr std::uintmax_t kUploadLimit = 1000000;
const std::string kPackagePrefix = "package://";
const char* const kProjectSuffixes[] = {".proj", ".plan"};

using zkt_impl::rpc::IsOk;

std::string Tag(const std::string& operation) {
  return "[orvane::zkt::FileIO::" + operation + "] ";
}

// A name usable as one entry inside a directory: joined to it, it can
// neither leave the directory nor name the directory itself.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// A mesh file a link's collision geometry is made of, and where it goes.
struct MeshSource {
  std::string file_name;
  MeshPlacement placement;
};

// Three finite numbers, or the default when the attribute is absent.
bool ReadPlacementTriple(const tinyxml2::XMLElement* element, const char* attribute,
                         std::array<double, 3>& out) {
  const char* text = element == nullptr ? nullptr : element->Attribute(attribute);
  if (text == nullptr) return true;
  return model_detail::ReadThreeNumbers(text, out) &&
         std::all_of(out.begin(), out.end(), [](double v) { return std::isfinite(v); });
}

// Where a <collision> element puts its <mesh>; nothing when its origin or
// the mesh's scale is malformed.
std::optional<MeshPlacement> PlacementOf(const tinyxml2::XMLElement* collision,
                                         const tinyxml2::XMLElement* mesh) {
  MeshPlacement placement;
  const auto* origin = collision->FirstChildElement("origin");
  if (ReadPlacementTriple(origin, "xyz", placement.xyz) &&
      ReadPlacementTriple(origin, "rpy", placement.rpy) &&
      ReadPlacementTriple(mesh, "scale", placement.scale) &&
      MeshPlacement::ScaleUsable(placement.scale)) {
    return placement;
  }
  return std::nullopt;
}

// Reads the whole local file and its CRC-32. A file of more than `max_size`
// bytes is only measured (`size`), not read, and the result is still a
// success, so that the caller reports it as too large. `why` says what the
// path is when it is no regular file.
QmvState _ReadRawBytes(const fs::path& path, std::uintmax_t max_size,
                       std::vector<std::uint8_t>& bytes, std::uint32_t& crc, std::uintmax_t& size,
                       std::string& why) {
  local_file::ReadResult file = local_file::Read(path.native(), max_size);
  why = std::move(file.why);
  if (!file.ok) {
    if (file.opened) {
      spdlog::debug("Failed to read file [{}] into raw bytes", path.native());
    } else {
      spdlog::debug("Failed to open file [{}]", path.native());
    }
    return zkt_impl::rpc::Failed();
  }
  size = file.size;
  bytes.assign(file.content.begin(), file.content.end());
  if (size <= max_size) crc = zkt_impl::Crc32(bytes);
  return zkt_impl::rpc::Ok();
}

// Written whole beside the file and renamed over it: another program reading
// the file (a second monitor in the same folder, say) sees the old content or
// the new, never part of it.
QmvState _SaveRawBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes,
                       std::string* why = nullptr) {
  if (model_detail::ReplaceFileContents(path.native(), std::string(bytes.begin(), bytes.end()),
                                        why)) {
    return zkt_impl::rpc::Ok();
  }
  spdlog::debug("Failed to save raw bytes to file [{}]", path.native());
  return zkt_impl::rpc::Failed();
}

// Throws std::runtime_error "<text> [<path>]: <what the path is>" when the
// path leads to something that is no regular file.
void RefuseNotAFile(const std::string& text, const fs::path& path) {
  const std::string why = local_file::NotAFile(path.native());
  if (!why.empty()) throw std::runtime_error(text + " [" + path.native() + "]: " + why);
}

// Saves the bytes through `change` or throws the operation's "Failed to save
// file" error, saying what the path is when it is no regular file.
void Save(FolderChange& change, const std::string& operation, const fs::path& path,
          const std::vector<std::uint8_t>& bytes) {
  change.Save(path, [&] {
    std::string why;
    if (!IsOk(_SaveRawBytes(path, bytes, &why))) {
      throw std::runtime_error(local_file::WithReason(
          Tag(operation) + "Failed to save file [" + path.native() + "]", why));
    }
  });
}

// A local file read for upload: refused as unreadable (std::invalid_argument)
// or too large (std::length_error) before anything is sent.
struct Upload {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
};

Upload LoadForUpload(const std::string& operation, const std::string& kind, const fs::path& path) {
  Upload upload;
  std::uintmax_t size = 0;
  std::string why;
  if (!IsOk(_ReadRawBytes(path, kUploadLimit, upload.bytes, upload.crc, size, why))) {
    throw std::invalid_argument(local_file::WithReason(
        Tag(operation) + "Failed to load " + kind + " [" + path.native() + "]", why));
  }
  if (size > kUploadLimit) {
    throw std::length_error(Tag(operation) + "Size of the " + kind + " [" + path.native() +
                            "] has exceeded limit (" + std::to_string(size) + "/" +
                            std::to_string(kUploadLimit) + " bytes)");
  }
  return upload;
}

}  // namespace

class FileIO::Impl {
 public:
  Impl(std::shared_ptr<zkt_impl::ZKTClient> client, const Robot* robot)
      : client_(std::move(client)), robot_(robot) {}
  virtual ~Impl() = default;

  zkt_impl::OperationsRPC& rpc() const { return client_->operations_rpc_; }

  std::vector<std::string> List(zkt_impl::ProcedureId id, const char* operation) const {
    std::vector<std::string> list;
    if (!IsOk(rpc().RequestStringList(id, list))) {
      throw std::runtime_error(Tag(operation) + "No reply from the robot");
    }
    return list;
  }

  std::vector<std::uint8_t> FetchTrajFile(const std::string& file_name) const {
    checks::WithoutNul(Tag("DownloadTrajFile"), file_name, "file_name");
    checks::LongStringFits(Tag("DownloadTrajFile"), file_name, "file_name");
    if (!Listed(List(kTrajList, "traj_files_list"), file_name)) {
      throw std::invalid_argument(Tag("DownloadTrajFile") + "The specified trajectory file [" +
                                  file_name + "] does not exist");
    }
    std::vector<std::uint8_t> bytes;
    if (!IsOk(rpc().RequestFile(kTrajDownload, file_name, bytes))) {
      throw std::runtime_error(Tag("DownloadTrajFile") + "Failed to download trajectory file [" +
                               file_name + "]");
    }
    return bytes;
  }

  std::string DownloadTrajFile(const std::string& file_name) const {
    const auto bytes = FetchTrajFile(file_name);
    return std::string(bytes.begin(), bytes.end());
  }

  void DownloadTrajFile(const std::string& file_name, const std::string& save_dir) const {
    checks::WithoutNul(Tag("DownloadTrajFile"), save_dir, "save_dir");
    // Checked before any request: a listed name such as "../x" or "/etc/x"
    // would otherwise be written outside save_dir.
    if (!IsPlainFileName(file_name)) {
      throw std::invalid_argument(Tag("DownloadTrajFile") + "Trajectory file name [" + file_name +
                                  "] is not a plain file name");
    }
    const auto bytes = FetchTrajFile(file_name);
    AllOrNothing(Tag("DownloadTrajFile"), [&](FolderChange& change) {
      change.MakeFolders(save_dir);
      Save(change, "DownloadTrajFile", fs::path(save_dir) / file_name, bytes);
    });
  }

  void UploadTrajFile(const std::string& file_dir, const std::string& file_name) const {
    checks::WithoutNul(Tag("UploadTrajFile"), file_dir, "file_dir");
    checks::WithoutNul(Tag("UploadTrajFile"), file_name, "file_name");
    checks::LongStringFits(Tag("UploadTrajFile"), file_name, "file_name");
    // The controller lists the name back.
    checks::Utf8(Tag("UploadTrajFile"), file_name, "file_name");
    const fs::path path = fs::path(file_dir) / file_name;
    const Upload upload = LoadForUpload("UploadTrajFile", "trajectory file", path);
    if (!IsOk(rpc().SendFile(kTrajUpload, file_name, upload.crc, upload.bytes))) {
      throw std::runtime_error(Tag("UploadTrajFile") + "Failed to upload trajectory file [" +
                               path.native() + "]");
    }
  }

  void UploadProject(const std::string& project_path) const {
    if (robot_->mode() != Mode::IDLE) {
      throw std::logic_error(Tag("UploadProject") + "Robot is not in IDLE mode");
    }
    checks::WithoutNul(Tag("UploadProject"), project_path, "project_path");
    const fs::path dir(project_path);
    const std::string base = dir.filename().native();
    checks::Utf8(Tag("UploadProject"), base, "project_path");  // the controller lists it back
    // Whatever can be known beforehand is checked for both files before the
    // first is sent (their names as sent, then their contents): once the
    // project file is stored, a plan file refused here would leave it beside
    // the controller's old plan file. The controller can still refuse the plan
    // file itself, and offers no way to take the project file back.
    for (const char* suffix : kProjectSuffixes) {
      checks::LongStringFits(Tag("UploadProject"), base + suffix, "project_path");
    }
    std::vector<std::pair<std::string, Upload>> files;
    for (const char* suffix : kProjectSuffixes) {
      const std::string name = base + suffix;
      files.emplace_back(name, LoadForUpload("UploadProject", "project file", dir / name));
    }
    for (const auto& [name, upload] : files) {
      if (!IsOk(rpc().SendFile(kProjectUpload, name, upload.crc, upload.bytes))) {
        throw std::runtime_error(Tag("UploadProject") + "Failed to upload project file [" +
                                 (dir / name).native() + "]");
      }
    }
  }

  void DownloadProject(const std::string& project_name, const std::string& save_dir) const {
    checks::WithoutNul(Tag("DownloadProject"), project_name, "project_name");
    for (const char* suffix : kProjectSuffixes) {
      checks::LongStringFits(Tag("DownloadProject"), project_name + suffix, "project_name");
    }
    checks::WithoutNul(Tag("DownloadProject"), save_dir, "save_dir");
    // Checked before any request: a listed name such as ".." or "/etc" would
    // put the project outside save_dir.
    if (!IsPlainFileName(project_name)) {
      throw std::invalid_argument(Tag("DownloadProject") + "Project name [" + project_name +
                                  "] is not a plain file name");
    }
    if (!Listed(List(kProjectList, "projects_list"), project_name)) {
      throw std::invalid_argument(Tag("DownloadProject") + "The specified project [" +
                                  project_name + "] does not exist");
    }
    const fs::path dir = fs::path(save_dir) / project_name;
    const fs::path marker = dir / ".project";
    AllOrNothing(Tag("DownloadProject"), [&](FolderChange& change) {
      change.MakeFolders(dir);
      // A folder or a FIFO where a file goes is refused before anything changes.
      for (const char* suffix : kProjectSuffixes) {
        RefuseNotAFile(Tag("DownloadProject") + "Failed to save file",
                       dir / (project_name + suffix));
      }
      RefuseNotAFile(Tag("DownloadProject") + "Failed to create marker file", marker);
      // The marker says the folder holds a whole download: an earlier one's
      // goes before the first file is written, and it comes back only last,
      // or with the files it vouched for when the download is refused.
      if (!change.Remove(marker)) {
        throw std::runtime_error(Tag("DownloadProject") + "Failed to remove marker file [" +
                                 marker.native() + "]");
      }
      for (const char* suffix : kProjectSuffixes) {
        const std::string name = project_name + suffix;
        std::vector<std::uint8_t> bytes;
        if (!IsOk(rpc().RequestFile(kProjectDownload, name, bytes))) {
          throw std::runtime_error(Tag("DownloadProject") + "Failed to download project file [" +
                                   name + "]");
        }
        Save(change, "DownloadProject", dir / name, bytes);
      }
      change.Save(marker, [&] {
        std::string why;
        std::error_code ec;
        if (!IsOk(_SaveRawBytes(marker, {}, &why)) || !fs::exists(marker, ec)) {
          throw std::runtime_error(local_file::WithReason(
              Tag("DownloadProject") + "Failed to create marker file [" + marker.native() + "]",
              why));
        }
      });
    });
  }

  std::vector<LinkCollision> DownloadCollisionMesh(const std::string& save_dir) const {
    const std::string tag = Tag("DownloadCollisionMesh");
    // The folder is swept of stale meshes: cut at a NUL, it would be another.
    checks::WithoutNul(tag, save_dir, "save_dir");
    std::vector<std::uint8_t> urdf;
    if (!IsOk(rpc().RequestFile(kUrdf, robot_->info().serial_number + ".urdf", urdf))) {
      throw std::runtime_error(tag + "Failed to obtain URDF");
    }
    const std::string text(urdf.begin(), urdf.end());
    tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (doc.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
      throw std::runtime_error(tag + "Failed to parse the URDF obtained from server");
    }
    const tinyxml2::XMLElement* robot = doc.FirstChildElement("robot");
    if (robot == nullptr) throw std::runtime_error(tag + "Failed to find <robot> field in URDF");

    std::set<std::string> links;
    // Link name -> the meshes its file is made of: every STL mesh of the
    // link, or else its first mesh.
    std::map<std::string, std::vector<MeshSource>> meshes;
    std::vector<LinkCollision> with_collision;
    for (auto* link = robot->FirstChildElement("link"); link != nullptr;
         link = link->NextSiblingElement("link")) {
      const char* name = link->Attribute("name");
      if (name == nullptr || !IsPlainFileName(name)) {
        throw std::runtime_error(tag + "Invalid link contained in URDF");
      }
      links.insert(name);
      // A link named twice keeps the geometry it was first given.
      if (std::any_of(with_collision.begin(), with_collision.end(),
                      [&](const LinkCollision& c) { return c.link == name; })) {
        continue;
      }
      LinkCollision found{name};
      std::vector<MeshSource> stl, other;
      for (auto* collision = link->FirstChildElement("collision"); collision != nullptr;
           collision = collision->NextSiblingElement("collision")) {
        ++found.elements;
        const tinyxml2::XMLElement* mesh = collision->FirstChildElement("geometry");
        if (mesh != nullptr) mesh = mesh->FirstChildElement("mesh");
        const char* file = mesh == nullptr ? nullptr : mesh->Attribute("filename");
        if (file == nullptr) continue;
        std::string file_name = file;
        if (file_name.compare(0, kPackagePrefix.size(), kPackagePrefix) == 0) {
          file_name.erase(0, kPackagePrefix.size());
        }
        if (!IsStlExtension(fs::path(file_name).extension().native())) {
          other.push_back({std::move(file_name), {}});  // saved as it comes
          continue;
        }
        const std::optional<MeshPlacement> placement = PlacementOf(collision, mesh);
        if (!placement) {
          throw std::runtime_error(tag + "Invalid collision origin or mesh scale of link [" +
                                   name + "] in URDF");
        }
        stl.push_back({std::move(file_name), *placement});
      }
      found.stl_meshes = stl.size();
      if (found.elements > 0) with_collision.push_back(std::move(found));
      if (!stl.empty()) {
        meshes.emplace(name, std::move(stl));
      } else if (!other.empty()) {
        meshes.emplace(name, std::vector<MeshSource>{other.front()});
      }
    }

    // Each mesh is asked for by its name: one the request cannot carry whole
    // is refused before any is fetched, rather than ask for another file.
    for (const auto& [link, sources] : meshes) {
      for (const MeshSource& source : sources) {
        if (source.file_name.size() <= zkt_impl::kLongStringCapacity) continue;
        throw std::runtime_error(tag + "Mesh file name of link [" + link + "] in URDF" +
                                 zkt_impl::TooLongToTransmit(source.file_name.size()));
      }
    }
    // Every link's file is fetched and made before the folder is touched: a
    // download refused midway leaves it as it was.
    std::vector<std::pair<fs::path, std::vector<std::uint8_t>>> files;
    for (const auto& [link, sources] : meshes) {
      std::vector<StlPart> parts;
      for (const auto& [file_name, placement] : sources) {
        std::vector<std::uint8_t> bytes;
        if (!IsOk(rpc().RequestFile(kMeshDownload, file_name, bytes))) {
          throw std::runtime_error(tag + "Failed to download mesh file [" + file_name + "]");
        }
        parts.emplace_back(std::move(bytes), placement);
      }
      const fs::path target =
          fs::path(save_dir) / (link + fs::path(sources.front().file_name).extension().native());
      if (!IsStlExtension(target.extension().native())) {  // saved as it comes
        files.emplace_back(target, std::move(parts.front().bytes));
        continue;
      }
      std::string why;
      std::optional<std::vector<std::uint8_t>> bytes = LinkMeshFile(std::move(parts), why);
      if (!bytes) {
        throw std::runtime_error(tag + "Failed to join the STL meshes of link [" + link + "]: " +
                                 why);
      }
      files.emplace_back(target, std::move(*bytes));
    }
    std::set<std::string> saved;
    for (const auto& [target, bytes] : files) saved.insert(target.filename().native());
    AllOrNothing(tag, [&](FolderChange& change) {
      change.MakeFolders(save_dir);
      for (const auto& [target, bytes] : files) RefuseNotAFile(tag + "Failed to save file", target);
      for (const auto& [target, bytes] : files) Save(change, "DownloadCollisionMesh", target, bytes);
      // The sweep only once all is saved, so a link's mesh is never missing
      // while another program loads it.
      RemoveLinkFiles(change, save_dir, links, saved);
    });
    for (const auto& [target, bytes] : files) {
      spdlog::debug("[orvane::zkt::FileIO::DownloadCollisionMesh] Saved file [{}]",
                    target.native());
    }
    return with_collision;
  }

  // Removes the mesh files of `links` that the collision model would load
  // ("<link>.stl", the extension in any letter case) but that this download
  // did not write (`saved`): a mesh of an earlier arm or run, for a link that
  // now has another mesh type or none, must not be loaded in its place. Every
  // other file in the folder is the user's and stays.
  static void RemoveLinkFiles(FolderChange& change, const fs::path& dir,
                              const std::set<std::string>& links,
                              const std::set<std::string>& saved) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string stem = it->path().stem().native();
      const std::string file_name = it->path().filename().native();
      if (!it->is_directory() && links.count(stem) != 0 && saved.count(file_name) == 0 &&
          IsMeshFileOf(file_name, stem)) {
        stale.push_back(it->path());
      }
    }
    // Each goes aside first (in name order), and is removed only once the
    // download is kept: one that cannot be moved refuses the download, which
    // puts back those moved before it.
    std::sort(stale.begin(), stale.end());
    for (const auto& path : stale) {
      if (ec) break;
      ec = change.MoveAside(path);
    }
    if (ec) {
      throw std::runtime_error(Tag("DownloadCollisionMesh") +
                               "Failed to remove earlier mesh files in [" + dir.native() + "]");
    }
  }

  std::shared_ptr<zkt_impl::ZKTClient> client_;
  const Robot* robot_;
};

FileIO::FileIO(const Robot& robot) {
  auto impl = std::make_unique<Impl>(Robot::Impl::Of(robot).client_, &robot);
  if (!impl->client_) {
    throw std::runtime_error("[orvane::zkt::FileIO] Failed to access Robot instance");
  }
  impl_ = std::move(impl);
}

// Releases this object's share of the robot link.
FileIO::~FileIO() = default;

std::vector<std::string> FileIO::projects_list() const {
  return impl_->List(kProjectList, "projects_list");
}

std::vector<std::string> FileIO::traj_files_list() const {
  return impl_->List(kTrajList, "traj_files_list");
}

std::string FileIO::DownloadTrajFile(const std::string& file_name) {
  return impl_->DownloadTrajFile(file_name);
}

void FileIO::DownloadTrajFile(const std::string& file_name, const std::string& save_dir) {
  impl_->DownloadTrajFile(file_name, save_dir);
}

void FileIO::UploadTrajFile(const std::string& file_dir, const std::string& file_name) {
  impl_->UploadTrajFile(file_dir, file_name);
}

void FileIO::UploadProject(const std::string& project_path) { impl_->UploadProject(project_path); }

void FileIO::DownloadProject(const std::string& project_name, const std::string& save_dir) {
  impl_->DownloadProject(project_name, save_dir);
}

std::vector<LinkCollision> FileIO::DownloadCollisionMesh(const std::string& save_dir) {
  return impl_->DownloadCollisionMesh(save_dir);
}

}  // namespace orvane::zkt
