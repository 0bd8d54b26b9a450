// The Robot's streaming path beside the robot link's bare publish, against a
// simulated controller in a second process: StreamJointPosition (operational
// and mode checks, size and value checks, record, numbering, publish) and
// MotionCommandsPub::Publish of the same pending command.
//
// Both calls meet the same conditions. Each starts a random 500 to 1000 us
// after the previous call started, so that neither keeps one phase of the
// controller's 1 kHz cycle (on a fixed schedule the same call, timed in both
// of its places, came out up to a third apart, either way round), and the
// call that goes first alternates from pair to pair. The run is split into
// rounds: the counters give the figures of all rounds together, the lowest
// and highest round's ratios, and the load average at the start, since other
// work on the machine moves the figures. The control benchmark times the
// bare publish on both sides: its ratios show what the schedule and the
// machine give by themselves.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/allocation_counter.h"
#include "bench/support/brief_run.h"
#include "bench/support/paired_round_trips.h"
#include "support/child_process.h"
#include "support/test_serial.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::bench::Percentile;

double Since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The 1-minute load average, or -1 when it cannot be read.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

struct Samples {
  std::vector<double> ours_us, publish_us;
};

struct Figures {
  double ours_p50, ours_p99, publish_p50, publish_p99;
  double p50_ratio() const { return publish_p50 > 0 ? ours_p50 / publish_p50 : 0; }
  double p99_ratio() const { return publish_p99 > 0 ? ours_p99 / publish_p99 : 0; }
};

Figures Summarise(const Samples& s) {
  return {Percentile(s.ours_us, 0.5), Percentile(s.ours_us, 0.99), Percentile(s.publish_us, 0.5),
          Percentile(s.publish_us, 0.99)};
}

// Times `ours` beside the bare publish of the pending command, paced and in
// rounds as the file's comment says, and sets the counters, naming the
// first call `ours_name`. `ours` gets the robot and the publisher; it returns
// the heap allocations it made, or throws.
template <class Ours>
void PacedBesidePublish(benchmark::State& state, const char* ours_name, Ours ours) {
  const double load = LoadAverage();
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

  const bool brief = orvane::bench::BriefRun();
  const int warmup = brief ? 50 : 200;  // pairs
  const int rounds = brief ? 2 : 5;
  const int pairs = brief ? 100 : 1000;  // per round
  std::vector<Samples> measured(rounds);
  for (auto& s : measured) {
    s.ours_us.reserve(pairs);
    s.publish_us.reserve(pairs);
  }
  std::uint64_t allocations = 0;
  std::string error;

  std::mt19937 random(30);  // the same gaps in every run
  std::uniform_int_distribution<int> gap_us(500, 999);
  auto next = Clock::now();
  // Waits for the call's start; returns its time taken, in microseconds.
  const auto timed = [&](auto&& call) {
    next += std::chrono::microseconds(gap_us(random));
    std::this_thread::sleep_until(next);
    const auto t0 = Clock::now();
    call();
    return Since(t0);
  };
  std::uint64_t call_allocations = 0;
  const auto call_ours = [&] {
    try {
      call_allocations = ours(*robot, pub);
    } catch (const std::exception& e) {
      error = e.what();
    }
  };
  const auto call_publish = [&] { pub.Publish(); };

  for (auto _ : state) {
    for (int i = 0; i < warmup + rounds * pairs && error.empty(); ++i) {
      double ours_us = 0, publish_us = 0;
      if (i % 2 == 0) {
        ours_us = timed(call_ours);
        publish_us = timed(call_publish);
      } else {
        publish_us = timed(call_publish);
        ours_us = timed(call_ours);
      }
      if (i < warmup) continue;
      Samples& round = measured[(i - warmup) / pairs];
      allocations += call_allocations;
      round.ours_us.push_back(ours_us);
      round.publish_us.push_back(publish_us);
    }
  }
  robot.reset();
  if (!error.empty()) return state.SkipWithError(error.c_str());

  Samples all;
  double p50_lo = 1e300, p50_hi = 0, p99_lo = 1e300, p99_hi = 0;
  for (int r = 0; r < rounds; ++r) {
    const Figures f = Summarise(measured[r]);
    std::printf("round %d: %s p50 %.1f us p99 %.1f us, publish p50 %.1f us p99 %.1f us, "
                "ratios p50 %.3f p99 %.3f\n",
                r + 1, ours_name, f.ours_p50, f.ours_p99, f.publish_p50,
                f.publish_p99, f.p50_ratio(), f.p99_ratio());
    p50_lo = std::min(p50_lo, f.p50_ratio());
    p50_hi = std::max(p50_hi, f.p50_ratio());
    p99_lo = std::min(p99_lo, f.p99_ratio());
    p99_hi = std::max(p99_hi, f.p99_ratio());
    const auto& s = measured[r];
    all.ours_us.insert(all.ours_us.end(), s.ours_us.begin(), s.ours_us.end());
    all.publish_us.insert(all.publish_us.end(), s.publish_us.begin(), s.publish_us.end());
  }
  std::fflush(stdout);
  const Figures f = Summarise(all);
  state.counters[std::string(ours_name) + "_p50_us"] = f.ours_p50;
  state.counters[std::string(ours_name) + "_p99_us"] = f.ours_p99;
  state.counters["publish_p50_us"] = f.publish_p50;
  state.counters["publish_p99_us"] = f.publish_p99;
  state.counters["p50_ratio"] = f.p50_ratio();
  state.counters["p50_ratio_min"] = p50_lo;
  state.counters["p50_ratio_max"] = p50_hi;
  state.counters["p99_ratio"] = f.p99_ratio();
  state.counters["p99_ratio_min"] = p99_lo;
  state.counters["p99_ratio_max"] = p99_hi;
  state.counters["allocs_per_call"] = static_cast<double>(allocations) / (rounds * pairs);
  state.counters["load_1min"] = load;
}

void BM_StreamJointPositionVsPublish(benchmark::State& state) {
  const std::vector<double> q = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7};
  const std::vector<double> zeros(7, 0.0);
  PacedBesidePublish(state, "stream", [&](orvane::zkt::Robot& robot, auto&) {
    const std::uint64_t before = orvane::bench::ThreadAllocations();
    robot.StreamJointPosition(q, zeros, zeros);
    return orvane::bench::ThreadAllocations() - before;
  });
}
BENCHMARK(BM_StreamJointPositionVsPublish)->Iterations(1)->Unit(benchmark::kMillisecond);

// The control: the bare publish on both sides; its ratios should be 1.
void BM_StreamJointPositionControl_PublishVsPublish(benchmark::State& state) {
  PacedBesidePublish(state, "publish2", [](orvane::zkt::Robot&, auto& pub) {
    pub.Publish();
    return std::uint64_t{0};
  });
}
BENCHMARK(BM_StreamJointPositionControl_PublishVsPublish)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
