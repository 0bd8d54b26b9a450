/*
 * Generates capsule-shaped collision meshes as binary STL and merges binary STLs into one
 * multi-solid ASCII STL. CapsuleStl builds an orthonormal frame around the link axis, samples
 * latitude rows over two half-spheres, stitches them and two pole fans into triangles, and hands
 * these to StlWriter, which only serialises them. ArmCollisionMeshes calls CapsuleStl once per
 * link end. AsciiStl reads back the layout StlWriter writes, so both depend on the same 84-octet
 * prefix and 50-octet records.
 */
#include "sim/collision_meshes.h"

#include "sim/sim_urdf.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace orvane::sim {

namespace {

using Point = std::array<float, 3>;

// Binary STL: an 80-octet header (which must not start with "solid", the
// ASCII form's keyword), a triangle count, then 50 octets per triangle.
class StlWriter {
 public:
  void Add(const Point& a, const Point& b, const Point& c) { triangles_.push_back({a, b, c}); }

  std::string Bytes() const {
    std::string out(80, '\0');
    const char kHeader[] = "orvane simulated collision mesh";
    std::memcpy(out.data(), kHeader, sizeof kHeader - 1);
    Append(out, static_cast<std::uint32_t>(triangles_.size()));
    for (const auto& t : triangles_) {
      const Point n = Normal(t[0], t[1], t[2]);
      // Each record holds the normal and the three corners as 12 floats, plus a zero 16-bit
      // attribute word: 12 * 4 + 2 = 50 octets.
      for (const Point* p : {&n, &t[0], &t[1], &t[2]})
        for (float v : *p) Append(out, v);
      Append(out, std::uint16_t{0});
    }
    return out;
  }

 private:
  template <class T>
  static void Append(std::string& out, T value) {  // little-endian host
    char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));
    out.append(raw, sizeof(T));
  }
  // Unit normal of (b - a) x (c - a), which points outward when the corners run counterclockwise
  // seen from outside. A degenerate triangle keeps the zero vector instead of dividing by zero.
  static Point Normal(const Point& a, const Point& b, const Point& c) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0)
      for (double& x : n) x /= len;
    return {float(n[0]), float(n[1]), float(n[2])};
  }
  std::vector<std::array<Point, 3>> triangles_;
};

}  // namespace

