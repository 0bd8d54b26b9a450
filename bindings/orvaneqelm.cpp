// orvaneqelm: the dual-arm classes for Python. The single-arm types they take
// and return are registered by orvanezkt (same pybind11 build, so the same
// shared type registry), which must be imported before they are used.
//
// Conventions of every class: pybind11's default holder and exception
// translation; no docstrings; a fixed repr; the interpreter lock is held for
// the whole of every call (the native threads never call into Python); no
// method runs on an object that was never constructed (construction_guard.h).
#include <pybind11/pybind11.h>

#include "bindings/construction_guard.h"
#include "bindings/qelm_bindings.h"
#include "qelm/reference_arm.h"

namespace py = pybind11;

PYBIND11_MODULE(orvaneqelm, m) {
  m.doc() = "Orvane Brelvask (QELM)";

  py::enum_<orvane::qelm::ReferenceArm>(m, "ReferenceArm")
      .value("UNKOWN", orvane::qelm::ReferenceArm::UNKOWN)
      .value("LEFT", orvane::qelm::ReferenceArm::LEFT)
      .value("RIGHT", orvane::qelm::ReferenceArm::RIGHT)
      .export_values();

  // Signatures name the types registered before them: BimanualPrimitives'
  // constructor shows the native name of RobotPair.
  orvane::bindings::BindBimanualPrimitives(m);
  orvane::bindings::BindGripperPair(m);
  orvane::bindings::BindRobotPair(m);
  orvane::bindings::BindSelfCollisionMonitor(m);

  orvane::bindings::GuardConstruction(m);
}
