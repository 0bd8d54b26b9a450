// The robot pair beside one arm, both against simulated arms served by a
// second process: connecting a pair (both arms connect at once) against
// connecting one Robot, and a concurrent SwitchMode of both arms against one
// arm's SwitchMode, beside the cost of starting the two per-arm tasks. Figures
// are reported, not asserted; the pair should stay within about 1.1 times
// (construction) and 1.2 times (SwitchMode) of one arm.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelm/robot_pair.h"
#include "qelm/pair_tasks.h"
#include "support/child_process.h"
#include "support/wait_for.h"
#include "zkt/robot.h"

namespace {

using orvane::qelm::RobotPair;
using orvane::zkt::Mode;
using orvane::zkt::Robot;
const std::vector<std::string> kLoopback{"127.0.0.1"};

std::string Serial(const char* tag) {
  return "Talvo4-" + std::to_string(::getpid()) + tag;
}

// Three simulated arms in a second process: two for the pair, one for the
// single robot, so that neither side inherits the other's link.
struct Env {
  std::string first = Serial("01");
  std::string second = Serial("02");
  std::string single = Serial("03");
  std::unique_ptr<orvane::test::ChildProcess> server;
  std::string error;

  Env() {
    server = std::make_unique<orvane::test::ChildProcess>(
        orvane::test::BuiltProgram("sim/orvane_sim_server"),
        std::vector<std::string>{first, second, single});
    if (!server->WaitForLine("ready " + single)) error = "orvane_sim_server did not start";
  }
};

Env& GetEnv() {
  static Env env;
  return env;
}

void BM_ConnectOneRobot(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  for (auto _ : state) {
    auto robot = std::make_unique<Robot>(env.single, kLoopback, false, false);
    state.PauseTiming();  // letting go is not part of connecting
    robot.reset();
    state.ResumeTiming();
  }
}
// One connection takes seconds: run with --benchmark_min_time=20 for figures.
BENCHMARK(BM_ConnectOneRobot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectRobotPair(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  for (auto _ : state) {
    auto pair = std::make_unique<RobotPair>(std::make_pair(env.first, env.second),
                                            RobotPair::PerArm<RobotPair::Translation>{}, kLoopback);
    state.PauseTiming();
    pair.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ConnectRobotPair)->Unit(benchmark::kMillisecond)->UseRealTime();

// Timed: one switch from IDLE into a motion mode, which is one request per
// arm. Untimed: back to IDLE, each switch waited for until the arms report it,
// so that every timed switch starts from the same state.
template <class Arms>
void SwitchModeFromIdle(benchmark::State& state, Arms& arms) {
  auto in = [&](Mode mode) { return orvane::test::WaitFor([&] { return arms.Is(mode); }); };
  if (!in(Mode::IDLE)) return state.SkipWithError("not in IDLE");
  for (auto _ : state) {
    arms.SwitchMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
    state.PauseTiming();
    const bool ok = in(Mode::NRT_CARTESIAN_MOTION_FORCE);
    arms.SwitchMode(Mode::IDLE);
    if (!ok || !in(Mode::IDLE)) return state.SkipWithError("mode not reported");
    state.ResumeTiming();
  }
}

struct OneArm {
  Robot robot;
  bool Is(Mode mode) const { return robot.mode() == mode; }
  void SwitchMode(Mode mode) { robot.SwitchMode(mode); }
};

struct BothArms {
  RobotPair pair;
  bool Is(Mode mode) const { return pair.mode() == std::make_pair(mode, mode); }
  void SwitchMode(Mode mode) { pair.SwitchMode(mode); }
};

void BM_SwitchModeOneRobot(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  OneArm arm{Robot(env.single, kLoopback, false, false)};
  SwitchModeFromIdle(state, arm);
}
BENCHMARK(BM_SwitchModeOneRobot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SwitchModeRobotPair(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  BothArms arms{RobotPair({env.first, env.second}, {}, kLoopback)};
  SwitchModeFromIdle(state, arms);
}
BENCHMARK(BM_SwitchModeRobotPair)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the two per-arm tasks of every concurrent pair call cost by themselves:
// two threads started and joined. On a loaded machine this start-up dominates
// the pair's extra time over one arm.
void BM_TwoEmptyArmTasks(benchmark::State& state) {
  const orvane::qelm::PairOp op{"orvane::qelm::RobotPair::Bench", 0};
  for (auto _ : state) orvane::qelm::RunBoth(op, [](orvane::qelm::Which) {});
}
BENCHMARK(BM_TwoEmptyArmTasks)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
