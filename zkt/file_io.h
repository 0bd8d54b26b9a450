// Files exchanged with one arm's controller: trajectory files, projects and
// the arm's collision meshes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvane::zkt {

class Robot;

// A link that the URDF gives collision geometry: how many <collision>
// elements it has, and how many of them are STL meshes (the rest, a box or a
// mesh of another type, say, no collision model here reads).
struct LinkCollision {
  std::string link;
  std::size_t elements = 0;
  std::size_t stl_meshes = 0;
  bool operator==(const LinkCollision& other) const {
    return link == other.link && elements == other.elements && stl_meshes == other.stl_meshes;
  }
};

// Built from a Robot, which must outlive it. Every operation throws on
// failure. Names that the controller lists become local file or directory
// names only when they are plain file names (no '/', not "." or ".."). A
// file saved is written whole beside its place and renamed over it, so
// another program reading it meanwhile finds the old content or the new. A
// download refused midway (a full disk, say) puts back what it changed, so
// the folders are as they were; what could not be put back, its error names.
class FileIO {
 public:
  explicit FileIO(const Robot& robot);
  virtual ~FileIO();  // Impl is incomplete here
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  std::vector<std::string> projects_list() const;
  std::vector<std::string> traj_files_list() const;

  // Contents of a listed trajectory file.
  std::string DownloadTrajFile(const std::string& file_name);
  // Saves a listed trajectory file as save_dir/file_name, creating save_dir.
  void DownloadTrajFile(const std::string& file_name, const std::string& save_dir);
  // Uploads file_dir/file_name under the name file_name (at most 1000000 bytes).
  void UploadTrajFile(const std::string& file_dir, const std::string& file_name);
  // Uploads <P>/<P>.proj, then <P>/<P>.plan, P being the path's last element;
  // only while the arm is IDLE.
  void UploadProject(const std::string& project_path);
  // Saves a listed project as save_dir/project_name holding its .proj and
  // .plan files and an empty ".project" marker.
  void DownloadProject(const std::string& project_name, const std::string& save_dir);
  // Saves the collision mesh of every link of the arm's URDF as
  // save_dir/<link name><mesh extension>. A link with several <collision>
  // elements gets its STL meshes, all of them, in one STL file (named with
  // the first one's extension), each scaled and placed by its element's
  // <origin> and its mesh's scale, so that the file is in the link frame; a
  // single STL mesh that needs neither is saved as sent. A link without STL
  // meshes gets its first mesh as sent. Files
  // named after this URDF's links that this call did not write are removed,
  // so a mesh left by an earlier arm or run never stands in for a link.
  // Returns the links that the URDF gives a <collision> element, in its
  // order: also those whose geometry is no mesh (a box, say) and so left no
  // file. A link named twice keeps the geometry it was first given.
  std::vector<LinkCollision> DownloadCollisionMesh(const std::string& save_dir);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
