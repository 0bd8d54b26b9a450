// The self-collision monitor's cycle beside the bare collision-library query.
// Two simulated 7-joint arms in this process serve 1000-triangle link meshes,
// their bases 0.6 m apart. Argument 0: both upright (closest links 390 mm
// apart); 1: the right arm leans toward the left one (90 mm), where the
// distance query has the most to do.
//
// BM_MonitorCycleBesideExactQuery alternates, within one run, one monitor
// cycle up to its verdict (state read of both arms, two model updates, every
// link pose, collision update, the distance query bounded by the minimum
// distance) and the exact manager-against-manager distance query on the same
// poses; it reports both latency distributions and p99_ratio, the cycle's
// 99th percentile over the exact query's (at most 0.1 at 390 mm and 0.5 at
// 90 mm are the aims). BM_MonitorThreadCpu runs the monitor thread at 10 ms
// for two seconds and reports its share of one core (aim: below 3 %).
// BM_MonitorPeriodWhileAStopGoesUnanswered runs the monitor at 10 ms with the
// arms 90 mm apart and a minimum distance of 0.1 m, while the left arm never
// answers its mode requests, for 8 s (1 s in a brief run): the periods
// between the starts of cycles, seen by polling the cycle count every 50 us
// (aim: p99 at most twice the interval).
// BM_MonitorStopLatency/load:0, 1 and 2: the monitor at 10 ms, both arms in
// a motion mode, the right one put at once 4 mm from the left one, 20 times
// (3 in a brief run): the time from the cycle that decides each arm's stop to
// that arm's IDLE request at its simulated controller (both in this process,
// on one clock), quiet (load:0), beside a busy loop on every core (load:1)
// and beside three busy processes per core, each in a session of its own, as
// other programs load a machine (load:2); and the part of it before the
// stop's thread runs (handover).
// BM_MonitorFalseStops/load:0, 1 and 2: the monitor at 10 ms while both
// arms, upright and 0.39 m apart, follow joint positions streamed at 1 kHz
// (each leaning up to 0.2 rad away from the other and back, every 2 s), for
// ORVANE_BENCH_FALSE_STOP_SECONDS (60 s by default, 1 s in a brief run): the
// halts (IDLE requests, which stop nothing that should be stopped here) per
// minute, under the same three loads.
// Figures are reported, not asserted.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/brief_run.h"
#include "bench/support/busy_loops.h"
#include "bench/support/paired_round_trips.h"
#include "msgs/common/procedure_ids.h"
#include "qelm/robot_pair.h"
#include "qelm/self_collision_monitor.h"
#include "qelm/self_collision_monitor_impl.h"
#include "sim/sim_arm.h"
#include "support/temp_dir.h"
#include "support/test_serial.h"
#include "support/wait_for.h"

namespace {

using orvane::bench::Percentile;
using orvane::qelm::RobotPair;
using orvane::qelm::SelfCollisionMonitor;
using Clock = std::chrono::steady_clock;

constexpr double kBaseGap = 0.6;
const std::vector<float> kPoses[] = {{0, 0, 0, 0, 0, 0, 0}, {0, -0.35f, 0, 0, 0, 0, 0}};
// The right arm bent toward the left one until they are 4 mm apart.
const std::vector<float> kReach{0, -0.5f, 0, 0, 0, 0, 0};

struct Env {
  orvane::test::TempDir dir;
  std::unique_ptr<orvane::sim::Arm> left;
  std::unique_ptr<orvane::sim::Arm> right;
  std::unique_ptr<RobotPair> pair;
  std::unique_ptr<SelfCollisionMonitor> monitor;
  std::string error;

