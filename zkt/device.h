// Devices that one arm's controller manages (a gripper, a sensor...), each
// known by its name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zkt/data_types.h"

namespace orvane::zkt {

class Robot;

// Built from a Robot, it shares that robot's link and stays usable after the
// Robot is gone. The device names are read once, at construction. Every
// operation but `list` and `exist` asks the controller afresh and checks first
// that the name was listed (std::invalid_argument otherwise, nothing sent).
// Enable, Disable and Command send the name in a text of at most 10000 bytes:
// a longer name is refused the same way.
class Device {
 public:
  explicit Device(const Robot& robot);
  virtual ~Device();  // Impl is incomplete here
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // The names in the controller's order.
  std::vector<std::string> list() const;
  // Exact, case-sensitive match against list(); no request.
  bool exist(const std::string& name) const;
  bool enabled(const std::string& name) const;
  bool connected(const std::string& name) const;
  void Enable(const std::string& name);
  void Disable(const std::string& name);
  // A parameter whose value type the controller refuses to send is left out
  // with a warning.
  std::map<std::string, DeviceParamValue> params(const std::string& name) const;
  // Entries go out in key order: at position i the ints list holds a bool or
  // int value, the floats list a double, the strings list key + "<type>".
  void Command(const std::string& name, const std::map<std::string, DeviceCommandValue>& commands);

  // zkt/device_impl.h; the Gripper and tests reach it through Device::Impl::Of.
  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
