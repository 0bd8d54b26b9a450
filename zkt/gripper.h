// The gripper mounted on one arm, driven through the arm's generic devices.
#pragma once

#include <memory>
#include <string>

#include "zkt/data_types.h"

namespace orvane::zkt {

class Robot;
class Gripper;

namespace gripper_arguments {
void Enable(const Gripper& gripper, const std::string& name);
}  // namespace gripper_arguments
namespace gripper_undo {
void Enable(Gripper& gripper);
}  // namespace gripper_undo

// One gripper device at a time is enabled through a Gripper; its ranges are
// read when it is enabled. Grasp and Move refuse values outside those ranges
// (and values that are not finite) before anything is sent, and send accepted
// values 0.0001 inside the range. Use one Gripper from one thread at a time.
class Gripper {
 public:
  explicit Gripper(const Robot& robot);
  virtual ~Gripper();  // Impl is incomplete here
  Gripper(const Gripper&) = delete;
  Gripper& operator=(const Gripper&) = delete;

  // Enables the named device as the gripper and reads its ranges. It counts
  // as enabled only once both succeeded. The controller is asked first
  // whether the device is on already: when reading the ranges fails, a device
  // this call turned on is disabled again (and a record of it from an
  // earlier connection forgotten), one that was on stays on. When that
  // question goes unanswered nothing is sent and Enable fails.
  void Enable(const std::string& name);
  void Disable();
  void Init();
  void Grasp(double force);
  void Move(double width, double velocity, double force_limit);
  // Commands the measured width at the lowest velocity of the range.
  void Stop();

  // The enabled gripper's name and ranges; empty name and zero ranges while
  // no gripper is enabled.
  GripperParams params() const;
  // From the arm's latest real-time states, enabled or not.
  GripperStates states() const;

 private:
  // Runs Enable's own refusals before a gripper pair enables either gripper.
  friend void gripper_arguments::Enable(const Gripper& gripper, const std::string& name);
  // Takes an Enable back for a gripper pair whose other gripper failed.
  friend void gripper_undo::Enable(Gripper& gripper);
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
