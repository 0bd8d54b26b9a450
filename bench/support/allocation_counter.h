#pragma once
// Counts the allocations (operator new) made on the calling thread while
// counting is switched on. Linking allocation_counter.cpp replaces the global
// operator new and delete of the whole program.
#include <cstdint>

namespace orvane::bench {

void CountAllocations(bool on);  // on this thread only
void ResetAllocations();
std::uint64_t Allocations();     // counted on this thread since the last reset

}  // namespace orvane::bench
