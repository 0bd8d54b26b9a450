// The argument checks of the Robot commands: what a command refuses for its
// arguments alone, whatever the arm's state and without asking the arm, with
// the command's own exception class and text. Each command runs them where it
// always has (after its state checks); the dual-arm layer also runs them for
// both arms before either arm is asked anything, so that a pair command
// refused for one arm's argument sends nothing to either arm.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "zkt/data_types.h"
#include "zkt/robot.h"

namespace orvane::zkt::arguments {

// ---- modes ----
void SwitchMode(const Robot::Impl& arm, Mode mode);

// ---- plans, primitives and global variables ----
void ExecutePlan(const std::string& name);
void SetVelocityScale(unsigned int velocity_scale);
// Return the program text the command sends.
std::string ExecutePrimitive(const std::string& primitive_name,
                             const std::map<std::string, ValueVariant>& input_params);
std::string SetGlobalVariables(const std::map<std::string, ValueVariant>& global_vars);

// What the arm's own lists decide: a plan index within its plans, a plan name
// it lists, keys that are its variables. Each asks the arm for the list,
// changing nothing; a list that cannot be had refuses the command with the
// error the command itself would give.
void ExecutePlan(const Robot::Impl& arm, unsigned int index);
void ExecutePlanListed(const Robot::Impl& arm, const std::string& name);
void GlobalVariablesExist(const Robot::Impl& arm,
                          const std::map<std::string, ValueVariant>& global_vars);

// Longest program text (a primitive's command, an assignment of variables):
// the capacity of the long string argument.
inline constexpr std::size_t kMaxProgramText = 10000;
// std::length_error "[orvane::zkt::Robot::<op>] Input map [<map_name>] is too
// long to transmit (requires <length>/10000 bytes of bandwidth)".
[[noreturn]] void ProgramTextTooLong(const char* op, const char* map_name, std::size_t length);

// ---- motion commands ----
void StreamJointTorque(const Robot::Impl& arm, const std::vector<double>& torques);
void StreamJointPosition(const Robot::Impl& arm, const std::vector<double>& positions,
                         const std::vector<double>& velocities,
                         const std::vector<double>& accelerations);
void SendJointPosition(const Robot::Impl& arm, const std::vector<double>& positions,
                       const std::vector<double>& velocities, const std::vector<double>& max_vel,
                       const std::vector<double>& max_acc);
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
void SetCartesianImpedance(const Robot::Impl& arm, const std::array<double, 6>& K_x,
                           const std::array<double, 6>& Z_x);
void SetJointImpedance(const Robot::Impl& arm, const std::vector<double>& K_q,
                       const std::vector<double>& Z_q);
void SetMaxContactWrench(const Robot::Impl& arm, const std::array<double, 6>& max_wrench);
void SetNullSpacePosture(const Robot::Impl& arm, const std::vector<double>& ref_positions);
void SetNullSpaceObjectives(const Robot::Impl& arm, double linear_manipulability,
                            double angular_manipulability, double ref_positions_tracking);
void SetJointInertiaScale(const Robot::Impl& arm, const std::vector<double>& inertia_scales);
void SetMaxContactTorque(const Robot::Impl& arm, const std::vector<double>& max_torques);
void SetForceControlAxis(const Robot::Impl& arm, const std::array<bool, 6>& enabled_axes,
                         const std::array<double, 3>& max_linear_vel);
void SetForceControlFrame(const Robot::Impl& arm, CoordType root_coord,
                          const std::array<double, 7>& T_in_root);
void SetDigitalOutputs(const Robot::Impl& arm, const std::map<unsigned int, bool>& digital_outputs);

}  // namespace orvane::zkt::arguments
