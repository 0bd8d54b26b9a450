#pragma once
// The two grippers of a robot pair, one on each arm, driven as one unit.
//
// Init, Grasp, Move and Stop go only to the enabled grippers, one task per
// gripper so both act at once, and do nothing for a gripper that is not
// enabled. Enable and Disable call the grippers one after the other, the
// first first; when the first fails the second is not touched, and when
// Enable fails for the second it takes the first one's Enable back, so that a
// failed Enable leaves neither gripper enabled by it: a gripper is turned off
// again only if this Enable turned it on. Errors carry
// "[orvane::qelm::GripperPair::<op>](first)" or "(second)" in front of the
// gripper's own text; when both grippers fail in a concurrent command, only
// the first one's error is reported, after the second has ended. Grasp and
// Move check the values of both enabled grippers against their ranges before
// either gripper is asked: a value refused for one sends nothing to either,
// with that gripper's error (the first's when both are refused). Use a
// gripper pair from one thread at a time.

#include <memory>
#include <string>
#include <utility>

#include "zkt/data_types.h"

namespace orvane::qelm {

class RobotPair;

class GripperPair {
 public:
  template <class T>
  using PerArm = std::pair<T, T>;

  // Creates one gripper on each arm; the robot pair is not used afterwards.
  explicit GripperPair(const RobotPair& robot_pair);
  virtual ~GripperPair();  // Impl is incomplete here; grippers are left as they are
  GripperPair(const GripperPair&) = delete;
  GripperPair& operator=(const GripperPair&) = delete;

  // Enables the named devices; an empty name leaves that gripper alone.
  void Enable(const PerArm<std::string>& names);
  void Disable(PerArm<bool> selected);
  void Init();
  void Grasp(PerArm<double> forces);
  void Move(PerArm<double> widths, PerArm<double> velocities, PerArm<double> force_limits);
  void Stop(PerArm<bool> selected);
  void Stop();

  PerArm<zkt::GripperParams> params() const;
  PerArm<zkt::GripperStates> states() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::qelm
