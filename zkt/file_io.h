// Files exchanged with one arm's controller: trajectory files, projects and
// the arm's collision meshes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvane::zkt {

class Robot;

// Built from a Robot, which must outlive it. Every operation throws on
// failure. Names that the controller lists become local file or directory
// names only when they are plain file names (no '/', not "." or "..").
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
  // save_dir/<link name><mesh extension>. Files named after this URDF's links
  // that this call did not write are removed, so a mesh left by an earlier
  // arm or run never stands in for a link. Returns the links that the URDF
  // gives a <collision> element, in its order: also those whose geometry is
  // no mesh (a box, say) and so left no file.
  std::vector<std::string> DownloadCollisionMesh(const std::string& save_dir);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
