// Simulated arm: the URDF of a 7-joint arm with the limits it keeps and its
// inertials.
#include "sim/sim_urdf.h"

#include <array>
#include <charconv>
#include <cstring>

namespace orvane::sim::detail {
namespace {

// Each string is pasted verbatim into a URDF attribute and also parsed by ParseXyz for
// ChainFrames. Each must therefore hold three space-separated numbers.
struct JointSpec {
  const char* xyz;
  const char* rpy;  // nullptr: no "rpy" attribute
  const char* axis;
};

// `inertia` is raw attribute text for <inertia>; only `com` and `rpy` are placed inside quotes by
// Inertial.
struct LinkSpec {
  const char* com;
  const char* rpy;  // nullptr: inertial axes are the link axes
  const char* mass;
  const char* inertia;  // the attributes of <inertia>
};

// Distances and masses of a mid-size collaborative arm; joints alternate
// between turning about the link's axis and bending across it.
constexpr std::array<JointSpec, 7> kJoints = {{
    {"0 0 0.155", "0 0 0", "0 0 1"},
    {"0 0.03 0.21", nullptr, "0 1 0"},
    {"0 -0.03 0.205", "0 0 0", "0 0 1"},
    {"-0.02 -0.03 0.19", "0 0 3.14159265358979", "0 1 0"},
    {"-0.02 0.025 0.195", "0 0 3.14159265358979", "0 0 1"},
    {"0 0.03 0.19", nullptr, "0 1 0"},
    {"-0.055 0.07 0.11", "0 -1.5707963267949 0", "0 0 1"},
}};

// One entry more than kJoints: link0 is the base before the first joint.
constexpr std::array<LinkSpec, 8> kLinks = {{
    {"0 0 0.06", nullptr, "4.0", "ixx=\"0.02\" iyy=\"0.02\" izz=\"0.015\" ixy=\"0\" ixz=\"0\" iyz=\"0\""},
    {"0 -0.012 0.11", "0 0 0", "3.7", "ixx=\"0.031\" iyy=\"0.029\" izz=\"0.011\" ixy=\"0.0001\" ixz=\"0\" iyz=\"-0.0012\""},
    {"0.003 0.03 0.07", "0.3 -0.1 0.2", "3.1", "ixx=\"0.028\" iyy=\"0.025\" izz=\"0.009\" ixy=\"0.0008\" ixz=\"-0.0004\" iyz=\"0.0011\""},
    {"0 0.01 0.12", nullptr, "2.6", "ixx=\"0.022\" iyy=\"0.021\" izz=\"0.006\" ixy=\"0\" ixz=\"0.0002\" iyz=\"0\""},
    {"-0.01 0.025 0.06", "0 0.25 -0.4", "2.2", "ixx=\"0.015\" iyy=\"0.013\" izz=\"0.005\" ixy=\"-0.0005\" ixz=\"0.0003\" iyz=\"0.0006\""},
    {"0 0 0.09", nullptr, "1.8", "ixx=\"0.011\" iyy=\"0.010\" izz=\"0.0035\" ixy=\"0\" ixz=\"0\" iyz=\"0.0002\""},
    {"0.02 0.01 0.04", "-0.2 0 0.5", "1.4", "ixx=\"0.004\" iyy=\"0.0045\" izz=\"0.003\" ixy=\"0.0002\" ixz=\"0\" iyz=\"-0.0001\""},
    {"0 0 0.03", nullptr, "0.6", "ixx=\"0.0008\" iyy=\"0.0008\" izz=\"0.0009\" ixy=\"0\" ixz=\"0\" iyz=\"0\""},
}};

constexpr const char* kFlangeXyz = "0 0 0.081";
constexpr const char* kFlangeRpy = "0 0 0";

// Shortest text that reads back as the same float.
std::string Text(float value) {
  // std::to_chars without a format gives the shortest round-trip text, and 32 characters hold any
  // float.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// Reads three numbers, skipping leading spaces. If from_chars fails, it leaves the value and the
// pointer unchanged, so malformed text leaves the rest of the result at zero.
std::array<double, 3> ParseXyz(const char* text) {
  std::array<double, 3> xyz{};
  const char* p = text;
  const char* end = text + std::strlen(text);
  for (double& v : xyz) {
    while (p < end && *p == ' ') ++p;
    p = std::from_chars(p, end, v).ptr;
  }
  return xyz;
}

// Emits one <inertial> line; with rpy null the attribute is omitted, which URDF reads as zero
// rotation.
std::string Inertial(const LinkSpec& link) {
  std::string origin = std::string("<origin xyz=\"") + link.com + "\"";
  if (link.rpy != nullptr) origin += std::string(" rpy=\"") + link.rpy + "\"";
  return "    <inertial>" + origin + "/><mass value=\"" + link.mass + "\"/><inertia " +
         link.inertia + "/></inertial>\n";
}

}  // namespace

// Emits joints + 1 links, then the flange. Joint i joins link i-1 to link i and carries
// limits[i-1], and a fixed joint puts the flange on the last link. The tables repeat by index
// modulo their size. Example: with 9 joints, link8 uses kLinks[0] and joint8 uses kJoints[0]. With
// no limits the URDF has link0 and the flange only.
std::string GenerateUrdf(const std::string& serial, const std::vector<JointLimit>& limits) {
  const std::size_t joints = limits.size();
  std::string urdf = "<?xml version=\"1.0\"?>\n<robot name=\"" + serial + "\">\n";
  // Inclusive bound: joints + 1 links, link0 to link<joints>.
  for (std::size_t i = 0; i <= joints; ++i) {
    const std::string name = "link" + std::to_string(i);
    urdf += "  <link name=\"" + name + "\">\n";
    urdf += Inertial(kLinks[i % kLinks.size()]);
    urdf += "    <collision><geometry><mesh filename=\"package://meshes/collision/" + name +
            ".stl\"/></geometry></collision>\n";
    urdf += "  </link>\n";
  }
  urdf += "  <link name=\"flange\"/>\n";
  for (std::size_t i = 1; i <= joints; ++i) {
    const JointSpec& j = kJoints[(i - 1) % kJoints.size()];
    urdf += "  <joint name=\"joint" + std::to_string(i) + "\" type=\"revolute\">\n";
    urdf += "    <parent link=\"link" + std::to_string(i - 1) + "\"/><child link=\"link" +
            std::to_string(i) + "\"/>\n";
    urdf += std::string("    <origin xyz=\"") + j.xyz + "\"";
    if (j.rpy != nullptr) urdf += std::string(" rpy=\"") + j.rpy + "\"";
    urdf += std::string("/><axis xyz=\"") + j.axis + "\"/>\n";
    const JointLimit& limit = limits[i - 1];
    urdf += "    <limit lower=\"" + Text(limit.lower) + "\" upper=\"" + Text(limit.upper) +
            "\" velocity=\"" + Text(limit.velocity) + "\" effort=\"" + Text(limit.effort) +
            "\"/>\n";
    urdf += "  </joint>\n";
  }
  urdf += "  <joint name=\"flange_joint\" type=\"fixed\">\n";
  urdf += "    <parent link=\"link" + std::to_string(joints) +
          "\"/><child link=\"flange\"/>\n";
  urdf += std::string("    <origin xyz=\"") + kFlangeXyz + "\" rpy=\"" + kFlangeRpy + "\"/>\n";
  urdf += "  </joint>\n";
  urdf += "</robot>\n";
  return urdf;
}

// Walks the same table entries as GenerateUrdf. Where the URDF omits rpy, it uses "0 0 0", the
// value URDF assumes. The flange frame comes last with a zero axis.
std::vector<JointFrame> ChainFrames(std::size_t joints) {
  std::vector<JointFrame> frames;
  for (std::size_t i = 1; i <= joints; ++i) {
    const JointSpec& j = kJoints[(i - 1) % kJoints.size()];
    frames.push_back({ParseXyz(j.xyz), ParseXyz(j.rpy != nullptr ? j.rpy : "0 0 0"),
                      ParseXyz(j.axis)});
  }
  frames.push_back({ParseXyz(kFlangeXyz), ParseXyz(kFlangeRpy), {}});
  return frames;
}

// Entry k is the origin of joint k+1 in link k's frame; the last entry is the flange's origin in
// the last link.
std::vector<std::array<double, 3>> LinkEnds(std::size_t joints) {
  std::vector<std::array<double, 3>> ends;
  for (const JointFrame& f : ChainFrames(joints)) ends.push_back(f.xyz);
  return ends;
}

}  // namespace orvane::sim::detail
