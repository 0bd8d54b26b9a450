#include "zkt/mesh_file.h"

#include <Eigen/Geometry>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include "zkt/number_text.h"

namespace orvane::zkt {

namespace {

// Binary STL: an 80-octet header, the triangle count, then per triangle its
// normal and three corners (twelve floats) and a 2-octet attribute count.
constexpr std::size_t kBinaryHeader = 84;
constexpr std::size_t kBinaryTriangle = 50;

std::uint32_t TriangleCount(const std::vector<std::uint8_t>& part) {
  std::uint32_t count = 0;
  std::memcpy(&count, part.data() + 80, sizeof count);  // little-endian, as this host
  return count;
}

// It holds at least the triangles its count gives (some writers pad the
// end); ASCII text read as a count gives a size of gigabytes, which no ASCII
// file has that it came from.
bool IsBinaryStl(const std::vector<std::uint8_t>& part) {
  return part.size() >= kBinaryHeader &&
         part.size() >= kBinaryHeader + std::uint64_t{TriangleCount(part)} * kBinaryTriangle;
}

static_assert(sizeof(StlTriangle) == 12 * sizeof(float), "a triangle is its twelve floats");

std::vector<StlTriangle> ReadBinary(const std::vector<std::uint8_t>& part) {
  std::vector<StlTriangle> triangles(TriangleCount(part));
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    std::memcpy(&triangles[t], part.data() + kBinaryHeader + t * kBinaryTriangle,
                sizeof(StlTriangle));
  }
  return triangles;
}

// ASCII STL, keyword by keyword: "solid <name>", then per facet "facet
// [normal x y z] outer loop", three "vertex x y z", "endloop endfacet", and
// "endsolid <name>"; solid after solid, NULs allowed only at the very end.
class AsciiReader {
 public:
  explicit AsciiReader(const std::vector<std::uint8_t>& part)
      : p_(reinterpret_cast<const char*>(part.data())), end_(p_ + part.size()) {}

  std::optional<std::vector<StlTriangle>> Read() {
    std::vector<StlTriangle> triangles;
    do {
      if (!StartsLine("solid")) return std::nullopt;
      for (std::string_view word = Word(); word != "endsolid"; word = Word()) {
        if (word != "facet" || !Facet(triangles.emplace_back())) return std::nullopt;
      }
      SkipLine();  // the name
      while (p_ < end_ && IsBlank(*p_)) ++p_;
    } while (p_ < end_ && *p_ != '\0');
    while (p_ < end_ && *p_ == '\0') ++p_;  // padding
    if (p_ != end_) return std::nullopt;
    return triangles;
  }

 private:
  static bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  }

  std::string_view Word() {
    while (p_ < end_ && IsBlank(*p_)) ++p_;
    const char* start = p_;
    while (p_ < end_ && !IsBlank(*p_)) ++p_;
    return {start, static_cast<std::size_t>(p_ - start)};
  }

  // The keyword at the next word's start; what follows it on its line is the
  // solid's name.
  bool StartsLine(std::string_view keyword) {
    while (p_ < end_ && IsBlank(*p_)) ++p_;
    if (static_cast<std::size_t>(end_ - p_) < keyword.size() ||
        std::string_view(p_, keyword.size()) != keyword) {
      return false;
    }
    SkipLine();
    return true;
  }

  void SkipLine() {
    while (p_ < end_ && *p_ != '\n' && *p_ != '\0') ++p_;
  }

  bool Numbers(std::array<float, 3>& out) {
    for (float& value : out) {
      const std::string_view word = Word();
      double number = 0;
      const auto [next, ec] = ReadNumber(word.data(), word.data() + word.size(), number);
      if (word.empty() || next != word.data() + word.size()) return false;
      if (ec == std::errc::result_out_of_range) {
        number = std::copysign(AboveOne(word) ? HUGE_VAL : 0.0, word.front() == '-' ? -1.0 : 1.0);
      } else if (ec != std::errc()) {
        return false;
      }
      value = static_cast<float>(number);  // beyond a float: an infinity
    }
    return true;
  }

  // Whether a number that no double holds is large rather than small: the
  // decimal exponent of its first significant digit is hundreds away from 0
  // either way, so its sign tells.
  static bool AboveOne(std::string_view word) {
    std::size_t i = word.front() == '+' || word.front() == '-' ? 1 : 0;
    long long position = 0;  // of the first significant digit, from the point
    bool significant = false, point = false;
    for (; i < word.size() && word[i] != 'e' && word[i] != 'E'; ++i) {
      if (word[i] == '.') {
        point = true;
      } else {
        significant = significant || word[i] != '0';
        if (significant && !point) ++position;
        if (!significant && point) --position;
      }
    }
    if (i + 1 >= word.size()) return position > 0;
    const bool negative = word[i + 1] == '-';
    long long exponent = 0;
    const char* digits = word.data() + i + (word[i + 1] == '+' || negative ? 2 : 1);
    const auto [end, ec] = std::from_chars(digits, word.data() + word.size(), exponent);
    static_cast<void>(end);
    constexpr long long kFar = 1LL << 40;  // any exponent beyond this says enough
    if (ec != std::errc() || exponent > kFar) exponent = kFar;
    return position + (negative ? -exponent : exponent) > 0;
  }

