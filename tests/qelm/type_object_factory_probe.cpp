#include "type_object_factory_probe.h"

#include <dlfcn.h>

#include <atomic>

#include <fastrtps/types/TypeObjectFactory.h>

namespace {
std::atomic<uint64_t> g_calls{0};
}  // namespace

// Defined in the test program, this is the factory accessor that the DDS
// library's own calls reach (they go through its symbol table); it counts
// the call and hands over to the library's.
namespace eprosima::fastrtps::types {
TypeObjectFactory* TypeObjectFactory::get_instance() {
  g_calls.fetch_add(1);
  using Get = TypeObjectFactory* (*)();
  static const auto library = reinterpret_cast<Get>(
      dlsym(RTLD_NEXT, "_ZN8eprosima8fastrtps5types17TypeObjectFactory12get_instanceEv"));
  return library();
}
}  // namespace eprosima::fastrtps::types

namespace orvane::qelm::test {

uint64_t TypeObjectFactoryCalls() { return g_calls.load(); }

}  // namespace orvane::qelm::test
