#pragma once
// Registration of orvaneqelm's classes, one function per class, called by the
// module's init in the module's registration order. Every file of the module
// includes this header before its binding code, so each sees the same
// conversions of the module's classes.
#include <pybind11/pybind11.h>

#include "bindings/construction_guard.h"
#include "qelm/reference_arm.h"

namespace orvane::qelm {
class BimanualPrimitives;
class GripperPair;
class RobotPair;
class SelfCollisionMonitor;
}  // namespace orvane::qelm

ORVANE_CONSTRUCTED_ONLY(orvane::qelm::ReferenceArm)
ORVANE_CONSTRUCTED_ONLY(orvane::qelm::BimanualPrimitives)
ORVANE_CONSTRUCTED_ONLY(orvane::qelm::GripperPair)
ORVANE_CONSTRUCTED_ONLY(orvane::qelm::RobotPair)
ORVANE_CONSTRUCTED_ONLY(orvane::qelm::SelfCollisionMonitor)

namespace orvane::bindings {

void BindBimanualPrimitives(pybind11::module_& m);
void BindGripperPair(pybind11::module_& m);
void BindRobotPair(pybind11::module_& m);
void BindSelfCollisionMonitor(pybind11::module_& m);

}  // namespace orvane::bindings
