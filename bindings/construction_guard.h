#pragma once
// One guard for every class of both modules: a method reaches native code
// only on an object whose __init__ has run, __init__ runs only once, and
// pickling never builds an object without it.
#include <pybind11/pybind11.h>

namespace orvane::bindings {

// Wraps every method and property of the classes and enums registered in `m`
// so far. Call it last in the module's init.
//
// A never-constructed object (Cls.__new__(Cls)) holds raw memory where its
// native object would be, and pybind11 hands that to the native method; any
// method on it, or any argument that is one, raises TypeError "... is not
// initialised ...". Arguments are looked into where their conversions read
// them, as the methods' signatures tell (argument_shapes.h): a sequence of a
// length its place refuses is not read at all. pybind11 ignores a second __init__ (or __setstate__)
// silently; it raises RuntimeError "... is already initialised ..." instead,
// leaving the object as it was.
//
// Enum members pickle at every protocol (rebuilt from their value); objects
// of every other class raise TypeError "cannot pickle '<type>' object".
void GuardConstruction(pybind11::module_& m);

}  // namespace orvane::bindings