  bool Facet(StlTriangle& triangle) {
    std::string_view word = Word();
    if (word == "normal") {
      if (!Numbers(triangle[0])) return false;
      word = Word();
    }
    if (word != "outer" || Word() != "loop") return false;
    for (int corner = 1; corner <= 3; ++corner) {
      if (Word() != "vertex" || !Numbers(triangle[corner])) return false;
    }
    return Word() == "endloop" && Word() == "endfacet";
  }

  const char* p_;
  const char* end_;
};

// Scale, then rotate and move. A normal turns with the cofactor of the
// scale, so that it stays across its face; a mirroring scale reverses the
// corners, so that their order still goes round the normal.
void Place(const MeshPlacement& placement, std::vector<StlTriangle>& triangles) {
  const auto& [x, y, z] = placement.scale;
  const auto& [roll, pitch, yaw] = placement.rpy;
  const Eigen::Matrix3d rotation = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  const Eigen::Vector3d scale(x, y, z);
  const bool mirrored = x * y * z < 0;
  const Eigen::Vector3d cofactor = Eigen::Vector3d(y * z, x * z, x * y) * (mirrored ? -1 : 1);
  const Eigen::Vector3d move(placement.xyz[0], placement.xyz[1], placement.xyz[2]);
  const auto get = [](const std::array<float, 3>& v) {
    return Eigen::Map<const Eigen::Vector3f>(v.data()).cast<double>().eval();
  };
  const auto put = [](const Eigen::Vector3d& v, std::array<float, 3>& out) {
    Eigen::Map<Eigen::Vector3f>(out.data()) = v.cast<float>();
  };
  for (auto& triangle : triangles) {
    const Eigen::Vector3d normal = rotation * cofactor.cwiseProduct(get(triangle[0]));
    put(normal.norm() > 0 ? normal.normalized() : normal, triangle[0]);
    for (int corner = 1; corner <= 3; ++corner) {
      put(rotation * scale.cwiseProduct(get(triangle[corner])) + move, triangle[corner]);
    }
    if (mirrored) std::swap(triangle[2], triangle[3]);
  }
}

void AppendAsAscii(const std::vector<StlTriangle>& triangles, std::size_t index,
                   std::string& out) {
  const std::string name = "part" + std::to_string(index);
  out += "solid " + name + "\n";
  for (const auto& triangle : triangles) {
    for (int corner = 0; corner < 4; ++corner) {
      out += corner == 0 ? "facet normal" : "vertex";
      for (float value : triangle[corner]) {
        out += ' ';
        AppendShortest(out, value);
      }
      out += corner == 0 ? "\nouter loop\n" : "\n";
    }
    out += "endloop\nendfacet\n";
  }
  out += "endsolid " + name + "\n";
}

// A normal is not asked: exporters write NaN for the normal of a degenerate
// facet, and the collision model reads corners only.
bool CornersFinite(const std::vector<StlTriangle>& triangles) {
  for (const auto& triangle : triangles) {
    for (int corner = 1; corner <= 3; ++corner) {
      for (const float value : triangle[corner]) {
        if (!std::isfinite(value)) return false;
      }
    }
  }
  return true;
}

const char kNoStl[] = "one is no STL file";
const char kNotFinite[] =
    "one has a corner that is no finite float (NaN, infinite or beyond the float range)";

std::optional<std::vector<std::uint8_t>> Refused(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return std::nullopt;
}

}  // namespace

bool MeshPlacement::ScaleUsable(const std::array<double, 3>& scale) {
  const auto& [x, y, z] = scale;
  for (const double factor : {x, y, z, x * y, y * z, z * x, x * y * z}) {
    const double size = std::abs(factor);
    // NaN fails both.
    if (!(size >= std::numeric_limits<float>::min() && size <= std::numeric_limits<float>::max())) {
      return false;
    }
  }
  return true;
}

std::optional<std::vector<StlTriangle>> ReadStl(const std::vector<std::uint8_t>& bytes) {
  if (IsBinaryStl(bytes)) return ReadBinary(bytes);
  return AsciiReader(bytes).Read();
}

std::optional<std::vector<std::uint8_t>> MergeStl(const std::vector<StlPart>& parts,
                                                  std::string* why) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& [bytes, placement] = parts[i];
    std::optional<std::vector<StlTriangle>> triangles = ReadStl(bytes);
    if (!triangles) return Refused(why, kNoStl);
    if (!placement.IsIdentity()) Place(placement, *triangles);
    if (!CornersFinite(*triangles)) return Refused(why, kNotFinite);
    if (placement.IsIdentity() && !IsBinaryStl(bytes)) {
      // A NUL would end the text for the reader; padding at the end is dropped.
      std::size_t end = bytes.size();
      while (end > 0 && bytes[end - 1] == 0) --end;
      out.append(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(end));
      if (out.back() != '\n') out += '\n';
      continue;
    }
    AppendAsAscii(*triangles, i, out);
  }
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

std::optional<std::vector<std::uint8_t>> LinkMeshFile(std::vector<StlPart> parts,
                                                      std::string& why) {
  if (parts.size() != 1 || !parts.front().placement.IsIdentity()) return MergeStl(parts, &why);
  const std::optional<std::vector<StlTriangle>> triangles = ReadStl(parts.front().bytes);
  if (triangles && !CornersFinite(*triangles)) return Refused(&why, kNotFinite);
  return std::move(parts.front().bytes);
}

}  // namespace orvane::zkt
