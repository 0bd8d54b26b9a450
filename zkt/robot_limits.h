// The value tests behind the robot's common checks (robot_checks.h), without
// the robot: callers above it, such as the pair layer's primitives, refuse by
// them what the arm would refuse, before they send anything.
#pragma once

#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace orvane::zkt::checks {

// Every double a command sends goes out as a float: NaN, infinities and
// magnitudes beyond the float range would reach the arm as NaN or infinity.
inline constexpr double kWireMax = std::numeric_limits<float>::max();
inline bool FitsWire(double value) { return std::fabs(value) <= kWireMax; }  // NaN: false

// lo <= value <= hi with a value that fits the wire (NaN, infinities and 1e39
// are refused whatever the bounds).
bool Inside(double value, double lo, double hi);
// A speed or acceleration limit the arm takes: finite and at least the
// double's epsilon (zero, negatives, NaN and infinities are refused). A limit
// beyond the float range counts as positive here; FitsWire refuses it by name.
bool Positive(double value);

// The refusal texts, after "Input parameter [<name>] ".
inline constexpr char kOutsideRange[] = "contains value outside the valid range";
inline constexpr char kZeroQuaternion[] = "contains a zero quaternion";

// Why a pose x, y, z, qw, qx, qy, qz cannot go to the arm, or nullptr when it
// can: an element that does not fit the wire (kOutsideRange), or a quaternion
// that is zero as sent, narrowed to float, and so names no rotation
// (kZeroQuaternion). A quaternion of another non-zero norm goes out as it is.
const char* PoseFault(const std::array<double, 7>& pose);

// std::invalid_argument with `tag` + "Input parameter [<name>] " + `fault`:
// the robot's refusal under the caller's own tag.
[[noreturn]] void RefuseInput(const std::string& tag, const char* name, const char* fault);

}  // namespace orvane::zkt::checks
