#pragma once
// Collision geometry of the two arms of a pair and the arm-to-arm distance.
//
// Distances are unsigned: 0 means touching or overlapping, and a link that
// lies wholly inside a link of the other arm is not detected at all, since
// only the surface meshes are compared.
#include <Eigen/Geometry>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qelm/collision_backend.h"

namespace orvane::qelm {

// One arm's loaded geometry. `objects[i]` is the link `link_names[i]`; each
// geometry's user data points at that name, so the names must not move while
// the objects exist (moving the whole set is fine: the vector keeps its buffer).
struct RobotCollisionObjects {
  std::vector<std::shared_ptr<coll::Object>> objects;
  std::vector<std::string> link_names;
  // Refers to every object without owning it; declared last so that it is
  // released first.
  std::unique_ptr<coll::Manager> manager;

  RobotCollisionObjects() = default;
  RobotCollisionObjects(RobotCollisionObjects&&) noexcept = default;
  // Releases the old manager before the old objects it refers to.
  RobotCollisionObjects& operator=(RobotCollisionObjects&& other) noexcept;
  RobotCollisionObjects(const RobotCollisionObjects&) = delete;
  RobotCollisionObjects& operator=(const RobotCollisionObjects&) = delete;
};

// "L" is the left (first) arm, "R" the right (second) one. Not thread-safe:
// one thread uses an instance at a time.
class Robot2RobotCollision {
 public:
  Robot2RobotCollision() = default;
  virtual ~Robot2RobotCollision() = default;
  Robot2RobotCollision(const Robot2RobotCollision&) = delete;
  Robot2RobotCollision& operator=(const Robot2RobotCollision&) = delete;

  // Loads both arms from "<dir>/<link>.stl", the extension in any letter case;
  // each new set replaces the old one.
  void Init(const std::vector<std::string>& L_links, const std::vector<std::string>& R_links,
            const std::vector<std::string>& skipped_links, const std::string& L_mesh_dir,
            const std::string& R_mesh_dir);
  RobotCollisionObjects LoadCollisionMeshes(const std::vector<std::string>& links,
                                            const std::vector<std::string>& skipped_links,
                                            const std::string& mesh_dir);
  void LoadMeshIntoBVH(const std::string& mesh_path, coll::Mesh& model);

  // One world pose per loaded link, in the order of each set's `link_names`.
  void Update(const std::vector<Eigen::Isometry3d>& L_link_poses,
              const std::vector<Eigen::Isometry3d>& R_link_poses);
  // True when the closest left-right pair is nearer than `threshold` (metres);
  // then the two closest-link names and `closest_distance_` hold that pair,
  // otherwise the names are empty and the distance is infinite. Pairs at
  // `threshold` or farther are never measured, so a far cycle costs little.
  bool IsCollisionImminent(double threshold);
  // The exact closest left-right pair at any distance; the largest double and
  // empty names when no pair is measured (an arm without objects).
  struct ClosestPair {
    double distance;
    std::string L_link;
    std::string R_link;
  };
  ClosestPair Closest();
  // True when some left link touches some right link.
  bool IsCollisionNow();

  static coll::Transform EigenToCoalTransform(const Eigen::Isometry3d& pose);

  RobotCollisionObjects L_collision_objects_;
  RobotCollisionObjects R_collision_objects_;
  std::string L_closest_link_;
  std::string R_closest_link_;
  double closest_distance_ = std::numeric_limits<double>::infinity();
};

}  // namespace orvane::qelm
