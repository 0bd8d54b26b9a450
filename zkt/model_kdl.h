#pragma once
// The arm model's kinematics and dynamics on orocos KDL. Only the model's own
// sources include this header; the public Model interface speaks Eigen.

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <kdl/chain.hpp>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
#include <kdl/jntarray.hpp>
#include <kdl/jntarrayvel.hpp>
#include <kdl/jntspaceinertiamatrix.hpp>
#include <kdl/tree.hpp>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zkt/urdf_reader.h"

namespace orvane::zkt::model_detail {

// A KDL frame as an Eigen transform.
Eigen::Isometry3d ToIsometry(const KDL::Frame& frame);

// The joint state and what forward kinematics derives from it.
struct KdlState {
  KDL::JntArray q;               // by generalised coordinate
  KDL::JntArray dq;              // by generalised coordinate
  std::vector<KDL::Frame> pose;  // world pose of every body, in body order
};

// The arm's tree with its solvers, built once per load. Bodies are numbered
// in depth-first preorder from the root; movable joints take the generalised
// coordinates 0 .. dof-1 in the same order.
class KdlArm {
 public:
  // Every joint of `description` must have one coordinate or none.
  // Throws std::runtime_error when the movable joints do not lie on one path
  // from the root.
  KdlArm(const UrdfDescription& description, const Eigen::Vector3d& gravity);
  ~KdlArm();
  KdlArm(const KdlArm&) = delete;
  KdlArm& operator=(const KdlArm&) = delete;

  // Hangs the fixed body "tool" (joint "tool_joint") on "flange" at
  // `flange_to_tool`, after flange's other children. `com` is in the tool
  // frame and `inertia` about the centre of mass, in the tool axes.
  // Throws std::runtime_error when there is no "flange".
  void AddTool(double mass, const Eigen::Matrix3d& inertia, const Eigen::Vector3d& com,
               const Eigen::Matrix4d& flange_to_tool);

  int dof() const { return dof_; }
  const KDL::Tree& tree() const { return tree_; }
  const std::vector<std::string>& body_names() const { return names_; }
  // -1 for a name that is no body.
  int BodyIndex(const std::string& name) const;
  // Generalised coordinate of each body's joint, -1 for fixed joints and the root.
  const std::vector<int>& body_coordinates() const { return coordinate_; }

  // A zero state of the right sizes, forward kinematics done.
  KdlState MakeState();
  void ForwardKinematics(KdlState& state) const;

  void Mass(const KdlState& state, Eigen::MatrixXd& out);
  void Gravity(const KdlState& state, Eigen::VectorXd& out);
  void CoriolisTorques(const KdlState& state, Eigen::VectorXd& out);
  void CoriolisMatrix(const KdlState& state, Eigen::MatrixXd& out);
  // 6 x dof, linear rows first, at the body origin in the world frame.
  void Jacobian(const KdlState& state, int body, Eigen::MatrixXd& out);
  void JacobianDot(const KdlState& state, int body, Eigen::MatrixXd& out);

 private:
  struct BodyChain;
  struct Dynamics;

  void Derive();

  KDL::Tree tree_;
  Eigen::Vector3d gravity_;
  int dof_ = 0;
  std::vector<std::string> names_;
  std::unordered_map<std::string, int> index_;
  std::vector<int> parent_;
  std::vector<const KDL::Segment*> segment_;
  std::vector<int> coordinate_;
  std::vector<std::unique_ptr<BodyChain>> chains_;  // one per body
  std::unique_ptr<Dynamics> dynamics_;
};

}  // namespace orvane::zkt::model_detail
