#pragma once
// Registration of orvaneqelm's classes, one function per class, called by the
// module's init in the module's registration order.
#include <pybind11/pybind11.h>

namespace orvane::bindings {

void BindBimanualPrimitives(pybind11::module_& m);
void BindGripperPair(pybind11::module_& m);
void BindRobotPair(pybind11::module_& m);
void BindSelfCollisionMonitor(pybind11::module_& m);

}  // namespace orvane::bindings
