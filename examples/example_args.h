#pragma once
// Command line of the two-arm examples: LEFT_SERIAL RIGHT_SERIAL [WHITELIST_IPV4].
#include <cstdio>
#include <optional>
#include <string>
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

}  // namespace orvane::examples
