// Python class SelfCollisionMonitor. The native monitor keeps a plain
// reference to its pair and calls it from its own thread, so the Python
// object keeps the pair's Python object alive.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "bindings/qelm_bindings.h"
#include "qelm/robot_pair.h"
#include "qelm/self_collision_monitor.h"

namespace py = pybind11;

namespace orvane::bindings {

void BindSelfCollisionMonitor(py::module_& m) {
  using qelm::SelfCollisionMonitor;
  py::class_<SelfCollisionMonitor>(m, "SelfCollisionMonitor")
      .def(py::init<const qelm::RobotPair&, const std::vector<std::string>&>(),
           py::arg("robot_pair"), py::arg("skipped_links") = std::vector<std::string>{},
           py::keep_alive<1, 2>())
      .def("Start", &SelfCollisionMonitor::Start, py::arg("loop_interval_ms") = 10u)
      .def("Stop", &SelfCollisionMonitor::Stop)
      .def("SetMinDistance", &SelfCollisionMonitor::SetMinDistance)
      .def("__repr__",
           [](const SelfCollisionMonitor&) { return "<orvaneqelm.SelfCollisionMonitor>"; });
}

}  // namespace orvane::bindings
