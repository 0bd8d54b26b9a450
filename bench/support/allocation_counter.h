#pragma once
// Counts heap allocations per thread. Linking allocation_counter.cpp replaces
// malloc, calloc, realloc and the aligned allocators for the whole program
// (operator new, Eigen, KDL and Fast DDS all allocate through them), so it is
// not linked into sanitizer builds, whose runtimes intercept the same functions.
#include <cstdint>

namespace orvane::bench {

// Allocations made on the calling thread since it started; the difference
// across a call is what the call allocated.
std::uint64_t ThreadAllocations();

}  // namespace orvane::bench
