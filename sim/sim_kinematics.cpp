// Simulated arm: forward and inverse kinematics over the URDF's chain.
#include "sim/sim_kinematics.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <Eigen/Geometry>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <kdl/frames.hpp>
#include <kdl/jacobian.hpp>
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
constexpr double kTurnWeight = 0.1;

// The solver: damped least squares, each iteration held within the limits,
// the damping lowered after an iteration that brings the flange nearer and
// raised after one that does not. It ends at the goal (well within what
// counts as reached, so that the joints' rounding to floats keeps it there),
// where it no longer comes nearer, or when its iterations run out.
constexpr double kInitialDamping = 1e-4, kLeastDamping = 1e-9, kMostDamping = 1e4;
constexpr double kSettled = 1e-9;  // weighted error, m
constexpr double kStalled = 1e-9;  // smallest relative gain of an iteration
// Iterations from a seed of a solve: a few tens usually reach a goal.
constexpr int kSolveIterations = 100;

using Vector6 = Eigen::Matrix<double, 6, 1>;

// A goal counts as reached within these.
constexpr double kReachDistance = 1e-5;  // m
constexpr double kReachTurn = 1e-4;      // rad

// A working posture: the arm's bending joints folded at the elbow and the
// wrist, the turning ones straight, by joint (repeated for longer arms). The
// first joint turns it toward a goal.
constexpr std::array<float, 7> kWorkingPosture = {0, 0.3f, 0, -1.9f, 0, -0.75f, 0};
// The first joint's turn from a goal's bearing in the working posture.
constexpr double kPostureBearing = -0.3;

// Postures spread within the limits that a solve settles from when its seeds
// leave the goal unreached: enough to find most reachable poses, few enough
// that a goal out of reach costs milliseconds.
constexpr int kSpreadSeeds = 12;
constexpr unsigned kSpreadSeed = 46;
// Two solutions nearer than this in every joint are one (rad).
constexpr double kSameSolution = 1e-3;
// Damping of the drift's pseudo-inverse: enough to stay bounded
// beside a singular posture.
constexpr double kDriftDamping = 1e-6;

}  // namespace

Eigen::Quaterniond Orientation(const Pose& p) {
  const Eigen::Quaterniond q(p[3], p[4], p[5], p[6]);
  return q.squaredNorm() > 0 ? q.normalized() : Eigen::Quaterniond::Identity();
}

