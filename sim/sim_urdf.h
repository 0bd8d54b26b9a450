#pragma once
// The URDF the simulated controller serves for its arm.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orvane::sim::detail {

// The limits of one joint of that arm: rad, rad/s, Nm.
struct JointLimit {
  float lower, upper, velocity, effort;
};
// Those of every joint when nothing else is configured.
constexpr JointLimit kDefaultJointLimit{-2.8f, 2.8f, 2.0f, 100.0f};

// A plausible arm of `limits.size()` revolute joints with those limits: links
// "link0" (the base) to "link<joints>", each naming its collision mesh
// "package://meshes/collision/link<i>.stl", and a massless "flange" on the
// last link. Joint origins and inertials come with and without "rpy".
std::string GenerateUrdf(const std::string& serial, const std::vector<JointLimit>& limits);

// One joint of that arm as its URDF places it: origin in the parent link's
// frame (xyz, rpy) and axis in the joint's own frame.
struct JointFrame {
  std::array<double, 3> xyz, rpy, axis;
};
// The arm's joints from the base outward, then the fixed flange joint (its
// axis is zero): the chain the URDF describes, for the arm's kinematics.
std::vector<JointFrame> ChainFrames(std::size_t joints);

// Where each link of that arm ends: the origin of its child (the next joint,
// the flange for the last link) in the link's own frame, "link0" first.
std::vector<std::array<double, 3>> LinkEnds(std::size_t joints);

}  // namespace orvane::sim::detail
