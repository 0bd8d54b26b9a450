#pragma once
// Shared by the simulated arm's benchmarks: how long a measurement runs, and
// the busy machine some of them run beside.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/brief_run.h"
#include "sim/sim_arm.h"
#include "support/test_serial.h"
#include "tests/sim/raw_client.h"

namespace orvane::sim::bench {

// 5 s, or `brief` in a brief run.
inline std::chrono::milliseconds RunTime(
    std::chrono::milliseconds brief = std::chrono::milliseconds(500)) {
  return orvane::bench::BriefRun() ? brief : std::chrono::milliseconds(5000);
}

// An arm served in this process, with a bare client of its topics beside it.
struct ServedArm {
  // False, the benchmark skipped with an error, when the client never
  // matched the arm.
  bool Matched(benchmark::State& state) {
    if (arm.WaitMatched(orvane::sim::kFullClient) && client.WaitMatched()) return true;
    state.SkipWithError("the client never matched the arm");
    return false;
  }

  const std::string serial = orvane::test::NextTestSerial();
  orvane::sim::Arm arm{serial};
  orvane::sim::test::RawClient client{serial};
};

// Threads spinning on every core until destroyed.
class BusyLoops {
 public:
  explicit BusyLoops(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      loops_.emplace_back([this] {
        unsigned long spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) ++spins;
        benchmark::DoNotOptimize(spins);
      });
    }
  }
  ~BusyLoops() {
    stop_ = true;
    for (auto& loop : loops_) loop.join();
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

}  // namespace orvane::sim::bench