double Distance(const Pose& a, const Pose& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

double Turn(const Pose& a, const Pose& b) {
  return Orientation(a).angularDistance(Orientation(b));
}

struct ArmKinematics::Solvers {
  explicit Solvers(std::size_t joints) : chain(MakeChain(joints)), fk(chain), jacobian(chain) {}
  KDL::Chain chain;
  KDL::ChainFkSolverPos_recursive fk;
  KDL::ChainJntToJacSolver jacobian;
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

Twist ArmKinematics::Velocity(const std::vector<float>& q, const std::vector<float>& dq) const {
  Twist twist{};
  if (joints_ == 0) return twist;
  KDL::JntArray joints(static_cast<unsigned>(joints_));
  for (std::size_t i = 0; i < joints_; ++i) joints(i) = q[offset_ + i];
  // At the flange's origin, in the base frame: linear rows first.
  KDL::Jacobian jacobian(static_cast<unsigned>(joints_));
  solvers_->jacobian.JntToJac(joints, jacobian);
  for (unsigned r = 0; r < 6; ++r) {
    for (std::size_t i = 0; i < joints_; ++i) {
      twist[r] += jacobian(r, static_cast<unsigned>(i)) * dq[offset_ + i];
    }
  }
  return twist;
}

std::vector<float> ArmKinematics::Toward(const Pose& goal, const std::vector<float>& q,
                                         int iterations) const {
  std::vector<float> out = q;
  if (joints_ == 0) return out;
  const auto n = static_cast<unsigned>(joints_);
  const Eigen::Vector3d place(goal[0], goal[1], goal[2]);
  const Eigen::Quaterniond turn = Orientation(goal);
  // Weighted: where the flange must still go, and the turn it must still make.
  const auto error = [&](const KDL::JntArray& at) {
    KDL::Frame flange;
    solvers_->fk.JntToCart(at, flange);
    double x, y, z, w;
    flange.M.GetQuaternion(x, y, z, w);
    const Eigen::AngleAxisd left(turn * Eigen::Quaterniond(w, x, y, z).conjugate());
    Vector6 e;
    e.head<3>() = place - Eigen::Vector3d(flange.p.x(), flange.p.y(), flange.p.z());
    e.tail<3>() = kTurnWeight * left.angle() * left.axis();
    return e;
  };
  KDL::JntArray at(n), trial(n);
  for (unsigned i = 0; i < n; ++i) at(i) = q[offset_ + i];
  Vector6 e = error(at);
  double cost = e.squaredNorm(), damping = kInitialDamping;
  KDL::Jacobian jacobian(n);
  for (int k = 0; k < iterations && cost > kSettled * kSettled; ++k) {
    solvers_->jacobian.JntToJac(at, jacobian);
    Eigen::MatrixXd j = jacobian.data;
    j.bottomRows<3>() *= kTurnWeight;
    // A joint at a limit that the step would take beyond it is held there,
    // and the step found again with the others, which then make up for it.
    Eigen::VectorXd step;
    for (bool held_more = true; held_more;) {
      const Eigen::Matrix<double, 6, 6> a =
          j * j.transpose() + damping * Eigen::Matrix<double, 6, 6>::Identity();
      step = j.transpose() * a.ldlt().solve(e);
      held_more = false;
      for (unsigned i = 0; i < n; ++i) {
        if ((at(i) <= lower_[offset_ + i] && step(i) < 0) ||
            (at(i) >= upper_[offset_ + i] && step(i) > 0)) {
          j.col(i).setZero();
          held_more = true;
        }
      }
    }
    for (unsigned i = 0; i < n; ++i) {
      trial(i) = std::clamp(at(i) + step(i), static_cast<double>(lower_[offset_ + i]),
                            static_cast<double>(upper_[offset_ + i]));
    }
    const Vector6 trial_error = error(trial);
    const double trial_cost = trial_error.squaredNorm();
    if (trial_cost < cost) {
      const bool stalled = cost - trial_cost < kStalled * cost;
      at = trial;
      e = trial_error;
      cost = trial_cost;
      damping = std::max(damping / 10, kLeastDamping);
      if (stalled) break;
    } else if ((damping *= 10) > kMostDamping) {
      break;
    }
  }
  for (unsigned i = 0; i < n; ++i) out[offset_ + i] = static_cast<float>(at(i));
  return out;
}

bool ArmKinematics::Reaches(const Pose& goal, const std::vector<float>& q) const {
  const Pose at = Forward(q);
  return Distance(goal, at) <= kReachDistance && Turn(goal, at) <= kReachTurn;
}

double ArmKinematics::Error(const Pose& goal, const std::vector<float>& q) const {
  const Pose at = Forward(q);
  return Distance(goal, at) + kTurnWeight * Turn(goal, at);
}

std::vector<float> ArmKinematics::WorkingPosture(const Pose& goal,
                                                 const std::vector<float>& q) const {
  std::vector<float> posture = q;
  for (std::size_t i = 0; i < joints_; ++i) {
    const std::size_t j = offset_ + i;
    posture[j] = std::clamp(kWorkingPosture[i % kWorkingPosture.size()], lower_[j], upper_[j]);
  }
  if (joints_ > 0) {
    posture[offset_] = std::clamp(
        static_cast<float>(std::atan2(goal[1], goal[0]) + kPostureBearing), lower_[offset_],
        upper_[offset_]);
  }
  return posture;
}

std::vector<std::vector<float>> ArmKinematics::Spread(const std::vector<float>& first) const {
  std::mt19937 spread(kSpreadSeed);
  std::vector<std::vector<float>> seeds(kSpreadSeeds, first);
  for (auto& seed : seeds) {
    for (std::size_t i = 0; i < joints_; ++i) {
      const std::size_t j = offset_ + i;
      seed[j] = std::uniform_real_distribution<float>(lower_[j], upper_[j])(spread);
    }
  }
  return seeds;
}

ArmKinematics::Solution ArmKinematics::Solve(const Pose& goal,
                                             const std::vector<std::vector<float>>& seeds) const {
  Solution best;
  double best_error = INFINITY;
  const auto settle_from = [&](const std::vector<float>& seed) {
    std::vector<float> q = Toward(goal, seed, kSolveIterations);
    if (Reaches(goal, q)) {
      best = {std::move(q), true};
      return true;
    }
    const double error = Error(goal, q);
    if (error < best_error) {
      best_error = error;
      best.q = std::move(q);
    }
    return false;
  };
  for (const auto& seed : seeds) {
    if (settle_from(seed)) return best;
  }
  if (seeds.empty()) return best;
  for (const auto& seed : Spread(seeds.front())) {
    if (settle_from(seed)) return best;
  }
  return best;
}

std::vector<std::vector<float>> ArmKinematics::Solutions(
    const Pose& goal, const std::vector<std::vector<float>>& seeds) const {
  std::vector<std::vector<float>> found;
  if (seeds.empty()) return found;
  std::vector<std::vector<float>> all = seeds;
  for (auto& seed : Spread(seeds.front())) all.push_back(std::move(seed));
  for (const auto& seed : all) {
    std::vector<float> q = Toward(goal, seed, kSolveIterations);
    if (!Reaches(goal, q)) continue;
    const bool known = std::any_of(found.begin(), found.end(), [&](const std::vector<float>& f) {
      for (std::size_t i = 0; i < q.size(); ++i) {
        if (std::fabs(f[i] - q[i]) > kSameSolution) return false;
      }
      return true;
    });
    if (!known) found.push_back(std::move(q));
  }
  return found;
}

std::vector<float> ArmKinematics::Drift(const std::vector<float>& q,
                                        const std::vector<float>& posture, double most) const {
  std::vector<float> out = q;
  if (joints_ == 0) return out;
  const auto n = static_cast<unsigned>(joints_);
  KDL::JntArray at(n);
  for (unsigned i = 0; i < n; ++i) at(i) = q[offset_ + i];
  KDL::Jacobian jacobian(n);
  solvers_->jacobian.JntToJac(at, jacobian);
  Eigen::MatrixXd j = jacobian.data;
  j.bottomRows<3>() *= kTurnWeight;
  // Each joint's share weighed by its range; only what moves no part of the
  // flange (the null space of its Jacobian) is kept.
  Eigen::VectorXd toward(n);
  for (unsigned i = 0; i < n; ++i) {
    const double half = (upper_[offset_ + i] - lower_[offset_ + i]) / 2;
    toward(i) = half > 0 ? (posture[offset_ + i] - at(i)) / half : 0.0;
  }
  const Eigen::Matrix<double, 6, 6> a =
      j * j.transpose() + kDriftDamping * Eigen::Matrix<double, 6, 6>::Identity();
  const Eigen::VectorXd step = toward - j.transpose() * a.ldlt().solve(j * toward);
  const double largest = step.cwiseAbs().maxCoeff();
  if (!(largest > 0)) return out;
  const double scale = std::min(1.0, most / largest);
  for (unsigned i = 0; i < n; ++i) {
    out[offset_ + i] = static_cast<float>(std::clamp(at(i) + scale * step(i),
                                                     static_cast<double>(lower_[offset_ + i]),
                                                     static_cast<double>(upper_[offset_ + i])));
  }
  return out;
}

std::vector<float> ArmKinematics::Place(const Pose& goal, const std::vector<float>& q) const {
  return Solve(goal, {WorkingPosture(goal, q), q}).q;
}

}  // namespace orvane::sim::detail
