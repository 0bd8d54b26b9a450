#include "bindings/construction_guard.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bindings/argument_shapes.h"

namespace py = pybind11;

namespace orvane::bindings {
namespace {

// A per-arm pair of maps of lists of records: the deepest argument the
// modules take. Where a type is not known, deeper containers are not searched.
constexpr int kDeepestArgument = 3;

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

// Looks where the argument conversions look, by their rules and the shape of
// the argument's type: a map is read from a dict (or a subclass) through its
// entries; a per-arm pair, an array or a vector from any object of the
// sequence protocol but str and bytes, item by item through its length and
// index (a deque, a UserList or a user's own sequence as much as a list). A
// pair or an array of another length than its own is refused by its length
// before any item is read, so it is not looked into either: range(10**9)
// for a pair costs no more here than in the conversion.
void RefuseUnconstructed(py::handle h, const Shape& shape, int depth = 0) {
  PyObject* const object = h.ptr();
  if (IsBound(h)) {
    if (!Constructed(h)) {
      throw py::type_error(TypeName(h) + " object is not initialised: its __init__ was not called");
    }
    return;
  }
  if (!shape.ReadsInside() || (shape.unknown && depth >= kDeepestArgument)) return;
  if (PyDict_Check(object)) {
    if (!shape.unknown && !shape.key && !shape.value) return;
    for (auto item : py::reinterpret_borrow<py::dict>(h)) {
      RefuseUnconstructed(item.first, shape.unknown || !shape.key ? shape : *shape.key, depth + 1);
      RefuseUnconstructed(item.second, shape.unknown || !shape.value ? shape : *shape.value,
                          depth + 1);
    }
  } else if (PySequence_Check(object) && !PyUnicode_Check(object) && !PyBytes_Check(object)) {
    // What cannot be read here cannot be converted either: the conversion
    // reports it.
    const Py_ssize_t size = PySequence_Size(object);
    if (size < 0) PyErr_Clear();
    for (Py_ssize_t i = 0; i < size; ++i) {
      const Shape* item_shape =
          shape.unknown ? &shape
                        : shape.Item(static_cast<std::size_t>(size), static_cast<std::size_t>(i));
      if (item_shape == nullptr) return;
      const auto item = py::reinterpret_steal<py::object>(PySequence_GetItem(object, i));
      if (!item) {
        PyErr_Clear();
        return;
      }
      RefuseUnconstructed(item, *item_shape, depth + 1);
    }
  }
}

// The signature texts of the overloads behind a bound method or property
// function; none where one is not pybind11's.
std::vector<std::string> Signatures(const py::object& function) {
  PyObject* f = function.ptr();
  if (PyInstanceMethod_Check(f)) f = PyInstanceMethod_GET_FUNCTION(f);
  if (!PyCFunction_Check(f) || !PyCapsule_CheckExact(PyCFunction_GET_SELF(f))) return {};
  std::vector<std::string> signatures;
  auto* rec = py::reinterpret_borrow<py::capsule>(PyCFunction_GET_SELF(f))
                  .get_pointer<py::detail::function_record>();
  for (; rec != nullptr; rec = rec->next) {
    if (rec->signature == nullptr) return {};
    signatures.emplace_back(rec->signature);
  }
  return signatures;
}

// `original` behind the checks, with its name and its text for help().
// Arguments that fit no overload are left to `original`, which reports them.
py::object Guarded(py::handle cls, const std::string& name, const py::object& original) {
  const bool initialiser = name == "__init__" || name == "__setstate__";
  const py::object doc = original.attr("__doc__");
  const std::string text = doc.is_none() ? "" : doc.cast<std::string>();
  // The generated signature would read (*args, **kwargs): show the original's.
  py::options options;
  options.disable_function_signatures();
  const std::vector<std::string> signatures = Signatures(original);
  // Without signatures every argument is looked into everywhere.
  const auto shapes = std::make_shared<const ArgumentShapes>(
      signatures.empty() ? ArgumentShapes() : ArgumentShapes(signatures));
  py::cpp_function guarded(
      [name, initialiser, original, shapes](const py::args& args, const py::kwargs& kwargs) {
        const std::size_t first = initialiser ? 1 : 0;  // self is raw until __init__
        if (initialiser && args.size() > 0 && IsBound(args[0]) && Constructed(args[0])) {
          throw std::runtime_error(TypeName(args[0]) + " object is already initialised: its " +
                                   name + " cannot run again");
        }
        for (std::size_t i = first; i < args.size(); ++i) {
          RefuseUnconstructed(args[i], shapes->Positional(i));
        }
        for (auto item : kwargs) {
          RefuseUnconstructed(item.second, shapes->Keyword(py::str(item.first)));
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

void GuardClass(py::handle cls) {
  const py::object property = py::module_::import("builtins").attr("property");
  const py::list members = cls.attr("__dict__").attr("items")();
  for (py::handle member : members) {
    const auto entry = py::reinterpret_borrow<py::tuple>(member);
    const std::string name = entry[0].cast<std::string>();
    const py::object value = entry[1];
    if (PyInstanceMethod_Check(value.ptr())) {
      py::setattr(cls, name.c_str(), Guarded(cls, name, value));
    } else if (Py_IS_TYPE(value.ptr(), &PyProperty_Type)) {  // not the static ones
      const py::object fget = value.attr("fget");
      const py::object fset = value.attr("fset");
      py::setattr(cls, name.c_str(),
                  property(fget.is_none() ? fget : Guarded(cls, name, fget),
                           fset.is_none() ? fset : Guarded(cls, name, fset), py::none(),
                           value.attr("__doc__")));
    }
  }
}

}  // namespace

void GuardConstruction(py::module_& m) {
  for (auto item : py::reinterpret_borrow<py::dict>(m.attr("__dict__"))) {
    const py::handle value = item.second;
    if (PyType_Check(value.ptr()) &&
        py::detail::get_type_info(reinterpret_cast<PyTypeObject*>(value.ptr())) != nullptr) {
      DefinePickling(value);
      GuardClass(value);
    }
  }
}

}  // namespace orvane::bindings
