// orvanezkt: the single-arm types that the dual-arm module's classes take and
// return, registered in pybind11's shared type registry. It offers no
// single-arm API beyond what a user of a pair's arm handles reads.
#include <pybind11/chrono.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bindings/construction_guard.h"
#include "zkt/data_types.h"
#include "zkt/robot.h"

namespace py = pybind11;
namespace zkt = orvane::zkt;

namespace {

// A value record: default-constructible, every field read/write, and a repr
// that names the type and shows each field's repr in declaration order.
template <class T>
class Record {
 public:
  // Builds the Python class with a no-argument constructor, then defines __repr__ before any field
  // is known. The lambda copies the shared_ptr, so the name list outlives this Record, which is a
  // temporary gone at the end of each registration statement. It still sees every name that Field
  // appends later. The type name comes from py::type::of(self), so a Python subclass shows its own
  // name.
  Record(py::module_& m, const char* name) : class_(m, name) {
    class_.def(py::init<>());
    // Example: a JPos whose q_m reads as [0.1] and whose q_e reads as [] shows JPos(q_m=[0.1],
    // q_e=[]). A record with no Field calls shows only its name and empty parentheses.
    class_.def("__repr__", [fields = fields_](const py::object& self) {
      std::string text = py::str(py::type::of(self).attr("__name__"));
      text += "(";
      for (std::size_t i = 0; i < fields->size(); ++i) {
        if (i) text += ", ";
        // Reads each field through its Python property, not the native member. What is shown is
        // the converted value a Python read returns, and a field whose conversion raises makes
        // repr raise too.
        text += (*fields)[i] + "=" + std::string(py::repr(self.attr((*fields)[i].c_str())));
      }
      return text + ")";
    });
  }

  // Adds a read/write property for one member and records its name for __repr__. Repr order is the
  // order of the Field calls, so keep those calls in declaration order if repr is to match it.
  // Returns *this so the calls chain.
  template <class M>
  Record& Field(const char* name, M T::*member) {
    class_.def_readwrite(name, member);
    fields_->push_back(name);
    return *this;
  }

