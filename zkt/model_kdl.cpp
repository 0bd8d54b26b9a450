#include "zkt/model_kdl.h"

#include <stdexcept>

namespace orvane::zkt::model_detail {
namespace {

KDL::Frame FrameOf(const UrdfPose& pose) {
  return KDL::Frame(KDL::Rotation::RPY(pose.rpy[0], pose.rpy[1], pose.rpy[2]),
                    KDL::Vector(pose.xyz[0], pose.xyz[1], pose.xyz[2]));
}

Eigen::Matrix3d ToEigen(const KDL::Rotation& r) {
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m(i, j) = r(i, j);
  }
  return m;
}

// KDL keeps a body's inertia about its frame origin; `inertia` is about the
// centre of mass `com`, both in the body axes.
KDL::RigidBodyInertia InertiaAtOrigin(double mass, const Eigen::Vector3d& com,
                                      const Eigen::Matrix3d& inertia) {
  return KDL::RigidBodyInertia(
      mass, KDL::Vector(com.x(), com.y(), com.z()),
      KDL::RotationalInertia(inertia(0, 0), inertia(1, 1), inertia(2, 2), inertia(0, 1),
                             inertia(0, 2), inertia(1, 2)));
}

// The URDF gives the inertia in the inertial frame, whose axes may be turned
// by "rpy": turn it into the link axes before moving it to the link origin.
KDL::RigidBodyInertia LinkInertia(const UrdfInertial& inertial) {
  if (!inertial.present) return KDL::RigidBodyInertia::Zero();
  const auto& i = inertial.inertia;
  Eigen::Matrix3d about_com;
  about_com << i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2];
  const Eigen::Matrix3d r = ToEigen(FrameOf(inertial.origin).M);
  const Eigen::Vector3d com(inertial.origin.xyz[0], inertial.origin.xyz[1], inertial.origin.xyz[2]);
  return InertiaAtOrigin(inertial.mass, com, r * about_com * r.transpose());
}

KDL::Joint JointOf(const UrdfBody& body, const KDL::Frame& origin) {
  const KDL::Vector axis = origin.M * KDL::Vector(body.axis[0], body.axis[1], body.axis[2]);
  switch (body.joint_type) {
    case UrdfJointType::kFixed:
      return KDL::Joint(body.joint_name, KDL::Joint::Fixed);
    case UrdfJointType::kRevolute:
    case UrdfJointType::kContinuous:
      return KDL::Joint(body.joint_name, origin.p, axis, KDL::Joint::RotAxis);
    case UrdfJointType::kPrismatic:
      return KDL::Joint(body.joint_name, origin.p, axis, KDL::Joint::TransAxis);
    default:
      break;
  }
  // The reader's counts refuse these before a tree is built.
  throw std::logic_error("[orvane::zkt::Model] Joint [" + body.joint_name +
                         "] has more than one degree of freedom");
}

void Check(int code, const char* what) {
  if (code < 0) {
    throw std::runtime_error(std::string("[orvane::zkt::Model] ") + what + " failed with KDL error " +
                             std::to_string(code));
  }
}

Eigen::Matrix3d Skew(const Eigen::Vector3d& v) {
  Eigen::Matrix3d s;
  s << 0, -v.z(), v.y(), v.z(), 0, -v.x(), -v.y(), v.x(), 0;
  return s;
}

}  // namespace

Eigen::Isometry3d ToIsometry(const KDL::Frame& frame) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) t.linear()(i, j) = frame.M(i, j);
    t.translation()(i) = frame.p(i);
  }
  return t;
}

struct KdlArm::BodyChain {
  KDL::Chain chain;
  std::vector<int> columns;  // generalised coordinate of each chain joint
  KDL::ChainJntToJacSolver jac;
  KDL::ChainJntToJacDotSolver jac_dot;
  KDL::JntArrayVel state;
  KDL::Jacobian out;

  BodyChain(KDL::Chain c, std::vector<int> cols)
      : chain(std::move(c)),
        columns(std::move(cols)),
        jac(chain),
        jac_dot(chain),
        state(chain.getNrOfJoints()),
        out(chain.getNrOfJoints()) {
    jac_dot.setHybridRepresentation();
  }
};

