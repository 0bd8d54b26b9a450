/*
 * Compares parameter values exactly for tests. Same overloads cover doubles, ints, strings,
 * arrays, vectors and the JPos and Coord records, each composite comparing its parts through the
 * others. SameValue first requires both variants to hold the same alternative, then visits want,
 * takes the same type out of got and compares them, returning a gtest assertion that prints got's
 * text on a mismatch.
 */
#pragma once
// Exact comparison of parameter values: the records have no operator==.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "zkt/data_types.h"
#include "zkt/value_codec.h"

namespace orvane::zkt::testing {

// NaN counts as the same as NaN, so a value holding NaN matches itself, while 0.0 and -0.0 compare
// equal through ==.
inline bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }
inline bool Same(int a, int b) { return a == b; }
inline bool Same(const std::string& a, const std::string& b) { return a == b; }
template <class T, std::size_t N>
bool Same(const std::array<T, N>& a, const std::array<T, N>& b) {
  for (std::size_t i = 0; i < N; ++i)
    if (!Same(a[i], b[i])) return false;
  return true;
}
inline bool Same(const JPos& a, const JPos& b) {
  return Same(a.q_m, b.q_m) && Same(a.q_e, b.q_e);
}
inline bool Same(const Coord& a, const Coord& b) {
  return Same(a.position, b.position) && Same(a.orientation, b.orientation) &&
         Same(a.ref_frame, b.ref_frame) && Same(a.ref_q_m, b.ref_q_m) &&
         Same(a.ref_q_e, b.ref_q_e);
}
template <class T>
bool Same(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!Same(a[i], b[i])) return false;
  return true;
}

inline ::testing::AssertionResult SameValue(const ValueVariant& got, const ValueVariant& want) {
  // Checking the index first means the std::get inside the visitor reads the alternative got
  // already holds.
  if (got.index() != want.index()) {
    return ::testing::AssertionFailure()
           << "alternative " << got.index() << ", want " << want.index();
  }
  const bool same = std::visit(
      [&](const auto& w) { return Same(std::get<std::decay_t<decltype(w)>>(got), w); }, want);
  if (!same) {
    return ::testing::AssertionFailure() << "alternative " << got.index() << " differs: \""
                                         << ValueToString(got) << "\"";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace orvane::zkt::testing