std::string CapsuleStl(double radius, const std::array<double, 3>& end, int segments, int rings) {
  // Built along a local axis w from 0 to `length`, with u and v across it.
  using Vec = std::array<double, 3>;
  const double length = std::sqrt(end[0] * end[0] + end[1] * end[1] + end[2] * end[2]);
  // A zero-length end falls back to the z axis, which gives a sphere of `radius` at the origin.
  const Vec w = length > 0 ? Vec{end[0] / length, end[1] / length, end[2] / length} : Vec{0, 0, 1};
  // The helper must stay far from parallel to w, so that the cross product below has a length well
  // above zero.
  const Vec helper = std::abs(w[0]) < 0.9 ? Vec{1, 0, 0} : Vec{0, 1, 0};
  Vec u{helper[1] * w[2] - helper[2] * w[1], helper[2] * w[0] - helper[0] * w[2],
        helper[0] * w[1] - helper[1] * w[0]};
  const double un = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (double& x : u) x /= un;
  // v = w x u makes u, v, w right-handed, and the triangle winding below relies on that for
  // outward normals.
  const Vec v{w[1] * u[2] - w[2] * u[1], w[2] * u[0] - w[0] * u[2], w[0] * u[1] - w[1] * u[0]};
  auto point = [&](double a, double b, double c) {  // local (across, across, along) to link frame
    return Point{float(a * u[0] + b * v[0] + c * w[0]), float(a * u[1] + b * v[1] + c * w[1]),
                 float(a * u[2] + b * v[2] + c * w[2])};
  };

  // Latitude rows from the bottom pole to the top pole: rings rows per
  // half-sphere, the equator of each at 0 and at `length`.
  std::vector<std::vector<Point>> rows;
  const double kPi = std::acos(-1.0);
  auto row = [&](double polar, double base) {  // polar angle from +w, 0..pi
    std::vector<Point> r;
    for (int s = 0; s < segments; ++s) {
      const double a = 2 * kPi * s / segments;
      r.push_back(point(radius * std::sin(polar) * std::cos(a),
                        radius * std::sin(polar) * std::sin(a), base + radius * std::cos(polar)));
    }
    rows.push_back(std::move(r));
  };
  // Bottom rows run from polar angle pi - pi/(2 rings) up to the equator and leave out the pole.
  // For example, rings = 2 gives 3pi/4 and then pi/2.
  for (int i = 1; i <= rings; ++i) row(kPi - kPi / 2 * i / rings, 0.0);  // bottom half
  // The top rows restart at pi/2, shifted by `length` to form the straight side, and stop one step
  // short of the top pole.
  for (int i = 0; i < rings; ++i) row(kPi / 2 - kPi / 2 * i / rings, length);  // top half
  const Point bottom = point(0, 0, -radius);
  const Point top = point(0, 0, length + radius);

  StlWriter stl;
  // Each segment gets one fan triangle at each pole and two triangles per gap between the 2 *
  // rings rows: 2 + 2 * (2 * rings - 1) = 4 * rings. t wraps to 0 so the ring closes.
  for (int s = 0; s < segments; ++s) {
    const int t = (s + 1) % segments;
    stl.Add(bottom, rows.front()[t], rows.front()[s]);
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      const auto& lo = rows[r];
      const auto& hi = rows[r + 1];
      stl.Add(lo[s], lo[t], hi[t]);
      stl.Add(lo[s], hi[t], hi[s]);
    }
    stl.Add(top, rows.back()[s], rows.back()[t]);
  }
  return stl.Bytes();
}

std::string AsciiStl(const std::vector<std::pair<std::string, std::array<double, 3>>>& solids) {
  std::string out;
  char line[160];
  for (std::size_t s = 0; s < solids.size(); ++s) {
    const auto& [binary, offset] = solids[s];
    out += "solid part" + std::to_string(s) + "\n";
    std::uint32_t count = 0;
    if (binary.size() >= 84) std::memcpy(&count, binary.data() + 80, sizeof count);
    // A string shorter than 84 octets gives an empty solid. A count larger than the data holds
    // stops at the last complete record.
    for (std::uint32_t t = 0; t < count && 84 + 50 * (t + 1) <= binary.size(); ++t) {
      float v[12];  // normal, then three corners
      std::memcpy(v, binary.data() + 84 + 50 * t, sizeof v);
      std::snprintf(line, sizeof line, "  facet normal %g %g %g\n    outer loop\n", v[0], v[1], v[2]);
      out += line;
      for (int c = 1; c <= 3; ++c) {
        std::snprintf(line, sizeof line, "      vertex %.9g %.9g %.9g\n", v[3 * c] + offset[0],
                      v[3 * c + 1] + offset[1], v[3 * c + 2] + offset[2]);
        out += line;
      }
      out += "    endloop\n  endfacet\n";
    }
    out += "endsolid part" + std::to_string(s) + "\n";
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ArmCollisionMeshes(std::size_t joints) {
  // The radius shrinks by 4 mm per link: link0 gets 0.07 m and link6 gets 0.07 - 0.024 = 0.046 m.
  constexpr double kBaseRadius = 0.07;
  constexpr double kThinnerPerLink = 0.004;
  std::vector<std::pair<std::string, std::string>> meshes;
  const auto ends = detail::LinkEnds(joints);
  for (std::size_t i = 0; i < ends.size(); ++i)
    meshes.emplace_back("link" + std::to_string(i),
                        CapsuleStl(kBaseRadius - kThinnerPerLink * i, ends[i]));
  return meshes;
}

}  // namespace orvane::sim
