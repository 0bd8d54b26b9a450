#include "bench/support/allocation_counter.h"

#include <cstddef>

namespace {
thread_local std::uint64_t t_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);

void* malloc(std::size_t size) {
  ++t_allocations;
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  ++t_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  ++t_allocations;
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}

namespace orvane::bench {

std::uint64_t ThreadAllocations() { return t_allocations; }

}  // namespace orvane::bench
