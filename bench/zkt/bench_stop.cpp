// Stop's latency: from the call to the IDLE request at the simulated
// controller, which serves in this process so that both ends read one clock,
// over 200 stops (20 in a brief run) while another thread works the same arm.
//
// BM_StopBesideVerboseStreamToSlowConsole: a 1 kHz StreamJointPosition with
//   verbose on and the timeliness limit reached, so that each call logs its
//   warning, and the program's standard output and error going to a reader
//   that takes 50 KB/s (aim: p99 at most 10 ms).
// BM_StopBesideRequestLoop: a thread calling plan_list back to back to a
//   controller that answers; plan_list's own round trip is measured first
//   (aim: stop p99 at most one round trip + 10 ms).
// Figures are reported, not asserted.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/brief_run.h"
#include "bench/support/paired_round_trips.h"
#include "msgs/common/procedure_ids.h"
#include "sim/sim_arm.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "zkt/robot.h"

namespace {

using namespace std::chrono_literals;
using orvane::bench::Percentile;
using Clock = std::chrono::steady_clock;
using orvane::zkt::Mode;

constexpr uint16_t kIdle = static_cast<uint16_t>(Mode::IDLE);
constexpr uint16_t kRtJointPosition = static_cast<uint16_t>(Mode::RT_JOINT_POSITION);

// Read once: it looks at the command line, and is asked between the stops.
int Stops() {
  static const int stops = orvane::bench::BriefRun() ? 20 : 200;
  return stops;
}

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A simulated arm that notes when each IDLE request reaches it, and a robot on it.
class StopBench {
 public:
  explicit StopBench(bool verbose) : arm_(orvane::test::NextTestSerial("Talvo4")) {
    arm_.SetOperationHandler(orvane::procedure::kSwitchCtrlMode,
                             [this](const auto& request, auto& reply) {
                               if (request.int_args().size() != 1) return reply.success(false);
                               const auto mode = static_cast<uint16_t>(request.int_args()[0]);
                               if (mode == kIdle) idle_at_ = Clock::now().time_since_epoch().count();
                               arm_.SetControlMode(mode);
                             });
    robot_ = std::make_unique<orvane::zkt::Robot>(arm_.serial(), std::vector<std::string>{"127.0.0.1"},
                                                  verbose, false);
  }

  orvane::sim::Arm& arm() { return arm_; }
  orvane::zkt::Robot& robot() { return *robot_; }

  // The arm in the streaming mode as the robot sees it, then `settle`, then a
  // Stop: the milliseconds from the call to the IDLE request's arrival.
  double Stop(Clock::duration settle) {
    arm_.SetControlMode(kRtJointPosition);
    if (!orvane::test::WaitFor([&] { return robot_->mode() == Mode::RT_JOINT_POSITION; }))
      throw std::runtime_error("the robot never saw the streaming mode");
    std::this_thread::sleep_for(settle);
    idle_at_ = 0;
    const auto t0 = Clock::now();
    robot_->Stop();
    const auto at = idle_at_.load();
    if (at == 0) throw std::runtime_error("no IDLE request reached the arm");
    return Milliseconds(Clock::time_point(Clock::duration(at)) - t0);
  }

 private:
  orvane::sim::Arm arm_;
  std::unique_ptr<orvane::zkt::Robot> robot_;
  std::atomic<Clock::rep> idle_at_{0};
};

void Report(benchmark::State& state, const std::vector<double>& stop_ms) {
  state.counters["stops"] = static_cast<double>(stop_ms.size());
  state.counters["stop_p50_ms"] = Percentile(stop_ms, 0.5);
  state.counters["stop_p99_ms"] = Percentile(stop_ms, 0.99);
  state.counters["stop_max_ms"] = Percentile(stop_ms, 1.0);
}

// Standard output and error go to a pipe of one page, read by a thread of its
// own at `bytes_per_second` and thrown away, as by a console or a log reader
// that falls behind. Restored when destroyed.
class SlowConsole {
 public:
  explicit SlowConsole(int bytes_per_second) : chunk_(static_cast<std::size_t>(bytes_per_second / 100)) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("no pipe");
    fcntl(fds[1], F_SETPIPE_SZ, 4096);
    saved_out_ = dup(STDOUT_FILENO);
    saved_err_ = dup(STDERR_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    read_fd_ = fds[0];
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const bool fast = fast_.load();
        const ssize_t got = read(read_fd_, buffer.data(), fast ? buffer.size() : chunk_);
        if (got <= 0) return;  // every writer has gone
        if (!fast) std::this_thread::sleep_for(10ms);
      }
    });
  }
  // Takes whatever comes at once, so that writers blocked on the pipe go on.
  void Drain() { fast_ = true; }
  ~SlowConsole() {
    Drain();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out_, STDOUT_FILENO);
    dup2(saved_err_, STDERR_FILENO);
    close(saved_out_);
    close(saved_err_);
    reader_.join();
    close(read_fd_);
  }

 private:
  const std::size_t chunk_;  // read every 10 ms
  int saved_out_ = -1, saved_err_ = -1, read_fd_ = -1;
  std::atomic<bool> fast_{false};
  std::thread reader_;
};

