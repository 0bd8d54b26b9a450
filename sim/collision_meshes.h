#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sim {

// Binary STL of a capsule: every point within `radius` of the segment from
// the origin to `end` (a link from its own origin to its child joint), in the
// link's frame. `segments` around the axis and `rings` per half-sphere give
// 4 * segments * rings triangles; the defaults give 1000, the size of a real
// arm's collision mesh of one link.
std::string CapsuleStl(double radius, const std::array<double, 3>& end, int segments = 25,
                       int rings = 10);

// ASCII STL with one solid per binary STL of `solids`, each moved by its
// offset: the form in which one file carries several meshes.
std::string AsciiStl(const std::vector<std::pair<std::string, std::array<double, 3>>>& solids);

// The collision meshes of the arm the simulated controller serves (see
// sim_urdf.h), by link name: for each link a capsule from its origin to its
// child, 7 cm thick at the base and thinner toward the tool.
std::vector<std::pair<std::string, std::string>> ArmCollisionMeshes(std::size_t joints);

}  // namespace orvane::sim
