// Taking back a Gripper's Enable: a gripper pair whose second gripper fails
// its Enable takes back the first one's, so that the pair's Enable is all or
// nothing.
#pragma once

#include "zkt/gripper.h"

namespace orvane::zkt::gripper_undo {

// Takes back the last successful Enable of `gripper`, once: the device is
// disabled only when that Enable turned it on, and the gripper's record is
// put back as it was before (forgotten when it named the device now turned
// off). A disable that fails throws as Disable does
// ("[orvane::zkt::Gripper::Disable] ...") and leaves the gripper enabled and
// counted, as Disable leaves it. Nothing to take back does nothing.
void Enable(Gripper& gripper);

}  // namespace orvane::zkt::gripper_undo
