#include "zkt/gripper.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "zkt/device.h"
#include "zkt/device_impl.h"
#include "zkt/gripper_arguments.h"
#include "zkt/gripper_undo.h"
#include "zkt/robot.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

namespace {

// Accepted values are sent this far inside their range.
constexpr double kMargin = 0.0001;

const std::string kInit = "isInit";
const std::string kTargetWidth = "targetWidth";
const std::string kTargetVel = "targetVel";
const std::string kTargetForce = "targetForce";

std::string Tag(const std::string& operation) {
  return "[orvane::zkt::Gripper::" + operation + "] ";
}

void CheckRange(const char* operation, const char* name, double value, double lo, double hi) {
  if (!checks::Inside(value, lo, hi)) {
    throw std::invalid_argument(Tag(operation) + "Input parameter [" + name +
                                "] is outside the valid range");
  }
}

// When the range is narrower than twice the margin the upper bound wins.
double Clamped(double value, double lo, double hi) {
  return std::min(hi - kMargin, std::max(lo + kMargin, value));
}

}  // namespace

class Gripper::Impl {
 public:
  explicit Impl(const Robot& robot) : device_(robot) {
    client_ = Robot::Impl::Of(robot).client_;
    if (!client_) {
      throw std::runtime_error("[orvane::zkt::Gripper] Failed to access Robot instance");
    }
  }
  virtual ~Impl() = default;

  void RequireEnabled(const char* operation) const {
    if (name_.empty()) throw std::logic_error(Tag(operation) + "No gripper enabled");
  }

  // What Enable refuses before it asks the arm anything.
  void CheckEnable(const std::string& name, std::uint64_t connection) const {
    // A gripper enabled in an earlier connection may have been disabled since
    // (a restarted controller has): that record does not refuse Enable, which
    // makes the gripper usable either way.
    if (!name_.empty() && enabled_in_ == connection) {
      throw std::logic_error(Tag("Enable") + "Gripper [" + name_ +
                             "] is currently enabled and needs to be disabled before another "
                             "gripper can be enabled");
    }
    // The name stands in this object's later messages, which Python reads as
    // UTF-8.
    checks::Utf8(Tag("Enable"), name, "name");
    // Enabled and commanded by its name in the long string argument.
    checks::LongStringFits(Tag("Enable"), name, "name");
    if (!device_.exist(name)) throw NoSuchGripper(name);
  }

  static std::invalid_argument NoSuchGripper(const std::string& name) {
    return std::invalid_argument(Tag("Enable") + "The specified gripper [" + name +
                                 "] does not exist");
  }

