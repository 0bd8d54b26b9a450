// The argument checks of the Gripper commands: what Grasp and Move refuse for
// their values against the enabled gripper's ranges (GripperParams, read when
// it was enabled), without asking the arm, with the commands' own class and
// text. Gripper runs them after its enabled check; the gripper pair also runs
// them for both grippers before either is asked anything, so that a pair
// command refused for one gripper's value sends nothing to either gripper.
#pragma once

#include "zkt/data_types.h"

namespace orvane::zkt::gripper_arguments {

// std::invalid_argument "[orvane::zkt::Gripper::<op>] Input parameter [<name>]
// is outside the valid range" for a value outside its range or not a number,
// the values checked in their argument order.
void Grasp(const GripperParams& params, double force);
void Move(const GripperParams& params, double width, double velocity, double force_limit);

}  // namespace orvane::zkt::gripper_arguments