struct KdlArm::Dynamics {
  KDL::Chain chain;
  KDL::ChainDynParam solver;
  KDL::JntSpaceInertiaMatrix mass;
  KDL::JntArray torques;

  // The chain from the root to the centre of mass of one body of the tree
  // that has inertia and a joint before it, with its solvers, for the
  // Coriolis matrix.
  struct ComChain {
    int body;
    double mass;
    Eigen::Matrix3d about_com;  // rotational inertia about the centre of mass, body axes
    KDL::Chain chain;
    KDL::ChainJntToJacSolver jac;
    KDL::ChainJntToJacDotSolver jac_dot;
    KDL::JntArrayVel q;
    KDL::Jacobian j, dj;

    ComChain(int b, double m, const Eigen::Matrix3d& inertia, KDL::Chain c)
        : body(b),
          mass(m),
          about_com(inertia),
          chain(std::move(c)),
          jac(chain),
          jac_dot(chain),
          q(chain.getNrOfJoints()),
          j(chain.getNrOfJoints()),
          dj(chain.getNrOfJoints()) {
      jac_dot.setHybridRepresentation();
    }
  };
  std::vector<std::unique_ptr<ComChain>> com_chains;  // built once per load, by Derive

  Dynamics(KDL::Chain c, const KDL::Vector& gravity)
      : chain(std::move(c)),
        solver(chain, gravity),
        mass(chain.getNrOfJoints()),
        torques(chain.getNrOfJoints()) {}
};

KdlArm::KdlArm(const UrdfDescription& description, const Eigen::Vector3d& gravity)
    : tree_(description.bodies.at(0).name), gravity_(gravity) {
  const auto& bodies = description.bodies;
  for (std::size_t b = 1; b < bodies.size(); ++b) {
    const UrdfBody& body = bodies[b];
    const KDL::Frame origin = FrameOf(body.joint_origin);
    const KDL::Segment segment(body.name, JointOf(body, origin), origin,
                               LinkInertia(body.inertial));
    if (!tree_.addSegment(segment, bodies.at(body.parent).name)) {
      throw std::runtime_error("[orvane::zkt::Model] Failed to add link [" + body.name +
                               "] to the tree");
    }
  }
  Derive();
}

KdlArm::~KdlArm() = default;

void KdlArm::AddTool(double mass, const Eigen::Matrix3d& inertia, const Eigen::Vector3d& com,
                     const Eigen::Matrix4d& flange_to_tool) {
  if (BodyIndex("flange") < 0) {
    throw std::runtime_error(
        "[orvane::zkt::Model] A tool is active but the URDF has no link named [flange]");
  }
  KDL::Frame frame;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) frame.M(i, j) = flange_to_tool(i, j);
    frame.p(i) = flange_to_tool(i, 3);
  }
  const KDL::Segment tool("tool", KDL::Joint("tool_joint", KDL::Joint::Fixed), frame,
                          InertiaAtOrigin(mass, com, inertia));
  // A new child goes after the existing ones, so "tool" follows flange's subtree.
  if (!tree_.addSegment(tool, "flange")) {
    throw std::runtime_error("[orvane::zkt::Model] The URDF already has a link named [tool]");
  }
  Derive();
}

int KdlArm::BodyIndex(const std::string& name) const {
  const auto it = index_.find(name);
  return it == index_.end() ? -1 : it->second;
}

