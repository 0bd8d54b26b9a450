// Private state of one Model, shared by its source and its tests. Not installed.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/qmv_frame.h"
#include "base/qmv_state.h"
#include "zkt/data_types.h"
#include "zkt/model.h"
#include "zkt/model_kdl.h"
#include "zkt/urdf_reader.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

class Model::Impl {
 public:
  // Checks the robot and takes its share of the robot link; loads nothing.
  Impl(const Robot& robot, const Eigen::Vector3d& gravity);
  virtual ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The Impl of a constructed model (a nested class sees Model's members).
  static Impl& Of(Model& model) { return *model.impl_; }

  // Builds the new model aside and puts it in place only when every step has
  // succeeded.
  void Reload();
  void SyncDataFromServer(model_detail::UrdfDescription& parsed, std::string& tool_name,
                          ToolParams& tool);
  QmvState GetUrdfContent(std::string& text) const;
  void AddToolModel(model_detail::KdlArm& arm, double mass, const Eigen::Matrix3d& inertia,
                    const Eigen::Vector3d& com, const base::QmvFrame& tcp) const;

  Eigen::VectorXd GravityForce();
  Eigen::VectorXd CoriolisForce();
  Eigen::MatrixXd Jacobian(const std::string& link);
  Eigen::MatrixXd JacobianDot(const std::string& link);
  std::pair<bool, std::vector<double>> reachable(const std::array<double, 7>& pose,
                                                 const std::vector<double>& seed_positions,
                                                 bool free_orientation) const;
  void SyncURDF(const std::string& path);
  std::uint64_t SyncKinematicsYAML(const std::string& path);

  // The KDL tree with its solvers, and the joint arrays with the link poses.
  std::unique_ptr<model_detail::KdlArm> multibody_;
  model_detail::KdlState config_;
  Eigen::Vector3d gravity_;
  // Generalised coordinate -> (joint, position within the joint); joint K
  // moves body K of link_names().
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> coord_to_joint_;
  std::shared_ptr<zkt_impl::ZKTClient> client_;
  const Robot* robot_ = nullptr;

  // Index of a body by its link name; std::invalid_argument naming `operation`
  // when there is none.
  int Body(const std::string& link, const char* operation) const;
};

// The two configuration scores from the third values of the manipulability
// triples; negative and NaN values score 0.
std::pair<double, double> ConfigurationScores(double first, double second);

}  // namespace orvane::zkt
