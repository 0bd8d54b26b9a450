#pragma once
// Two collaborative arms driven as one dual-arm system.
//
// Every value that concerns both arms is a std::pair: `first` belongs to the
// arm of the first serial number (the left arm), `second` to the arm of the
// second (the right arm). An arm's error leaves a pair operation with the
// pair's tag and "(first)" or "(second)" in front of the arm's own text.
//
// Queries and the commands Enable, Brake, LockExternalAxes, SyncWithPositioner,
// SetBreakpointMode, StepBreakpoint, SetVelocityScale and Stream* call the
// arms one after the other in the caller's thread, and the second arm is not
// called when the first fails. Every other command runs one task per arm at
// the same time and returns once both have ended; when both fail, only the
// first arm's error is reported. A command that either arm's call refuses for
// an argument (a list of the wrong size, a value out of range, a text the arm
// cannot take, a plan index or a variable the arm does not have) sends
// nothing to either arm: both arms' arguments are checked before either arm
// is asked to do anything. A refusal for an arm's state (not enabled, not in
// the command's mode) concerns that arm alone.
//
// Cartesian commands take world-frame poses: each arm's base translation is
// subtracted from x, y, z before the arm gets its pose. States are returned
// as each arm reports them, in its own base frame.

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zkt/data_types.h"

namespace orvane::zkt {
class Robot;
}

namespace orvane::qelm {

class RobotPair {
 public:
  template <class T>
  using PerArm = std::pair<T, T>;
  using Translation = std::array<double, 3>;
  using ValueMap = std::map<std::string, zkt::ValueVariant>;

  // Connects both arms at the same time and returns once both are connected.
  // Refused before anything connects (std::invalid_argument): a base
  // translation that is not finite, and the same arm named twice.
  RobotPair(const PerArm<std::string>& robots_sn,
            const PerArm<Translation>& translations_in_world,
            const std::vector<std::string>& network_interface_whitelist);
  virtual ~RobotPair();  // Impl is incomplete here
  RobotPair(const RobotPair&) = delete;
  RobotPair& operator=(const RobotPair&) = delete;

  // The two arms' robots; a handle keeps its arm connected after the pair is gone.
  PerArm<std::shared_ptr<zkt::Robot>> instances() const;

  // ---- state queries --------------------------------------------------------
  bool connected() const;    // both
  bool stopped() const;      // both
  bool operational() const;  // both
  bool busy() const;         // either
  bool fault() const;        // either
  PerArm<bool> which_busy() const;
  PerArm<bool> which_fault() const;
  PerArm<bool> reduced() const;
  PerArm<bool> recovery() const;
  PerArm<bool> estop_released() const;
  PerArm<bool> enabling_button_pressed() const;
  PerArm<zkt::Mode> mode() const;
  PerArm<zkt::OperationalStatus> operational_status() const;
  PerArm<std::array<bool, 18>> digital_inputs() const;
  PerArm<std::vector<zkt::RobotEvent>> event_log() const;
  PerArm<zkt::RobotInfo> info() const;
  PerArm<zkt::RobotStates> states() const;
  PerArm<zkt::PlanInfo> plan_info() const;
  PerArm<std::vector<std::string>> plan_list() const;

  // ---- commands, one arm after the other --------------------------------------
  void Enable();
  void Brake(bool engage);
  void LockExternalAxes(PerArm<bool> lock);
  void SyncWithPositioner(PerArm<bool> sync);
  void SetBreakpointMode(PerArm<bool> is_breakpoint_mode);
  void StepBreakpoint(PerArm<bool> selected);
  void SetVelocityScale(PerArm<unsigned int> velocity_scale);
  void StreamJointTorque(const PerArm<std::vector<double>>& torques,
                         PerArm<bool> enable_gravity_comp, PerArm<bool> enable_soft_limits);
  void StreamJointPosition(const PerArm<std::vector<double>>& positions,
                           const PerArm<std::vector<double>>& velocities,
                           const PerArm<std::vector<double>>& accelerations);
  void StreamCartesianMotionForce(const PerArm<std::array<double, 7>>& poses,
                                  const PerArm<std::array<double, 6>>& wrenches,
                                  const PerArm<std::array<double, 6>>& velocities,
                                  const PerArm<std::array<double, 6>>& accelerations);

  // ---- commands, both arms at once ----------------------------------------------
  PerArm<bool> ClearFault(unsigned int timeout_sec);
  PerArm<ValueMap> primitive_states() const;
  PerArm<ValueMap> global_variables() const;
  void SetGlobalVariables(const PerArm<ValueMap>& global_vars);
  void ExecutePlan(PerArm<unsigned int> indices, bool continue_exec, bool block_until_started);
  void ExecutePlan(const PerArm<std::string>& names, bool continue_exec,
                   bool block_until_started);
  void PausePlan(PerArm<bool> pause);
  void StopPlan(PerArm<bool> selected);
  void StopPlan();
  void ExecutePrimitive(const PerArm<std::string>& primitive_names,
                        const PerArm<ValueMap>& input_params, bool block_until_started);
  void SwitchMode(const PerArm<zkt::Mode>& modes);
  void SwitchMode(zkt::Mode mode);
  // Switches the selected arms to IDLE; any failure reads "Failed to stop the robot".
  void Stop(PerArm<bool> selected);
  void Stop();
  void RunAutoRecovery();
  void SendJointPosition(const PerArm<std::vector<double>>& positions,
                         const PerArm<std::vector<double>>& velocities,
                         const PerArm<std::vector<double>>& max_vel,
                         const PerArm<std::vector<double>>& max_acc);
  void SendCartesianMotionForce(const PerArm<std::array<double, 7>>& poses,
                                const PerArm<std::array<double, 6>>& wrenches,
                                const PerArm<std::array<double, 6>>& velocities,
                                PerArm<double> max_linear_vel, PerArm<double> max_angular_vel,
                                PerArm<double> max_linear_acc, PerArm<double> max_angular_acc);
  void SetJointImpedance(const PerArm<std::vector<double>>& K_q,
                         const PerArm<std::vector<double>>& Z_q);
  void SetMaxContactTorque(const PerArm<std::vector<double>>& max_torques);
  void SetJointInertiaScale(const PerArm<std::vector<double>>& inertia_scales);
  void SetNullSpacePosture(const PerArm<std::vector<double>>& ref_positions);
  void SetNullSpaceObjectives(PerArm<double> linear_manipulability,
                              PerArm<double> angular_manipulability,
                              PerArm<double> ref_positions_tracking);
  void SetCartesianImpedance(const PerArm<std::array<double, 6>>& K_x,
                             const PerArm<std::array<double, 6>>& Z_x);
  void SetMaxContactWrench(const PerArm<std::array<double, 6>>& max_wrench);
  void SetForceControlAxis(const PerArm<std::array<bool, 6>>& enabled_axes,
                           const PerArm<std::array<double, 3>>& max_linear_vel);
  void SetForceControlFrame(PerArm<zkt::CoordType> root_coord,
                            const PerArm<std::array<double, 7>>& T_in_root);
  void SetPassiveForceControl(PerArm<bool> is_enabled);
  void SetDigitalOutputs(const PerArm<std::map<unsigned int, bool>>& digital_outputs);

  // The pair's private state (qelm/robot_pair_impl.h), which the gripper pair,
  // the tensioned move and the self-collision monitor read.
  class Impl;
  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::qelm
