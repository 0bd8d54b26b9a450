#pragma once
// One guard for every class of both modules: no native code runs on an object
// whose __init__ has not run, __init__ runs only once, and pickling never
// builds an object without it.
//
// Include this header in every file that binds or converts one of the
// modules' classes, before any binding code: a conversion that does not see
// the casters below is pybind11's own, which hands over raw memory.
#include <pybind11/pybind11.h>

#include <utility>

#include "zkt/data_types.h"

namespace orvane::zkt {
class Robot;
}  // namespace orvane::zkt

namespace orvane::bindings {

// Raises TypeError "<module>.<class> object is not initialised: its __init__
// was not called" for the pybind11 instance `object`.
[[noreturn]] void RefuseUnconstructed(pybind11::handle object);

// pybind11's conversion of a bound class, refusing an object made by
// Cls.__new__(Cls), whose native value was never constructed: pybind11 would
// allocate raw memory in its place and hand that over. The check sits where
// the conversion takes the value out of the very object it converts, so an
// object as `self`, as an argument, or inside a list, a dict or a value
// variant is refused at the moment it is read, and a sequence is read no
// further than the conversion reads it.
template <class T>
class ConstructedCaster : public pybind11::detail::type_caster_base<T> {
 public:
  bool load(pybind11::handle src, bool convert) {
    return this->template load_impl<ConstructedCaster>(src, convert);
  }

  // Called by load_impl with the value and holder it found in `src`.
  void load_value(pybind11::detail::value_and_holder&& v_h) {
    if (!v_h.holder_constructed()) {
      RefuseUnconstructed(reinterpret_cast<PyObject*>(v_h.inst));
    }
    pybind11::detail::type_caster_generic::load_value(std::move(v_h));
  }
};

// Wraps every method and property of the classes and enums registered in `m`
// so far. Call it last in the module's init.
//
// pybind11 ignores a second __init__ (or __setstate__) silently; it raises
// RuntimeError "... is already initialised ..." instead, leaving the object
// as it was. Enum members pickle at every protocol (rebuilt from their
// value); objects of every other class raise TypeError "cannot pickle
// '<type>' object".
void GuardConstruction(pybind11::module_& m);

}  // namespace orvane::bindings

// Makes ConstructedCaster the conversion of the bound class T in every file
// that includes the invocation.
#define ORVANE_CONSTRUCTED_ONLY(T)                                                  \
  namespace pybind11::detail {                                                      \
  template <>                                                                       \
  class type_caster<T> : public ::orvane::bindings::ConstructedCaster<T> {};       \
  }

// The single-arm classes: orvanezkt binds them, orvaneqelm converts them.
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::Mode)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::OperationalStatus)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::CoordType)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::RobotInfo)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::RobotStates)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::PlanInfo)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::RobotEvent)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::GripperParams)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::GripperStates)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::JPos)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::Coord)
ORVANE_CONSTRUCTED_ONLY(orvane::zkt::Robot)