void BM_StopBesideVerboseStreamToSlowConsole(benchmark::State& state) {
  std::unique_ptr<StopBench> bench;
  try {
    bench = std::make_unique<StopBench>(true);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  // Every states sample counts more late commands than the limit allows.
  bench->arm().EditStates([n = uint64_t{0}](zkt_msgs::msg::RealtimeStates& s) mutable {
    s.system_status().timeliness_failures(n += 1000);
  });
  if (!orvane::test::WaitFor([&] { return bench->robot().reached_timeliness_failure_limit(); }))
    return state.SkipWithError("the timeliness limit was never reached");

  std::vector<double> stop_ms;
  std::string error;
  std::atomic<uint64_t> streamed{0};
  for (auto _ : state) {
    SlowConsole console(50000);
    std::atomic<bool> done{false};
    std::thread stream([&] {
      const std::vector<double> q(7, 0.0);
      auto next = Clock::now();
      while (!done.load()) {
        try {
          bench->robot().StreamJointPosition(q, q, q);
          ++streamed;
        } catch (const std::logic_error&) {
          // idle between stops
        }
        next = std::max(next + 1ms, Clock::now() - 1ms);
        std::this_thread::sleep_until(next);
      }
    });
    try {
      // Long enough for the console to fall behind the stream's warnings.
      for (int i = 0; i < Stops(); ++i) stop_ms.push_back(bench->Stop(30ms));
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
    console.Drain();
    stream.join();
  }
  bench.reset();
  if (!error.empty()) return state.SkipWithError(error.c_str());
  Report(state, stop_ms);
  state.counters["streamed"] = static_cast<double>(streamed.load());
}
BENCHMARK(BM_StopBesideVerboseStreamToSlowConsole)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StopBesideRequestLoop(benchmark::State& state) {
  std::unique_ptr<StopBench> bench;
  try {
    bench = std::make_unique<StopBench>(false);
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  auto& robot = bench->robot();
  std::vector<double> stop_ms, round_trip_ms;
  std::string error;
  for (auto _ : state) {
    try {
      for (int i = 0; i < Stops(); ++i) {
        const auto t0 = Clock::now();
        robot.plan_list();
        round_trip_ms.push_back(Milliseconds(Clock::now() - t0));
      }
    } catch (const std::exception& e) {
      error = e.what();
      break;
    }
    std::atomic<bool> done{false};
    std::atomic<uint64_t> calls{0};
    std::thread loop([&] {
      while (!done.load()) {
        try {
          robot.plan_list();
          ++calls;
        } catch (const std::exception&) {
        }
      }
    });
    // Each stop at another point of the loop's call.
    std::mt19937 random(29);
    std::uniform_int_distribution<int> settle_us(0, 2000);
    try {
      for (int i = 0; i < Stops(); ++i)
        stop_ms.push_back(bench->Stop(std::chrono::microseconds(settle_us(random))));
    } catch (const std::exception& e) {
      error = e.what();
    }
    done = true;
    loop.join();
    state.counters["loop_calls"] = static_cast<double>(calls.load());
  }
  bench.reset();
  if (!error.empty()) return state.SkipWithError(error.c_str());
  Report(state, stop_ms);
  state.counters["round_trip_p50_ms"] = Percentile(round_trip_ms, 0.5);
  state.counters["round_trip_p99_ms"] = Percentile(round_trip_ms, 0.99);
}
BENCHMARK(BM_StopBesideRequestLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
