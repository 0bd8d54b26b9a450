// Private state of one Device, for the Gripper built on it and for tests.
// Not installed.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zkt/device.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt {

class Device::Impl {
 public:
  virtual ~Impl() = default;

  static Impl& Of(Device& device) { return *device.impl_; }
  static const Impl& Of(const Device& device) { return *device.impl_; }

  zkt_impl::OperationsRPC& rpc() const { return client_->operations_rpc_; }

  // How a request carries the device's name: a query's list of texts takes
  // it whole, the long string argument (Enable, Disable, Command) only up to
  // its capacity.
  enum class Sent { kInList, kAsLongString };
  // The name must go whole as `sent` and have been listed; else
  // std::invalid_argument.
  void CheckName(const char* method, const std::string& name, Sent sent = Sent::kInList) const;
  // (enabled, connected), asked with up to `attempts` attempts; else
  // std::runtime_error "No reply from the robot".
  std::pair<bool, bool> Status(const char* method, const std::string& name,
                               int attempts = zkt_impl::OperationsRPC::kAttempts) const;
  void SetEnabled(const char* method, const std::string& name, bool enable);
  // Device::Command; `answered`, when given, is set when the request failed:
  // true when the controller refused it, false when no reply came.
  void Command(const std::string& name, const std::map<std::string, DeviceCommandValue>& commands,
               bool* answered = nullptr);

  std::shared_ptr<zkt_impl::ZKTClient> client_;
  std::vector<std::string> device_list_;
};

}  // namespace orvane::zkt