  Env() {
    std::filesystem::current_path(dir.path());  // the monitor's mesh folders
    try {
      left = std::make_unique<orvane::sim::Arm>(orvane::test::NextTestSerial());
      right = std::make_unique<orvane::sim::Arm>(orvane::test::NextTestSerial());
      pair = std::make_unique<RobotPair>(std::make_pair(left->serial(), right->serial()),
                                         std::make_pair(RobotPair::Translation{0, 0, 0},
                                                        RobotPair::Translation{kBaseGap, 0, 0}),
                                         std::vector<std::string>{"127.0.0.1"});
      monitor = std::make_unique<SelfCollisionMonitor>(*pair, std::vector<std::string>{});
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  ~Env() {
    monitor.reset();
    pair.reset();
    std::filesystem::current_path(dir.path().parent_path());
  }
};

// Puts the right arm's joints at `joints`; false when the pair does not see them.
bool PlaceRight(Env& env, const std::vector<float>& joints) {
  env.right->SetJointPositions(joints);
  return orvane::test::WaitFor([&] {
    const auto q = env.pair->states().second.link_position;
    return q.size() == joints.size() && std::abs(q[1] - joints[1]) < 1e-6;
  });
}

// The environment with the right arm in pose kPoses[pose], once the pair sees it.
Env& GetEnv(benchmark::State& state, int64_t pose) {
  static Env env;
  if (!env.error.empty()) return env;
  if (!PlaceRight(env, kPoses[pose])) env.error = "the pair did not see the arm's joints";
  return env;
}
Env& GetEnv(benchmark::State& state) { return GetEnv(state, state.range(0)); }

// Puts the shared arms and monitor back however a benchmark ends, a skipped
// one included: the next one finds the monitor stopped and no hook of this
// one's left pointing at its locals.
class AtExit {
 public:
  explicit AtExit(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~AtExit() { undo_(); }
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;

 private:
  std::function<void()> undo_;
};

// Puts both arms in `mode` and waits until the pair sees them there; false
// if it does not. A running monitor stops the arms for as long as it cannot
// see one of them (its positions held up behind its states, as when this
// process was paused while the busy processes were forked): an arm found
// stopped is put back, as its program would.
bool InMode(Env& env, orvane::zkt::Mode mode) {
  const auto code = static_cast<uint16_t>(mode);
  orvane::sim::Arm* arms[2] = {env.left.get(), env.right.get()};
  for (auto* arm : arms) arm->SetControlMode(code);
  return orvane::test::WaitFor([&] {
    const auto modes = env.pair->mode();
    if (modes.first == mode && modes.second == mode) return true;
    for (auto* arm : arms) {
      if (arm->control_mode() != code) arm->SetControlMode(code);
    }
    return false;
  });
}


double Microseconds(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_MonitorCycleBesideExactQuery(benchmark::State& state) {
  Env& env = GetEnv(state);
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  auto& impl = SelfCollisionMonitor::Impl::Of(*env.monitor);
  auto& collision = impl.collision_;
  std::vector<Eigen::Isometry3d> L(collision.L_collision_objects_.link_names.size());
  std::vector<Eigen::Isometry3d> R(collision.R_collision_objects_.link_names.size());
  std::vector<double> cycle_us, exact_us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(impl.MeasureCycle(impl.LookAtArms(), L, R));
    cycle_us.push_back(Microseconds(Clock::now() - t0));

    t0 = Clock::now();
    benchmark::DoNotOptimize(collision.Closest());
    exact_us.push_back(Microseconds(Clock::now() - t0));
  }
  const double cycle_p99 = Percentile(cycle_us, 0.99);
  const double exact_p99 = Percentile(exact_us, 0.99);
  state.counters["cycle_p50_us"] = Percentile(cycle_us, 0.5);
  state.counters["cycle_p99_us"] = cycle_p99;
  state.counters["exact_p50_us"] = Percentile(exact_us, 0.5);
  state.counters["exact_p99_us"] = exact_p99;
  state.counters["p99_ratio"] = exact_p99 > 0 ? cycle_p99 / exact_p99 : 0;
  state.counters["gap_mm"] = collision.Closest().distance * 1000;
}
BENCHMARK(BM_MonitorCycleBesideExactQuery)->Arg(0)->Arg(1);

void BM_MonitorThreadCpu(benchmark::State& state) {
  Env& env = GetEnv(state);
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  auto& impl = SelfCollisionMonitor::Impl::Of(*env.monitor);
  double share = 0;
  for (auto _ : state) {
    env.monitor->Start(10);
    clockid_t cpu_clock;
    pthread_getcpuclockid(impl.monitor_thread_.native_handle(), &cpu_clock);
    auto cpu_now = [&] {
      timespec ts{};
      clock_gettime(cpu_clock, &ts);
      return ts.tv_sec + ts.tv_nsec * 1e-9;
    };
    const double cpu0 = cpu_now();
    const auto wall0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double cpu = cpu_now() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    env.monitor->Stop();
    share = cpu / wall;
  }
  state.counters["thread_cpu_percent"] = share * 100;
}
BENCHMARK(BM_MonitorThreadCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MonitorPeriodWhileAStopGoesUnanswered(benchmark::State& state) {
  Env& env = GetEnv(state);
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  auto& impl = SelfCollisionMonitor::Impl::Of(*env.monitor);
  constexpr uint32_t kIntervalMs = 10;
  std::vector<double> period_ms;
  const AtExit undo([&] {
    env.monitor->Stop();  // waits for the stop still unanswered
    env.left->ClearFaults();
    env.monitor->SetMinDistance(0.05);
    env.left->SetControlMode(static_cast<uint16_t>(orvane::zkt::Mode::IDLE));
    env.right->SetControlMode(static_cast<uint16_t>(orvane::zkt::Mode::IDLE));
  });
  for (auto _ : state) {
    orvane::sim::OperationFault silent;
    silent.drop_first = std::numeric_limits<int>::max();
    env.left->InjectOperationFault(orvane::procedure::kSwitchCtrlMode, silent);
    // Started on arms the pair still sees in IDLE, the monitor would stop nothing.
    if (!InMode(env, orvane::zkt::Mode::NRT_JOINT_POSITION))
      return state.SkipWithError("the pair did not see the arms' motion mode");
    env.left->ClearJournal();
    env.monitor->SetMinDistance(0.1);
    env.monitor->Start(kIntervalMs);
    const auto end = Clock::now() + (orvane::bench::BriefRun() ? std::chrono::seconds(1)
                                                                : std::chrono::seconds(8));
    uint64_t seen = impl.cycles_.load();
    auto last = Clock::now();
    bool first = true;
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      const uint64_t now_seen = impl.cycles_.load();
      if (now_seen == seen) continue;
      const auto now = Clock::now();
      if (!first) period_ms.push_back(std::chrono::duration<double, std::milli>(now - last).count());
      first = false;
      last = now;
      seen = now_seen;
    }
    state.counters["unanswered_idle_requests"] =
        static_cast<double>(env.left->OperationRequests(orvane::procedure::kSwitchCtrlMode).size());
  }
  state.counters["periods"] = static_cast<double>(period_ms.size());
  state.counters["period_p50_ms"] = Percentile(period_ms, 0.5);
  state.counters["period_p99_ms"] = Percentile(period_ms, 0.99);
  state.counters["period_max_ms"] = Percentile(period_ms, 1.0);
}
BENCHMARK(BM_MonitorPeriodWhileAStopGoesUnanswered)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_MonitorStopLatency(benchmark::State& state) {
  using orvane::qelm::Which;
  Env& env = GetEnv(state, 0);
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  auto& impl = SelfCollisionMonitor::Impl::Of(*env.monitor);
  const uint16_t idle = static_cast<uint16_t>(orvane::zkt::Mode::IDLE);
  // Per arm (left, right): when the stop was decided and when its IDLE came.
  std::atomic<Clock::rep> decided[2] = {{0}, {0}}, running[2] = {{0}, {0}}, idle_at[2] = {{0}, {0}};
  orvane::sim::Arm* arms[2] = {env.left.get(), env.right.get()};
  for (int i = 0; i < 2; ++i) {
    arms[i]->SetOperationHandler(orvane::procedure::kSwitchCtrlMode,
                                 [&, i](const auto& request, auto& reply) {
                                   if (request.int_args().size() != 1) return reply.success(false);
                                   const auto mode = static_cast<uint16_t>(request.int_args()[0]);
                                   Clock::rep none = 0;
                                   if (mode == idle)
                                     idle_at[i].compare_exchange_strong(
                                         none, Clock::now().time_since_epoch().count());
                                   arms[i]->SetControlMode(mode);
                                 });
  }
  const auto note = [](std::atomic<Clock::rep>& at) {
    Clock::rep none = 0;
    at.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
  };
  impl.on_stop_decided_ = [&](Which arm) { note(decided[arm == Which::kFirst ? 0 : 1]); };
  impl.before_stop_ = [&](Which arm) { note(running[arm == Which::kFirst ? 0 : 1]); };
  const AtExit undo([&] {
    env.monitor->Stop();
    impl.on_stop_decided_ = nullptr;
    impl.before_stop_ = nullptr;
    for (auto* arm : arms) arm->SetOperationHandler(orvane::procedure::kSwitchCtrlMode, nullptr);
    PlaceRight(env, kPoses[0]);
  });
  const int approaches = orvane::bench::BriefRun() ? 3 : 20;
  std::vector<double> latency_ms, handover_ms;
  const auto ms = [](Clock::rep from, Clock::rep to) {
    return std::chrono::duration<double, std::milli>(Clock::duration(to - from)).count();
  };
  for (auto _ : state) {
    orvane::bench::Load load(state.range(0));
    env.monitor->Start(10);
    // Beside the busy processes the monitor now and then loses sight of an
    // arm (its positions held up behind its states) and stops both. Such a
    // stop, decided before the approach's stamps were cleared, leaves the
    // arms idle with nothing left to stop: that approach is tried again.
    int tries = 0;
    const auto stopped = [&] {
      return arms[0]->control_mode() == idle && arms[1]->control_mode() == idle;
    };
    for (int n = 0; n < approaches;) {
      if (++tries > 3 * approaches)
        return state.SkipWithError("the arms were stopped before most approaches");
      if (!PlaceRight(env, kPoses[0])) return state.SkipWithError("the arm did not come back");
      if (!InMode(env, orvane::zkt::Mode::NRT_JOINT_POSITION))
        return state.SkipWithError("the pair did not see the arms' motion mode");
      // Apart for a few cycles: the next approach is a new one.
      const uint64_t apart = impl.cycles_.load() + 3;
      orvane::test::WaitFor([&] { return impl.cycles_.load() >= apart; });
      for (int i = 0; i < 2; ++i) decided[i] = running[i] = idle_at[i] = 0;
      env.right->SetJointPositions(kReach);
      const auto measured = [&] { return decided[0] && decided[1] && idle_at[0] && idle_at[1]; };
      // An arm's stop is decided before its IDLE comes, so both arms idle
      // without both decisions means a stop from before.
      if (!orvane::test::WaitFor([&] { return measured() || stopped(); }))
        return state.SkipWithError("the approach was not stopped");
      if (!measured()) continue;
      for (int i = 0; i < 2; ++i) {
        latency_ms.push_back(ms(decided[i], idle_at[i]));
        handover_ms.push_back(ms(decided[i], running[i]));
      }
      ++n;
    }
    env.monitor->Stop();
  }
  state.counters["stops"] = static_cast<double>(latency_ms.size());
  state.counters["decided_to_idle_p50_ms"] = Percentile(latency_ms, 0.5);
  state.counters["decided_to_idle_p99_ms"] = Percentile(latency_ms, 0.99);
  state.counters["decided_to_idle_max_ms"] = Percentile(latency_ms, 1.0);
  // The part of it before the stop's thread runs.
  state.counters["handover_p50_ms"] = Percentile(handover_ms, 0.5);
  state.counters["handover_p99_ms"] = Percentile(handover_ms, 0.99);
  state.counters["handover_max_ms"] = Percentile(handover_ms, 1.0);
}
BENCHMARK(BM_MonitorStopLatency)
    ->ArgName("load")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

double FalseStopSeconds() {
  if (orvane::bench::BriefRun()) return 1;
  const char* text = std::getenv("ORVANE_BENCH_FALSE_STOP_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 0.0;
  return seconds > 0 ? seconds : 60;
}

void BM_MonitorFalseStops(benchmark::State& state) {
  Env& env = GetEnv(state, 0);
  if (!env.error.empty()) return state.SkipWithError(env.error.c_str());
  const uint16_t idle = static_cast<uint16_t>(orvane::zkt::Mode::IDLE);
  const uint16_t streaming = static_cast<uint16_t>(orvane::zkt::Mode::RT_JOINT_POSITION);
  orvane::sim::Arm* arms[2] = {env.left.get(), env.right.get()};
  const auto idle_requests = [&] {
    std::size_t n = 0;
    for (auto* arm : arms)
      for (const auto& r : arm->OperationRequests(orvane::procedure::kSwitchCtrlMode))
        n += r.int_args().size() == 1 && r.int_args()[0] == idle;
    return n;
  };
  double seconds = 0;
  std::size_t halts = 0;
  uint64_t received = 0;
  const AtExit undo([&] {
    for (auto* arm : arms) arm->SetControlMode(idle);
  });
  for (auto _ : state) {
    // The load first: forking its processes holds this one up, the
    // controllers in it too, and that pause is no part of the work measured.
    orvane::bench::Load load(state.range(0));
    if (!InMode(env, orvane::zkt::Mode::RT_JOINT_POSITION))
      return state.SkipWithError("the pair did not see the arms' streaming mode");
    for (auto* arm : arms) arm->ClearJournal();
    std::atomic<bool> done{false};
    // Each arm leans away from the other: the left one toward -x, the right
    // one toward +x.
    std::thread streamer([&] {
      const std::vector<double> zeros(7, 0.0);
      const auto t0 = Clock::now();
      auto next = t0;
      while (!done.load()) {
        const double t = std::chrono::duration<double>(Clock::now() - t0).count();
        const double lean = 0.1 * (1 - std::cos(M_PI * t));
        std::vector<double> left(7, 0.0), right(7, 0.0);
        left[1] = -lean;
        right[1] = lean;
        try {
          env.pair->StreamJointPosition({left, right}, {zeros, zeros}, {zeros, zeros});
        } catch (const std::exception&) {  // halted: taken back below
        }
        // Late, it goes on from now rather than sending the missed ones at once.
        next = std::max(next + std::chrono::milliseconds(1), Clock::now());
        std::this_thread::sleep_until(next);
      }
    });
    env.monitor->Start(10);
    const uint64_t commands = env.right->motion_command_count();
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(FalseStopSeconds());
    while (Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (auto* arm : arms) {
        if (arm->control_mode() != idle) continue;
        ++halts;  // taken back into its mode, as a program would after a stop
        for (auto* a : arms) a->SetControlMode(streaming);
        break;
      }
    }
    received += env.right->motion_command_count() - commands;
    seconds += std::chrono::duration<double>(Clock::now() - t0).count();
    env.monitor->Stop();
    done = true;
    streamer.join();
  }
  state.counters["seconds"] = seconds;
  state.counters["halts"] = static_cast<double>(halts);
  state.counters["idle_requests"] = static_cast<double>(idle_requests());
  // The right arm's commands that reached it: the arms did stream.
  state.counters["commands_per_second"] =
      seconds > 0 ? static_cast<double>(received) / seconds : 0;
  state.counters["halts_per_minute"] = seconds > 0 ? static_cast<double>(halts) * 60 / seconds : 0;
}
BENCHMARK(BM_MonitorFalseStops)
    ->ArgName("load")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
