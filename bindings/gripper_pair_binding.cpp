// Python class GripperPair: every argument positional. It needs its pair only
// while it is built, so it keeps nothing alive.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <utility>

#include "bindings/qelm_bindings.h"
#include "qelm/gripper_pair.h"
#include "qelm/robot_pair.h"

namespace py = pybind11;

namespace orvane::bindings {

void BindGripperPair(py::module_& m) {
  using qelm::GripperPair;
  py::class_<GripperPair>(m, "GripperPair")
      .def(py::init<const qelm::RobotPair&>())
      .def("Enable", &GripperPair::Enable)
      .def("Disable", &GripperPair::Disable)
      .def("Init", &GripperPair::Init)
      .def("Grasp", &GripperPair::Grasp)
      .def("Move", &GripperPair::Move)
      .def("Stop", py::overload_cast<std::pair<bool, bool>>(&GripperPair::Stop))
      .def("Stop", py::overload_cast<>(&GripperPair::Stop))
      .def("params", &GripperPair::params)
      .def("states", &GripperPair::states)
      .def("__repr__", [](const GripperPair&) { return "<orvaneqelm.GripperPair>"; });
}

}  // namespace orvane::bindings
