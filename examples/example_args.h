#pragma once
// Shared by the two-arm examples: their command line, LEFT_SERIAL RIGHT_SERIAL
// [WHITELIST_IPV4], and waiting for what a command leads to.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orvane::examples {

struct TwoArmArgs {
  std::string left, right;
  std::vector<std::string> whitelist;  // loopback unless given
};

// Prints the usage line and gives nothing when the serials are missing.
inline std::optional<TwoArmArgs> ParseTwoArmArgs(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4]\n", argv[0]);
    return std::nullopt;
  }
  return TwoArmArgs{argv[1], argv[2], {argc > 3 ? argv[3] : "127.0.0.1"}};
}

// Commands return once the controller took them; what they lead to (an
// enabled arm, a switched mode) shows in the arms' states a moment later.
// Polls `done` every 5 ms for up to `limit`; false when it never held.
template <class Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace orvane::examples
