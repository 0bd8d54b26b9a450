// Simulated arm: forward and inverse kinematics over the URDF's chain.
#include "sim/sim_kinematics.h"

#include <algorithm>
#include <cmath>

#include <Eigen/Geometry>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_lma.hpp>
#include <kdl/frames.hpp>
#include <kdl/jntarray.hpp>

#include "sim/sim_urdf.h"

namespace orvane::sim::detail {
namespace {

KDL::Vector Vec(const std::array<double, 3>& v) { return {v[0], v[1], v[2]}; }

KDL::Chain MakeChain(std::size_t joints) {
  KDL::Chain chain;
  const auto frames = ChainFrames(joints);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const JointFrame& f = frames[i];
    const KDL::Frame origin(KDL::Rotation::RPY(f.rpy[0], f.rpy[1], f.rpy[2]), Vec(f.xyz));
    // As a URDF joint: the child's frame sits at the origin, turned about the
    // axis given in that frame.
    const KDL::Joint joint = i < joints
        ? KDL::Joint(origin.p, origin.M * Vec(f.axis), KDL::Joint::RotAxis)
        : KDL::Joint(KDL::Joint::None);
    chain.addSegment(KDL::Segment(joint, origin));
  }
  return chain;
}

// Position errors weigh as metres, turning errors as a tenth of a metre per
// radian: the tool's place first, then its orientation.
Eigen::Matrix<double, 6, 1> Weights() {
  Eigen::Matrix<double, 6, 1> w;
  w << 1, 1, 1, 0.1, 0.1, 0.1;
  return w;
}

// Solver iterations per control cycle: the goal is a cycle's travel away.
constexpr int kStepIterations = 8;
// Settling solves in rounds, each ending within the limits, so that a round
// goes on from where the limits left the joints.
constexpr int kSettleIterations = 50;
constexpr int kSettleRounds = 100;
constexpr double kAccuracy = 1e-12;  // weighted error at which a solve ends

// A working posture: the arm's bending joints folded at the elbow and the
// wrist, the turning ones straight, by joint (repeated for longer arms). The
// first joint turns it toward a goal.
constexpr std::array<float, 7> kWorkingPosture = {0, 0.3f, 0, -1.9f, 0, -0.75f, 0};
// The first joint's turn from a goal's bearing in the working posture.
constexpr double kPostureBearing = -0.3;
// How much nearer (weighted, as Weights) the arm's own joints must bring the
// flange for a placement to keep them rather than the working posture.
constexpr double kPlaceTolerance = 1e-6;

}  // namespace

Eigen::Quaterniond Orientation(const Pose& p) {
  const Eigen::Quaterniond q(p[3], p[4], p[5], p[6]);
  return q.squaredNorm() > 0 ? q.normalized() : Eigen::Quaterniond::Identity();
}

struct ArmKinematics::Solvers {
  explicit Solvers(std::size_t joints)
      : chain(MakeChain(joints)),
        fk(chain),
        step(chain, Weights(), kAccuracy, kStepIterations),
        settle(chain, Weights(), kAccuracy, kSettleIterations) {}
  KDL::Chain chain;
  KDL::ChainFkSolverPos_recursive fk;
  KDL::ChainIkSolverPos_LMA step, settle;
};

ArmKinematics::ArmKinematics(std::size_t joints, std::size_t offset, std::vector<float> lower,
                             std::vector<float> upper)
    : joints_(joints),
      offset_(offset),
      lower_(std::move(lower)),
      upper_(std::move(upper)),
      solvers_(std::make_unique<Solvers>(joints)) {}

ArmKinematics::~ArmKinematics() = default;

Pose ArmKinematics::Forward(const std::vector<float>& q) const {
  KDL::JntArray joints(static_cast<unsigned>(joints_));
  for (std::size_t i = 0; i < joints_; ++i) joints(i) = q[offset_ + i];
  KDL::Frame flange;
  solvers_->fk.JntToCart(joints, flange);
  double x, y, z, w;
  flange.M.GetQuaternion(x, y, z, w);
  return {flange.p.x(), flange.p.y(), flange.p.z(), w, x, y, z};
}

std::vector<float> ArmKinematics::Toward(const Pose& goal, const std::vector<float>& q,
                                         Effort effort) {
  std::vector<float> out = q;
  if (joints_ == 0) return out;
  const Eigen::Quaterniond turn = Orientation(goal);
  const KDL::Frame target(KDL::Rotation::Quaternion(turn.x(), turn.y(), turn.z(), turn.w()),
                          KDL::Vector(goal[0], goal[1], goal[2]));
  KDL::JntArray from(static_cast<unsigned>(joints_)), to(static_cast<unsigned>(joints_));
  const bool settle = effort == Effort::kSettle;
  for (int round = 0; round < (settle ? kSettleRounds : 1); ++round) {
    const std::vector<float> before = out;
    for (std::size_t i = 0; i < joints_; ++i) from(i) = out[offset_ + i];
    // Short of the goal (out of reach, or more than a step away) the solver
    // still leaves its best joints in `to`.
    const int result = (settle ? solvers_->settle : solvers_->step).CartToJnt(from, target, to);
    bool clamped = false;
    for (std::size_t i = 0; i < joints_; ++i) {
      const std::size_t j = offset_ + i;
      out[j] = std::clamp(static_cast<float>(to(i)), lower_[j], upper_[j]);
      clamped = clamped || out[j] != static_cast<float>(to(i));
    }
    if ((result == KDL::SolverI::E_NOERROR && !clamped) || out == before) break;
  }
  return out;
}

double ArmKinematics::Error(const Pose& goal, const std::vector<float>& q) const {
  const Pose at = Forward(q);
  return std::hypot(goal[0] - at[0], goal[1] - at[1], goal[2] - at[2]) +
         Weights()(3) * Orientation(at).angularDistance(Orientation(goal));
}

std::vector<float> ArmKinematics::Place(const Pose& goal, const std::vector<float>& q) {
  std::vector<float> seed = q;
  for (std::size_t i = 0; i < joints_; ++i) {
    const std::size_t j = offset_ + i;
    seed[j] = std::clamp(kWorkingPosture[i % kWorkingPosture.size()], lower_[j], upper_[j]);
  }
  if (joints_ > 0) {
    seed[offset_] = std::clamp(
        static_cast<float>(std::atan2(goal[1], goal[0]) + kPostureBearing), lower_[offset_],
        upper_[offset_]);
  }
  std::vector<float> placed = Toward(goal, seed, Effort::kSettle);
  std::vector<float> from_q = Toward(goal, q, Effort::kSettle);
  // The working posture unless it leaves the flange clearly farther away.
  return Error(goal, from_q) + kPlaceTolerance < Error(goal, placed) ? from_q : placed;
}

}  // namespace orvane::sim::detail
