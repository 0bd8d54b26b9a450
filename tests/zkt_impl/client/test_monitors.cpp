// Connection and timeliness verdicts, cycle by cycle, with the clock in the test's hands.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

#include "zkt_impl/monitors.h"

namespace orvane::zkt_impl {
namespace {

constexpr std::int64_t kMs = 1000000;
constexpr std::int64_t kSec = 1000 * kMs;

TEST(ConnectionVerdict, FollowsTheCounterCycleByCycle) {
  struct Step {
    const char* name;
    std::uint64_t counter;
    bool connected;
    ConnectionChange change;
  };
  // Before any sample every cycle is disconnected, without a transition.
  const Step kSteps[] = {
      {"first cycle, no sample", 0, false, ConnectionChange::kNone},
      {"second cycle, no sample", 0, false, ConnectionChange::kNone},
      {"first sample seen", 1, true, ConnectionChange::kConnected},
      {"more samples", 7, true, ConnectionChange::kNone},
  };
  ConnectionCheck check;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    const auto v = EvaluateConnection(check, s.counter);
    EXPECT_EQ(v.connected, s.connected);
    EXPECT_EQ(v.change, s.change);
  }
  EXPECT_EQ(check.last_count, 7u);
  EXPECT_EQ(check.elapsed_ms, 0u);
}

TEST(ConnectionVerdict, TwentySilentCyclesStayConnectedTheTwentyFirstDoesNot) {
  ConnectionCheck check;
  EvaluateConnection(check, 3);
  for (int cycle = 1; cycle <= 20; ++cycle) {
    SCOPED_TRACE(cycle);
    const auto v = EvaluateConnection(check, 3);
    EXPECT_TRUE(v.connected);
    EXPECT_EQ(v.change, ConnectionChange::kNone);
  }
  EXPECT_EQ(check.elapsed_ms, 1000u);
  auto v = EvaluateConnection(check, 3);
  EXPECT_FALSE(v.connected);
  EXPECT_EQ(v.change, ConnectionChange::kDisconnected);
  // Stays disconnected without further lines, and elapsed stops growing.
  for (int cycle = 0; cycle < 1000; ++cycle) {
    v = EvaluateConnection(check, 3);
    EXPECT_FALSE(v.connected);
    EXPECT_EQ(v.change, ConnectionChange::kNone);
  }
  EXPECT_EQ(check.elapsed_ms, 1050u);
  // The next sample, identical or not, counts as new states.
  v = EvaluateConnection(check, 4);
  EXPECT_TRUE(v.connected);
  EXPECT_EQ(v.change, ConnectionChange::kConnected);
}

TEST(ConnectionVerdict, CounterThatChangesEveryCycleNeverDisconnects) {
  ConnectionCheck check;
  for (std::uint64_t c = 1; c < 100; ++c) EXPECT_TRUE(EvaluateConnection(check, c).connected);
}

TEST(TimelinessWindow, EvaluationTable) {
  struct Entry {
    std::int64_t t;
    std::uint64_t failures;
  };
  struct Case {
    const char* name;
    std::vector<Entry> earlier;  // cycles before the one checked
    Entry now;
    double limit;
    bool reached;
    std::size_t window_size;  // after the cycle
  };
  const Case kCases[] = {
      {"first cycle", {}, {0, 500}, 2.0, false, 1},
      {"20 failures in the window, limit 2", {{0, 0}}, {500 * kMs, 20}, 2.0, false, 2},
      {"21 failures in the window, limit 2", {{0, 0}}, {500 * kMs, 21}, 2.0, true, 2},
      {"entry exactly 1 s old stays", {{0, 0}}, {kSec, 21}, 2.0, true, 2},
      {"entry 1 s and 1 ns old goes", {{0, 0}, {1, 0}}, {kSec + 1, 21}, 2.0, true, 2},
      {"failures older than 1 s no longer count", {{0, 0}, {1, 30}}, {kSec + 2, 30}, 2.0, false, 1},
      {"limit 0: one failure is enough", {{0, 0}}, {kMs, 1}, 0.0, true, 2},
      {"limit 0: no failure", {{0, 4}}, {kMs, 4}, 0.0, false, 2},
      {"limit 100 needs more than 1000", {{0, 0}}, {kMs, 1000}, 100.0, false, 2},
      {"limit 100 exceeded", {{0, 0}}, {kMs, 1001}, 100.0, true, 2},
      {"count going down wraps modulo 2^32", {{0, 10}}, {kMs, 9}, 2.0, true, 2},
      {"growth of 2^32 reads as none", {{0, 0}}, {kMs, std::uint64_t{1} << 32}, 0.0, false, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TimelinessWindow window;
    for (const auto& e : c.earlier) EvaluateTimeliness(window, e.t, e.failures, c.limit);
    EXPECT_EQ(EvaluateTimeliness(window, c.now.t, c.now.failures, c.limit), c.reached);
    EXPECT_EQ(window.size(), c.window_size);
  }
}

// Before the first real-time sample there is no count to compare: a controller
// whose cumulative count is already high when its first sample arrives must not
// look as if all those failures happened within the last second.
TEST(TimelinessWindow, NothingIsRecordedBeforeTheFirstSample) {
  TimelinessWindow window;
  for (std::int64_t t = 0; t < 100 * kMs; t += kMs) {
    EXPECT_FALSE(EvaluateTimeliness(window, t, std::nullopt, 2.0));
  }
  EXPECT_TRUE(window.empty());
  EXPECT_FALSE(EvaluateTimeliness(window, 100 * kMs, 5000, 2.0));
  EXPECT_FALSE(EvaluateTimeliness(window, 101 * kMs, 5000, 2.0));
  EXPECT_TRUE(EvaluateTimeliness(window, 102 * kMs, 5021, 2.0));
}

TEST(TimelinessWindow, FlagClearsOnceTheFailuresLeaveTheWindow) {
  TimelinessWindow window;
  std::int64_t t = 0;
  EvaluateTimeliness(window, t, 0, 2.0);
  EXPECT_TRUE(EvaluateTimeliness(window, t += kMs, 25, 2.0));
  // One cycle per millisecond, as the monitor runs, with no new failures.
  bool reached = true;
  int cycles = 0;
  while (reached && cycles < 2000) {
    reached = EvaluateTimeliness(window, t += kMs, 25, 2.0);
    ++cycles;
  }
  EXPECT_FALSE(reached);
  EXPECT_EQ(cycles, 1000);  // the entry at 0 leaves when it is more than 1 s old
  EXPECT_LE(window.size(), 1001u);
}

TEST(TimelinessWindow, NewLimitTakesEffectInTheNextCycle) {
  TimelinessWindow window;
  EvaluateTimeliness(window, 0, 0, 2.0);
  EXPECT_FALSE(EvaluateTimeliness(window, kMs, 1, 2.0));
  EXPECT_TRUE(EvaluateTimeliness(window, 2 * kMs, 1, 0.0));
}

}  // namespace
}  // namespace orvane::zkt_impl
