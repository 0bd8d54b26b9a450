// Simulated arm: the way a Cartesian move takes, planned a few stretches
// ahead of the joints, and the joints' steps along it.
#include "sim/sim_move.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::sim::detail {
namespace {

// The line is planned in stretches of at most these: short enough that the
// joints, moving in step between their ends, keep the flange on the line.
constexpr double kStretch = 0.005;      // m
constexpr double kStretchTurn = 0.02;   // rad
// Over one stretch no joint turns by more than this; a stretch where one
// would is halved, and where it still would after a few halvings the arm
// would have to turn over: the line is left there.
constexpr double kMaxJump = 0.05;  // rad
constexpr int kMaxHalvings = 4;
// Solver iterations for a stretch's end, from the joints at its start.
constexpr int kStretchIterations = 10;
// The way is planned this many waypoints ahead of the joints and of what a
// step may travel, so that a step costs little, and a step after a stall
// goes as far as its time allows.
constexpr std::size_t kLookahead = 4;
// A step too fast for the flange is shortened in proportion, with a margin,
// or else found by this many halvings.
constexpr double kSpeedMargin = 0.98;
constexpr int kSpeedHalvings = 12;

double Jump(const std::vector<float>& a, const std::vector<float>& b) {
  double jump = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    jump = std::max(jump, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return jump;
}

std::vector<float> Lerp(const std::vector<float>& a, const std::vector<float>& b, double f) {
  std::vector<float> q(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    q[i] = static_cast<float>(a[i] + (static_cast<double>(b[i]) - a[i]) * f);
  }
  return q;
}

}  // namespace

CartesianMove::CartesianMove(const ArmKinematics& kinematics, const Pose& goal,
                             const std::vector<float>& q, double linear, double angular)
    : kinematics_(kinematics),
      start_(kinematics.Forward(q)),
      goal_(goal),
      linear_(linear),
      angular_(angular),
      q_(q),
      pose_(start_) {
  const double stretches =
      std::max(Distance(start_, goal_) / kStretch, Turn(start_, goal_) / kStretchTurn);
  stretches_ = static_cast<std::size_t>(std::max(1.0, std::ceil(stretches)));
  way_.push_back(q);
}

Pose CartesianMove::At(double s) const {
  Pose p;
  for (std::size_t i = 0; i < 3; ++i) p[i] = start_[i] + (goal_[i] - start_[i]) * s;
  const Eigen::Quaterniond turn = Orientation(start_).slerp(s, Orientation(goal_));
  p[3] = turn.w();
  p[4] = turn.x();
  p[5] = turn.y();
  p[6] = turn.z();
  return p;
}

void CartesianMove::Extend() {
  const double from = static_cast<double>(stretch_) / stretches_;
  const double to = static_cast<double>(stretch_ + 1) / stretches_;
  if (!Follow(from, to, 0)) {
    LeaveLine();
  } else if (++stretch_ == stretches_) {
    planning_ = false;
  }
}

bool CartesianMove::Follow(double from, double to, int depth) {
  const Pose p = At(to);
  std::vector<float> q = kinematics_.Toward(p, way_.back(), kStretchIterations);
  if (kinematics_.Reaches(p, q) && Jump(way_.back(), q) <= kMaxJump) {
    way_.push_back(std::move(q));
    return true;
  }
  if (depth == kMaxHalvings) return false;
  const double middle = (from + to) / 2;
  return Follow(from, middle, depth + 1) && Follow(middle, to, depth + 1);
}

void CartesianMove::LeaveLine() {
  planning_ = false;
  const std::vector<float>& from = way_.back();
  ArmKinematics::Solution solution =
      kinematics_.Solve(goal_, {from, kinematics_.WorkingPosture(goal_, from)});
  // Out of reach: on only to where the flange comes no farther than the line
  // brought it. (The solver trades some of its place for its turn.)
  if (!solution.reached &&
      Distance(kinematics_.Forward(solution.q), goal_) > Distance(kinematics_.Forward(from), goal_)) {
    return;
  }
  along_line_ = false;
  way_.push_back(std::move(solution.q));
}

double CartesianMove::SegmentTime(std::size_t k, const std::vector<float>& joint_speeds) const {
  double time = 0;
  for (std::size_t i = 0; i < q_.size(); ++i) {
    const double travel = std::fabs(static_cast<double>(way_[k + 1][i]) - way_[k][i]);
    if (travel > 0) time = std::max(time, joint_speeds[i] > 0 ? travel / joint_speeds[i] : INFINITY);
  }
  return time;
}

CartesianMove::Advance CartesianMove::Along(double time,
                                            const std::vector<float>& joint_speeds) const {
  Advance a{0, fraction_, {}, {}, time};
  while (a.segment + 1 < way_.size()) {
    const double segment = SegmentTime(a.segment, joint_speeds);
    const double rest = (1 - a.fraction) * segment;
    if (time < rest) {
      a.fraction += time / segment;
      time = 0;
      break;
    }
    time -= rest;
    ++a.segment;
    a.fraction = 0;
  }
  a.spent -= time;  // what the way had no room for
  a.q = a.segment + 1 < way_.size() ? Lerp(way_[a.segment], way_[a.segment + 1], a.fraction)
                                    : way_[a.segment];
  a.pose = kinematics_.Forward(a.q);
  return a;
}

double CartesianMove::Fits(const Advance& a, double dt) const {
  const double moved = Distance(a.pose, pose_), turned = Turn(a.pose, pose_);
  return std::min(moved > linear_ * dt ? linear_ * dt / moved : 1.0,
                  turned > angular_ * dt ? angular_ * dt / turned : 1.0);
}

const std::vector<float>& CartesianMove::Step(double dt, const std::vector<float>& joint_speeds) {
  if (!(dt > 0) || done()) return q_;
  const double travel = std::max(linear_ * dt / kStretch, angular_ * dt / kStretchTurn);
  const std::size_t wanted = kLookahead + static_cast<std::size_t>(std::ceil(travel));
  while (planning_ && way_.size() < wanted) Extend();
  Advance a = Along(dt, joint_speeds);
  double fits = Fits(a, dt);
  if (fits < 1) {
    // Too fast for the flange: as much less of the joints' time as it was
    // too fast, or, where the flange's motion is not in proportion to it, the
    // most time that fits, found by halving.
    const double failing = a.spent;
    a = Along(failing * fits * kSpeedMargin, joint_speeds);
    if (Fits(a, dt) < 1) {
      double fit = 0, fail = failing;
      a = Along(0, joint_speeds);
      for (int i = 0; i < kSpeedHalvings; ++i) {
        Advance b = Along((fit + fail) / 2, joint_speeds);
        if (Fits(b, dt) < 1) {
          fail = (fit + fail) / 2;
        } else {
          fit = (fit + fail) / 2;
          a = std::move(b);
        }
      }
    }
  }
  way_.erase(way_.begin(), way_.begin() + static_cast<std::ptrdiff_t>(a.segment));
  fraction_ = a.fraction;
  q_ = std::move(a.q);
  pose_ = a.pose;
  return q_;
}

}  // namespace orvane::sim::detail
