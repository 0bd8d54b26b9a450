#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

// The verdicts of the client's two monitor threads, one cycle at a time. The
// threads (ZKTClient::MonitorConnection and ZKTClient::MonitorTimeliness) only
// sleep, sample and store; the decisions live here so they can be driven with
// any clock.

namespace orvane::zkt_impl {

inline constexpr std::uint32_t kConnectionCycleMs = 50;
// Silence longer than this (counted in cycles) means the controller is gone.
inline constexpr std::uint32_t kConnectionTimeoutMs = 1000;
inline constexpr std::int64_t kTimelinessWindowNs = 1000000000;

// What the connection monitor remembers between cycles.
struct ConnectionCheck {
  std::uint64_t last_count = 0;
  // Starts above nothing-seen so that the first cycles without states say disconnected.
  std::uint32_t elapsed_ms = kConnectionTimeoutMs;
  bool was_connected = false;
};

enum class ConnectionChange { kNone, kConnected, kDisconnected };

struct ConnectionVerdict {
  bool connected;
  ConnectionChange change;  // for the transition lines
};

// One cycle: `counter` is the real-time states worker's sample count now,
// `cycle_ms` the time since the previous cycle.
ConnectionVerdict EvaluateConnection(ConnectionCheck& check, std::uint64_t counter,
                                     std::uint32_t cycle_ms = kConnectionCycleMs);

// (steady-clock time in ns, cumulative timeliness failure count)
using TimelinessWindow = std::deque<std::pair<std::int64_t, std::uint64_t>>;

// One cycle of the timeliness monitor at `now_ns`: appends the sample, drops
// entries older than one second and tells whether the failures within the
// window exceed `limit_percent` of 1000 per second. `failures` is empty while
// no real-time states sample has arrived: a count that was never received is
// not a zero, so nothing is recorded and the verdict is false.
bool EvaluateTimeliness(TimelinessWindow& window, std::int64_t now_ns,
                        std::optional<std::uint64_t> failures, double limit_percent);

}  // namespace orvane::zkt_impl
