#pragma once
// The simulated arm's Cartesian move, as a function of the time it is given:
// where the joints go, and how fast, along the way planned toward a pose the
// last Cartesian command named.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "sim/sim_kinematics.h"
#include "sim/sim_path.h"

namespace orvane::sim::detail {

// Follows the way planned for a move (sim_path.h) as it comes. Where the
// planner has not come as far as a step may go, the step plans the line's
// next stretches itself, so that a move along the line never waits for the
// planner; the joints wait only where the way planned so far ends and the
// line cannot be followed from there. Between any two steps the flange
// moves no faster than the move's speeds and each joint no faster than its
// own. The planning stops once the move ends.
class CartesianMove {
 public:
  // From where `way` starts; `linear` in m/s and `angular` in rad/s, both
  // above zero. `kinematics` is the stepping thread's own: the planner's
  // thread has another, as the solvers keep state while they work.
  CartesianMove(const ArmKinematics& kinematics, double linear, double angular,
                std::shared_ptr<PlannedWay> way);
  ~CartesianMove();
  CartesianMove(const CartesianMove&) = delete;
  CartesianMove& operator=(const CartesianMove&) = delete;

  // The joint positions `dt` seconds on, each joint having moved by at most
  // `joint_speeds` times dt.
  const std::vector<float>& Step(double dt, const std::vector<float>& joint_speeds);

  const std::vector<float>& joints() const { return q_; }
  bool done() const { return finished_ && way_.size() == 1; }
  // False once the way has left the line to the goal.
  bool along_line() const { return planned_->along_line(); }
  // While the joints stand where the way planned so far ends and the steps
  // cannot follow the line on from there: the stretch only the planner
  // takes them past.
  std::optional<long> waiting() const;
  // True once the joints have passed every waypoint planned for `stretch`.
  bool passed(long stretch) const;

 private:
  // Takes what the planner added, and plans the line's next stretches where
  // it has not, as far as a step of `dt` may go.
  void Extend(double dt);
  // The joints' time, at their speeds, from the start of segment `k` of the
  // way to its end.
  double SegmentTime(std::size_t k, const std::vector<float>& joint_speeds) const;
  // Where the joints come to along the way in `time` at their speeds.
  struct Advance {
    std::size_t segment;
    double fraction;
    std::vector<float> q;
    Pose pose;
    double spent;  // of the time, less where the way ends first
  };
  Advance Along(double time, const std::vector<float>& joint_speeds) const;
  // 1 when the flange's motion to `a` within dt keeps the move's speeds,
  // else the fraction of it that would.
  double Fits(const Advance& a, double dt) const;

  const ArmKinematics& kinematics_;
  double linear_, angular_;
  std::shared_ptr<PlannedWay> planned_;
  bool finished_ = false;  // every waypoint taken from planned_
  // The stretch whose line the steps could not follow, left to the planner.
  std::optional<std::size_t> blocked_;
  // The joints' way: from way_[0] through the rest, the joints moving in
  // step along each segment; they stand `fraction_` of the way from way_[0]
  // to way_[1].
  std::deque<Waypoint> way_;
  double fraction_ = 0;
  std::vector<float> q_;  // where the joints stand
  Pose pose_;             // and the flange
};

}  // namespace orvane::sim::detail
