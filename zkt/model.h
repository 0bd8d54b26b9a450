#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace orvane::zkt {

class Robot;

// Kinematic and dynamic model of one arm, built from the URDF and the active
// tool that the arm's controller holds. Joint vectors are indexed as the
// robot counts its joints. The Robot must outlive the model.
class Model {
 public:
  // `gravity` in the arm's base frame, for example (0, 0, -9.81).
  Model(const Robot& robot, const Eigen::Vector3d& gravity);
  virtual ~Model();  // Impl is incomplete here
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Fetches tool and URDF again and rebuilds the model; when it throws, the
  // model stays as it was.
  void Reload();

  // Copy the controller's joint origins into a template URDF or the
  // "kinematics" section of a template YAML, in place. A path holding a NUL
  // is refused (std::invalid_argument); a template the user may not write is
  // left as it is, and the call fails (std::runtime_error).
  void SyncURDF(const std::string& template_urdf_path);
  // The YAML is written back from its parsed tree: every value but the synced
  // ones keeps its text and its quotes, but the comments are lost (yaml-cpp
  // keeps none), as are anchor names and the layout of block texts.
  std::uint64_t SyncKinematicsYAML(const std::string& template_yaml_path);

  void Update(const std::vector<double>& positions, const std::vector<double>& velocities);

  Eigen::MatrixXd M();  // joint-space mass matrix
  // Coriolis matrix, summed body by body over every link and the tool, each
  // with its own inertia: C * velocities == c(), dM/dt - 2C skew-symmetric.
  Eigen::MatrixXd C();
  Eigen::VectorXd g();  // gravity torques
  Eigen::VectorXd c();  // Coriolis and centrifugal torques
  // 6 x DoF, linear rows first, at the link origin in the base frame.
  Eigen::MatrixXd J(const std::string& link_name);
  Eigen::MatrixXd dJ(const std::string& link_name);
  Eigen::Isometry3d T(const std::string& link_name);  // link pose in the base frame
  std::vector<std::string> link_names() const;

  // Asks the controller; pose is x, y, z, qw, qx, qy, qz.
  std::pair<bool, std::vector<double>> reachable(const std::array<double, 7>& pose,
                                                 const std::vector<double>& seed_positions,
                                                 bool free_orientation) const;
  std::pair<double, double> configuration_score() const;

  // zkt/model_impl.h; tests reach it through Model::Impl::Of.
  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
