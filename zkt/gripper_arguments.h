// The argument checks of the Gripper commands: what Enable refuses for its
// name against the arm's device list, what Grasp and Move refuse for their
// values against the enabled gripper's ranges (GripperParams, read when it
// was enabled), without asking the arm, with the commands' own class and
// text. Gripper runs them after its enabled check; the gripper pair also runs
// them for both grippers before either is asked anything, so that a pair
// command refused for one gripper's value sends nothing to either gripper.
#pragma once

#include <string>

#include "zkt/data_types.h"
#include "zkt/gripper.h"

namespace orvane::zkt::gripper_arguments {

// What Enable refuses without asking the arm, in its order: a gripper still
// enabled in this connection (std::logic_error "... is currently enabled
// ..."), a name that is not valid UTF-8 (std::invalid_argument
// "[orvane::zkt::Gripper::Enable] Input parameter [name] is not valid
// UTF-8"), a name the request cannot carry whole (std::invalid_argument
// "[orvane::zkt::Gripper::Enable] Input parameter [name] is too long to
// transmit ..."), a name the arm's device list lacks (std::invalid_argument
// "[orvane::zkt::Gripper::Enable] The specified gripper [<name>] does not
// exist").
void Enable(const Gripper& gripper, const std::string& name);

// std::invalid_argument "[orvane::zkt::Gripper::<op>] Input parameter [<name>]
// is outside the valid range" for a value outside its range or not a number,
// the values checked in their argument order.
void Grasp(const GripperParams& params, double force);
void Move(const GripperParams& params, double width, double velocity, double force_limit);

}  // namespace orvane::zkt::gripper_arguments
