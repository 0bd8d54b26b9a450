#pragma once
#include <string>

namespace orvane::sim {

// Binary STL of a capsule: a cylinder of `radius` from z = 0 to z = `length`
// in its own frame, closed by two half-spheres. `segments` around the axis and
// `rings` per half-sphere give 4 * segments * rings triangles; the defaults
// give 1000, the size of a real arm's collision mesh of one link.
std::string CapsuleStl(double radius, double length, int segments = 25, int rings = 10);

}  // namespace orvane::sim
