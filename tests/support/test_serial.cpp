#include "support/test_serial.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>

namespace orvane::test {

std::string NextTestSerial() {
  static std::atomic<unsigned> counter{0};
  // pid keeps processes apart; the clock keeps apart a pid reused by a later test.
  static const auto start = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  return "TS-" + std::to_string(::getpid()) + "-" + std::to_string(start) + "-" +
         std::to_string(counter++);
}

}  // namespace orvane::test
