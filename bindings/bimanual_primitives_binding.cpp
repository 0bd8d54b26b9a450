// Python class BimanualPrimitives. The native object keeps a plain reference
// to its pair, so the Python object keeps the pair's Python object alive.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <array>

#include "bindings/qelm_bindings.h"
#include "qelm/bimanual_primitives.h"
#include "qelm/robot_pair.h"

namespace py = pybind11;

namespace orvane::bindings {

void BindBimanualPrimitives(py::module_& m) {
  using qelm::BimanualPrimitives;
  py::class_<BimanualPrimitives>(m, "BimanualPrimitives")
      .def(py::init<const qelm::RobotPair&>(), py::keep_alive<1, 2>())
      .def("MoveTensioned", &BimanualPrimitives::MoveTensioned, py::arg("ref_arm"),
           py::arg("target"), py::arg("tension_force"), py::arg("linear_vel"),
           py::arg("angular_vel"), py::arg("linear_acc") = 2.0, py::arg("angular_acc") = 5.0)
      .def("__repr__", [](const BimanualPrimitives&) { return "<orvaneqelm.BimanualPrimitives>"; });
}

}  // namespace orvane::bindings
