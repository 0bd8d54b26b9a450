#include "qelm/robot2robot_collision.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>

#include "zkt/mesh_file.h"

namespace orvane::qelm {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kImportSteps =
    aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType;

void MoveObjects(RobotCollisionObjects& set, const std::vector<Eigen::Isometry3d>& poses) {
  for (std::size_t i = 0; i < set.objects.size(); ++i) {
    set.objects[i]->setTransform(Robot2RobotCollision::EigenToCoalTransform(poses[i]));
    set.objects[i]->computeAABB();
  }
}

bool Ready(const RobotCollisionObjects& left, const RobotCollisionObjects& right) {
  return left.manager && right.manager;  // both exist once Init has run
}

// The link's mesh file in `dir`, or nothing. "<link>.stl" is taken when it is
// a regular file; otherwise the first regular file by name that matches in
// another letter case.
std::optional<fs::path> MeshFile(const fs::path& dir, const std::string& link) {
  const fs::path exact = dir / (link + ".stl");
  // status() reports "not found" as a file type; other failures throw.
  if (fs::is_regular_file(fs::status(exact))) return exact;
  std::optional<fs::path> found;
  std::error_code ec;  // a missing folder simply holds no mesh
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (zkt::IsMeshFileOf(path.filename().native(), link) && fs::is_regular_file(it->status()) &&
        (!found || path < *found))
      found = path;
  }
  return found;
}

}  // namespace

RobotCollisionObjects& RobotCollisionObjects::operator=(RobotCollisionObjects&& other) noexcept {
  if (this != &other) {
    manager = std::move(other.manager);  // the old manager goes before the old objects
    link_names = std::move(other.link_names);
    objects = std::move(other.objects);
  }
  return *this;
}

void Robot2RobotCollision::Init(const std::vector<std::string>& L_links,
                                const std::vector<std::string>& R_links,
                                const std::vector<std::string>& skipped_links,
                                const std::string& L_mesh_dir, const std::string& R_mesh_dir) {
  L_collision_objects_ = LoadCollisionMeshes(L_links, skipped_links, L_mesh_dir);
  R_collision_objects_ = LoadCollisionMeshes(R_links, skipped_links, R_mesh_dir);
}

RobotCollisionObjects Robot2RobotCollision::LoadCollisionMeshes(
    const std::vector<std::string>& links, const std::vector<std::string>& skipped_links,
    const std::string& mesh_dir) {
  RobotCollisionObjects set;
  std::vector<std::shared_ptr<coll::Mesh>> meshes;
  for (const auto& link : links) {
    if (std::find(skipped_links.begin(), skipped_links.end(), link) != skipped_links.end()) {
      spdlog::debug("Skipped [{}] for collision check", link);
      continue;
    }
    const std::optional<fs::path> found = MeshFile(mesh_dir, link);
    if (!found) {
      spdlog::debug("[{}] has no collision mesh", link);
      continue;
    }
    const fs::path& path = *found;
    auto mesh = std::make_shared<coll::Mesh>();
    LoadMeshIntoBVH(path.string(), *mesh);
    set.objects.push_back(std::make_shared<coll::Object>(mesh));  // computes both boxes
    set.link_names.push_back(link);
    meshes.push_back(std::move(mesh));
    spdlog::debug("Added [{}] for collision check", path.string());
  }
  // Only now is the name list complete: while it grew, its strings moved.
  for (std::size_t i = 0; i < meshes.size(); ++i) meshes[i]->setUserData(&set.link_names[i]);

  set.manager = std::make_unique<coll::TreeManager>();
  for (const auto& object : set.objects) set.manager->registerObject(object.get());
  set.manager->setup();
  return set;
}

