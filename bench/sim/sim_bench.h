#pragma once
// Shared by the simulated arm's benchmarks: how long a measurement runs, the
// arm they measure, and the busy machine some of them run beside
// (bench/support/busy_loops.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/support/brief_run.h"
#include "bench/support/busy_loops.h"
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

}  // namespace orvane::sim::bench
