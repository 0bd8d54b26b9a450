#include "qelm/robot2robot_collision.h"

#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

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
    const fs::path path = fs::path(mesh_dir) / (link + ".stl");
    // status() reports "not found" as a file type; other failures throw.
    if (!fs::is_regular_file(fs::status(path))) {
      spdlog::debug("[{}] has no collision mesh", link);
      continue;
    }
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

  // Sorting by primitive type puts the points and lines of a file into meshes
  // of their own, ahead of its triangles: take the first mesh with triangles.
  const aiMesh* mesh = nullptr;
  for (unsigned m = 0; m < scene->mNumMeshes && mesh == nullptr; ++m)
    if (scene->mMeshes[m]->mPrimitiveTypes & aiPrimitiveType_TRIANGLE) mesh = scene->mMeshes[m];
  // A model without triangles would be a point cloud, which the mesh distance
  // query cannot measure.
  if (mesh == nullptr) throw std::runtime_error(failed + " (no triangles)");

  std::vector<coll::Vertex> vertices;
  vertices.reserve(mesh->mNumVertices);
  for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
    const aiVector3D& p = mesh->mVertices[v];
    vertices.emplace_back(p.x, p.y, p.z);
  }
  std::vector<coll::Triangle> triangles;
  triangles.reserve(mesh->mNumFaces);
  for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
    const aiFace& face = mesh->mFaces[f];
    if (face.mNumIndices == 3) triangles.emplace_back(face.mIndices[0], face.mIndices[1], face.mIndices[2]);
  }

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

bool Robot2RobotCollision::IsCollisionImminent(double threshold) {
  coll::DistanceData data;
  if (Ready(L_collision_objects_, R_collision_objects_))
    L_collision_objects_.manager->distance(R_collision_objects_.manager.get(), &data,
                                           coll::DistanceCallback);
  const auto& result = data.result;
  // Without a measured pair (an arm without objects) the result names no
  // geometry and its minimum is the largest double.
  if (result.o1 != nullptr && result.min_distance < threshold) {
    L_closest_link_ = *static_cast<const std::string*>(result.o1->getUserData());
    R_closest_link_ = *static_cast<const std::string*>(result.o2->getUserData());
    return true;
  }
  L_closest_link_.clear();
  R_closest_link_.clear();
  return false;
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
