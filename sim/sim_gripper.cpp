// Simulated arm: the gripper. A device that has the six range parameters
// (minWidth, maxWidth, minVel, maxVel, minForce, maxForce, all floats) is a
// gripper: while it is enabled its commands (procedure 42) move the fingers
// at the commanded speed, and the real-time states report the width, force
// and moving flag as they change. The arm has one set of gripper states,
// driven by whichever gripper was commanded last. Fingers that held a grasp
// and are then parted tell the release listener (a held object falls).
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "sim/sim_arm_impl.h"

namespace orvane::sim {

namespace {

using OpRequest = detail::OpRequest;
using OpReply = detail::OpReply;

using Ranges = detail::GripperRanges;

std::optional<float> FloatParam(const Device& device, const std::string& key) {
  for (const auto& [name, value] : device.params) {
    if (name == key) {
      if (const float* f = std::get_if<float>(&value)) return *f;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<Ranges> GripperRanges(const Device& device) {
  const char* keys[] = {"minWidth", "maxWidth", "minVel", "maxVel", "minForce", "maxForce"};
  float v[6];
  for (int i = 0; i < 6; ++i) {
    const auto f = FloatParam(device, keys[i]);
    if (!f) return std::nullopt;
    v[i] = *f;
  }
  return Ranges{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// The entries of a command by key, type suffix removed: bool and int values
// come from the ints list, double values from the floats list.
std::map<std::string, float> CommandValues(const OpRequest& q) {
  std::map<std::string, float> values;
  for (std::size_t i = 0; i < q.string_args().size(); ++i) {
    const std::string& entry = q.string_args()[i];
    const auto open = entry.rfind('<');
    if (open == std::string::npos) continue;
    const bool is_double = entry.compare(open, std::string::npos, "<double>") == 0;
    values[entry.substr(0, open)] =
        is_double ? q.float_args()[i] : static_cast<float>(q.int_args()[i]);
  }
  return values;
}

float Clamp(float v, float lo, float hi) { return std::min(hi, std::max(lo, v)); }

}  // namespace

void Arm::Impl::InstallGripper() {
  auto& params = devices_["Gripper"].params;
  params.emplace_back("minWidth", 0.0f);  // maxWidth is there already
  params.emplace_back("minVel", 0.01f);
  params.emplace_back("maxVel", 0.2f);
  params.emplace_back("minForce", 5.0f);
  params.emplace_back("maxForce", 100.0f);
  if (options_.gripper_unsupported_param) {
    devices_["Gripper"].unsupported_params = {"calibrationTable"};
  }

  auto& op = op_.defaults;
  // The stores' handler checks the command's layout and the device name first.
  op[procedure::kDeviceCommands] = [this, check = op[procedure::kDeviceCommands]](
                                       const OpRequest& q, OpReply& r) {
    check(q, r);
    if (!r.success() || q.string_args().empty()) return;
    std::lock_guard<std::mutex> lock(mu_);
    const Device& device = devices_.at(LongString(q));
    const auto ranges = GripperRanges(device);
    if (!ranges) return;
    if (!device.enabled) {
      r.success(false);
      return;
    }
    StartGripperCommand(*ranges, CommandValues(q));
  };
}

void Arm::Impl::StartGripperCommand(const Ranges& ranges,
                                    const std::map<std::string, float>& values) {
  auto value = [&](const char* key) -> std::optional<float> {
    auto it = values.find(key);
    return it == values.end() ? std::nullopt : std::optional<float>(it->second);
  };
  detail::GripperMotion& m = gripper_motion_;
  if (m.speed <= 0) m.speed = ranges.max_vel;
  if (value("isInit").value_or(0) != 0) {  // opens fully
    m.target_width = ranges.max_width;
    m.speed = ranges.max_vel;
    m.hold_force = 0;
  } else if (const auto width = value("targetWidth")) {  // Move and Stop
    m.target_width = Clamp(*width, ranges.min_width, ranges.max_width);
    if (const auto vel = value("targetVel")) m.speed = Clamp(*vel, ranges.min_vel, ranges.max_vel);
    m.hold_force = 0;
  } else if (const auto force = value("targetForce")) {  // Grasp: closes, then holds
    m.target_width = ranges.min_width;
    m.hold_force = Clamp(*force, ranges.min_force, ranges.max_force);
  } else {
    return;
  }
  if (gripper_holds_ && m.target_width > gripper_width_) {
    gripper_holds_ = false;
    if (gripper_released_) gripper_released_();
  }
  m.active = true;
  gripper_force_ = 0;
  gripper_moving_ = gripper_width_ != m.target_width;
}

void Arm::Impl::StepGripper(float dt) {
  detail::GripperMotion& m = gripper_motion_;
  if (!m.active) return;
  const float error = m.target_width - gripper_width_;
  const float max_step = m.speed * dt;
  if (std::fabs(error) <= max_step) {
    gripper_width_ = m.target_width;
    gripper_force_ = m.hold_force;
    gripper_moving_ = false;
    if (m.hold_force > 0) gripper_holds_ = true;
    m.active = false;
    return;
  }
  gripper_width_ += std::copysign(max_step, error);
  gripper_moving_ = true;
}

// ---------------------------------------------------------------------------
// Arm

void Arm::SetGripperReleaseListener(std::function<void()> listener) {
  ORV_SIM_LOCKED;
  impl_->gripper_released_ = std::move(listener);
}

}  // namespace orvane::sim
