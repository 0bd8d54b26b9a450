#pragma once
// Reads an arm's URDF text into a plain description: bodies in depth-first
// order from the root, each with the joint that hangs it on its parent.
// Nothing here knows the dynamics library; the model builds its tree from
// this description only after the joint counts have been checked.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace orvane::zkt::model_detail {

enum class UrdfJointType { kFixed, kRevolute, kContinuous, kPrismatic, kFloating, kSpherical, kBall };

struct UrdfPose {
  std::array<double, 3> xyz{};
  std::array<double, 3> rpy{};
};

struct UrdfInertial {
  bool present = false;
  double mass = 0.0;
  UrdfPose origin;                  // centre of mass and principal axes in the link frame
  std::array<double, 6> inertia{};  // ixx, iyy, izz, ixy, ixz, iyz about the centre of mass
};

struct UrdfBody {
  std::string name;
  int parent = -1;  // index into UrdfDescription::bodies; -1 for the root
  // The joint from the parent to this body; a fixed joint without a name for the root.
  std::string joint_name;
  UrdfJointType joint_type = UrdfJointType::kFixed;
  UrdfPose joint_origin;
  std::array<double, 3> axis{1.0, 0.0, 0.0};  // unit length for movable joints
  UrdfInertial inertial;
};

struct UrdfDescription {
  std::string robot_name;
  // Reachable links only, depth-first preorder from the root (the first link of
  // the document that is no joint's child but some joint's parent, else the
  // first that is no joint's child); children follow the document order of
  // their joints.
  std::vector<UrdfBody> bodies;
  int dof = 0;             // degrees of freedom of the reachable joints
  int position_count = 0;  // position parameters of the reachable joints
};

// Degrees of freedom and position parameters of one joint type.
int JointDof(UrdfJointType type);
int JointPositionCount(UrdfJointType type);

// Throws std::runtime_error "[orvane::zkt::Model] Failed to read URDF: ..."
// for text that is not a usable URDF, also for a joint of a type not read
// here (such as "planar"), naming the joint.
UrdfDescription ReadUrdf(const std::string& text);

// Reads up to `count` blank-separated decimal numbers from `text`,
// whatever the process locale; returns how many were read. Reading stops at
// the first token that is not a number.
std::size_t ReadNumbers(const char* text, double* out, std::size_t count);

// Exactly three numbers in `text`, as ReadNumbers reads them; false for any
// other text, and then `out` is left as it was.
bool ReadThreeNumbers(const char* text, std::array<double, 3>& out);

}  // namespace orvane::zkt::model_detail
