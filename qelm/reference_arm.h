#pragma once

namespace orvane::qelm {

// One arm of a robot pair: LEFT is the arm of the first serial number, RIGHT
// the arm of the second. UNKOWN names no arm (the spelling is the interface's).
enum class ReferenceArm : int {
  UNKOWN = 0,
  LEFT = 1,
  RIGHT = 2,
};

}  // namespace orvane::qelm
