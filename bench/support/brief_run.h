#pragma once
// run-benchmarks.sh --brief passes a minimum time: the fixed-length
// measurements shorten then, since the brief run only checks that they work.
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
