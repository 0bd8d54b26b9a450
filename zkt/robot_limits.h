// The value tests behind the robot's common checks (robot_checks.h), without
// the robot: callers above it, such as the pair layer's primitives, refuse by
// them what the arm would refuse, before they send anything.
#pragma once

namespace orvane::zkt::checks {

// lo <= value <= hi with a finite value (NaN and infinities are refused).
bool Inside(double value, double lo, double hi);
// A speed or acceleration limit the arm takes: finite and at least the
// double's epsilon (zero, negatives, NaN and infinities are refused).
bool Positive(double value);

}  // namespace orvane::zkt::checks
