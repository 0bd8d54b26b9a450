#pragma once
// The URDF the simulated controller serves for its arm.

#include <cstddef>
#include <string>

namespace orvane::sim::detail {

// A plausible arm of `joints` revolute joints: links "link0" (the base) to
// "link<joints>", each naming its collision mesh
// "package://meshes/collision/link<i>.stl", and a massless "flange" on the
// last link. Joint origins and inertials come with and without "rpy".
std::string GenerateUrdf(const std::string& serial, std::size_t joints);

}  // namespace orvane::sim::detail