void KdlArm::Derive() {
  names_.clear();
  index_.clear();
  parent_.clear();
  segment_.clear();
  coordinate_.clear();
  dof_ = 0;
  struct Item { KDL::SegmentMap::const_iterator element; int parent; };
  std::vector<Item> stack{{tree_.getRootSegment(), -1}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    const KDL::Segment& segment = GetTreeElementSegment(item.element->second);
    const int index = static_cast<int>(names_.size());
    names_.push_back(item.element->first);
    index_[item.element->first] = index;
    parent_.push_back(item.parent);
    segment_.push_back(&segment);
    const bool movable = item.parent >= 0 && segment.getJoint().getType() != KDL::Joint::Fixed;
    coordinate_.push_back(movable ? dof_++ : -1);
    const auto& children = GetTreeElementChildren(item.element->second);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, index});
  }
  const int n = static_cast<int>(names_.size());

  // The dynamics run on the path from the root to the last movable joint; the
  // fixed branches off that path ride on the path body they hang from.
  int end = 0;
  for (int b = 0; b < n; ++b) {
    if (coordinate_[b] >= 0) end = b;
  }
  std::vector<bool> on_path(n, false);
  for (int b = end; b >= 0; b = parent_[b]) on_path[b] = true;
  for (int b = 0; b < n; ++b) {
    if (coordinate_[b] >= 0 && !on_path[b]) {
      throw std::runtime_error("[orvane::zkt::Model] Movable joint [" +
                               segment_[b]->getJoint().getName() +
                               "] is off the arm's main chain; branched arms are not supported");
    }
  }
  KdlState zero = MakeState();
  std::vector<KDL::RigidBodyInertia> carried(n, KDL::RigidBodyInertia::Zero());
  for (int b = 1; b < n; ++b) {
    if (on_path[b]) continue;
    int host = parent_[b];
    while (!on_path[host]) host = parent_[host];
    carried[host] = carried[host] + (zero.pose[host].Inverse() * zero.pose[b]) * segment_[b]->getInertia();
  }
  std::vector<int> path;
  for (int b = end; b > 0; b = parent_[b]) path.insert(path.begin(), b);
  KDL::Chain dynamics_chain;
  for (int b : path) {
    const KDL::Segment& s = *segment_[b];
    dynamics_chain.addSegment(
        KDL::Segment(s.getName(), s.getJoint(), s.getFrameToTip(), s.getInertia() + carried[b]));
  }
  dynamics_ = std::make_unique<Dynamics>(std::move(dynamics_chain),
                                         KDL::Vector(gravity_.x(), gravity_.y(), gravity_.z()));

  chains_.clear();
  for (int b = 0; b < n; ++b) {
    KDL::Chain chain;
    if (b > 0 && !tree_.getChain(names_[0], names_[b], chain)) {
      throw std::runtime_error("[orvane::zkt::Model] No chain to link [" + names_[b] + "]");
    }
    std::vector<int> columns;
    for (int a = b; a > 0; a = parent_[a]) {
      if (coordinate_[a] >= 0) columns.insert(columns.begin(), coordinate_[a]);
    }
    chains_.push_back(std::make_unique<BodyChain>(std::move(chain), std::move(columns)));
  }

  // The Coriolis matrix is summed over the bodies of the tree, each with its
  // own inertia: merging a fixed body (a tool) into the path body that carries
  // it would give the same torques but another matrix.
  for (int b = 1; b < n; ++b) {
    const KDL::Chain& to_body = chains_[b]->chain;
    if (to_body.getNrOfJoints() == 0) continue;  // never moves
    const KDL::RigidBodyInertia& inertia = segment_[b]->getInertia();
    const double m = inertia.getMass();
    const KDL::Vector cog = inertia.getCOG();
    const Eigen::Vector3d c(cog.x(), cog.y(), cog.z());
    const Eigen::Matrix3d about_com =
        Eigen::Map<const Eigen::Matrix3d>(inertia.getRotationalInertia().data) -
        m * (c.squaredNorm() * Eigen::Matrix3d::Identity() - c * c.transpose());
    if (m == 0.0 && about_com == Eigen::Matrix3d::Zero()) continue;  // adds nothing
    KDL::Chain to_com = to_body;
    to_com.addSegment(KDL::Segment(KDL::Joint(KDL::Joint::Fixed), KDL::Frame(cog)));
    dynamics_->com_chains.push_back(
        std::make_unique<Dynamics::ComChain>(b, m, about_com, std::move(to_com)));
  }
}

KdlState KdlArm::MakeState() {
  KdlState state{KDL::JntArray(dof_), KDL::JntArray(dof_),
                 std::vector<KDL::Frame>(names_.size(), KDL::Frame::Identity())};
  ForwardKinematics(state);
  return state;
}

