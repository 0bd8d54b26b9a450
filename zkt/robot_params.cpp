// Control parameter setters. They share one shape: control-mode check, the
// setter's own check, size checks, range checks, one procedure and its delivery
// check. Each setter is one row of the table below plus the list of its float
// parameters with their bounds; RunSetter does the rest for all of them.
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "zkt/robot_arguments.h"
#include "zkt/robot_checks.h"
#include "zkt/robot_impl.h"

namespace orvane::zkt {
namespace {

using zkt_impl::ProcedureId;

// Implements each control-parameter setter once and uses it both to send the setting and to only
// check its arguments, as chosen by Stage. A Setter row gives the operation name, the procedure
// number and which control modes allow it. Each setter also passes a list of Param entries that
// point at the caller's float values and their bounds, where each bound is a constant or a
// per-joint Limit read from the robot information. RunSetter runs the checks in a fixed order,
// packs all float values in parameter order, and calls operations_rpc_.GeneralCall with them plus
// any int flags or strings, then passes the result to checks::Delivered. Params and Limits hold
// pointers, not copies, so what they point at must outlive the RunSetter call.
enum class Modes { kAny, kIdle, kJointImpedance, kCartesian };

// One row per setter: op names it in error messages, procedure is the number passed to
// GeneralCall, and modes picks the mode check.
struct Setter {
  const char* op;
  ProcedureId procedure;
  Modes modes;
};

// clang-format off
constexpr Setter kSetCartesianImpedance  {"SetCartesianImpedance",  70, Modes::kCartesian};
constexpr Setter kSetJointImpedance      {"SetJointImpedance",      71, Modes::kJointImpedance};
constexpr Setter kSetMaxContactWrench    {"SetMaxContactWrench",    72, Modes::kCartesian};
constexpr Setter kSetNullSpacePosture    {"SetNullSpacePosture",    73, Modes::kCartesian};
constexpr Setter kSetNullSpaceObjectives {"SetNullSpaceObjectives", 74, Modes::kCartesian};
constexpr Setter kSetJointInertiaScale   {"SetJointInertiaScale",   75, Modes::kJointImpedance};
constexpr Setter kSetMaxContactTorque    {"SetMaxContactTorque",    76, Modes::kJointImpedance};
constexpr Setter kSetForceControlAxis    {"SetForceControlAxis",    80, Modes::kCartesian};
constexpr Setter kSetForceControlFrame   {"SetForceControlFrame",   81, Modes::kCartesian};
constexpr Setter kSetPassiveForceControl {"SetPassiveForceControl", 82, Modes::kIdle};
constexpr Setter kLockExternalAxes       {"LockExternalAxes",       13, Modes::kIdle};
constexpr Setter kSyncWithPositioner     {"SyncWithPositioner",     14, Modes::kAny};
constexpr Setter kSetDigitalOutputs      {"SetDigitalOutputs",       8, Modes::kAny};
// clang-format on

constexpr std::size_t kDigitalOutputPorts = 18;
// Upper bound for max_wrench, so only its lower bound can refuse a finite value.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A bound: one constant, or one value per joint or axis taken from the robot
// information. An index past the robot's list has no bound to accept against.
struct Limit {
  Limit(double constant) : constant(constant) {}  // NOLINT: a plain number is a limit
  // The constant constructor copies its number; this one and the array one keep only a pointer
  // into the robot information, which must outlive the Limit.
  Limit(const std::vector<double>& v) : values(v.data()), count(v.size()) {}  // NOLINT
  template <std::size_t N>
  Limit(const std::array<double, N>& a) : values(a.data()), count(N) {}  // NOLINT

  double at(std::size_t i) const {
    // values stays null for a constant limit, so the index is ignored; for example, Z_x's 0.3
    // applies at each of its six indexes.
    if (values == nullptr) return constant;
    return i < count ? values[i] : std::numeric_limits<double>::quiet_NaN();
  }