void Robot2RobotCollision::LoadMeshIntoBVH(const std::string& mesh_path, coll::Mesh& model) {
  const std::string failed =
      "[orvane::qelm::Robot2RobotCollision::LoadMeshIntoBVH] Failed to load mesh file at: " +
      mesh_path;
  Assimp::Importer importer;
  const aiScene* scene = importer.ReadFile(mesh_path, kImportSteps);
  if (scene == nullptr || scene->mMeshes == nullptr || scene->mNumMeshes == 0)
    throw std::runtime_error(failed);

  // A file may hold several triangle meshes (an STL with several solids):
  // all of them make up the link. Sorting by primitive type puts points and
  // lines into meshes of their own, which are left out.
  std::vector<coll::Vertex> vertices;
  std::vector<coll::Triangle> triangles;
  for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
    const aiMesh* mesh = scene->mMeshes[m];
    if (!(mesh->mPrimitiveTypes & aiPrimitiveType_TRIANGLE)) continue;
    const std::size_t first = vertices.size();
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D& p = mesh->mVertices[v];
      vertices.emplace_back(p.x, p.y, p.z);
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace& face = mesh->mFaces[f];
      if (face.mNumIndices == 3)
        triangles.emplace_back(first + face.mIndices[0], first + face.mIndices[1],
                               first + face.mIndices[2]);
    }
  }
  // A model without triangles would be a point cloud, which the mesh distance
  // query cannot measure.
  if (triangles.empty()) throw std::runtime_error(failed + " (no triangles)");

  model.beginModel();
  model.addSubModel(vertices, triangles);
  model.endModel();
  spdlog::debug("LoadMeshIntoBVH: loaded [{}] mesh with {} vertices and {} faces", mesh_path,
                static_cast<std::uint64_t>(vertices.size()),
                static_cast<std::uint64_t>(triangles.size()));
}

void Robot2RobotCollision::Update(const std::vector<Eigen::Isometry3d>& L_link_poses,
                                  const std::vector<Eigen::Isometry3d>& R_link_poses) {
  if (L_link_poses.size() != L_collision_objects_.objects.size())
    throw std::invalid_argument(
        "[orvane::qelm::Robot2RobotCollision::Update] Size of input parameter [L_link_poses] does "
        "not match number of robot links");
  if (R_link_poses.size() != R_collision_objects_.objects.size())
    throw std::invalid_argument(
        "[orvane::qelm::Robot2RobotCollision::Update] Size of input parameter [R_link_poses] does "
        "not match number of robot links");
  MoveObjects(L_collision_objects_, L_link_poses);
  MoveObjects(R_collision_objects_, R_link_poses);
  // The trees take the objects' new world boxes.
  if (L_collision_objects_.manager) L_collision_objects_.manager->update();
  if (R_collision_objects_.manager) R_collision_objects_.manager->update();
}

namespace {

const std::string& LinkOf(const coll::Geometry* geometry) {
  return *static_cast<const std::string*>(geometry->getUserData());
}

}  // namespace

bool Robot2RobotCollision::IsCollisionImminent(double threshold) {
  coll::DistanceData data;
  if (Ready(L_collision_objects_, R_collision_objects_))
    coll::BoundedDistance(*L_collision_objects_.manager, *R_collision_objects_.manager, threshold,
                          data);
  const auto& result = data.result;
  // Only a pair nearer than the threshold names its geometries.
  if (result.o1 != nullptr && result.min_distance < threshold) {
    L_closest_link_ = LinkOf(result.o1);
    R_closest_link_ = LinkOf(result.o2);
    closest_distance_ = result.min_distance;
    return true;
  }
  L_closest_link_.clear();
  R_closest_link_.clear();
  closest_distance_ = std::numeric_limits<double>::infinity();
  return false;
}

Robot2RobotCollision::ClosestPair Robot2RobotCollision::Closest() {
  coll::DistanceData data;
  if (Ready(L_collision_objects_, R_collision_objects_))
    L_collision_objects_.manager->distance(R_collision_objects_.manager.get(), &data,
                                           coll::DistanceCallback);
  const auto& result = data.result;
  // Without a measured pair the result names no geometry.
  if (result.o1 == nullptr) return {result.min_distance, "", ""};
  return {result.min_distance, LinkOf(result.o1), LinkOf(result.o2)};
}

bool Robot2RobotCollision::IsCollisionNow() {
  coll::CollisionData data;
  if (Ready(L_collision_objects_, R_collision_objects_))
    L_collision_objects_.manager->collide(R_collision_objects_.manager.get(), &data,
                                          coll::CollisionCallback);
  return data.result.numContacts() > 0;
}

coll::Transform Robot2RobotCollision::EigenToCoalTransform(const Eigen::Isometry3d& pose) {
  coll::Transform tf = coll::Transform::Identity();
  tf.linear() = pose.linear();  // copied as is, not re-orthonormalised
  tf.translation() = pose.translation();
  return tf;
}

}  // namespace orvane::qelm
