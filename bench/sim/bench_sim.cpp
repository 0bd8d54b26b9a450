// The simulated arm while it makes Cartesian moves, each to a pose of random
// joints within the limits, a new one every 300 ms (many leave the line and
// go through the joints), for 5 s (0.5 s in a brief run).
//
// BM_StatesGap/busy:0/cartesian:1: the largest gap between two states
//   samples as the arm builds them (1 kHz), on an otherwise quiet process;
// BM_StatesGap/busy:1/cartesian:1: the same beside a busy loop on every core
//   of the machine, in this process, for the same time;
// BM_StatesGap/busy:*/cartesian:0: both with joint moves to the same
//   postures instead, which plan nothing: what the machine itself costs.
// BM_PlanWay: the planning of one such move, on the planner's own thread in
//   the arm (ms of processor time); no step waits for it.
// Figures are reported, not asserted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/sim/sim_bench.h"
#include "sim/sim_arm.h"
#include "sim/sim_kinematics.h"
#include "sim/sim_path.h"
#include "sim/sim_urdf.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvane::bench::BusyLoops;
using orvane::sim::bench::RunTime;
using orvane::sim::detail::ArmKinematics;
using orvane::sim::detail::JointLimit;
using orvane::sim::detail::Pose;

constexpr std::size_t kJoints = 7;
constexpr auto kMoveEvery = std::chrono::milliseconds(300);

// The arm's own kinematics, and postures anywhere within its limits.
class Postures {
 public:
  Postures() : kinematics_(kJoints, 0, Limits(&JointLimit::lower), Limits(&JointLimit::upper)) {}

  std::vector<float> Next() {
    std::vector<float> q(kJoints);
    for (std::size_t i = 0; i < kJoints; ++i) {
      q[i] = std::uniform_real_distribution<float>(lower_[i], upper_[i])(random_);
    }
    return q;
  }
  const ArmKinematics& kinematics() const { return kinematics_; }

 private:
  static std::vector<float> Limits(float JointLimit::*field) {
    return std::vector<float>(kJoints, orvane::sim::detail::kDefaultJointLimit.*field);
  }
  std::vector<float> lower_ = Limits(&JointLimit::lower), upper_ = Limits(&JointLimit::upper);
  ArmKinematics kinematics_;
  std::mt19937 random_{52};  // the same moves in every run
};

void BM_StatesGap(benchmark::State& state) {
  orvane::sim::bench::ServedArm served;
  if (!served.Matched(state)) return;
  orvane::sim::Arm& arm = served.arm;
  const bool cartesian = state.range(1) != 0;
  arm.SetControlMode(cartesian ? 10 : 5);
  std::atomic<int64_t> last{0}, largest{0};
  arm.EditStates([&](auto&) {
    const int64_t now = Clock::now().time_since_epoch().count();
    const int64_t before = last.exchange(now);
    if (before != 0) largest = std::max<int64_t>(largest, now - before);
  });
  Postures postures;
  int moves = 0;
  for (auto _ : state) {
    BusyLoops busy(state.range(0) != 0);
    last = 0;
    largest = 0;
    const auto end = Clock::now() + RunTime();
    for (auto next = Clock::now(); next < end; next += kMoveEvery) {
      const std::vector<float> posture = postures.Next();
      zkt_msgs::msg::MotionCommands command;
      command.sequence_num(++moves);
      if (cartesian) {
        const Pose goal = postures.kinematics().Forward(posture);
        orvane::msgs::FloatArray<7> pose;
        for (std::size_t i = 0; i < 7; ++i) pose[i] = static_cast<float>(goal[i]);
        command.cartesian_commands().pose(pose);
      } else {
        command.joint_commands().position(posture);
      }
      served.client.SendMotion(command);
      std::this_thread::sleep_until(next + kMoveEvery);
    }
  }
  arm.EditStates({});
  state.counters["largest_gap_ms"] = std::chrono::duration<double, std::milli>(
      Clock::duration(largest.load())).count();
  state.counters["moves"] = moves;
}
BENCHMARK(BM_StatesGap)
    ->ArgNames({"busy", "cartesian"})
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_PlanWay(benchmark::State& state) {
  Postures postures;
  const orvane::sim::detail::MoveSpeeds speeds{
      0.25, 1.0, std::vector<float>(kJoints, orvane::sim::detail::kDefaultJointLimit.velocity)};
  for (auto _ : state) {
    state.PauseTiming();
    const std::vector<float> from = postures.Next();
    const Pose goal = postures.kinematics().Forward(postures.Next());
    orvane::sim::detail::PlannedWay way(
        orvane::sim::detail::Line(postures.kinematics().Forward(from), goal), from);
    state.ResumeTiming();
    orvane::sim::detail::PlanWay(postures.kinematics(), speeds, way);
  }
}
BENCHMARK(BM_PlanWay)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
