// Simulated arm: the joints' steps along the way planned for a Cartesian
// move.
#include "sim/sim_move.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane::sim::detail {
namespace {

// A step too fast for the flange is shortened in proportion, with a margin,
// or else found by this many halvings.
constexpr double kSpeedMargin = 0.98;
constexpr int kSpeedHalvings = 12;
// The steps plan the line this many stretches beyond what a step may travel,
// so that the next step finds its way ahead.
constexpr std::size_t kLookahead = 2;

}  // namespace

CartesianMove::CartesianMove(const ArmKinematics& kinematics, double linear, double angular,
                             std::shared_ptr<PlannedWay> way)
    : kinematics_(kinematics),
      linear_(linear),
      angular_(angular),
      planned_(std::move(way)),
      q_(planned_->start()),
      pose_(kinematics.Forward(q_)) {
  way_.push_back({q_, -1});
}

CartesianMove::~CartesianMove() { planned_->Cancel(); }

std::optional<long> CartesianMove::waiting() const {
  if (finished_ || way_.size() > 1 || !blocked_) return std::nullopt;
  return static_cast<long>(*blocked_);
}

bool CartesianMove::passed(long stretch) const {
  if (way_[0].stretch != stretch) return way_[0].stretch > stretch;
  return way_.size() == 1 || way_[1].stretch != stretch;
}

void CartesianMove::Extend(double dt) {
  if (!finished_) finished_ = planned_->Take(way_);
  const Line& line = planned_->line();
  // Stretches this step may travel, at the move's speeds.
  const double length = Distance(line.from, line.to), turn = Turn(line.from, line.to);
  const double travel =
      std::max(length > 0 ? linear_ * dt / length : 0.0, turn > 0 ? angular_ * dt / turn : 0.0) *
      static_cast<double>(line.stretches);
  const std::size_t wanted =
      kLookahead + static_cast<std::size_t>(std::ceil(std::min(travel, 1e6)));
  while (!finished_ && way_.size() <= wanted) {
    const std::optional<PlannedWay::Frontier> next = planned_->Next(true);
    if (!next || next->stretch == blocked_) return;
    std::vector<std::vector<float>> stretch;
    const double to = line.End(next->stretch);
    if (FollowLine(kinematics_, line, next->q, next->along, to, stretch) != to) {
      blocked_ = next->stretch;
      return;
    }
    const bool extended = planned_->Extend(next->stretch, std::move(stretch), true);
    // Where the planner came first, its waypoints are there to take; where
    // its lock was held, the next step goes on.
    const std::size_t had = way_.size();
    finished_ = planned_->Take(way_);
    if (!extended && way_.size() == had) return;
  }
}

double CartesianMove::SegmentTime(std::size_t k, const std::vector<float>& joint_speeds) const {
  double time = 0;
  for (std::size_t i = 0; i < q_.size(); ++i) {
    const double travel = std::fabs(static_cast<double>(way_[k + 1].q[i]) - way_[k].q[i]);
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
  a.q = a.segment + 1 < way_.size() ? Lerp(way_[a.segment].q, way_[a.segment + 1].q, a.fraction)
                                    : way_[a.segment].q;
  a.pose = kinematics_.Forward(a.q);
  return a;
}

double CartesianMove::Fits(const Advance& a, double dt) const {
  const double moved = Distance(a.pose, pose_), turned = Turn(a.pose, pose_);
  return std::min(moved > linear_ * dt ? linear_ * dt / moved : 1.0,
                  turned > angular_ * dt ? angular_ * dt / turned : 1.0);
}

const std::vector<float>& CartesianMove::Step(double dt, const std::vector<float>& joint_speeds) {
  Extend(dt > 0 ? dt : 0);
  if (!(dt > 0) || done()) return q_;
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
