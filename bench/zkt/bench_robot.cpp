// The Robot's streaming path beside the robot link's bare publish, against a
// simulated controller in a second process: StreamJointPosition (operational
// and mode checks, size checks, record, numbering, publish) and
// MotionCommandsPub::Publish of the same pending command, alternating within
// one run so that both meet the same machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/allocation_counter.h"
#include "support/child_process.h"
#include "support/test_serial.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// run-benchmarks.sh --brief passes a minimum time; the fixed-length run shortens then.
bool Brief() {
  std::ifstream in("/proc/self/cmdline");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find("--benchmark_min_time") != std::string::npos;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  const auto k = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void BM_StreamJointPositionVsPublish(benchmark::State& state) {
  const std::string serial = orvane::test::NextTestSerial("Talvo4");
  orvane::test::ChildProcess server(orvane::test::BuiltProgram("sim/orvane_sim_server"),
                                    {"--joints", "7", serial});
  if (!server.WaitForLine("ready " + serial)) return state.SkipWithError("no simulated controller");
  std::unique_ptr<orvane::zkt::Robot> robot;
  try {
    robot = std::make_unique<orvane::zkt::Robot>(serial, std::vector<std::string>{"127.0.0.1"},
                                                 false, false);
    robot->SwitchMode(orvane::zkt::Mode::RT_JOINT_POSITION);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  const auto until = Clock::now() + 5s;
  while (robot->mode() != orvane::zkt::Mode::RT_JOINT_POSITION && Clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  auto& pub = orvane::zkt::Robot::Impl::Of(*robot).client_->motion_commands_pub_;

  const std::vector<double> q = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const std::vector<double> zeros(7, 0.0);
  const int warmup = 200;
  const int calls = Brief() ? 500 : 5000;
  std::vector<double> stream_us, publish_us;
  stream_us.reserve(calls);
  publish_us.reserve(calls);
  std::uint64_t allocations = 0;
  std::string error;

  // One pair per millisecond, as a 1 kHz control loop would call.
  auto next = Clock::now();
  for (auto _ : state) {
    for (int i = 0; i < warmup + calls && error.empty(); ++i) {
      const bool measured = i >= warmup;
      const std::uint64_t allocations_before = orvane::bench::ThreadAllocations();
      auto t0 = Clock::now();
      try {
        robot->StreamJointPosition(q, zeros, zeros);
      } catch (const std::exception& e) {
        error = e.what();
      }
      const double stream = Since(t0);
      const std::uint64_t call_allocations =
          orvane::bench::ThreadAllocations() - allocations_before;
      next += 500us;
      std::this_thread::sleep_until(next);

      t0 = Clock::now();
      pub.Publish();
      const double publish = Since(t0);
      if (measured) {
        allocations += call_allocations;
        stream_us.push_back(stream);
        publish_us.push_back(publish);
      }
      next += 500us;
      std::this_thread::sleep_until(next);
    }
  }
  robot.reset();
  if (!error.empty()) return state.SkipWithError(error.c_str());

  const double s50 = Percentile(stream_us, 0.5), s99 = Percentile(stream_us, 0.99);
  const double p50 = Percentile(publish_us, 0.5), p99 = Percentile(publish_us, 0.99);
  state.counters["stream_p50_us"] = s50;
  state.counters["stream_p99_us"] = s99;
  state.counters["publish_p50_us"] = p50;
  state.counters["publish_p99_us"] = p99;
  state.counters["p50_ratio"] = p50 > 0 ? s50 / p50 : 0;
  state.counters["p99_ratio"] = p99 > 0 ? s99 / p99 : 0;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / calls;
}
BENCHMARK(BM_StreamJointPositionVsPublish)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
