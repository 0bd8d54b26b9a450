// Python class RobotPair: one method per public operation of the native pair,
// except the Stream* commands, which are for native real-time loops.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "bindings/qelm_bindings.h"
#include "qelm/robot_pair.h"
#include "qelm/robot_pair_impl.h"
#include "zkt/robot.h"  // complete type for the shared handles of instances()

namespace py = pybind11;

namespace orvane::bindings {
namespace {

using qelm::RobotPair;
// PerArm<T> holds one value per arm as first and second, the members that the caster below fills.
template <class T>
using PerArm = RobotPair::PerArm<T>;
template <std::size_t N>
using Doubles = std::array<double, N>;
using Vector = std::vector<double>;

// Defaults, as the same value for both arms.
template <class T>
PerArm<T> Both(const T& value) {
  // Copies value into both members: first for the first arm, second for the second.
  return {value, value};
}
// Example: BothFilled<6>(0.7) gives two arrays of six 0.7 each, the default of Z_x.
template <std::size_t N>
PerArm<Doubles<N>> BothFilled(double value) {
  // The array starts uninitialised; fill writes every element, so no unset value is ever copied.
  Doubles<N> values;
  values.fill(value);
  return Both(values);
}

// The per-arm maps of SetGlobalVariables or ExecutePrimitive, converted as
// a per-arm pair is (two items, each read once), which refuse a list too long
// for the command's text as the command refuses a text too long, for the arm
// whose map holds it (bounded_lists.h).
template <qelm::ProgramTextOp Op>
struct ProgramMaps {
  // Wrapping the pair makes a distinct type per Op, so the caster below, not the plain pair
  // caster, converts these arguments. Op only selects which command a length refusal names.
  PerArm<RobotPair::ValueMap> maps;
};

}  // namespace
}  // namespace orvane::bindings

namespace pybind11::detail {

// Accepts exactly what the plain per-arm pair conversion accepts, with the text-length refusal
// attributed to the right arm.
template <::orvane::qelm::ProgramTextOp Op>
class type_caster<::orvane::bindings::ProgramMaps<Op>> {
  using Maps = ::orvane::qelm::RobotPair::PerArm<::orvane::qelm::RobotPair::ValueMap>;

 public:
  // Declares `value` and borrows the plain pair's signature name, so docstrings show the same type
  // as an unwrapped per-arm map would.
  PYBIND11_TYPE_CASTER(::orvane::bindings::ProgramMaps<Op>, make_caster<Maps>::name);

  // Returns false, letting pybind11 try the next overload or raise TypeError, for a non-sequence
  // or a sequence not of length two. The length is checked before any item is read.
  bool load(handle src, bool convert) {
    if (!isinstance<sequence>(src)) return false;
    const auto items = reinterpret_borrow<sequence>(src);
    if (items.size() != 2) return false;
    using ::orvane::qelm::Which;
    // The && stops at the first failure, so the second map is not read when the first fails. A
    // too-long entry in both maps is therefore refused for the first arm.
    return Load(items, Which::kFirst, value.maps.first, convert) &&
           Load(items, Which::kSecond, value.maps.second, convert);
  }

  // Mirrors load, so the type can also go back to Python as the plain pair of maps.
  static handle cast(const ::orvane::bindings::ProgramMaps<Op>& src, return_value_policy policy,
                     handle parent) {
    return make_caster<Maps>::cast(src.maps, policy, parent);
  }

 private:
  // Reads one item of the sequence, once, through its __getitem__, and converts it into `out` only
  // on success.
  static bool Load(const sequence& items, ::orvane::qelm::Which which,
                   ::orvane::qelm::RobotPair::ValueMap& out, bool convert) {
    make_caster<::orvane::qelm::RobotPair::ValueMap> map;
    try {
      // The map conversion signals an over-long entry with LongProgramEntry, carrying the least
      // length it saw. That signal is turned into the refusal the command itself raises for this
      // arm and that length.
      if (!map.load(items[which == ::orvane::qelm::Which::kFirst ? 0 : 1], convert)) return false;
    } catch (const ::orvane::bindings::LongProgramEntry& entry) {
      ::orvane::qelm::RefuseProgramTextLength(Op, which, entry.least_length);
    }
    // Moves the converted map out of the caster instead of copying it.
    out = cast_op<::orvane::qelm::RobotPair::ValueMap&&>(std::move(map));
    return true;
  }
};

}  // namespace pybind11::detail

