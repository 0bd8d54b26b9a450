// Texts reach Python as str when they are UTF-8 and, unchanged, as bytes when
// they are not: the controller reports whatever another client stored, and
// one such value must not make a whole read (every global variable, every
// plan name) fail with UnicodeDecodeError. Arguments convert as before (str
// as UTF-8, bytes byte for byte).
//
// Compiled into every source of both modules (bindings/CMakeLists.txt), so
// that no source sees pybind11's own std::string conversion instead.
#pragma once

#include <pybind11/cast.h>

#include <string>
#include <type_traits>

namespace pybind11::detail {

template <>
struct type_caster<std::string> : string_caster<std::string> {
  static handle cast(const std::string& src, return_value_policy, handle) {
    const auto size = static_cast<ssize_t>(src.size());
    if (PyObject* text = PyUnicode_DecodeUTF8(src.data(), size, nullptr)) return text;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) throw error_already_set();
    PyErr_Clear();
    PyObject* bytes = PyBytes_FromStringAndSize(src.data(), size);
    if (bytes == nullptr) throw error_already_set();
    return bytes;
  }

  template <class T, std::enable_if_t<std::is_same_v<std::string, std::remove_cv_t<T>>, int> = 0>
  static handle cast(T* src, return_value_policy policy, handle parent) {
    if (src == nullptr) return none().release();
    return cast(*src, policy, parent);
  }
};

}  // namespace pybind11::detail
