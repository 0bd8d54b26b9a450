#include "sim/collision_meshes.h"

#include <array>
#include <cmath>
#include <cstdint>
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

std::string CapsuleStl(double radius, double length, int segments, int rings) {
  // Latitude rows from the bottom pole to the top pole: rings rows per
  // half-sphere, the equator of each at z = 0 and z = length.
  std::vector<std::vector<Point>> rows;
  const double kPi = std::acos(-1.0);
  auto row = [&](double polar, double z0) {  // polar angle from +z, 0..pi
    std::vector<Point> r;
    for (int s = 0; s < segments; ++s) {
      const double a = 2 * kPi * s / segments;
      r.push_back({float(radius * std::sin(polar) * std::cos(a)),
                   float(radius * std::sin(polar) * std::sin(a)),
                   float(z0 + radius * std::cos(polar))});
    }
    rows.push_back(std::move(r));
  };
  for (int i = 1; i <= rings; ++i) row(kPi - kPi / 2 * i / rings, 0.0);  // bottom half, up to z = 0
  for (int i = 0; i < rings; ++i) row(kPi / 2 - kPi / 2 * i / rings, length);  // top half from z = length
  const Point bottom{0, 0, float(-radius)};
  const Point top{0, 0, float(length + radius)};

  StlWriter stl;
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

}  // namespace orvane::sim
