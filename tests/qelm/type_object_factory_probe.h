// How often anything in this process has asked for the DDS library's
// process-wide type-object factory, which is not safe to fill from two
// threads at once.
#pragma once

#include <cstdint>

namespace orvane::qelm::test {

uint64_t TypeObjectFactoryCalls();

}  // namespace orvane::qelm::test
