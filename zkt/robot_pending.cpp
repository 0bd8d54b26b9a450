// Members of Robot that are not built yet. Each area's file replaces its
// stubs here as it lands.
#include <stdexcept>

#include "zkt/robot_impl.h"

namespace orvane::zkt {

namespace {
[[noreturn]] void NotBuilt(const char* op) {
  throw std::logic_error(std::string("[orvane::zkt::Robot::") + op + "] not built yet");
}
}  // namespace

// ---- control modes, enabling, faults, brakes, recovery ----
void Robot::Impl::SwitchMode(Mode) { NotBuilt("SwitchMode"); }
void Robot::Impl::Brake(bool) { NotBuilt("Brake"); }
void Robot::Impl::RunAutoRecovery() { NotBuilt("RunAutoRecovery"); }
QmvState Robot::Impl::PublishJointCommands(const zkt_msgs::msg::JointCommands&) {
  NotBuilt("PublishJointCommands");
}
QmvState Robot::Impl::PublishCartesianCommands(const zkt_msgs::msg::CartesianCommands&) {
  NotBuilt("PublishCartesianCommands");
}
void Robot::Impl::ResetMotionCommands() { NotBuilt("ResetMotionCommands"); }
void Robot::SwitchMode(Mode) { NotBuilt("SwitchMode"); }
void Robot::Stop() { NotBuilt("Stop"); }
void Robot::Enable() { NotBuilt("Enable"); }
bool Robot::ClearFault(unsigned int) { NotBuilt("ClearFault"); }
void Robot::Brake(bool) { NotBuilt("Brake"); }
void Robot::RunAutoRecovery() { NotBuilt("RunAutoRecovery"); }

}  // namespace orvane::zkt
