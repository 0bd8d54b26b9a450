// Public data types of one arm: records, value variants, enums, name tables
// and the client's constants. Plain aggregates with value semantics; every
// member is zero, false or empty when default-constructed.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qmv {

// The control mode as the controller knows it: the codes of
// orvane::zkt::Mode plus AUTO_RECOVERY. A received code outside this list
// keeps its number (the underlying type holds any 16-bit code).
enum class ExtCtrlMode : int {
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
  NRT_SUPER_PRIMITIVE = 11,
  AUTO_RECOVERY = 12,
};

// Controller system state code (unsigned 16-bit on the wire).
enum class SystemState : int {
  UNKNOWN = 0,
  INIT = 1,
  STOPPED_MANUAL = 2,
  STOPPED_AUTO = 3,
  STOPPED_EXTERNAL_AUTO = 4,
  WORKING_EXTERNAL_AUTO = 5,
  WORKING_MANUAL_EXECUTE = 6,
  WORKING_AUTO_EXECUTE = 7,
  REWIND_EXTERNAL_AUTO = 8,
  REWIND_MANUAL = 9,
  REWIND_AUTO = 10,
  FREEDRIVE_MANUAL = 11,
  FREEDRIVE_AUTO = 12,
  FAULT_MANUAL = 13,
  FAULT_AUTO = 14,
  FAULT_EXTERNAL_AUTO = 15,
  RECOVERY_MANUAL = 16,
  RECOVERY_AUTO = 17,
  RECOVERY_EXTERNAL_AUTO = 18,
};

// Safety board state code (signed 16-bit on the wire); not consecutive.
enum class SafetyBoardState : int {
  UNKNOWN = -1,
  STARTUP = 0,
  SYNC = 8,
  RECOVERY = 9,
  REDUCED = 10,
  NORMAL = 12,
  TRANSITION = 14,
  RELEASE_BRAKE = 24,
  CAT_0_STOP = 40,
  CAT_1_STOP = 72,
  CAT_2_STOP = 136,
};

}  // namespace qmv

