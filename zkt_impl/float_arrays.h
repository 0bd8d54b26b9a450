#pragma once
// Copies between the records' double arrays and the messages' float arrays.
// Both sides have their size in their type, so a mismatch does not compile.
#include <array>
#include <cstddef>

namespace orvane::zkt_impl {

template <std::size_t N>
void Narrow(const std::array<double, N>& from, std::array<float, N>& to) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<float>(from[i]);
}

template <std::size_t N>
void Widen(const std::array<float, N>& from, std::array<double, N>& to) {
  for (std::size_t i = 0; i < N; ++i) to[i] = static_cast<double>(from[i]);
}

}  // namespace orvane::zkt_impl
