// The simulated arm following streamed Cartesian targets, as a program does
// that streams small steps: the target moves at 0.1 m/s and a command sends
// where it is now, 10, 100 or 1000 times a second, for 5 s (0.2 s in a brief
// run).
//
// BM_FollowStream/path:P/rate:R/mode:M/busy:B
//   path 0: a circle of 5 cm radius in the horizontal plane, from a working
//           posture; path 1: from the arm's start posture (upright, its
//           joints at 0), back and forth along +y over 5 cm;
//   mode 10: the non-real-time Cartesian mode; 9: the real-time one;
//   busy 1: beside a busy loop on every core of the machine.
// Counters, over the arm's steps as its stream samples show them (1 kHz):
//   still_pct     of the steps with a target received and not reached (by
//                 0.05 mm), the share in which the tool did not move;
//   still_run_ms  the longest run of such steps;
//   lag_mm, lag_max_mm  mean and largest distance from the tool to the newest
//                 target the arm has received; lag_ms, lag_max_ms the same as
//                 the time the target takes to go that far.
// Figures are reported, not asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/sim/sim_bench.h"
#include "sim/sim_arm.h"

namespace {

using Clock = std::chrono::steady_clock;
using Position = std::array<double, 3>;

constexpr double kSpeed = 0.1;    // m/s, of the target
constexpr double kRadius = 0.05;  // m, of the circle
constexpr double kSpan = 0.05;    // m, of the line
constexpr double kReached = 5e-5;   // m: a target nearer than this is reached
constexpr double kMoved = 1e-6;     // m: a tool that moved less stood still
const std::vector<float> kWorking{0, 0.3f, 0, -1.8f, 0, -0.75f, 0};

double Apart(const Position& a, const Position& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Where the target is `t` seconds after the start, on path 0 or 1 from `from`.
Position Target(int path, const Position& from, double t) {
  if (path == 0) {
    const double turn = kSpeed / kRadius * t;
    return {from[0] - kRadius + kRadius * std::cos(turn), from[1] + kRadius * std::sin(turn),
            from[2]};
  }
  const double s = std::fmod(kSpeed * t, 2 * kSpan);
  return {from[0], from[1] + (s <= kSpan ? s : 2 * kSpan - s), from[2]};
}

// What the arm's stream shows, sample by sample: the tool, and the commands
// it had received when it made the step.
struct Sample {
  Clock::time_point t;
  Position tool;
  uint64_t received;
};

// The targets sent, by command, shared with the arm's publishing thread.
class Targets {
 public:
  explicit Targets(std::size_t most) { sent_.reserve(most); }
  void Add(const Position& p) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back(p);
  }
  // The target of command `n` (from 1), if it was recorded.
  bool Of(uint64_t n, Position& out) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (n == 0 || n > sent_.size()) return false;
    out = sent_[n - 1];
    return true;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Position> sent_;
};

struct Figures {
  double still_share = 0, still_run = 0, lag_mean = 0, lag_max = 0;
};

Figures Measure(const std::vector<Sample>& samples, const Targets& targets) {
  Figures f;
  std::size_t pending = 0, still = 0, lagged = 0;
  double lag_sum = 0;
  Clock::time_point run_start{};
  bool in_run = false;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    Position target;
    if (!targets.Of(samples[i].received, target)) continue;
    const double lag = Apart(samples[i].tool, target);
    lag_sum += lag;
    ++lagged;
    f.lag_max = std::max(f.lag_max, lag);
    const bool unreached = Apart(samples[i - 1].tool, target) > kReached;
    const bool stood = Apart(samples[i - 1].tool, samples[i].tool) < kMoved;
    if (!unreached) {
      in_run = false;
      continue;
    }
    ++pending;
    if (!stood) {
      in_run = false;
      continue;
    }
    ++still;
    if (!in_run) run_start = samples[i - 1].t;
    in_run = true;
    f.still_run = std::max(f.still_run,
                           std::chrono::duration<double>(samples[i].t - run_start).count());
  }
  f.still_share = pending > 0 ? static_cast<double>(still) / pending : 0;
  f.lag_mean = lagged > 0 ? lag_sum / lagged : 0;
  return f;
}

void BM_FollowStream(benchmark::State& state) {
  const int path = static_cast<int>(state.range(0));
  const double rate = static_cast<double>(state.range(1));
  const auto mode = static_cast<uint16_t>(state.range(2));
  const bool busy = state.range(3) != 0;
  orvane::sim::bench::ServedArm served;
  if (!served.Matched(state)) return;
  orvane::sim::Arm& arm = served.arm;
  arm.SetControlMode(mode);
  // Briefly, as there are many: a brief run only checks that they work.
  const auto run_time = orvane::sim::bench::RunTime(std::chrono::milliseconds(200));
  const std::size_t most =
      static_cast<std::size_t>(rate * std::chrono::duration<double>(run_time).count()) + 16;
  Figures figures;
  uint64_t sequence = 0;
  for (auto _ : state) {
    arm.SetJointPositions(path == 0 ? kWorking : std::vector<float>(7, 0.0f));
    const std::array<double, 7> pose = arm.tcp_pose();
    const Position from{pose[0], pose[1], pose[2]};
    Targets targets(most);
    std::vector<Sample> samples;
    samples.reserve(static_cast<std::size_t>(
        2 * std::chrono::duration<double, std::milli>(run_time).count() + 1000));
    const uint64_t before = arm.motion_command_count();
    // Runs on the arm's publishing thread, after the step the sample shows.
    arm.EditStream([&](orvane_wpx_msgs::msg::AllBasicStreamData& d) {
      const auto& tcp = d.cartesian().tcp_pose();
      const uint64_t received = arm.motion_command_count() - before;
      if (samples.size() < samples.capacity()) {
        samples.push_back({Clock::now(), {tcp[0], tcp[1], tcp[2]}, received});
      }
    });
    {
      orvane::bench::BusyLoops loops(busy);
      const auto period = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(1.0 / rate));
      const auto start = Clock::now(), end = start + run_time;
      for (auto next = start; Clock::now() < end;) {
        const Position p =
            Target(path, from, std::chrono::duration<double>(Clock::now() - start).count());
        targets.Add(p);
        zkt_msgs::msg::MotionCommands command;
        command.sequence_num(++sequence);
        orvane::msgs::FloatArray<7> target;
        for (std::size_t i = 0; i < 3; ++i) target[i] = static_cast<float>(p[i]);
        for (std::size_t i = 3; i < 7; ++i) target[i] = static_cast<float>(pose[i]);
        command.cartesian_commands().pose(target);
        served.client.SendMotion(command);
        next += period;
        if (next < Clock::now()) next = Clock::now();  // no burst after a stall
        std::this_thread::sleep_until(next);
      }
    }
    arm.EditStream({});
    figures = Measure(samples, targets);
  }
  state.counters["still_pct"] = 100 * figures.still_share;
  state.counters["still_run_ms"] = 1000 * figures.still_run;
  state.counters["lag_mm"] = 1000 * figures.lag_mean;
  state.counters["lag_max_mm"] = 1000 * figures.lag_max;
  state.counters["lag_ms"] = 1000 * figures.lag_mean / kSpeed;
  state.counters["lag_max_ms"] = 1000 * figures.lag_max / kSpeed;
}
BENCHMARK(BM_FollowStream)
    ->ArgNames({"path", "rate", "mode", "busy"})
    ->ArgsProduct({{0, 1}, {10, 100, 1000}, {10, 9}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
