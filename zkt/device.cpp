/*
 * Every operation goes through Device::Impl, which holds the Robot's shared client and the device
 * names read once at construction. A name is checked against that list before any request goes
 * out, and an unknown name throws std::invalid_argument. Queries return the controller's (enabled,
 * connected) pair or its parameters. Enable, Disable and Command send the name as the long string
 * argument, so its length is checked as well. A failed call throws an error tagged with the public
 * method's name.
 */
#include "zkt/device.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "zkt/device_impl.h"
#include "zkt/robot.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"
#include "zkt_impl/rpc_call.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

namespace {

// Procedure ids for the device list, enabling or disabling a device, and sending a device command.
constexpr zkt_impl::ProcedureId kDeviceList = 40;
constexpr zkt_impl::ProcedureId kDeviceEnable = 41;
constexpr zkt_impl::ProcedureId kDeviceCommand = 42;

// Prefix for error texts: Tag("Enable") gives "[orvane::zkt::Device::Enable] ".
std::string Tag(const char* method) {
  return std::string("[orvane::zkt::Device::") + method + "] ";
}

}  // namespace

// Checks run in this order: NUL bytes, then length (only for the long string argument), then
// membership in device_list_. Each failure throws before anything is sent.
void Device::Impl::CheckName(const char* method, const std::string& name, Sent sent) const {
  checks::WithoutNul(Tag(method), name, "name");
  if (sent == Sent::kAsLongString) checks::LongStringFits(Tag(method), name, "name");
  if (std::find(device_list_.begin(), device_list_.end(), name) == device_list_.end()) {
    throw std::invalid_argument(Tag(method) + "The specified device [" + name +
                                "] does not exist");
  }
}

std::pair<bool, bool> Device::Impl::Status(const char* method, const std::string& name,
                                           int attempts) const {
  CheckName(method, name);
  std::pair<bool, bool> status{false, false};
  if (!zkt_impl::rpc::IsOk(rpc().RequestDeviceStatus(name, status, attempts))) {
    throw std::runtime_error(Tag(method) + "No reply from the robot");
  }
  return status;
}

void Device::Impl::SetEnabled(const char* method, const std::string& name, bool enable) {
  CheckName(method, name, Sent::kAsLongString);
  // The enable flag travels as the single int 1 or 0, with empty float and string lists.
  if (!zkt_impl::rpc::IsOk(rpc().GeneralCall(kDeviceEnable, name, {enable ? 1 : 0}, {}, {}))) {
    throw std::runtime_error(Tag(method) + "Failed to deliver the request");
  }
}

Device::Device(const Robot& robot) {
  // A Robot always holds its Impl: it is neither copied nor moved, and its
  // construction throws rather than leave it without one.
  auto impl = std::make_unique<Impl>();
  impl->client_ = Robot::Impl::Of(robot).client_;
  if (!impl->client_) {
    throw std::runtime_error("[orvane::zkt::Device] Failed to access Robot instance");
  }
  // The list is never re-read, so a device added on the controller later stays unknown to this
  // object.
  if (!zkt_impl::rpc::IsOk(impl->rpc().RequestStringList(kDeviceList, impl->device_list_))) {
    throw std::runtime_error("[orvane::zkt::Device] Failed to initialize device list");
  }
  impl_ = std::move(impl);
}

// Drops this object's share of the robot link.
Device::~Device() = default;

std::vector<std::string> Device::list() const { return impl_->device_list_; }

bool Device::exist(const std::string& name) const {
  const auto& names = impl_->device_list_;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Status throws when no reply comes, so false here is the controller's own answer.
bool Device::enabled(const std::string& name) const { return impl_->Status("enabled", name).first; }

bool Device::connected(const std::string& name) const {
  return impl_->Status("connected", name).second;
}

void Device::Enable(const std::string& name) { impl_->SetEnabled("Enable", name, true); }

void Device::Disable(const std::string& name) { impl_->SetEnabled("Disable", name, false); }

std::map<std::string, DeviceParamValue> Device::params(const std::string& name) const {
  impl_->CheckName("params", name);
  std::map<std::string, DeviceParamValue> result;
  if (!zkt_impl::rpc::IsOk(impl_->rpc().RequestDeviceParams(name, result))) {
    throw std::runtime_error(Tag("params") + "Failed to deliver the request");
  }
  return result;
}

void Device::Command(const std::string& name,
                     const std::map<std::string, DeviceCommandValue>& commands) {
  impl_->Command(name, commands);
}

void Device::Impl::Command(const std::string& name,
                           const std::map<std::string, DeviceCommandValue>& commands,
                           bool* answered) {
  CheckName("Command", name, Sent::kAsLongString);
  // Three parallel lists, one slot per entry; each entry fills only the slot of its type, and the
  // others stay 0 or empty. For {"a": true, "b": 2.5}: ints {1, 0}, floats {0, 2.5}, strings
  // {"a<bool>", "b<double>"}.
  const std::size_t n = commands.size();
  std::vector<int> ints(n, 0);
  std::vector<float> floats(n, 0.0f);
  std::vector<std::string> strings(n);
  std::size_t i = 0;
  for (const auto& [key, value] : commands) {
    // A valueless variant is refused here because std::visit would otherwise throw
    // std::bad_variant_access.
    if (value.valueless_by_exception()) {
      throw std::logic_error(Tag("Command") +
                             "Input parameter [commands] contains unsupported data type");
    }
    checks::NamedKey(Tag("Command"), key, "commands");
    checks::WithoutNul(Tag("Command"), key, "commands");
    // Doubles travel as floats: beyond the float range they would arrive as infinity.
    if (const double* v = std::get_if<double>(&value); v != nullptr && !checks::FitsWire(*v)) {
      throw std::invalid_argument(Tag("Command") +
                                  "Input parameter [commands] contains value outside the valid range");
    }
    std::visit(
        [&](auto v) {
          using T = decltype(v);
          if constexpr (std::is_same_v<T, bool>) {
            ints[i] = v ? 1 : 0;
            strings[i] = key + "<bool>";
          } else if constexpr (std::is_same_v<T, int>) {
            ints[i] = v;
            strings[i] = key + "<int>";
          } else {
            static_assert(std::is_same_v<T, double>);
            floats[i] = static_cast<float>(v);
            strings[i] = key + "<double>";
          }
        },
        value);
    ++i;
  }
  // `answered` is handed to the call unchanged, so a failure reports whether the controller
  // refused the request or never replied.
  if (!zkt_impl::rpc::IsOk(rpc().GeneralCall(kDeviceCommand, name, ints, floats, strings, answered))) {
    throw std::runtime_error(Tag("Command") + "Failed to deliver the request");
  }
}

}  // namespace orvane::zkt