  double constant = 0;
  const double* values = nullptr;
  std::size_t count = 0;
};

// How a parameter's values are checked and what a refusal says.
enum class Check {
  kListRange,    // "contains value outside the valid range"
  kSingleRange,  // "is outside the valid range"
  kNonNegative,  // SetMaxContactWrench's own text for a value below 0, else the list range text
  kOwnCheck,     // checked by the setter's own check
};

// One float parameter: its values go into the float list in parameter order.
struct Param {
  // For vectors and arrays: per_joint chooses whether the length is checked against DoF.
  template <class Values>
  Param(const char* name, const Values& v, bool per_joint, Limit lo, Limit hi, Check check)
      : name(name), values(v.data()), count(v.size()), per_joint(per_joint), lo(lo), hi(hi),
        check(check) {}
  // A single scalar: points at the caller's double, never gets a size check, and always uses the
  // single-value refusal text.
  Param(const char* name, const double& v, Limit lo, Limit hi)
      : name(name), values(&v), count(1), per_joint(false), lo(lo), hi(hi),
        check(Check::kSingleRange) {}

  const char* name;
  // Points into the caller's vector, array or double; nothing is copied until RunSetter builds the
  // float list.
  const double* values;
  std::size_t count;
  bool per_joint;  // DoF size check
  Limit lo, hi;
  Check check;
};

void CheckValue(const char* op, const Param& p, std::size_t i) {
  const double value = p.values[i];
  const double lo = p.lo.at(i), hi = p.hi.at(i);
  switch (p.check) {
    case Check::kListRange:
      checks::ListElementInRange(op, value, lo, hi, p.name);
      return;
    case Check::kSingleRange:
      checks::InRange(op, value, lo, hi, p.name);
      return;
    case Check::kNonNegative:
      // A value below lo gets the negative-value message; for example, max_wrench {-1, 0, 0, 0, 0,
      // 0} is refused here before the list range check, which then runs with kInfinity as hi.
      if (value < lo) {
        checks::Fail<std::invalid_argument>(
            op, std::string("Input parameter [") + p.name + "] contains negative value");
      }
      checks::ListElementInRange(op, value, lo, hi, p.name);
      return;
    case Check::kOwnCheck:
      // T_in_root is checked as a whole pose by the setter's own check, so its 0.0 bounds are
      // never read.
      return;
  }
}

void CheckModes(const Robot::Impl& impl, const Setter& s) {
  switch (s.modes) {
    case Modes::kAny:
      return;
    case Modes::kIdle:
      // IDLE is compared directly with the external control mode from realtime_states_sub_, not
      // through checks::ControlMode.
      if (impl.client_->realtime_states_sub_.CurrExtCtrlMode() != static_cast<int>(Mode::IDLE)) {
        checks::Fail<std::logic_error>(s.op, "Robot is not in IDLE mode");
      }
      return;
    case Modes::kJointImpedance:
      checks::ControlMode(impl, s.op, {Mode::RT_JOINT_IMPEDANCE, Mode::NRT_JOINT_IMPEDANCE});
      return;
    case Modes::kCartesian:
      checks::ControlMode(impl, s.op,
                          {Mode::RT_CARTESIAN_MOTION_FORCE, Mode::NRT_CARTESIAN_MOTION_FORCE,
                           Mode::NRT_SUPER_PRIMITIVE});
      return;
  }
}

// Default own check for setters that have none.
struct NoCheck {
  void operator()() const {}
};

// Whether a setter is carried out or only has its arguments checked
// (robot_arguments.h).
enum class Stage { kCheckArguments, kSend };

// Runs one setter: the mode check, `own_check`, the size checks of the
// per-joint parameters in order, then the range checks index by index (at one
// index in parameter order, so the lowest bad index is named first), and the
// procedure with the parameters' values as floats. kCheckArguments stops
// before the procedure and skips the mode check.
template <class OwnCheck = NoCheck>
void RunSetter(const Robot::Impl& impl, Stage stage, const Setter& s,
               std::initializer_list<Param> params, const std::vector<int>& ints = {},
               const std::vector<std::string>& strings = {}, OwnCheck own_check = {}) {
  // Argument-only checking skips the mode check, so it gives the same verdict whatever mode the
  // robot is in.
  if (stage == Stage::kSend) CheckModes(impl, s);
  // Runs before the size and range checks, so an invalid root_coord is reported before any value.
  own_check();
  std::size_t longest = 0;
  for (const Param& p : params) {
    // Every size check finishes before any value check, so a list of the wrong length is reported
    // even if an earlier list holds a bad value.
    if (p.per_joint) checks::DoFSize(impl, s.op, p.count, p.name);
    longest = std::max(longest, p.count);
  }
  // For example, with K_x and Z_x the order is K_x[0], Z_x[0], K_x[1] and so on, so a bad Z_x[0]
  // is named before a bad K_x[3].
  for (std::size_t i = 0; i < longest; ++i) {
    for (const Param& p : params) {
      // Lists shorter than longest are skipped past their end.
      if (i < p.count) CheckValue(s.op, p, i);
    }
  }
  if (stage == Stage::kCheckArguments) return;
  // Each list goes in whole, in parameter order: SetCartesianImpedance sends K_x's six floats then
  // Z_x's six, twelve in all. A setter with no params sends an empty float list and only ints.
  std::vector<float> floats;
  for (const Param& p : params) {
    for (std::size_t i = 0; i < p.count; ++i) floats.push_back(static_cast<float>(p.values[i]));
  }
  // An undelivered call becomes an error here, so a setter does not return as if the setting were
  // applied.
  checks::Delivered(
      impl.client_->operations_rpc_.GeneralCall(s.procedure, "", ints, floats, strings), s.op);
}

// Converts a bool to 1 or 0 for the int list that the procedure takes.
int Flag(bool on) { return on ? 1 : 0; }

// Each setter once, for the Robot command (kSend) and its argument check.

void CartesianImpedance(const Robot::Impl& impl, Stage stage, const std::array<double, 6>& K_x,
                        const std::array<double, 6>& Z_x) {
  const RobotInfo& info = impl.info_;
  // K_x is bounded per axis by K_x_nom and Z_x by the constant range 0.3 to 0.8. Both always hold
  // six values, so per_joint is false.
  RunSetter(impl, stage, kSetCartesianImpedance,
            {{"K_x", K_x, false, 0.0, info.K_x_nom, Check::kListRange},
             {"Z_x", Z_x, false, 0.3, 0.8, Check::kListRange}});
}

void JointImpedance(const Robot::Impl& impl, Stage stage, const std::vector<double>& K_q,
                    const std::vector<double>& Z_q) {
  const RobotInfo& info = impl.info_;
  // An empty Z_q means DoF copies of 0.7; for example, DoF 7 gives seven values of 0.7, inside 0.3
  // to 0.8. A non-empty Z_q is copied and size-checked against DoF like K_q.
  const std::vector<double> damping = Z_q.empty() ? std::vector<double>(info.DoF, 0.7) : Z_q;
  RunSetter(impl, stage, kSetJointImpedance,
            {{"K_q", K_q, true, 0.0, info.K_q_nom, Check::kListRange},
             {"Z_q", damping, true, 0.3, 0.8, Check::kListRange}});
}

void MaxContactWrench(const Robot::Impl& impl, Stage stage,
                      const std::array<double, 6>& max_wrench) {
  RunSetter(impl, stage, kSetMaxContactWrench,
            {{"max_wrench", max_wrench, false, 0.0, kInfinity, Check::kNonNegative}});
}

void NullSpacePosture(const Robot::Impl& impl, Stage stage,
                      const std::vector<double>& ref_positions) {
  const RobotInfo& info = impl.info_;
  RunSetter(impl, stage, kSetNullSpacePosture,
            {{"ref_positions", ref_positions, true, info.q_min, info.q_max, Check::kListRange}});
}

void NullSpaceObjectives(const Robot::Impl& impl, Stage stage, double linear_manipulability,
                         double angular_manipulability, double ref_positions_tracking) {
  RunSetter(impl, stage, kSetNullSpaceObjectives,
            {{"linear_manipulability", linear_manipulability, 0.0, 1.0},
             {"angular_manipulability", angular_manipulability, 0.0, 1.0},
             {"ref_positions_tracking", ref_positions_tracking, 0.1, 1.0}});
}

void JointInertiaScale(const Robot::Impl& impl, Stage stage,
                       const std::vector<double>& inertia_scales) {
  RunSetter(impl, stage, kSetJointInertiaScale,
            {{"inertia_scales", inertia_scales, true, 0.75, 1.0, Check::kListRange}});
}

void MaxContactTorque(const Robot::Impl& impl, Stage stage,
                      const std::vector<double>& max_torques) {
  RunSetter(impl, stage, kSetMaxContactTorque,
            {{"max_torques", max_torques, true, 0.0, impl.info_.tau_max, Check::kListRange}});
}

void ForceControlAxis(const Robot::Impl& impl, Stage stage, const std::array<bool, 6>& enabled_axes,
                      const std::array<double, 3>& max_linear_vel) {
  std::vector<int> axes;
  // The six axis flags become six ints, sent alongside the three velocity floats.
  for (bool on : enabled_axes) axes.push_back(Flag(on));
  RunSetter(impl, stage, kSetForceControlAxis,
            {{"max_linear_vel", max_linear_vel, false, 0.005, 2.0, Check::kListRange}}, axes);
}

void ForceControlFrame(const Robot::Impl& impl, Stage stage, CoordType root_coord,
                       const std::array<double, 7>& T_in_root) {
  // Any CoordType other than WORLD or TCP leaves word null. The own check then throws, so the
  // empty strings list is never sent.
  const char* word = root_coord == CoordType::WORLD ? "WORLD"
                     : root_coord == CoordType::TCP ? "TCP"
                                                    : nullptr;
  const char* op = kSetForceControlFrame.op;
  RunSetter(impl, stage, kSetForceControlFrame,
            {{"T_in_root", T_in_root, false, 0.0, 0.0, Check::kOwnCheck}}, {},
            word ? std::vector<std::string>{word} : std::vector<std::string>{},
            [word, op, &T_in_root] {
              if (word == nullptr) {
                checks::Fail<std::invalid_argument>(op, "Input parameter [root_coord] is invalid");
              }
              checks::Pose(op, T_in_root, "T_in_root");
            });
}

void DigitalOutputs(const Robot::Impl& impl, Stage stage,
                    const std::map<unsigned int, bool>& digital_outputs) {
  std::vector<int> ports(kDigitalOutputPorts, -1);  // -1: left as it is
  // Ports absent from the map stay -1; for example, {3: true} sends 1 at index 3 and -1 at the
  // other seventeen.
  for (const auto& [port, level] : digital_outputs) {
    // This check runs before RunSetter, so with kSend a bad port is reported ahead of the mode
    // check.
    if (port >= kDigitalOutputPorts) {
      checks::Fail<std::invalid_argument>(
          kSetDigitalOutputs.op, "Input map contains port index outside the valid range");
    }
    ports[port] = Flag(level);
  }
  // No float params: the eighteen port values go only as ints.
  RunSetter(impl, stage, kSetDigitalOutputs, {}, ports);
}

}  // namespace

void Robot::SetCartesianImpedance(const std::array<double, 6>& K_x,
                                  const std::array<double, 6>& Z_x) {
  CartesianImpedance(*impl_, Stage::kSend, K_x, Z_x);
}
void Robot::SetJointImpedance(const std::vector<double>& K_q, const std::vector<double>& Z_q) {
  JointImpedance(*impl_, Stage::kSend, K_q, Z_q);
}
void Robot::SetMaxContactWrench(const std::array<double, 6>& max_wrench) {
  MaxContactWrench(*impl_, Stage::kSend, max_wrench);
}
void Robot::SetNullSpacePosture(const std::vector<double>& ref_positions) {
  NullSpacePosture(*impl_, Stage::kSend, ref_positions);
}
void Robot::SetNullSpaceObjectives(double linear_manipulability, double angular_manipulability,
                                   double ref_positions_tracking) {
  NullSpaceObjectives(*impl_, Stage::kSend, linear_manipulability, angular_manipulability,
                      ref_positions_tracking);
}
void Robot::SetJointInertiaScale(const std::vector<double>& inertia_scales) {
  JointInertiaScale(*impl_, Stage::kSend, inertia_scales);
}
void Robot::SetMaxContactTorque(const std::vector<double>& max_torques) {
  MaxContactTorque(*impl_, Stage::kSend, max_torques);
}
void Robot::SetForceControlAxis(const std::array<bool, 6>& enabled_axes,
                                const std::array<double, 3>& max_linear_vel) {
  ForceControlAxis(*impl_, Stage::kSend, enabled_axes, max_linear_vel);
}
void Robot::SetForceControlFrame(CoordType root_coord, const std::array<double, 7>& T_in_root) {
  ForceControlFrame(*impl_, Stage::kSend, root_coord, T_in_root);
}
void Robot::SetPassiveForceControl(bool is_enabled) {
  // These three setters each take one flag: one int, no floats and no own check.
  RunSetter(*impl_, Stage::kSend, kSetPassiveForceControl, {}, {Flag(is_enabled)});
}
void Robot::LockExternalAxes(bool toggle) {
  RunSetter(*impl_, Stage::kSend, kLockExternalAxes, {}, {Flag(toggle)});
}
void Robot::SyncWithPositioner(bool sync) {
  RunSetter(*impl_, Stage::kSend, kSyncWithPositioner, {}, {Flag(sync)});
}
void Robot::SetDigitalOutputs(const std::map<unsigned int, bool>& digital_outputs) {
  DigitalOutputs(*impl_, Stage::kSend, digital_outputs);
}

// ---- argument checks ----

namespace arguments {

// kCheckArguments runs the same size, range and own checks as the setter, but without the mode
// check or the procedure call.
void SetCartesianImpedance(const Robot::Impl& arm, const std::array<double, 6>& K_x,
                           const std::array<double, 6>& Z_x) {
  CartesianImpedance(arm, Stage::kCheckArguments, K_x, Z_x);
}
void SetJointImpedance(const Robot::Impl& arm, const std::vector<double>& K_q,
                       const std::vector<double>& Z_q) {
  JointImpedance(arm, Stage::kCheckArguments, K_q, Z_q);
}
void SetMaxContactWrench(const Robot::Impl& arm, const std::array<double, 6>& max_wrench) {
  MaxContactWrench(arm, Stage::kCheckArguments, max_wrench);
}
void SetNullSpacePosture(const Robot::Impl& arm, const std::vector<double>& ref_positions) {
  NullSpacePosture(arm, Stage::kCheckArguments, ref_positions);
}
void SetNullSpaceObjectives(const Robot::Impl& arm, double linear_manipulability,
                            double angular_manipulability, double ref_positions_tracking) {
  NullSpaceObjectives(arm, Stage::kCheckArguments, linear_manipulability, angular_manipulability,
                      ref_positions_tracking);
}
void SetJointInertiaScale(const Robot::Impl& arm, const std::vector<double>& inertia_scales) {
  JointInertiaScale(arm, Stage::kCheckArguments, inertia_scales);
}
void SetMaxContactTorque(const Robot::Impl& arm, const std::vector<double>& max_torques) {
  MaxContactTorque(arm, Stage::kCheckArguments, max_torques);
}
void SetForceControlAxis(const Robot::Impl& arm, const std::array<bool, 6>& enabled_axes,
                         const std::array<double, 3>& max_linear_vel) {
  ForceControlAxis(arm, Stage::kCheckArguments, enabled_axes, max_linear_vel);
}
void SetForceControlFrame(const Robot::Impl& arm, CoordType root_coord,
                          const std::array<double, 7>& T_in_root) {
  ForceControlFrame(arm, Stage::kCheckArguments, root_coord, T_in_root);
}
void SetDigitalOutputs(const Robot::Impl& arm,
                       const std::map<unsigned int, bool>& digital_outputs) {
  DigitalOutputs(arm, Stage::kCheckArguments, digital_outputs);
}

}  // namespace arguments
}  // namespace orvane::zkt
