// Members of Robot that are not built yet. Each area's file replaces its
// stubs here as it lands.
#include <stdexcept>

#include "zkt/robot_impl.h"

namespace orvane::zkt {

namespace {
// Every stub in this file goes through this helper. Because it is [[noreturn]], stubs with a
// return type, such as plan_list, can end without a return statement.
[[noreturn]] void NotBuilt(const char* op) {
  // The message has the form "[orvane::zkt::Robot::<op>] not built yet". For example, either
  // ExecutePlan overload throws std::logic_error with "[orvane::zkt::Robot::ExecutePlan] not built
  // yet", so the message cannot tell the two overloads apart.
  throw std::logic_error(std::string("[orvane::zkt::Robot::") + op + "] not built yet");
}
}  // namespace

// ---- plans, primitives and global variables ----
std::vector<std::string> Robot::plan_list() const { NotBuilt("plan_list"); }
// The throw comes before any PlanInfo is built, so a caller gets no value at all, not a
// default-constructed one.
PlanInfo Robot::plan_info() const { NotBuilt("plan_info"); }
void Robot::ExecutePlan(unsigned int, bool, bool) { NotBuilt("ExecutePlan"); }
void Robot::ExecutePlan(const std::string&, bool, bool) { NotBuilt("ExecutePlan"); }
void Robot::PausePlan(bool) { NotBuilt("PausePlan"); }
void Robot::StopPlan() { NotBuilt("StopPlan"); }
void Robot::StepBreakpoint() { NotBuilt("StepBreakpoint"); }
void Robot::SetBreakpointMode(bool) { NotBuilt("SetBreakpointMode"); }
void Robot::SetVelocityScale(unsigned int) { NotBuilt("SetVelocityScale"); }
// The unnamed parameters are never read, so the call throws whatever the name, the map and the
// flag hold.
void Robot::ExecutePrimitive(const std::string&, const std::map<std::string, ValueVariant>&, bool) {
  NotBuilt("ExecutePrimitive");
}
// Only an exception ever leaves here, so a caller never sees an empty map.
std::map<std::string, ValueVariant> Robot::primitive_states() const {
  NotBuilt("primitive_states");
}
std::map<std::string, ValueVariant> Robot::global_variables() const {
  NotBuilt("global_variables");
}
void Robot::SetGlobalVariables(const std::map<std::string, ValueVariant>&) {
  NotBuilt("SetGlobalVariables");
}

// ---- motion commands ----
void Robot::Impl::StreamJointPosition(const std::vector<double>&, const std::vector<double>&,
                                      const std::vector<double>&) {
  // This Impl stub passes the same op text as the public StreamJointPosition stub. Its message
  // therefore reads Robot:: even though the throwing member is Robot::Impl::StreamJointPosition.
  NotBuilt("StreamJointPosition");
}
void Robot::Impl::SendJointPosition(const std::vector<double>&, const std::vector<double>&,
                                    const std::vector<double>&, const std::vector<double>&) {
  NotBuilt("SendJointPosition");
}
// The torque values and both flags are ignored, and an empty vector throws the same way as a full
// one.
void Robot::StreamJointTorque(const std::vector<double>&, bool, bool) {
  NotBuilt("StreamJointTorque");
}
void Robot::StreamJointPosition(const std::vector<double>&, const std::vector<double>&,
                                const std::vector<double>&) {
  NotBuilt("StreamJointPosition");
}
void Robot::SendJointPosition(const std::vector<double>&, const std::vector<double>&,
                              const std::vector<double>&, const std::vector<double>&) {
  NotBuilt("SendJointPosition");
}
// The 7- and 6-element array sizes are fixed by the parameter types, and their contents are never
// looked at before the throw.
void Robot::StreamCartesianMotionForce(const std::array<double, 7>&, const std::array<double, 6>&,
                                       const std::array<double, 6>&, const std::array<double, 6>&) {
  NotBuilt("StreamCartesianMotionForce");
}
void Robot::SendCartesianMotionForce(const std::array<double, 7>&, const std::array<double, 6>&,
                                     const std::array<double, 6>&, double, double, double, double) {
  NotBuilt("SendCartesianMotionForce");
}

// ---- control parameters ----
void Robot::SetCartesianImpedance(const std::array<double, 6>&, const std::array<double, 6>&) {
  NotBuilt("SetCartesianImpedance");
}
void Robot::SetJointImpedance(const std::vector<double>&, const std::vector<double>&) {
  NotBuilt("SetJointImpedance");
}
void Robot::SetMaxContactWrench(const std::array<double, 6>&) { NotBuilt("SetMaxContactWrench"); }
void Robot::SetNullSpacePosture(const std::vector<double>&) { NotBuilt("SetNullSpacePosture"); }
// The three doubles go unread, so NaN or out-of-range values throw the same logic_error as any
// others.
void Robot::SetNullSpaceObjectives(double, double, double) { NotBuilt("SetNullSpaceObjectives"); }
void Robot::SetJointInertiaScale(const std::vector<double>&) { NotBuilt("SetJointInertiaScale"); }
void Robot::SetMaxContactTorque(const std::vector<double>&) { NotBuilt("SetMaxContactTorque"); }
void Robot::SetForceControlAxis(const std::array<bool, 6>&, const std::array<double, 3>&) {
  NotBuilt("SetForceControlAxis");
}
void Robot::SetForceControlFrame(CoordType, const std::array<double, 7>&) {
  NotBuilt("SetForceControlFrame");
}
void Robot::SetPassiveForceControl(bool) { NotBuilt("SetPassiveForceControl"); }
void Robot::LockExternalAxes(bool) { NotBuilt("LockExternalAxes"); }
void Robot::SyncWithPositioner(bool) { NotBuilt("SyncWithPositioner"); }
// As with every other stub in this file, each call throws std::logic_error, whatever the map holds
// and even when it is empty.
void Robot::SetDigitalOutputs(const std::map<unsigned int, bool>&) { NotBuilt("SetDigitalOutputs"); }

}  // namespace orvane::zkt
