#pragma once
#include <string>

namespace orvane::test {

// A serial number no other test process on this machine uses right now, so that
// tests running in parallel never share DDS topics. Contains '-' on purpose, as
// real serial numbers do.
std::string NextTestSerial();

}  // namespace orvane::test