  void Enable(const std::string& name) {
    const std::uint64_t connection = client_->connections_.load();
    replaced_.reset();
    CheckEnable(name, connection);
    // Whether the device is on already (another Gripper, Device::Enable, an
    // earlier program), asked before the enable request so that a failure
    // after it turns off only what this call turned on. Without an answer
    // nothing is sent: enabled blind, a failure could only turn off what may
    // have been on before or leave on what this call may alone have turned on.
    bool was_on = false;
    try {
      was_on = device_.enabled(name);
      device_.Enable(name);
    } catch (const std::invalid_argument&) {
      throw NoSuchGripper(name);
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag("Enable") + "Failed to deliver the request");
    }
    // The gripper counts as enabled only with its ranges read: until then a
    // failure turns it off again if this call turned it on, so that a failed
    // Enable leaves on nothing that it alone turned on, and a retry is taken.
    GripperParams params;
    std::string enabled_name;
    try {
      params = ReadParams(name);
      enabled_name = name;
    } catch (...) {
      if (!was_on) DisableAgain(name);
      throw;
    }
    replaced_ = Replaced{!was_on, std::exchange(name_, std::move(enabled_name)),
                         std::exchange(enabled_in_, connection),
                         std::exchange(params_, std::move(params))};
  }

  // gripper_undo::Enable.
  void UndoEnable() {
    if (!replaced_) return;
    Replaced before = std::move(*replaced_);
    replaced_.reset();
    if (before.turned_on) {
      const std::string enabled = name_;
      Disable();
      // The device was off: a record of it from an earlier connection no
      // longer held.
      if (before.name == enabled) return;
    }
    name_ = std::move(before.name);
    enabled_in_ = before.enabled_in;
    params_ = std::move(before.params);
  }

  // The ranges of the named gripper, each key required to hold a double.
  GripperParams ReadParams(const std::string& name) const {
    std::map<std::string, DeviceParamValue> values;
    try {
      values = device_.params(name);
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag("Enable") + "Failed to fetch gripper parameters");
    }
    GripperParams params;
    params.name = name;
    const std::pair<const char*, double GripperParams::*> keys[] = {
        {"maxWidth", &GripperParams::max_width}, {"minWidth", &GripperParams::min_width},
        {"maxForce", &GripperParams::max_force}, {"minForce", &GripperParams::min_force},
        {"maxVel", &GripperParams::max_vel},     {"minVel", &GripperParams::min_vel},
    };
    for (const auto& [key, field] : keys) {
      auto it = values.find(key);
      const double* value = it == values.end() ? nullptr : std::get_if<double>(&it->second);
      if (value == nullptr) {
        throw std::runtime_error(Tag("Enable") + "Failed to parse gripper parameters");
      }
      params.*field = *value;
    }
    return params;
  }

  // Turns off again the device that a failed Enable turned on. A record of
  // it from an earlier connection did not hold: the device was off.
  void DisableAgain(const std::string& name) {
    if (name_ == name) {
      name_.clear();
      params_ = GripperParams{};
    }
    try {
      device_.Disable(name);
    } catch (const std::exception& e) {
      spdlog::warn("{}Gripper [{}] may still be enabled on the robot: {}", Tag("Enable"), name,
                   e.what());
    }
  }

  void Disable() {
    RequireEnabled("Disable");
    try {
      device_.Disable(name_);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Tag("Disable") + "Gripper [" + name_ + "] does not exist");
    } catch (const std::runtime_error&) {
      throw std::runtime_error(Tag("Disable") + "Failed to deliver the request");
    }
    name_.clear();
    params_ = GripperParams{};
    replaced_.reset();
  }

  void Init() {
    RequireEnabled("Init");
    Send("Init", {{kInit, true}});
  }

  void Grasp(double force) {
    RequireEnabled("Grasp");
    gripper_arguments::Grasp(params_, force);
    Send("Grasp", {{kTargetForce, Clamped(force, params_.min_force, params_.max_force)}});
  }

  void Move(double width, double velocity, double force_limit) {
    RequireEnabled("Move");
    gripper_arguments::Move(params_, width, velocity, force_limit);
    const auto& p = params_;
    Send("Move", {{kTargetWidth, Clamped(width, p.min_width, p.max_width)},
                  {kTargetVel, Clamped(velocity, p.min_vel, p.max_vel)},
                  {kTargetForce, Clamped(force_limit, p.min_force, p.max_force)}});
  }

  void Stop() {
    RequireEnabled("Stop");
    const double width = client_->realtime_states_sub_.GripperStates().width;
    Send("Stop", {{kTargetWidth, width}, {kTargetVel, params_.min_vel + kMargin}});
  }

  // Device::Command with its exceptions retold in this operation's terms.
  void Send(const char* operation, const std::map<std::string, DeviceCommandValue>& command) {
    bool answered = false;
    try {
      Device::Impl::Of(device_).Command(name_, command, &answered);
    } catch (const std::invalid_argument&) {
      throw std::invalid_argument(Tag(operation) + "Gripper [" + name_ + "] does not exist");
    } catch (const std::logic_error&) {
      throw std::logic_error(Tag(operation) + "Gripper [" + name_ + "] is not enabled yet");
    } catch (const std::runtime_error&) {
      if (answered && DisabledOnController()) {
        throw std::logic_error(Tag(operation) + "Gripper [" + name_ + "] is not enabled yet");
      }
      throw std::runtime_error(Tag(operation) + "Failed to deliver the request");
    }
  }

  // A refused command tells no reason: true when the controller says it has
  // the gripper disabled. Asked once, and only after a refusal, so that the
  // question fits in the time of the command's attempts: after a command that
  // went unanswered it would only wait as long again.
  bool DisabledOnController() const {
    if (!client_->connected_.load()) return false;
    try {
      return !Device::Impl::Of(device_).Status("enabled", name_, 1).first;
    } catch (const std::exception&) {
      return false;
    }
  }

  std::shared_ptr<zkt_impl::ZKTClient> client_;
  Device device_;
  std::string name_;  // of the enabled gripper; empty when none is
  std::uint64_t enabled_in_ = 0;  // the robot link's connection in which name_ was enabled
  GripperParams params_;
  // What the last Enable replaced, and whether it turned the device on; set
  // only while that Enable, successful, is the last change of the record.
  struct Replaced {
    bool turned_on = false;
    std::string name;
    std::uint64_t enabled_in = 0;
    GripperParams params;
  };
  std::optional<Replaced> replaced_;
};

Gripper::Gripper(const Robot& robot) : impl_(std::make_unique<Impl>(robot)) {}

// Releases the device interface and this object's share of the robot link.
Gripper::~Gripper() = default;

void Gripper::Enable(const std::string& name) { impl_->Enable(name); }
void Gripper::Disable() { impl_->Disable(); }
void Gripper::Init() { impl_->Init(); }
void Gripper::Grasp(double force) { impl_->Grasp(force); }
void Gripper::Move(double width, double velocity, double force_limit) {
  impl_->Move(width, velocity, force_limit);
}
void Gripper::Stop() { impl_->Stop(); }
GripperParams Gripper::params() const { return impl_->params_; }
GripperStates Gripper::states() const {
  return impl_->client_->realtime_states_sub_.GripperStates();
}

void gripper_arguments::Enable(const Gripper& gripper, const std::string& name) {
  const Gripper::Impl& impl = *gripper.impl_;
  impl.CheckEnable(name, impl.client_->connections_.load());
}

void gripper_undo::Enable(Gripper& gripper) { gripper.impl_->UndoEnable(); }

void gripper_arguments::Grasp(const GripperParams& params, double force) {
  CheckRange("Grasp", "force", force, params.min_force, params.max_force);
}

void gripper_arguments::Move(const GripperParams& params, double width, double velocity,
                             double force_limit) {
  CheckRange("Move", "width", width, params.min_width, params.max_width);
  CheckRange("Move", "velocity", velocity, params.min_vel, params.max_vel);
  CheckRange("Move", "force_limit", force_limit, params.min_force, params.max_force);
}

}  // namespace orvane::zkt
