// The single-arm client: one object per arm, connected to that arm's
// controller by its serial number. Every operation runs on the caller's thread;
// one Robot is driven by one thread at a time, except that Stop and SwitchMode
// may come from a second thread while the owner streams motion commands.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zkt/data_types.h"

namespace orvane::zkt {

// A serial number as the robot keeps it: spaces dropped, every '_' written as
// '-'. Two texts that give the same one name the same arm.
std::string NormalisedSerialNumber(const std::string& serial_number);

class Robot {
 public:
  // ---- construction, identity and robot information ----
  // Checks the serial number ("<model>-<number>"; '_' stands for '-', spaces
  // are dropped), connects (unless lite), compares the controller's version
  // and loads the robot information. Throws on every failure.
  Robot(const std::string& serial_number, const std::vector<std::string>& network_interface_whitelist,
        bool verbose, bool lite);
  virtual ~Robot();  // Impl is incomplete here
  Robot(const Robot&) = delete;
  Robot& operator=(const Robot&) = delete;

  RobotInfo info() const;
  bool lite() const;

  // ---- states and derived status (latest samples, no request) ----
  // While the arm is not connected its last samples tell nothing: mode() is
  // UNKNOWN, stopped() false and operational_status() UNKNOWN (so not
  // operational). A lite robot, which has no connection monitor, reads its
  // samples as they are.
  bool connected() const;
  // Codes 0..12 as reported (12: the controller's automatic recovery), 13 and
  // above as UNKNOWN.
  Mode mode() const;
  RobotStates states() const;
  bool stopped() const;
  bool operational() const;
  OperationalStatus operational_status() const;
  bool busy() const;
  bool fault() const;
  bool reduced() const;
  bool recovery() const;
  bool estop_released() const;
  bool enabling_button_pressed() const;
  bool reached_timeliness_failure_limit() const;
  void SetTimelinessFailureLimit(double percentage);
  std::vector<RobotEvent> event_log() const;
  std::array<bool, 18> digital_inputs() const;

  // ---- control modes, enabling, faults, brakes, recovery ----
  void SwitchMode(Mode mode);
  // SwitchMode(IDLE). Sent whenever the arm is not known to be in IDLE, and
  // over once the real-time states report IDLE (without them, once the
  // controller acknowledged it); a switch of another thread that began before
  // it gives up its target, one that begins while it is under way runs after.
  void Stop();
  void Enable();
  // True when the fault is gone within timeout_sec seconds.
  bool ClearFault(unsigned int timeout_sec);
  void Brake(bool engage);
  void RunAutoRecovery();

  // ---- plans, primitives and global variables ----
  std::vector<std::string> plan_list() const;
  PlanInfo plan_info() const;
  void ExecutePlan(unsigned int index, bool continue_exec, bool block_until_started);
  void ExecutePlan(const std::string& name, bool continue_exec, bool block_until_started);
  void PausePlan(bool pause);
  void StopPlan();
  void StepBreakpoint();
  void SetBreakpointMode(bool is_breakpoint_mode);
  void SetVelocityScale(unsigned int velocity_scale);
  // The controller splits the text "Name(key = value, ...)" at its commas and
  // parentheses: a name, key or string (a Coord's frame words too) holding a
  // comma, a parenthesis or a control character, a key holding '=' or a
  // frame word holding a blank is refused with std::invalid_argument before
  // anything is sent (robot_checks.h).
  void ExecutePrimitive(const std::string& primitive_name,
                        const std::map<std::string, ValueVariant>& input_params,
                        bool block_until_started);
  std::map<std::string, ValueVariant> primitive_states() const;
  std::map<std::string, ValueVariant> global_variables() const;
  // The controller splits the text "key = value, ..." at its commas: a string
  // (a Coord's frame words too) holding a comma or a control character, or a
  // frame word holding a blank, is refused with std::invalid_argument before
  // anything is sent. It gives the variables back as text, six significant
  // digits to a number: a double that text cannot carry (NaN, an infinity, a
  // subnormal), or a value whose text would not read back at all (a string
  // such as "Pick 2"), is refused the same way.
  void SetGlobalVariables(const std::map<std::string, ValueVariant>& global_vars);

  // ---- motion commands ----
  void StreamJointTorque(const std::vector<double>& torques, bool enable_gravity_comp,
                         bool enable_soft_limits);
  void StreamJointPosition(const std::vector<double>& positions,
                           const std::vector<double>& velocities,
                           const std::vector<double>& accelerations);
  void SendJointPosition(const std::vector<double>& positions, const std::vector<double>& velocities,
                         const std::vector<double>& max_vel, const std::vector<double>& max_acc);
  void StreamCartesianMotionForce(const std::array<double, 7>& pose,
                                  const std::array<double, 6>& wrench,
                                  const std::array<double, 6>& velocity,
                                  const std::array<double, 6>& acceleration);
  void SendCartesianMotionForce(const std::array<double, 7>& pose,
                                const std::array<double, 6>& wrench,
                                const std::array<double, 6>& velocity, double max_linear_vel,
                                double max_angular_vel, double max_linear_acc,
                                double max_angular_acc);

  // ---- control parameters ----
  void SetCartesianImpedance(const std::array<double, 6>& K_x, const std::array<double, 6>& Z_x);
  void SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q);
  void SetMaxContactWrench(const std::array<double, 6>& max_wrench);
  void SetNullSpacePosture(const std::vector<double>& ref_positions);
  void SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                              double ref_positions_tracking);
  void SetJointInertiaScale(const std::vector<double>& inertia_scales);
  void SetMaxContactTorque(const std::vector<double>& max_torques);
  void SetForceControlAxis(const std::array<bool, 6>& enabled_axes,
                           const std::array<double, 3>& max_linear_vel);
  void SetForceControlFrame(CoordType root_coord, const std::array<double, 7>& T_in_root);
  void SetPassiveForceControl(bool is_enabled);
  void LockExternalAxes(bool toggle);
  void SyncWithPositioner(bool sync);
  // Port index (0..17) to level; ports not named stay as they are.
  void SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs);

  // zkt/robot_impl.h; the companions (Model, Gripper, Device, FileIO) and
  // tests reach it through Robot::Impl::Of.
  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::zkt