 private:
  // Destroying this wrapper with the Record does not unregister the class; the type stays in the
  // module and in pybind11's registry.
  py::class_<T> class_;
  // Shared with __repr__, which is defined before the fields are.
  std::shared_ptr<std::vector<std::string>> fields_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace

// Registers the enums and value records before Robot. Signatures made afterwards then name their
// Python types instead of native names.
PYBIND11_MODULE(orvanezkt, m) {
  m.doc() = "Single-arm types of the Orvane dual-arm module (import before orvaneqelm)";

  // No export_values here, unlike ReferenceArm in orvaneqelm: members are reached only as
  // Mode.IDLE and so on, never as module attributes.
  py::enum_<zkt::Mode>(m, "Mode")
      .value("UNKNOWN", zkt::Mode::UNKNOWN)
      .value("IDLE", zkt::Mode::IDLE)
      .value("RT_JOINT_TORQUE", zkt::Mode::RT_JOINT_TORQUE)
      .value("RT_JOINT_IMPEDANCE", zkt::Mode::RT_JOINT_IMPEDANCE)
      .value("NRT_JOINT_IMPEDANCE", zkt::Mode::NRT_JOINT_IMPEDANCE)
      .value("RT_JOINT_POSITION", zkt::Mode::RT_JOINT_POSITION)
      .value("NRT_JOINT_POSITION", zkt::Mode::NRT_JOINT_POSITION)
      .value("NRT_PLAN_EXECUTION", zkt::Mode::NRT_PLAN_EXECUTION)
      .value("NRT_PRIMITIVE_EXECUTION", zkt::Mode::NRT_PRIMITIVE_EXECUTION)
      .value("RT_CARTESIAN_MOTION_FORCE", zkt::Mode::RT_CARTESIAN_MOTION_FORCE)
      .value("NRT_CARTESIAN_MOTION_FORCE", zkt::Mode::NRT_CARTESIAN_MOTION_FORCE)
      .value("NRT_SUPER_PRIMITIVE", zkt::Mode::NRT_SUPER_PRIMITIVE);

  py::enum_<zkt::OperationalStatus>(m, "OperationalStatus")
      .value("UNKNOWN", zkt::OperationalStatus::UNKNOWN)
      .value("READY", zkt::OperationalStatus::READY)
      .value("BOOTING", zkt::OperationalStatus::BOOTING)
      .value("ESTOP_NOT_RELEASED", zkt::OperationalStatus::ESTOP_NOT_RELEASED)
      .value("NOT_ENABLED", zkt::OperationalStatus::NOT_ENABLED)
      .value("RELEASING_BRAKE", zkt::OperationalStatus::RELEASING_BRAKE)
      .value("MINOR_FAULT", zkt::OperationalStatus::MINOR_FAULT)
      .value("CRITICAL_FAULT", zkt::OperationalStatus::CRITICAL_FAULT)
      .value("IN_REDUCED_STATE", zkt::OperationalStatus::IN_REDUCED_STATE)
      .value("IN_RECOVERY_STATE", zkt::OperationalStatus::IN_RECOVERY_STATE)
      .value("IN_MANUAL_MODE", zkt::OperationalStatus::IN_MANUAL_MODE)
      .value("IN_AUTO_MODE", zkt::OperationalStatus::IN_AUTO_MODE);

  // Only two members, so any other underlying value reaching Python has no member name.
  py::enum_<zkt::CoordType>(m, "CoordType")
      .value("WORLD", zkt::CoordType::WORLD)
      .value("TCP", zkt::CoordType::TCP);

  // Every record follows the same pattern: default construction, then each listed member as a
  // read/write property, then its name added to the repr.
  Record<zkt::RobotInfo>(m, "RobotInfo")
      .Field("serial_number", &zkt::RobotInfo::serial_number)
      .Field("server_version", &zkt::RobotInfo::server_version)
      .Field("model_name", &zkt::RobotInfo::model_name)
      .Field("DoF_e", &zkt::RobotInfo::DoF_e)
      .Field("DoF_m", &zkt::RobotInfo::DoF_m)
      .Field("DoF", &zkt::RobotInfo::DoF)
      .Field("K_x_nom", &zkt::RobotInfo::K_x_nom)
      .Field("K_q_nom", &zkt::RobotInfo::K_q_nom)
      .Field("q_min", &zkt::RobotInfo::q_min)
      .Field("q_max", &zkt::RobotInfo::q_max)
      .Field("dq_max", &zkt::RobotInfo::dq_max)
      .Field("tau_max", &zkt::RobotInfo::tau_max)
      .Field("has_ext_flag", &zkt::RobotInfo::has_ext_flag);

  // Assigning a property replaces the whole member with a converted copy. A container member read
  // through stl.h's casters comes back as a new list, so changing that list in place leaves the
  // record unchanged.
  Record<zkt::RobotStates>(m, "RobotStates")
      .Field("timestamp", &zkt::RobotStates::timestamp)
      .Field("link_position", &zkt::RobotStates::link_position)
      .Field("motor_position", &zkt::RobotStates::motor_position)
      .Field("link_velocity", &zkt::RobotStates::link_velocity)
      .Field("motor_velocity", &zkt::RobotStates::motor_velocity)
      .Field("torque", &zkt::RobotStates::torque)
      .Field("torque_des", &zkt::RobotStates::torque_des)
      .Field("torque_dot", &zkt::RobotStates::torque_dot)
      .Field("torque_ext", &zkt::RobotStates::torque_ext)
      .Field("torque_interact", &zkt::RobotStates::torque_interact)
      .Field("temperature", &zkt::RobotStates::temperature)
      .Field("tcp_pose", &zkt::RobotStates::tcp_pose)
      .Field("tcp_velocity", &zkt::RobotStates::tcp_velocity)
      .Field("flange_pose", &zkt::RobotStates::flange_pose)
      .Field("ft_sensor_raw", &zkt::RobotStates::ft_sensor_raw)
      .Field("ext_wrench_in_tcp", &zkt::RobotStates::ext_wrench_in_tcp)
      .Field("ext_wrench_in_world", &zkt::RobotStates::ext_wrench_in_world)
      .Field("ext_wrench_in_tcp_raw", &zkt::RobotStates::ext_wrench_in_tcp_raw)
      .Field("ext_wrench_in_world_raw", &zkt::RobotStates::ext_wrench_in_world_raw);

  // All eight item fields are listed, so repr shows all eight in this order.
  Record<zkt::PlanInfo>(m, "PlanInfo")
      .Field("item_0", &zkt::PlanInfo::item_0)
      .Field("item_1", &zkt::PlanInfo::item_1)
      .Field("item_2", &zkt::PlanInfo::item_2)
      .Field("item_3", &zkt::PlanInfo::item_3)
      .Field("item_4", &zkt::PlanInfo::item_4)
      .Field("item_5", &zkt::PlanInfo::item_5)
      .Field("item_6", &zkt::PlanInfo::item_6)
      .Field("item_7", &zkt::PlanInfo::item_7);

  Record<zkt::RobotEvent>(m, "RobotEvent")
      .Field("level", &zkt::RobotEvent::level)
      .Field("id", &zkt::RobotEvent::id)
      .Field("description", &zkt::RobotEvent::description)
      .Field("consequences", &zkt::RobotEvent::consequences)
      .Field("probable_causes", &zkt::RobotEvent::probable_causes)
      .Field("recommended_actions", &zkt::RobotEvent::recommended_actions)
      .Field("timestamp", &zkt::RobotEvent::timestamp);

  Record<zkt::GripperParams>(m, "GripperParams")
      .Field("name", &zkt::GripperParams::name)
      .Field("min_width", &zkt::GripperParams::min_width)
      .Field("max_width", &zkt::GripperParams::max_width)
      .Field("min_vel", &zkt::GripperParams::min_vel)
      .Field("max_vel", &zkt::GripperParams::max_vel)
      .Field("min_force", &zkt::GripperParams::min_force)
      .Field("max_force", &zkt::GripperParams::max_force);

  Record<zkt::GripperStates>(m, "GripperStates")
      .Field("width", &zkt::GripperStates::width)
      .Field("force", &zkt::GripperStates::force)
      .Field("is_moving", &zkt::GripperStates::is_moving);

  // A JPos built from Python starts from the native default constructor, so fields not assigned
  // keep their native defaults.
  Record<zkt::JPos>(m, "JPos")
      .Field("q_m", &zkt::JPos::q_m)
      .Field("q_e", &zkt::JPos::q_e);

  // Registered after CoordType, so a ref_frame of that enum type shows its Python name in
  // signatures.
  Record<zkt::Coord>(m, "Coord")
      .Field("position", &zkt::Coord::position)
      .Field("orientation", &zkt::Coord::orientation)
      .Field("ref_frame", &zkt::Coord::ref_frame)
      .Field("ref_q_m", &zkt::Coord::ref_q_m)
      .Field("ref_q_e", &zkt::Coord::ref_q_e);

  // Handles come only from RobotPair.instances(); they share the arm with the
  // pair and keep it connected after the pair is gone.
  py::class_<zkt::Robot, std::shared_ptr<zkt::Robot>>(m, "Robot")
      .def("info", &zkt::Robot::info)
      .def("connected", &zkt::Robot::connected)
      .def("mode", &zkt::Robot::mode)
      .def("states", &zkt::Robot::states);

  // Must stay after every registration above: GuardConstruction wraps only what is registered in m
  // so far, including each Record's __repr__ and field properties. A class added after this line
  // would not be guarded.
  orvane::bindings::GuardConstruction(m);
}
