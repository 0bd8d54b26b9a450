#pragma once
#include <string>

namespace orvane::test {

// A serial number no other test process on this machine uses right now, so that
// tests running in parallel never share DDS topics. Shaped like a real one:
// a model name, one '-', then digits (for example "Talvo4-00123450123450007").
std::string NextTestSerial(const std::string& model = "Talvo4");

}  // namespace orvane::test
