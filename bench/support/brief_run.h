#pragma once
// run-benchmarks.sh --brief passes a minimum time, which benchmarks of a fixed
// length do not heed: they read it here and shorten themselves.
#include <fstream>
#include <iterator>
#include <string>

namespace orvane::bench {

inline bool BriefRun() {
  std::ifstream in("/proc/self/cmdline");
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find("--benchmark_min_time") != std::string::npos;
}

}  // namespace orvane::bench
