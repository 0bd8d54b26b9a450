/*
 * Replaces the C allocation functions with wrappers that add one to a per-thread count and forward
 * to glibc's __libc_ functions; ThreadAllocations reads that count. free only forwards, so the
 * figure counts allocations made, not blocks still held.
 */
#include "bench/support/allocation_counter.h"

#include <cerrno>
#include <cstddef>

namespace {
// Being thread_local, each thread starts at zero and counts without locking.
thread_local std::uint64_t t_allocations = 0;
}  // namespace

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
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
// Over-aligned operator new and Eigen's aligned buffers come here.
void* memalign(std::size_t alignment, std::size_t size) {
  ++t_allocations;
  return __libc_memalign(alignment, size);
}
// Goes through memalign so the allocation is counted once, not twice.
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  // For example, alignment 24 passes the first test, but 24 & 23 is 16, so EINVAL is returned; 16
  // passes both.
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}
void free(void* p) { __libc_free(p); }
}

namespace orvane::bench {

std::uint64_t ThreadAllocations() { return t_allocations; }

}  // namespace orvane::bench
