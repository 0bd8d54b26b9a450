#include "support/test_serial.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace orvane::test {

std::string NextTestSerial(const std::string& model) {
  static std::atomic<unsigned> counter{0};
  // pid keeps processes apart; the clock keeps apart a pid reused by a later test.
  static const auto start = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count() % 1000000);
  // Fixed widths, so that two different triples never give the same digits.
  char digits[40];
  std::snprintf(digits, sizeof digits, "%07ld%06llu%04u", static_cast<long>(::getpid()) % 10000000,
                start, counter++ % 10000);
  return model + "-" + digits;
}

}  // namespace orvane::test
