#pragma once
// Two-arm motion primitives of a robot pair.
//
// MoveTensioned: the two arms hold one object between them. The tool points
// are first pulled apart (or pushed together) along the line between them, by
// 0.03 mm per arm every 20 ms, until the first arm measures the wanted pull
// along that line within 0.5 N. Then the reference (leader) arm is sent to
// `target` (world frame, [x, y, z, qw, qx, qy, qz]) while the other arm keeps
// the pose it had relative to the leader, until the leader is within 5 mm and
// one degree of the target and the follower as near its place beside the
// leader. It returns only then: a follower that cannot take its place (beyond
// its reach) ends the move with an error that names it.
//
// Each phase is bounded in time, so a slipping object, coincident tool points
// or an unreachable target or place end in a std::runtime_error instead of a
// hang:
//   - the pull: 30 s;
//   - the follow: 3 times the time the leader needs at linear_vel and
//     angular_vel, speeding up and slowing down at linear_acc and
//     angular_acc, for the distance and the turn to the target, plus 5 s;
//     and sooner, once the leader has come no closer to the target (by
//     0.5 mm or 0.002 rad) for 2 s, as at the edge of its workspace (for
//     limits too slow to cross those bands in 1 s: twice the time to cross
//     them, counting only the limits of what is still outside its arrival
//     band); likewise, once the leader is there, for a follower that comes
//     no closer to its place (its accelerations being 2 m/s^2 and 5 rad/s^2).
// After any error the arms keep their last commands; nothing is undone.
// Every argument is checked before anything is sent (std::invalid_argument):
// the reference arm, a finite and positive tension_force, a target the
// leader takes (every value within the float range, a quaternion that is not
// zero once narrowed to float), finite and positive velocities and
// accelerations. After switching the arms into the Cartesian motion mode the
// move waits (up to 1 s) until both arms report that mode, since their motion
// commands check the report.

#include <array>
#include <memory>

#include "qelm/reference_arm.h"

namespace orvane::qelm {

class RobotPair;

class BimanualPrimitives {
 public:
  // Keeps a plain reference: the pair must outlive this object.
  explicit BimanualPrimitives(const RobotPair& robot_pair);
  virtual ~BimanualPrimitives();  // Impl is incomplete here
  BimanualPrimitives(const BimanualPrimitives&) = delete;
  BimanualPrimitives& operator=(const BimanualPrimitives&) = delete;

  // Blocks until the leader has arrived and the follower is in its place;
  // forces in N, velocities in m/s and rad/s.
  void MoveTensioned(ReferenceArm ref_arm, const std::array<double, 7>& target,
                     double tension_force, double linear_vel, double angular_vel,
                     double linear_acc, double angular_acc);

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::qelm
