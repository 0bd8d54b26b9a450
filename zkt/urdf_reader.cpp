/*
 * Turns URDF text into a UrdfDescription in three passes over the parsed XML. The first pass
 * indexes every <link> by name, and the second records each <joint> as a RawJoint holding link
 * indices, so that every link has at most one parent joint. The third pass picks a root and walks
 * the tree from it with an explicit stack, giving the bodies in preorder and summing dof and
 * position_count. Attribute numbers go through ReadNumbers, which uses ReadNumber from
 * number_text, and every error ends in Fail as a std::runtime_error.
 */
#include "zkt/urdf_reader.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>

#include "zkt/number_text.h"

namespace orvane::zkt::model_detail {
namespace {

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("[orvane::zkt::Model] Failed to read URDF: " + what);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Three numbers of an attribute; the attribute may be absent (then `out` keeps
// its default) but not malformed.
void ReadTriple(const tinyxml2::XMLElement* element, const char* attribute,
                std::array<double, 3>& out, const std::string& owner) {
  if (element == nullptr) return;
  const char* text = element->Attribute(attribute);
  if (text == nullptr) return;
  if (!ReadThreeNumbers(text, out)) {
    Fail(owner + ": \"" + attribute + "\" must hold three numbers, not \"" + text + "\"");
  }
}

double ReadScalar(const tinyxml2::XMLElement* element, const char* attribute,
                  const std::string& owner) {
  const char* text = element->Attribute(attribute);
  if (text == nullptr) return 0.0;
  std::array<double, 2> values{};
  // Two slots are used so that a second number is caught: "1 2" reads 2 and fails, "" reads 0 and
  // fails. An absent attribute returns 0.0 without failing.
  if (ReadNumbers(text, values.data(), values.size()) != 1) {
    Fail(owner + ": \"" + attribute + "\" must hold one number, not \"" + text + "\"");
  }
  return values[0];
}

UrdfPose ReadOrigin(const tinyxml2::XMLElement* parent, const std::string& owner) {
  UrdfPose pose;
  const auto* origin = parent->FirstChildElement("origin");
  ReadTriple(origin, "xyz", pose.xyz, owner);
  ReadTriple(origin, "rpy", pose.rpy, owner);
  return pose;
}

UrdfInertial ReadInertial(const tinyxml2::XMLElement* link, const std::string& owner) {
  UrdfInertial inertial;
  const auto* element = link->FirstChildElement("inertial");
  if (element == nullptr) return inertial;  // kept as a massless body
  inertial.present = true;
  inertial.origin = ReadOrigin(element, owner);
  if (const auto* mass = element->FirstChildElement("mass")) {
    inertial.mass = ReadScalar(mass, "value", owner);
  }
  if (const auto* inertia = element->FirstChildElement("inertia")) {
    const char* names[] = {"ixx", "iyy", "izz", "ixy", "ixz", "iyz"};
    // Each missing attribute reads as 0.0, so an <inertia> with only ixx gives {ixx, 0, 0, 0, 0,
    // 0}.
    for (std::size_t i = 0; i < 6; ++i) inertial.inertia[i] = ReadScalar(inertia, names[i], owner);
  }
  return inertial;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A planar joint, or a type not known here, moves its child in ways the model
// cannot represent: refused rather than read as fixed.
UrdfJointType JointTypeOf(const std::string& type, const std::string& name,
                          const std::string& owner) {
  if (type == "fixed") return UrdfJointType::kFixed;
  if (type == "revolute") return UrdfJointType::kRevolute;
  if (type == "continuous") return UrdfJointType::kContinuous;
  if (type == "prismatic") return UrdfJointType::kPrismatic;
  // A floating joint whose name ends in "_spherical" is read as spherical (3 dof, 4 positions)
  // instead of floating (6 dof, 7 positions).
  if (type == "floating") {
    return EndsWith(name, "_spherical") ? UrdfJointType::kSpherical : UrdfJointType::kFloating;
  }
  if (type == "ball") return UrdfJointType::kBall;
  // Fail never returns, so no value is needed after it.
  Fail(owner + " has the unsupported type [" + type + "]");
}

// A joint as read, before the walk: parent and child index link_names and link_elements. The axis
// stays x when the joint has no <axis>.
struct RawJoint {
  std::string name;
  UrdfJointType type;
  int parent;
  int child;
  UrdfPose origin;
  std::array<double, 3> axis{1.0, 0.0, 0.0};
};

}  // namespace

int JointDof(UrdfJointType type) {
  switch (type) {
    case UrdfJointType::kFixed: return 0;
    case UrdfJointType::kRevolute:
    case UrdfJointType::kContinuous:
    case UrdfJointType::kPrismatic: return 1;
    case UrdfJointType::kFloating: return 6;
    case UrdfJointType::kSpherical:
    case UrdfJointType::kBall: return 3;
  }
  // Reached only for a value outside the enumerators.
  return 0;
}

int JointPositionCount(UrdfJointType type) {
  switch (type) {
    case UrdfJointType::kFloating: return 7;  // translation and a quaternion
    case UrdfJointType::kSpherical:
    case UrdfJointType::kBall: return 4;  // a quaternion
    // For every other type each degree of freedom has one position parameter.
    default: return JointDof(type);
  }
}

// A token must end at a blank or at the end of the text, so "1 2x 3" returns 1. Reading stops
// after `count` numbers even if more follow, which is why callers pass one spare slot to see
// surplus numbers.
std::size_t ReadNumbers(const char* text, double* out, std::size_t count) {
  std::size_t n = 0;
  const char* p = text;
  const char* end = text + std::strlen(text);
  while (n < count) {
    while (p < end && IsBlank(*p)) ++p;
    if (p == end) break;
    double value = 0.0;
    const auto [next, ec] = ReadNumber(p, end, value);
    if (ec != std::errc() || (next < end && !IsBlank(*next))) break;
    out[n++] = value;
    p = next;
  }
  return n;
}

bool ReadThreeNumbers(const char* text, std::array<double, 3>& out) {
  std::array<double, 4> values{};
  // A fourth slot makes "1 2 3 4" return 4 and fail. `out` is copied only after the count checks,
  // so it is untouched on failure.
  if (ReadNumbers(text, values.data(), values.size()) != 3) return false;
  std::copy_n(values.begin(), 3, out.begin());
  return true;
}

UrdfDescription ReadUrdf(const std::string& text) {
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) {
    Fail(std::string("XML error: ") + doc.ErrorStr());
  }
  const auto* robot = doc.FirstChildElement("robot");
  if (robot == nullptr) Fail("no <robot> element");

  std::vector<std::string> link_names;
  std::vector<const tinyxml2::XMLElement*> link_elements;
  std::map<std::string, int> link_index;
  for (const auto* link = robot->FirstChildElement("link"); link != nullptr;
       link = link->NextSiblingElement("link")) {
    const char* name = link->Attribute("name");
    if (name == nullptr) Fail("a <link> without a name");
    // emplace fails on a repeated name. Each stored index equals the link's position in link_names
    // and link_elements.
    if (!link_index.emplace(name, static_cast<int>(link_names.size())).second) {
      Fail(std::string("link [") + name + "] appears twice");
    }
    link_names.emplace_back(name);
    link_elements.push_back(link);
  }
  if (link_names.empty()) Fail("no <link> element");

  std::vector<RawJoint> joints;
  // parent_joint maps a link to the index of the joint that has it as child, or -1. child_joints
  // lists a link's outgoing joints in document order.
  std::vector<int> parent_joint(link_names.size(), -1);
  std::vector<std::vector<int>> child_joints(link_names.size());
  for (const auto* joint = robot->FirstChildElement("joint"); joint != nullptr;
       joint = joint->NextSiblingElement("joint")) {
    const char* name = joint->Attribute("name");
    const char* type = joint->Attribute("type");
    if (name == nullptr || type == nullptr) Fail("a <joint> without a name or type");
    const std::string owner = std::string("joint [") + name + "]";
    const auto* parent = joint->FirstChildElement("parent");
    const auto* child = joint->FirstChildElement("child");
    const char* parent_link = parent != nullptr ? parent->Attribute("link") : nullptr;
    const char* child_link = child != nullptr ? child->Attribute("link") : nullptr;
    if (parent_link == nullptr || child_link == nullptr) Fail(owner + " lacks its parent or child");
    const auto p = link_index.find(parent_link);
    const auto c = link_index.find(child_link);
    if (p == link_index.end() || c == link_index.end()) {
      Fail(owner + " names a link that does not exist");
    }
    RawJoint raw{name, JointTypeOf(type, name, owner), p->second, c->second, ReadOrigin(joint, owner), {1, 0, 0}};
    if (raw.parent == raw.child) Fail(owner + " joins a link to itself");
    ReadTriple(joint->FirstChildElement("axis"), "xyz", raw.axis, owner);
    if (JointDof(raw.type) == 1) {
      const double norm = std::sqrt(raw.axis[0] * raw.axis[0] + raw.axis[1] * raw.axis[1] +
                                    raw.axis[2] * raw.axis[2]);
      // The negated comparison also rejects NaN. "0 0 0" is refused and "0 0 2" becomes 0 0 1.
      // Axes of other joint types are kept as read, without normalising.
      if (!(norm > 1e-12) || !std::isfinite(norm)) Fail(owner + " has no usable axis");
      for (double& a : raw.axis) a /= norm;
    }
    // Refusing a second parent keeps the links a tree, so the walk from the root reaches each link
    // at most once and cannot loop.
    if (parent_joint[raw.child] != -1) {
      Fail("link [" + link_names[raw.child] + "] has more than one parent joint");
    }
    parent_joint[raw.child] = static_cast<int>(joints.size());
    child_joints[raw.parent].push_back(static_cast<int>(joints.size()));
    joints.push_back(std::move(raw));
  }
  // The root is the first link in document order that is no joint's child and
  // some joint's parent, so a stray link before it does not hide the robot;
  // a robot of one link has only parentless links without children.
  int root = -1;
  // Example: links A (no joints), B (parent of C) and C. A is taken provisionally, then B replaces
  // it and ends the loop. With only A, A stays the root.
  for (int i = 0; i < static_cast<int>(link_names.size()); ++i) {
    if (parent_joint[i] != -1) continue;
    if (!child_joints[i].empty()) {
      root = i;
      break;
    }
    if (root == -1) root = i;
  }
  // This happens only when the joints form cycles covering every link.
  if (root == -1) Fail("no root link: every link is the child of a joint");

  UrdfDescription out;
  out.robot_name = robot->Attribute("name") != nullptr ? robot->Attribute("name") : "";
  // Iterative depth-first walk: a deep URDF must not exhaust the stack.
  struct Item { int link; int parent_body; int joint; };
  // The root's item has no joint (-1), so its body keeps the default fixed joint without a name
  // and adds nothing to the counts.
  std::vector<Item> stack{{root, -1, -1}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    UrdfBody body;
    body.name = link_names[item.link];
    body.parent = item.parent_body;
    body.inertial = ReadInertial(link_elements[item.link], "link [" + body.name + "]");
    // Links not reachable from the root are never visited, so their joints add no dof or
    // positions.
    if (item.joint >= 0) {
      const RawJoint& j = joints[item.joint];
      body.joint_name = j.name;
      body.joint_type = j.type;
      body.joint_origin = j.origin;
      body.axis = j.axis;
      out.dof += JointDof(j.type);
      out.position_count += JointPositionCount(j.type);
    }
    // The index is taken before the push, so it is this body's position in out.bodies and becomes
    // the children's parent.
    const int index = static_cast<int>(out.bodies.size());
    out.bodies.push_back(std::move(body));
    const auto& children = child_joints[item.link];
    // Pushing in reverse makes the first joint in document order pop first, so children appear in
    // document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      stack.push_back({joints[*it].child, index, *it});
    }
  }
  return out;
}

}  // namespace orvane::zkt::model_detail
