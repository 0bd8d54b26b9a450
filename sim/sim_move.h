#pragma once
// The simulated arm's Cartesian move, as a function of the time it is given:
// where the joints go, and how fast, toward a pose the last Cartesian
// command named.

#include <cstddef>
#include <deque>
#include <vector>

#include "sim/sim_kinematics.h"

namespace orvane::sim::detail {

// The flange goes to the goal along the straight line (its position on the
// segment, its orientation on the shortest turn, both in step) for as long as
// the line stays within reach; from where it leaves reach, or would have the
// arm turn over, it goes through the joints to a solution for the goal. A
// goal out of reach: from where the line leaves reach, through the joints to
// the pose nearest the goal that the arm reaches, if that is nearer; the
// flange ends no farther from the goal than where the move began (on the
// line it never is, through the joints it may be on the way).
// Between any two steps the flange moves no faster than the move's speeds
// and each joint no faster than its own.
class CartesianMove {
 public:
  // From joint positions `q` (within the limits); `linear` in m/s and
  // `angular` in rad/s, both above zero.
  CartesianMove(const ArmKinematics& kinematics, const Pose& goal, const std::vector<float>& q,
                double linear, double angular);

  // The joint positions `dt` seconds on, each joint having moved by at most
  // `joint_speeds` times dt.
  const std::vector<float>& Step(double dt, const std::vector<float>& joint_speeds);

  const std::vector<float>& joints() const { return q_; }
  bool done() const { return !planning_ && way_.size() == 1; }
  // False once the move has left the line to the goal.
  bool along_line() const { return along_line_; }

 private:
  Pose At(double s) const;  // on the line, s from 0 to 1
  // Plans the way a little further: the line's next stretch, or, where the
  // line cannot be followed, the joints' way.
  void Extend();
  bool Follow(double from, double to, int depth);
  void LeaveLine();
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
  Pose start_, goal_;
  double linear_, angular_;
  std::size_t stretches_;     // the line is planned in
  std::size_t stretch_ = 0;  // of them planned so far
  bool planning_ = true;
  bool along_line_ = true;
  // The joints' way: from way_[0] through the rest, the joints moving in
  // step along each segment; they stand `fraction_` of the way from way_[0]
  // to way_[1].
  std::deque<std::vector<float>> way_;
  double fraction_ = 0;
  std::vector<float> q_;  // where the joints stand
  Pose pose_;             // and the flange
};

}  // namespace orvane::sim::detail
