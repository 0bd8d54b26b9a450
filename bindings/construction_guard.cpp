#include "bindings/construction_guard.h"

#include <stdexcept>
#include <string>

namespace py = pybind11;

namespace orvane::bindings {
namespace {

bool IsBound(py::handle h) {
  return PyObject_TypeCheck(h.ptr(),
                            reinterpret_cast<PyTypeObject*>(py::detail::get_internals().instance_base));
}

// Whether every native part of a bound object exists (as pybind11's check
// after a constructor call: one holder per pybind11 base).
bool Constructed(py::handle h) {
  auto* inst = reinterpret_cast<py::detail::instance*>(h.ptr());
  for (auto& v_h : py::detail::values_and_holders(inst)) {
    if (!v_h.holder_constructed()) return false;
  }
  return true;
}

std::string TypeName(py::handle h) {
  const py::handle type = py::type::handle_of(h);
  return py::str(type.attr("__module__")).cast<std::string>() + "." +
         py::str(type.attr("__qualname__")).cast<std::string>();
}

// The constructor `original` behind the check that its object is not built
// yet, with its name and its text for help(). Its arguments are converted,
// and checked, by the constructor itself.
py::object OnlyOnce(py::handle cls, const std::string& name, const py::object& original) {
  const py::object doc = original.attr("__doc__");
  const std::string text = doc.is_none() ? "" : doc.cast<std::string>();
  // The generated signature would read (*args, **kwargs): show the original's.
  py::options options;
  options.disable_function_signatures();
  py::cpp_function guarded(
      [name, original](const py::args& args, const py::kwargs& kwargs) {
        if (args.size() > 0 && IsBound(args[0]) && Constructed(args[0])) {
          throw std::runtime_error(TypeName(args[0]) + " object is already initialised: its " +
                                   name + " cannot run again");
        }
        return original(*args, **kwargs);
      },
      py::name(name.c_str()), py::is_method(cls), py::doc(text.c_str()));
  // pybind11 takes any function named __init__ or __setstate__ for a
  // constructor, and its dispatcher returns None for a constructor called on
  // an initialised object before the check above could run. The guard is a
  // plain method that calls the constructor.
  const py::handle function = PyInstanceMethod_GET_FUNCTION(guarded.ptr());
  py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(function.ptr()))
      .get_pointer<py::detail::function_record>()
      ->is_constructor = false;
  return std::move(guarded);
}

// For protocols 0 and 1, copyreg builds an object's pybind11 base type
// directly, whose constructor throws through C code and ends the process. An
// enum member is rebuilt from its value, at every protocol; an object of
// another class holds native state that is not pickled: the TypeError that
// Python gives for it from protocol 2 on.
void DefinePickling(py::handle cls) {
  const bool is_enum = py::hasattr(cls, "__members__");
  const auto reduce = [is_enum](const py::object& self) -> py::object {
    if (!is_enum) {
      if (IsBound(self) && !Constructed(self)) RefuseUnconstructed(self);
      throw py::type_error(std::string("cannot pickle '") + Py_TYPE(self.ptr())->tp_name +
                           "' object");
    }
    return py::make_tuple(py::type::of(self), py::make_tuple(py::int_(self)));
  };
  py::setattr(cls, "__reduce__",
              py::cpp_function(reduce, py::name("__reduce__"), py::is_method(cls)));
  py::setattr(cls, "__reduce_ex__",
              py::cpp_function([reduce](const py::object& self, int) { return reduce(self); },
                               py::name("__reduce_ex__"), py::is_method(cls)));
}

void GuardInitialisers(py::handle cls) {
  const py::dict members = cls.attr("__dict__");  // a copy: the loop replaces entries
  for (const char* name : {"__init__", "__setstate__"}) {
    if (!members.contains(name)) continue;
    const py::object original = members[name];
    if (PyInstanceMethod_Check(original.ptr())) {
      py::setattr(cls, name, OnlyOnce(cls, name, original));
    }
  }
}

}  // namespace

void RefuseUnconstructed(py::handle object) {
  throw py::type_error(TypeName(object) + " object is not initialised: its __init__ was not called");
}

void GuardConstruction(py::module_& m) {
  for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
    const py::handle value = item.second;
    if (PyType_Check(value.ptr()) &&
        py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) != nullptr) {
      DefinePickling(value);
      GuardInitialisers(value);
    }
  }
}

}  // namespace orvane::bindings
