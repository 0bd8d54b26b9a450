#include "zkt_impl/monitors.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

#include "zkt_impl/zkt_client.h"

namespace orvane::zkt_impl {

ConnectionVerdict EvaluateConnection(ConnectionCheck& check, std::uint64_t counter,
                                     std::uint32_t cycle_ms) {
  bool connected;
  if (counter != check.last_count) {
    check.last_count = counter;
    check.elapsed_ms = 0;
    connected = true;
  } else if (check.elapsed_ms > kConnectionTimeoutMs) {
    connected = false;  // no longer counted, so it cannot overflow
  } else {
    check.elapsed_ms += cycle_ms;
    connected = check.elapsed_ms <= kConnectionTimeoutMs;
  }

  ConnectionChange change = ConnectionChange::kNone;
  if (connected && !check.was_connected) {
    check.was_connected = true;
    change = ConnectionChange::kConnected;
  } else if (!connected && check.was_connected) {
    check.was_connected = false;
    change = ConnectionChange::kDisconnected;
  }
  return {connected, change};
}

bool EvaluateTimeliness(TimelinessWindow& window, std::int64_t now_ns,
                        std::optional<std::uint64_t> failures, double limit_percent) {
  if (!failures) return false;
  window.emplace_back(now_ns, *failures);
  // An entry exactly one second old stays; the one just added never goes.
  while (window.front().first < now_ns - kTimelinessWindowNs) window.pop_front();
  // Modulo 2^32: a count that went down shows as a huge growth until the
  // entries from before the drop have left the window.
  const auto n = static_cast<std::uint32_t>(window.back().second - window.front().second);
  const double threshold = 1000.0 * limit_percent * 0.01;
  return static_cast<double>(n) > threshold;
}

void ZKTClient::MonitorConnection(const RealtimeStatesSub& sub) {
  std_msgs::msg::Bool heartbeat;
  ConnectionCheck check;
  while (!stop_.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kConnectionCycleMs));

    if (!heartbeat_pub_->writer_->write(&heartbeat) && verbose_) {
      spdlog::warn("[orvane::zkt::Robot] Missed 1 heartbeat signal transmission");
    }

    const ConnectionVerdict verdict = EvaluateConnection(check, sub.msg_counter_.load());
    if (verbose_) {
      if (verdict.change == ConnectionChange::kConnected) {
        spdlog::info("[orvane::zkt::Robot] Connected to the robot");
      } else if (verdict.change == ConnectionChange::kDisconnected) {
        spdlog::warn("[orvane::zkt::Robot] Disconnected from the robot, waiting for reconnection ...");
      }
    }
    if (verdict.change == ConnectionChange::kConnected) connections_.fetch_add(1);
    connected_.exchange(verdict.connected);
  }
}

void ZKTClient::MonitorTimeliness(RealtimeStatesSub& sub) {
  while (!stop_.load()) {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    std::optional<std::uint64_t> failures;
    // The count is raised only after the sample is stored, so a non-zero count
    // guarantees the failures read below come from a real sample.
    if (sub.msg_counter_.load() != 0) failures = sub.TimelinessFailures();
    const bool reached =
        EvaluateTimeliness(timeliness_window_, now, failures, timeliness_failure_limit_.load());
    timeliness_limit_reached_.exchange(reached);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace orvane::zkt_impl