namespace orvane {
namespace zkt {

// Control modes a caller selects; same codes as qmv::ExtCtrlMode 0..11.
enum class Mode : int {
  UNKNOWN = 0,
  IDLE = 1,
  RT_JOINT_TORQUE = 2,
  RT_JOINT_IMPEDANCE = 3,
  NRT_JOINT_IMPEDANCE = 4,
  RT_JOINT_POSITION = 5,
  NRT_JOINT_POSITION = 6,
  NRT_PLAN_EXECUTION = 7,
  NRT_PRIMITIVE_EXECUTION = 8,
  RT_CARTESIAN_MOTION_FORCE = 9,
  NRT_CARTESIAN_MOTION_FORCE = 10,
  NRT_SUPER_PRIMITIVE = 11,
};

// Frame in which force control is expressed.
enum class CoordType : int {
  WORLD = 0,
  TCP = 1,
};

// The arm's overall status, derived from the controller states.
enum class OperationalStatus : int {
  UNKNOWN = 0,
  READY = 1,
  BOOTING = 2,
  ESTOP_NOT_RELEASED = 3,
  NOT_ENABLED = 4,
  RELEASING_BRAKE = 5,
  MINOR_FAULT = 6,
  CRITICAL_FAULT = 7,
  IN_REDUCED_STATE = 8,
  IN_RECOVERY_STATE = 9,
  IN_MANUAL_MODE = 10,
  IN_AUTO_MODE = 11,
};

// Identity and limits of one arm.
struct RobotInfo {
  std::string serial_number;
  std::string server_version;
  std::string model_name;
  std::size_t DoF_e = 0;
  std::size_t DoF_m = 0;
  std::size_t DoF = 0;
  std::array<double, 6> K_x_nom{};
  std::vector<double> K_q_nom;
  std::vector<double> q_min;
  std::vector<double> q_max;
  std::vector<double> dq_max;
  std::vector<double> tau_max;
  bool has_ext_flag = false;
};

// Full state of one arm at the latest stream sample (wire floats widened).
struct RobotStates {
  // Controller time stamp: seconds (signed), nanoseconds (unsigned).
  std::pair<int32_t, uint32_t> timestamp{0, 0};
  std::vector<double> link_position;
  std::vector<double> motor_position;
  std::vector<double> link_velocity;
  std::vector<double> motor_velocity;
  std::vector<double> torque;
  std::vector<double> torque_des;
  std::vector<double> torque_dot;
  std::vector<double> torque_ext;
  std::vector<double> torque_interact;
  std::vector<double> temperature;
  std::array<double, 7> tcp_pose{};  // x, y, z, qw, qx, qy, qz
  std::array<double, 6> tcp_velocity{};
  std::array<double, 7> flange_pose{};
  std::array<double, 6> ft_sensor_raw{};
  std::array<double, 6> ext_wrench_in_tcp{};  // fx, fy, fz, mx, my, mz
  std::array<double, 6> ext_wrench_in_world{};
  std::array<double, 6> ext_wrench_in_tcp_raw{};
  std::array<double, 6> ext_wrench_in_world_raw{};
};

// The running plan, from a data reply of eight strings.
struct PlanInfo {
  std::string item_0;
  std::string item_1;
  std::string item_2;
  std::string item_3;
  std::string item_4;
  std::string item_5;
  double item_6 = 0.0;
  bool item_7 = false;
};

// One entry of the robot's event log.
struct RobotEvent {
  int32_t level = 0;  // 1 info, 2 warning, 3 error, 4 critical
  int32_t id = 0;
  std::string description;
  std::string consequences;
  std::string probable_causes;
  std::string recommended_actions;
  // Local time of receipt.
  std::chrono::system_clock::time_point timestamp{};
};

// Joint position value of the controller's parameter language.
struct JPos {
  std::array<double, 7> q_m{};
  std::array<double, 6> q_e{};
};

// Cartesian coordinate value of the controller's parameter language.
// All-zero reference joints mean "none given".
struct Coord {
  std::array<double, 3> position{};
  std::array<double, 3> orientation{};
  std::array<std::string, 2> ref_frame{};
  std::array<double, 7> ref_q_m{};
  std::array<double, 6> ref_q_e{};
};

struct GripperParams {
  std::string name;
  double min_width = 0.0;
  double max_width = 0.0;
  double min_vel = 0.0;
  double max_vel = 0.0;
  double min_force = 0.0;
  double max_force = 0.0;
};

struct GripperStates {
  double width = 0.0;
  double force = 0.0;
  bool is_moving = false;
};

// Switches the stream to fixed notation with 3 decimals and leaves it so.
std::ostream& operator<<(std::ostream& ostream, const GripperStates& gripper_states);

struct ToolParams {
  double mass = 0.0;
  std::array<double, 3> CoM{};
  std::array<double, 6> inertia{};       // Ixx, Iyy, Izz, Ixy, Ixz, Iyz
  std::array<double, 7> tcp_location{};  // x, y, z, qw, qx, qy, qz
};

// Alternative indexes are part of the interface: keep the order.
using ValueVariant =
    std::variant<int, double, std::string, JPos, Coord, std::vector<int>, std::vector<double>,
                 std::vector<std::string>, std::vector<JPos>, std::vector<Coord>>;

using DeviceParamValue =
    std::variant<int, double, std::string, std::vector<double>, std::vector<std::string>>;

using DeviceCommandValue = std::variant<bool, int, double>;

// ---- Name tables and constants ----

// Texts of OperationalStatus, indexed by its value.
inline const std::array<std::string, 12> kOperationalStatusTexts = {
    "Unknown status",       "Ready",
    "System booting",       "E-Stop not released",
    "Not enabled",          "Releasing brakes",
    "Minor fault occurred", "Critical fault occurred",
    "In reduced state",     "In recovery state",
    "In Manual mode",       "In regular Auto mode",
};

// Names of qmv::ExtCtrlMode, indexed by its value; 0..11 are also the names
// of Mode.
inline const std::array<std::string, 13> kExtCtrlModeNames = {
    "UNKNOWN",
    "IDLE",
    "RT_JOINT_TORQUE",
    "RT_JOINT_IMPEDANCE",
    "NRT_JOINT_IMPEDANCE",
    "RT_JOINT_POSITION",
    "NRT_JOINT_POSITION",
    "NRT_PLAN_EXECUTION",
    "NRT_PRIMITIVE_EXECUTION",
    "RT_CARTESIAN_MOTION_FORCE",
    "NRT_CARTESIAN_MOTION_FORCE",
    "NRT_SUPER_PRIMITIVE",
    "AUTO_RECOVERY",
};

// Bounded lookups for codes that may come from the controller (any 16-bit
// value): an unknown code gives a fallback text naming the code instead of
// reading past the table. Prefer these over indexing the tables directly.
std::string OperationalStatusText(OperationalStatus status);
std::string ExtCtrlModeName(qmv::ExtCtrlMode mode);
std::string ModeName(Mode mode);

// Version of this client; the controller must report exactly this text.
inline const std::string kClientVersion = "v1.9";

// Nominal joint stiffness by arm model number (base joint first).
inline const std::vector<double> kNominalJointStiffnessModels1To5 = {6000, 6000, 4200, 4200,
                                                                     1500, 1500, 1500};
inline const std::vector<double> kNominalJointStiffnessModels6To7 = {12000, 12000, 10000, 10000,
                                                                     5000,  5000,  5000};
inline const std::vector<double> kNominalJointStiffnessModel8 = {6000, 6000, 6000};
inline const std::vector<double> kNominalJointStiffnessModel9 = {6000, 6000, 4200, 4200,
                                                                 1500, 1500, 1500};

}  // namespace zkt
}  // namespace orvane