void KdlArm::ForwardKinematics(KdlState& state) const {
  state.pose[0] = KDL::Frame::Identity();
  for (std::size_t b = 1; b < segment_.size(); ++b) {
    const int c = coordinate_[b];
    state.pose[b] = state.pose[parent_[b]] * segment_[b]->pose(c >= 0 ? state.q(c) : 0.0);
  }
}

void KdlArm::Mass(const KdlState& state, Eigen::MatrixXd& out) {
  if (dof_ == 0) return out.resize(0, 0);
  Check(dynamics_->solver.JntToMass(state.q, dynamics_->mass), "mass matrix");
  out = dynamics_->mass.data;
}

void KdlArm::Gravity(const KdlState& state, Eigen::VectorXd& out) {
  if (dof_ == 0) return out.resize(0);
  Check(dynamics_->solver.JntToGravity(state.q, dynamics_->torques), "gravity torques");
  out = dynamics_->torques.data;
}

void KdlArm::CoriolisTorques(const KdlState& state, Eigen::VectorXd& out) {
  if (dof_ == 0) return out.resize(0);
  Check(dynamics_->solver.JntToCoriolis(state.q, state.dq, dynamics_->torques), "Coriolis torques");
  out = dynamics_->torques.data;
}

void KdlArm::Jacobian(const KdlState& state, int body, Eigen::MatrixXd& out) {
  BodyChain& c = *chains_.at(body);
  out.setZero(6, dof_);
  if (c.columns.empty()) return;
  for (std::size_t k = 0; k < c.columns.size(); ++k) c.state.q(k) = state.q(c.columns[k]);
  Check(c.jac.JntToJac(c.state.q, c.out), "Jacobian");
  for (std::size_t k = 0; k < c.columns.size(); ++k) out.col(c.columns[k]) = c.out.data.col(k);
}

void KdlArm::JacobianDot(const KdlState& state, int body, Eigen::MatrixXd& out) {
  BodyChain& c = *chains_.at(body);
  out.setZero(6, dof_);
  if (c.columns.empty()) return;
  for (std::size_t k = 0; k < c.columns.size(); ++k) {
    c.state.q(k) = state.q(c.columns[k]);
    c.state.qdot(k) = state.dq(c.columns[k]);
  }
  Check(c.jac_dot.JntToJacDot(c.state, c.out), "Jacobian derivative");
  for (std::size_t k = 0; k < c.columns.size(); ++k) out.col(c.columns[k]) = c.out.data.col(k);
}

// The Coriolis matrix that goes with the mass matrix M = sum of
// m Jv'Jv + Jw' Iw Jw over every body of the tree, fixed ones such as the tool
// each on its own (Jv at the body's centre of mass, Iw its inertia about it in
// world axes): C = sum of m Jv'dJv + Jw' Iw dJw + Jw' [w] Iw Jw.
// Then C dq gives the Coriolis torques and dM/dt - 2C is skew-symmetric.
void KdlArm::CoriolisMatrix(const KdlState& state, Eigen::MatrixXd& out) {
  out.setZero(dof_, dof_);
  for (const auto& com : dynamics_->com_chains) {
    Dynamics::ComChain& c = *com;
    const unsigned nj = c.chain.getNrOfJoints();
    c.q.q.data = state.q.data.head(nj);
    c.q.qdot.data = state.dq.data.head(nj);
    Check(c.jac.JntToJac(c.q.q, c.j), "Jacobian");
    Check(c.jac_dot.JntToJacDot(c.q, c.dj), "Jacobian derivative");

    // The inertia about the centre of mass in world axes.
    const Eigen::Matrix3d r = ToEigen(state.pose[c.body].M);
    const Eigen::Matrix3d world_inertia = r * c.about_com * r.transpose();

    const auto jv = c.j.data.topRows<3>();
    const auto jw = c.j.data.bottomRows<3>();
    const Eigen::Vector3d w = jw * c.q.qdot.data;
    out.topLeftCorner(nj, nj) += c.mass * jv.transpose() * c.dj.data.topRows<3>() +
                                 jw.transpose() * world_inertia * c.dj.data.bottomRows<3>() +
                                 jw.transpose() * Skew(w) * world_inertia * jw;
  }
}

}  // namespace orvane::zkt::model_detail