namespace orvane::bindings {

// pybind11 tries overloads in registration order. For SwitchMode, Stop and StopPlan the per-arm
// form is tried first, and a single Mode or no argument falls through to the second. For
// ExecutePlan, two ints select indices, while two strings fail the unsigned conversion and select
// names. Defaults are converted to Python once, when the method is defined: translations zero for
// both arms, an empty whitelist, and ClearFault's 30.
void BindRobotPair(py::module_& m) {
  py::class_<RobotPair>(m, "RobotPair")
      .def(py::init<const PerArm<std::string>&, const PerArm<Doubles<3>>&,
                    const std::vector<std::string>&>(),
           py::arg("robots_sn"), py::arg("translations_in_world") = BothFilled<3>(0.0),
           py::arg("network_interface_whitelist") = std::vector<std::string>{})
      .def("connected", &RobotPair::connected)
      .def("info", &RobotPair::info)
      .def("mode", &RobotPair::mode)
      .def("states", &RobotPair::states)
      .def("stopped", &RobotPair::stopped)
      .def("operational", &RobotPair::operational)
      .def("operational_status", &RobotPair::operational_status)
      .def("busy", &RobotPair::busy)
      .def("which_busy", &RobotPair::which_busy)
      .def("fault", &RobotPair::fault)
      .def("which_fault", &RobotPair::which_fault)
      .def("reduced", &RobotPair::reduced)
      .def("recovery", &RobotPair::recovery)
      .def("estop_released", &RobotPair::estop_released)
      .def("enabling_button_pressed", &RobotPair::enabling_button_pressed)
      .def("event_log", &RobotPair::event_log)
      .def("instances", &RobotPair::instances)
      .def("Enable", &RobotPair::Enable)
      .def("Brake", &RobotPair::Brake)
      .def("SwitchMode", py::overload_cast<const PerArm<zkt::Mode>&>(&RobotPair::SwitchMode))
      .def("SwitchMode", py::overload_cast<zkt::Mode>(&RobotPair::SwitchMode))
      .def("Stop", py::overload_cast<PerArm<bool>>(&RobotPair::Stop))
      .def("Stop", py::overload_cast<>(&RobotPair::Stop))
      .def("ClearFault", &RobotPair::ClearFault, py::arg("timeout_sec") = 30u)
      .def("RunAutoRecovery", &RobotPair::RunAutoRecovery)
      .def("SetGlobalVariables",
           [](RobotPair& pair, const ProgramMaps<qelm::ProgramTextOp::kSetGlobalVariables>& vars) {
             // Passes only the unwrapped per-arm maps; the wrapper exists just for the conversion
             // above.
             pair.SetGlobalVariables(vars.maps);
           })
      .def("global_variables", &RobotPair::global_variables)
      .def("LockExternalAxes", &RobotPair::LockExternalAxes)
      .def("SyncWithPositioner", &RobotPair::SyncWithPositioner)
      .def("ExecutePlan",
           py::overload_cast<PerArm<unsigned int>, bool, bool>(&RobotPair::ExecutePlan),
           py::arg("indices"), py::arg("continue_exec") = false,
           py::arg("block_until_started") = true)
      .def("ExecutePlan",
           py::overload_cast<const PerArm<std::string>&, bool, bool>(&RobotPair::ExecutePlan),
           py::arg("names"), py::arg("continue_exec") = false,
           py::arg("block_until_started") = true)
      .def("PausePlan", &RobotPair::PausePlan)
      .def("StopPlan", py::overload_cast<PerArm<bool>>(&RobotPair::StopPlan))
      .def("StopPlan", py::overload_cast<>(&RobotPair::StopPlan))
      .def("plan_list", &RobotPair::plan_list)
      .def("plan_info", &RobotPair::plan_info)
      .def("SetBreakpointMode", &RobotPair::SetBreakpointMode)
      .def("StepBreakpoint", &RobotPair::StepBreakpoint)
      .def("SetVelocityScale", &RobotPair::SetVelocityScale)
      .def(
          "ExecutePrimitive",
          [](RobotPair& pair, const PerArm<std::string>& primitive_names,
             const ProgramMaps<qelm::ProgramTextOp::kExecutePrimitive>& input_params,
             bool block_until_started) {
            // Same unwrapping for input_params. primitive_names and block_until_started pass
            // through unchanged.
            pair.ExecutePrimitive(primitive_names, input_params.maps, block_until_started);
          },
          py::arg("primitive_names"), py::arg("input_params"),
          py::arg("block_until_started") = true)
      .def("primitive_states", &RobotPair::primitive_states)
      .def("SendJointPosition", &RobotPair::SendJointPosition)
      .def("SetJointImpedance", &RobotPair::SetJointImpedance, py::arg("K_q"),
           py::arg("Z_q") = Both(Vector{}))
      .def("SetMaxContactTorque", &RobotPair::SetMaxContactTorque)
      .def("SetJointInertiaScale", &RobotPair::SetJointInertiaScale)
      .def("SendCartesianMotionForce", &RobotPair::SendCartesianMotionForce, py::arg("poses"),
           py::arg("wrenches") = BothFilled<6>(0.0), py::arg("velocities") = BothFilled<6>(0.0),
           py::arg("max_linear_vel") = Both(0.5), py::arg("max_angular_vel") = Both(1.0),
           py::arg("max_linear_acc") = Both(2.0), py::arg("max_angular_acc") = Both(5.0))
      .def("SetCartesianImpedance", &RobotPair::SetCartesianImpedance, py::arg("K_x"),
           py::arg("Z_x") = BothFilled<6>(0.7))
      .def("SetMaxContactWrench", &RobotPair::SetMaxContactWrench)
      .def("SetNullSpacePosture", &RobotPair::SetNullSpacePosture)
      .def("SetNullSpaceObjectives", &RobotPair::SetNullSpaceObjectives,
           py::arg("linear_manipulability") = Both(0.0),
           py::arg("angular_manipulability") = Both(0.0),
           py::arg("ref_positions_tracking") = Both(0.5))
      .def("SetForceControlAxis", &RobotPair::SetForceControlAxis, py::arg("enabled_axes"),
           py::arg("max_linear_vel") = BothFilled<3>(1.0))
      .def("SetForceControlFrame", &RobotPair::SetForceControlFrame, py::arg("root_coord"),
           py::arg("T_in_root") = Both(Doubles<7>{0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0}))
      .def("SetPassiveForceControl", &RobotPair::SetPassiveForceControl)
      .def("SetDigitalOutputs", &RobotPair::SetDigitalOutputs)
      .def("digital_inputs", &RobotPair::digital_inputs)
      .def("__repr__", [](const RobotPair&) { return "<orvaneqelm.RobotPair>"; });
}

}  // namespace orvane::bindings
