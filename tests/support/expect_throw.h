#pragma once
// Checks that a call throws one exact exception class (not a derived one:
// std::invalid_argument is also a std::logic_error) with one exact text.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <typeinfo>

namespace orvane::test {

template <class Fn>
void ExpectThrowExactly(Fn fn, const std::type_info& type, const std::string& text) {
  try {
    fn();
    ADD_FAILURE() << "no exception, want " << type.name() << " \"" << text << "\"";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(typeid(e).name()), std::string(type.name()));
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The same with the class as a template argument: ExpectThrow<std::logic_error>(...).
template <class E, class Fn>
void ExpectThrow(Fn fn, const std::string& text) {
  ExpectThrowExactly(fn, typeid(E), text);
}

}  // namespace orvane::test
