// The self-collision monitor against two simulated arms: meshes downloaded
// from the arms into a temporary working folder, link poses from the arms'
// joint positions and base translations.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "qelm/robot_pair_impl.h"
#include "qelm/self_collision_monitor.h"
#include "qelm/self_collision_monitor_impl.h"
#include "sim/collision_meshes.h"
#include "support/log_capture.h"
#include "support/scheduling.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "zkt/data_types.h"
#include "zkt/robot_impl.h"

namespace orvane::qelm {
namespace {

using namespace std::chrono_literals;
using spdlog::level::debug;
using spdlog::level::info;

// ---------------------------------------------------------------- pure rules

TEST(MonitorRulesTest, OverrunWarningShowsWholeMillisecondsOfWholeMicroseconds) {
  struct Case {
    std::chrono::nanoseconds elapsed;
    uint32_t interval_ms;
    const char* want;  // nullptr: no warning
  };
  const Case kCases[] = {
      {10500us, 10, "(10 ms) than the desired loop interval (10 ms)"},
      {10ms, 10, nullptr},
      {10000999ns, 10, nullptr},  // still 10.000 ms in whole microseconds
      {10001us, 10, "(10 ms) than the desired loop interval (10 ms)"},
      {25900us, 10, "(25 ms) than the desired loop interval (10 ms)"},
      {1us, 0, "(0 ms) than the desired loop interval (0 ms)"},
      {999ns, 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.elapsed.count());
    const auto warning = OverrunWarning(c.elapsed, c.interval_ms);
    if (c.want == nullptr) {
      EXPECT_FALSE(warning) << *warning;
    } else {
      ASSERT_TRUE(warning);
      EXPECT_EQ(*warning,
                std::string("[orvane::qelm::SelfCollisionMonitor] The current monitor loop took "
                            "more time ") +
                    c.want);
    }
  }
}

TEST(MonitorRulesTest, ErrorReportsAreLimitedToOnePerInterval) {
  ErrorReportLimit limit(1s);
  const ErrorReportLimit::Clock::time_point t0{};
  struct Step {
    std::chrono::milliseconds at;
    std::optional<uint64_t> want;  // held back before it, when reported
  };
  const Step kSteps[] = {{0ms, 0},          {500ms, std::nullopt}, {999ms, std::nullopt},
                         {1000ms, 2},       {1100ms, std::nullopt}, {5000ms, 1},
                         {6000ms, 0}};
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(limit.Admit(t0 + s.at), s.want);
  }
}

using Arms = StopRule::Arms;
constexpr Arms kNone{false, false}, kBoth{true, true}, kFirst{true, false}, kSecond{false, true};
constexpr double mm = 0.001;
// Each step is one cycle: the outcomes of earlier stops that have come in,
// then the cycle's verdict and distance, the arms whose states report a
// motion mode and those whose joints do not stand still.
struct RuleStep {
  const char* name;
  std::chrono::milliseconds at;
  Arms stopped, failed;  // stops that ended before this cycle
  bool verdict;
  double distance;
  Arms motion_mode, moving;
  Arms want_stop;
  bool want_warn;
  Arms known_idle = kNone, out_of_sight = kNone;
};

template <std::size_t N>
void RunSteps(const RuleStep (&steps)[N]) {
  StopRule rule;
  const StopRule::Clock::time_point t0 = StopRule::Clock::time_point{} + 1h;
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    for (Which arm : {Which::kFirst, Which::kSecond}) {
      if (Its(s.stopped, arm)) rule.Ended(arm, true);
      if (Its(s.failed, arm)) rule.Ended(arm, false);
    }
    const StopRule::Motions arms{
        {s.motion_mode.first, !s.moving.first, s.known_idle.first, !s.out_of_sight.first},
        {s.motion_mode.second, !s.moving.second, s.known_idle.second, !s.out_of_sight.second}};
    const auto decision = rule.Decide(s.verdict, s.distance, arms, t0 + s.at);
    EXPECT_EQ(decision.stop, s.want_stop);
    EXPECT_EQ(decision.warn, s.want_warn);
  }
}

TEST(MonitorRulesTest, StopRuleStopsEveryApproachUpToContactAndRetriesOnlyTheArmThatFailed) {
  const RuleStep kSteps[] = {
      {"apart", 0ms, kNone, kNone, false, 200 * mm, kBoth, kBoth, kNone, false},
      {"approach", 10ms, kNone, kNone, true, 40 * mm, kBoth, kBoth, kBoth, true},
      // The second arm does not answer: it stays in its motion mode.
      {"the first settling in IDLE, the second standing still", 20ms, kNone, kNone, true, 39 * mm,
       kSecond, kFirst, kNone, false},
      {"both at rest", 30ms, kNone, kNone, true, 38.5 * mm, kSecond, kNone, kNone, false},
      {"the first stopped, the second's stop failed: retried", 1010ms, kFirst, kSecond, true,
       38.5 * mm, kSecond, kNone, kSecond, false},
      {"refused again: not before a second", 1020ms, kNone, kSecond, true, 38.5 * mm, kSecond,
       kNone, kNone, false},
      {"the unanswering arm driven in by less than the margin", 2000ms, kNone, kNone, true,
       34 * mm, kSecond, kSecond, kNone, false},
      {"retried a second later", 2020ms, kNone, kNone, true, 34 * mm, kSecond, kNone, kSecond,
       false},
      {"5 mm nearer than at rest: the moving arm stopped, whatever its retry waits for", 2030ms,
       kNone, kNone, true, 33.4 * mm, kSecond, kSecond, kSecond, true},
      {"both stopped and at rest", 2040ms, kBoth, kNone, true, 33 * mm, kNone, kNone, kNone,
       false},
      // The first arm is driven in by small steps, each ending at rest.
      {"a step in", 2050ms, kNone, kNone, true, 31 * mm, kFirst, kFirst, kNone, false},
      {"at rest after it", 2060ms, kNone, kNone, true, 30 * mm, kFirst, kNone, kNone, false},
      {"another step", 2070ms, kNone, kNone, true, 28.1 * mm, kFirst, kFirst, kNone, false},
      {"at rest, 5 mm nearer than after the stop: the arm in a motion mode is stopped", 2080ms,
       kNone, kNone, true, 27.9 * mm, kFirst, kNone, kFirst, true},
      {"both at rest, a little nearer", 2090ms, kBoth, kNone, true, 27.5 * mm, kNone, kNone, kNone,
       false},
      {"moving apart within the minimum", 2100ms, kNone, kNone, true, 45 * mm, kFirst, kFirst,
       kNone, false},
      {"driven in to 1.35 mm", 2110ms, kNone, kNone, true, 1.35 * mm, kFirst, kFirst, kFirst,
       true},
      {"at rest", 2120ms, kBoth, kNone, true, 1.35 * mm, kNone, kNone, kNone, false},
      {"nearer by less than half of 1.35 mm", 2130ms, kNone, kNone, true, 0.7 * mm, kFirst, kFirst,
       kNone, false},
      {"nearer by half", 2140ms, kNone, kNone, true, 0.6 * mm, kFirst, kFirst, kFirst, true},
      {"at rest at 0.6 mm", 2150ms, kBoth, kNone, true, 0.6 * mm, kNone, kNone, kNone, false},
      {"contact", 2160ms, kNone, kNone, true, 0.0, kFirst, kFirst, kFirst, true},
      {"at rest in contact", 2170ms, kBoth, kNone, true, 0.0, kNone, kNone, kNone, false},
      {"driven on after contact: nothing to measure", 2180ms, kNone, kNone, true, 0.0, kFirst,
       kFirst, kNone, false},
      {"apart: the rule is rearmed", 3000ms, kNone, kNone, false, 300 * mm, kBoth, kBoth, kNone,
       false},
      {"new approach", 3010ms, kNone, kNone, true, 49 * mm, kBoth, kBoth, kBoth, true},
  };
  RunSteps(kSteps);
}

// The two cases the reference must serve: arms that drift nearer while they
// settle and are then held still in a motion mode, however soon, are not
// stopped again; an arm taken back into motion before it ever stood still is
// stopped again once it is the margin nearer than at the stop.
TEST(MonitorRulesTest, StopRuleMeasuresAFurtherApproachFromWhereTheArmsCameToRest) {
  const RuleStep kSteps[] = {
      {"approach, the second arm driven in", 0ms, kNone, kNone, true, 48 * mm, kBoth, kSecond,
       kBoth, true},
      {"the second still in its mode before its IDLE", 10ms, kNone, kNone, true, 46 * mm, kBoth,
       kSecond, kNone, false},
      {"settling in IDLE", 20ms, kNone, kNone, true, 42 * mm, kNone, kSecond, kNone, false},
      {"settling on", 30ms, kNone, kNone, true, 39 * mm, kNone, kSecond, kNone, false},
      {"taken back at once, the second still settling", 40ms, kNone, kNone, true, 38.5 * mm, kBoth,
       kSecond, kNone, false},
      {"at rest in the users' mode", 50ms, kBoth, kNone, true, 38.3 * mm, kBoth, kNone, kNone,
       false},
      {"held still", 1050ms, kNone, kNone, true, 38.3 * mm, kBoth, kNone, kNone, false},
      {"driven in by less than the margin than at rest", 1060ms, kNone, kNone, true, 33.4 * mm,
       kBoth, kSecond, kNone, false},
      {"5 mm nearer than at rest: the arm held still is left to its user", 1070ms, kNone, kNone,
       true, 33.2 * mm, kBoth, kSecond, kSecond, true},

      {"apart", 2000ms, kNone, kNone, false, 300 * mm, kBoth, kSecond, kNone, false},
      {"approach", 2010ms, kNone, kNone, true, 48 * mm, kBoth, kSecond, kBoth, true},
      {"the second taken back before it stood still, driven on; the first at rest in IDLE",
       2020ms, kFirst, kNone, true, 45 * mm, kSecond, kSecond, kNone, false},
      {"5 mm nearer than at the stop, its stop still waiting", 2030ms, kNone, kNone, true,
       42.9 * mm, kSecond, kSecond, kSecond, true},

      {"apart again", 3000ms, kNone, kNone, false, 300 * mm, kBoth, kSecond, kNone, false},
      {"approach again", 3010ms, kNone, kNone, true, 48 * mm, kBoth, kSecond, kBoth, true},
      {"both at rest in IDLE for a moment", 3020ms, kNone, kNone, true, 47 * mm, kNone, kNone,
       kNone, false},
      {"the second taken back and driven in", 3030ms, kNone, kNone, true, 45 * mm, kSecond,
       kSecond, kNone, false},
      {"5 mm nearer than where it stood", 3040ms, kNone, kNone, true, 41.9 * mm, kSecond, kSecond,
       kSecond, true},
  };
  RunSteps(kSteps);
}

// An arm in a motion mode may be driven, whatever its stop is waiting for
// (its reply, its IDLE or its stand-still): coming nearer, it is stopped again
// beside the stop in flight, with every other arm that moves. An arm in IDLE
// is only settling.
TEST(MonitorRulesTest, StopRuleStopsAgainWhateverTheEarlierStopsWaitFor) {
  const RuleStep kSteps[] = {
      {"approach", 0ms, kNone, kNone, true, 40 * mm, kBoth, kBoth, kBoth, true},
      {"both still in their modes before their IDLE", 10ms, kNone, kNone, true, 36 * mm, kBoth,
       kBoth, kNone, false},
      {"5 mm nearer, both stops in flight", 20ms, kNone, kNone, true, 34.9 * mm, kBoth, kBoth,
       kBoth, true},
      {"both settling in IDLE, further in", 30ms, kNone, kNone, true, 25 * mm, kNone, kBoth, kNone,
       false},
      {"the first stopped; the second taken back, its stop not ended", 40ms, kFirst, kNone, true,
       24 * mm, kSecond, kSecond, kNone, false},
      {"5 mm nearer than where they settled to", 50ms, kNone, kNone, true, 19.9 * mm, kSecond,
       kSecond, kSecond, true},
      {"the second settling in IDLE, the first taken back and driven in", 60ms, kNone, kNone,
       true, 17 * mm, kFirst, kBoth, kNone, false},
      {"5 mm nearer: every arm that moves is stopped, the settling one too", 70ms, kNone, kNone,
       true, 14.8 * mm, kFirst, kBoth, kBoth, true},
  };
  RunSteps(kSteps);
}

// A stop acts on what its cycle knew: an arm known to be idle then is not
// stopped, nor tried again, whatever its user does with it afterwards; an arm
// not known to be idle is stopped as ever.
TEST(MonitorRulesTest, StopRuleStopsNoArmKnownToBeIdleInTheDecidingCycle) {
  const RuleStep kSteps[] = {
      {"within the minimum, both known idle: nothing sent, nothing said", 0ms, kNone, kNone, true,
       40 * mm, kNone, kNone, kNone, false, kBoth},
      {"switched by their user, held still", 10ms, kNone, kNone, true, 40 * mm, kBoth, kNone,
       kNone, false},
      {"the second driven 5 mm nearer", 20ms, kNone, kNone, true, 34.9 * mm, kBoth, kSecond,
       kSecond, true},
      {"apart", 30ms, kNone, kNone, false, 200 * mm, kBoth, kBoth, kNone, false},
      {"approach of the second, the first known idle", 40ms, kNone, kNone, true, 45 * mm, kSecond,
       kSecond, kSecond, true, kFirst},
      {"the first only reported IDLE, not known so: in doubt, stopped", 50ms, kNone, kNone, true,
       39.9 * mm, kSecond, kBoth, kBoth, true},
      {"the second's stop failed", 60ms, kFirst, kSecond, true, 39.9 * mm, kSecond, kNone, kNone,
       false},
      {"a second later the second is known idle: not tried again", 1060ms, kNone, kNone, true,
       39.9 * mm, kNone, kNone, kNone, false, kSecond},
      {"nor later", 3000ms, kNone, kNone, true, 39.9 * mm, kNone, kNone, kNone, false},
  };
  RunSteps(kSteps);
}

// While an arm is out of sight its distance is not known: every cycle stops
// each arm that is not known to be idle and has no stop under way, with no
// approach warning, however often its user takes it back; a failed stop is
// tried again after its interval. The verdict is ignored until both are in
// sight again, when whatever is within the minimum is a new approach.
TEST(MonitorRulesTest, StopRuleKeepsStoppingArmsNotKnownIdleWhileOneIsOutOfSight) {
  const RuleStep kSteps[] = {
      {"apart", 0ms, kNone, kNone, false, 200 * mm, kBoth, kBoth, kNone, false},
      {"the second out of sight", 10ms, kNone, kNone, false, 200 * mm, kBoth, kBoth, kBoth, false,
       kNone, kSecond},
      {"still out of sight, both stops under way: no verdict counts", 20ms, kNone, kNone, true,
       10 * mm, kBoth, kBoth, kNone, false, kNone, kSecond},
      {"the second stopped and known idle, the first's stop failed", 30ms, kSecond, kFirst, true,
       10 * mm, kFirst, kFirst, kNone, false, kSecond, kSecond},
      {"the second taken back by its user: stopped again", 40ms, kNone, kNone, true, 10 * mm,
       kBoth, kBoth, kSecond, false, kNone, kSecond},
      {"its stop under way", 50ms, kNone, kNone, true, 10 * mm, kBoth, kBoth, kNone, false, kNone,
       kSecond},
      {"stopped, then taken back at once: stopped again", 60ms, kSecond, kNone, true, 10 * mm,
       kBoth, kBoth, kSecond, false, kNone, kSecond},
      {"stopped, known idle", 70ms, kSecond, kNone, true, 10 * mm, kFirst, kFirst, kNone, false,
       kSecond, kSecond},
      {"and again taken back", 80ms, kNone, kNone, true, 10 * mm, kBoth, kSecond, kSecond, false,
       kNone, kSecond},
      {"stopped, but not yet known idle: in doubt, stopped again", 90ms, kSecond, kNone, true,
       10 * mm, kFirst, kFirst, kSecond, false, kNone, kSecond},
      {"the failed first tried again a second after its attempt", 1010ms, kSecond, kNone, false,
       0.0, kFirst, kFirst, kFirst, false, kSecond, kSecond},
      {"in sight again, within the minimum: a new approach", 1020ms, kNone, kNone, true, 40 * mm,
       kBoth, kBoth, kBoth, true},
      {"held there", 1030ms, kBoth, kNone, true, 40 * mm, kNone, kNone, kNone, false},
      {"the first out of sight, the second known idle", 1040ms, kNone, kNone, true, 40 * mm,
       kFirst, kFirst, kFirst, false, kSecond, kFirst},
      {"the first's stop under way, the second still known idle", 1050ms, kNone, kNone, true,
       40 * mm, kFirst, kFirst, kNone, false, kSecond, kFirst},
      {"both out of sight, the first stopped and known idle, the second taken back", 1060ms,
       kFirst, kNone, true, 40 * mm, kSecond, kSecond, kSecond, false, kFirst, kBoth},
      {"in sight, held within the minimum, taken back by their user", 1070ms, kSecond, kNone, true,
       40 * mm, kBoth, kNone, kBoth, true},
  };
  RunSteps(kSteps);
}

// An arm is out of sight when its real-time states have come for over 50 ms
// with no joint positions since, or, once those have stopped too, when its
// positions are over 50 ms old (while not connected) or over 250 ms old.
// States that follow a pause of both a moment before the step's positions
// leave the positions in sight, however long the pause was.
TEST(MonitorRulesTest, PositionsAreOutOfSightOnlyWhenTheStatesHaveComeWithoutThem) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t = Clock::time_point{} + 1h;
  struct Case {
    const char* name;
    std::chrono::microseconds positions, states, states_alone_since;  // arrivals from t
    std::chrono::microseconds now;
    bool states_coming;
    bool in_sight;
  };
  const Case kCases[] = {
      {"streaming: the step's states came before its positions", 999us, 1000us, 1000us, 1200us,
       true, true},
      {"streaming: the positions came last", 1100us, 1000us, 1000us, 1200us, true, true},
      {"a pause of both for 200 ms, the states back first", 0us, 200000us, 200000us, 200100us,
       true, true},
      {"the states back first, 50 ms on without the positions", 0us, 250000us, 200000us,
       250000us, true, true},
      {"50.001 ms of states without the positions", 0us, 51001us, 1000us, 51001us, true, false},
      {"the stream stopped 60 ms ago, the states went on", 0us, 60000us, 1000us, 60100us, true,
       false},
      {"both silent for 250 ms", 0us, 0us, 0us, 250000us, true, true},
      {"both silent for 250.001 ms", 0us, 0us, 0us, 250001us, true, false},
      {"not connected, positions 50 ms old", 0us, 0us, 0us, 50000us, false, true},
      {"not connected, positions 50.001 ms old", 0us, 0us, 0us, 50001us, false, false},
      {"no positions yet (the clock's epoch), states for 60 ms", -1h, 60000us, 0us, 60000us, true,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SampleArrivals a;
    a.positions = t + c.positions;
    a.states = t + c.states;
    a.states_alone_since = t + c.states_alone_since;
    a.now = t + c.now;
    a.states_coming = c.states_coming;
    EXPECT_EQ(InSight(a), c.in_sight);
  }
}

// ---------------------------------------------------------------- with two arms

// Arms side by side along x: the left arm's base at the origin, the right
// arm's at kBaseGap. Upright, their closest links are 0.39 m apart; kReach
// bends the right arm toward the left one until they are 4 mm apart.
constexpr double kBaseGap = 0.6;
const std::vector<float> kUpright(7, 0.0f);
const std::vector<float> kReach{0.0f, -0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
// Within the minimum distance as well, 37 mm apart.
const std::vector<float> kNear{0.0f, -0.43f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
// On through the left arm (simulated arms pass through each other): a target
// the right arm is still driven toward for more than half a second.
const std::vector<float> kThrough{0.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr uint32_t kIntervalMs = 5;
constexpr int kModeIdle = static_cast<int>(zkt::Mode::IDLE);
constexpr uint16_t kModeJointPosition = static_cast<uint16_t>(zkt::Mode::NRT_JOINT_POSITION);
// An approach warning, whichever arms it stops.
const char kAboutToCollide[] = "are about to collide, stopping ";
const char kStoppingBoth[] = "are about to collide, stopping both robots ...";
const char kThreadExited[] = "Collision monitor thread exited";
const char kOverrun[] = "The current monitor loop took more time";

std::vector<uint8_t> ToBytes(const std::string& s) { return {s.begin(), s.end()}; }

class MonitorTest : public test::PairTest {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(work_dir_.path());  // the mesh folders go here
    // The right arm, which the tests drive, moves at up to 1 rad/s.
    sim::ArmOptions driven;
    driven.dq_max.assign(7, 1.0f);
    Serve({}, std::move(driven));
    pair_ = Connect({{{0, 0, 0}}, {{kBaseGap, 0, 0}}});
  }
  void TearDown() override {
    monitor_.reset();
    std::filesystem::current_path(previous_dir_);
  }

  void Build(const std::vector<std::string>& skipped = {}) {
    monitor_ = std::make_unique<SelfCollisionMonitor>(*pair_, skipped);
  }
  SelfCollisionMonitor::Impl& impl() { return SelfCollisionMonitor::Impl::Of(*monitor_); }

  // IDLE requests an arm received.
  static std::size_t IdleRequests(const sim::Arm& arm) {
    std::size_t n = 0;
    for (const auto& r : arm.OperationRequests(procedure::kSwitchCtrlMode))
      if (r.int_args().size() == 1 && r.int_args()[0] == kModeIdle) ++n;
    return n;
  }
  // Both arms in a moving mode, as the pair sees them.
  void BothMoving() {
    arm1_->SetControlMode(kModeJointPosition);
    arm2_->SetControlMode(kModeJointPosition);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      const auto modes = pair_->mode();
      return modes.first == zkt::Mode::NRT_JOINT_POSITION &&
             modes.second == zkt::Mode::NRT_JOINT_POSITION;
    }));
  }
  // The monitor running, both arms upright, apart and in a motion mode, and
  // the monitor has looked at them so.
  void MonitorArmsApartAndMoving() {
    Build();
    monitor_->Start(kIntervalMs);
    PlaceRight(kUpright);
    BothMoving();
    MoreCycles(2);
  }
  // Both arms in IDLE, as the pair sees them, and the monitor has looked since.
  void BothIdleSeen() {
    ASSERT_TRUE(orvane::test::WaitFor(
        [&] { return pair_->mode() == std::make_pair(zkt::Mode::IDLE, zkt::Mode::IDLE); }));
    MoreCycles(2);
  }
  // The right arm's joints, once the pair reads them back.
  void PlaceRight(const std::vector<float>& joints) {
    arm2_->SetJointPositions(joints);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      const auto q = pair_->states().second.link_position;
      return q.size() == joints.size() && std::abs(q[1] - joints[1]) < 1e-6;
    }));
  }
  void FaultedArmLeavesTheOtherMovable(bool first_faulted);
  void StartThenSwitch(std::chrono::milliseconds pause, bool first_cycle_held);
  void TakenBackIntoMotionWhileItsStopIsInFlight(bool apart_between);
  // The arm carries out its mode requests at once but answers its first IDLE
  // only once `answer` is set, so that its stop stays in flight; too_long when
  // the test took longer than the reply time-out allows. Shared with the
  // handler, which the arm keeps after a failed assertion.
  struct HeldReply {
    std::promise<void> answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<int> idle_requests{0};
    std::atomic<bool> too_long{false};
  };
  static std::shared_ptr<HeldReply> HoldFirstIdleReply(sim::Arm& arm);
  // Waits until the monitor has taken the end of the arm's `n`th stop: its
  // Stop has returned, so driving the arm again is a later command, not one
  // that races the stop.
  void StopsOver(Which arm, uint64_t n) {
    ASSERT_TRUE(orvane::test::WaitFor([&] { return Its(impl().stops_ended_, arm).load() >= n; }));
  }
  void BothStopsOver(uint64_t n) {
    StopsOver(Which::kFirst, n);
    StopsOver(Which::kSecond, n);
  }
  // Lets the monitor finish `n` more cycles.
  void MoreCycles(uint64_t n) {
    const uint64_t until = impl().cycles_.load() + n;
    ASSERT_TRUE(orvane::test::WaitFor([&] { return impl().cycles_.load() >= until; }));
  }

  // Replaces `from` by `to` in the URDF the arm serves.
  static void EditUrdf(sim::Arm& arm, const std::string& from, const std::string& to) {
    const std::string name = arm.serial() + ".urdf";
    const auto bytes = arm.GetFile(sim::FileKind::kModel, name);
    ASSERT_TRUE(bytes);
    std::string text(bytes->begin(), bytes->end());
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
    arm.PutFile(sim::FileKind::kModel, name, {text.begin(), text.end()});
  }

  orvane::test::LogCapture log_;  // outlives the monitor that logs into it
  orvane::test::TempDir work_dir_;
  std::filesystem::path previous_dir_;
  std::unique_ptr<SelfCollisionMonitor> monitor_;
};

TEST_F(MonitorTest, ConstructionLoadsEveryLinkButTheSkippedOnes) {
  struct Case {
    std::vector<std::string> skipped;
    const char* want_line_tail;
  };
  const Case kCases[] = {{{}, ""}, {{"link0", "link7"}, "link0 link7"}};
  for (const auto& c : kCases) {
    log_.Clear();
    Build(c.skipped);
    EXPECT_TRUE(log_.Has(debug,
                         std::string("[orvane::qelm::SelfCollisionMonitor] The following links are "
                                     "skipped for collision check: ") +
                             c.want_line_tail));
    const auto& names = impl().collision_.L_collision_objects_.link_names;
    EXPECT_EQ(names.size(), 8 - c.skipped.size());
    for (const auto& s : c.skipped)
      EXPECT_EQ(std::count(names.begin(), names.end(), s), 0) << s;
    EXPECT_TRUE(std::filesystem::is_regular_file("L_coll_meshes/link3.stl"));
    EXPECT_TRUE(std::filesystem::is_regular_file("R_coll_meshes/link3.stl"));
  }
}

// An arm whose controller has gone silent leaves its last joint positions
// behind: the monitor says so once per outage, naming that arm.
TEST_F(MonitorTest, ArmOutOfSightIsReportedOncePerOutage) {
  Build();
  monitor_->Start(kIntervalMs);
  const std::string lost = "[orvane::qelm::SelfCollisionMonitor] The right arm [" +
                           arm2_->serial() +
                           "] is not connected: its distance to the other arm is measured from its "
                           "last known joint positions until it reconnects";
  for (std::size_t outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE(outage);
    arm2_->PauseStates();
    ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(lost) == outage; }));
    MoreCycles(5);
    EXPECT_EQ(log_.Count(lost), outage);
    arm2_->ResumeStates();
    ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->connected(); }));
    MoreCycles(2);
  }
  EXPECT_TRUE(log_.Has(spdlog::level::err, lost));
  EXPECT_EQ(log_.Count("The left arm"), 0u);
}

// The right arm's stream data stop while its real-time states go on, and it
// is driven from upright on through the left arm. From then on its distance
// is not known: both arms are stopped long before it comes within the
// minimum distance (at q1 = -0.34 rad), the outage is logged once, and once
// its samples come again an approach is measured and stopped as before.
// (While it is out of sight, an arm not known to be idle is stopped in every
// cycle: on a loaded machine, a sample too old to know an arm idle by may
// add a stop.)
TEST_F(MonitorTest, ArmWhoseStreamStopsWhileItMovesInIsStoppedAndMeasuredAgainOnceItComes) {
  const std::string lost =
      "[orvane::qelm::SelfCollisionMonitor] The right arm [" + arm2_->serial() +
      "] has sent no recent joint positions: stopping both robots, whose distance is measured "
      "again once they come";
  zkt::Robot& right = *pair_->instances().second;
  Build();
  monitor_->Start(kIntervalMs);
  for (std::size_t outage = 1; outage <= 2; ++outage) {
    SCOPED_TRACE(outage);
    PlaceRight(kUpright);
    BothMoving();
    MoreCycles(2);
    std::size_t idle_first = IdleRequests(*arm1_), idle_second = IdleRequests(*arm2_);
    arm2_->PauseStream();
    arm2_->SetJointTargets(kThrough);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      return IdleRequests(*arm1_) > idle_first && IdleRequests(*arm2_) > idle_second &&
             arm1_->control_mode() == kModeIdle && arm2_->control_mode() == kModeIdle;
    }));
    ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(lost) == outage; }));
    // IDLE holds the simulated joints where the request found them.
    EXPECT_GT(arm2_->joint_positions()[1], -0.34f);
    MoreCycles(5);
    EXPECT_EQ(log_.Count(lost), outage);
    arm2_->ResumeStream();
    // In sight again, and seen so, before the arms are taken back: until then
    // an arm taken back is stopped again.
    ASSERT_TRUE(orvane::test::WaitFor([&] { return InSight(Arrivals(right)); }));
    MoreCycles(2);

    // Measured again: an approach is stopped.
    idle_first = IdleRequests(*arm1_);
    idle_second = IdleRequests(*arm2_);
    BothMoving();
    PlaceRight(kReach);
    ASSERT_TRUE(orvane::test::WaitFor(
        [&] { return IdleRequests(*arm1_) > idle_first && IdleRequests(*arm2_) > idle_second; }));
    EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) == outage; }));
  }
  EXPECT_TRUE(log_.Has(spdlog::level::err, lost));
  EXPECT_EQ(log_.Count("The left arm"), 0u);
}

// The right arm goes silent altogether, positions and states alike, while it
// drives through the other arm: it is out of sight well before the
// connection's 1 s would count it lost, by when it would have come all the
// way (1 rad/s).
TEST_F(MonitorTest, ArmGoneSilentAltogetherWhileItMovesInIsStoppedBeforeItsConnectionCountsLost) {
  const std::string lost = "[orvane::qelm::SelfCollisionMonitor] The right arm [" +
                           arm2_->serial() + "] has sent no recent joint positions";
  MonitorArmsApartAndMoving();
  arm2_->PauseStream();
  arm2_->PauseStates();
  arm2_->SetJointTargets(kThrough);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) >= 1 && IdleRequests(*arm2_) >= 1; }));
  ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(lost) == 1; }));
  EXPECT_GT(arm2_->joint_positions()[1], -0.8f);
  arm2_->ResumeStates();
  arm2_->ResumeStream();
}

// The arm's stream with the time of a controller whose clock steps at 1 kHz:
// a sample now and then carries the time of the one before. While `frozen`
// holds, the stream repeats one sample, time and joint positions alike, at
// its usual rate, as a controller whose loop hung while its stream went on,
// or a relay repeating its last sample, would; the simulated arm itself moves
// on. Shared with the edit, which the arm keeps after a failed assertion.
struct FreezableStream {
  std::atomic<bool> frozen{false};
  std::optional<orvane_wpx_msgs::msg::AllBasicStreamData> sample;  // the arm's publishing thread's
};

std::shared_ptr<FreezableStream> FreezableStreamOf(sim::Arm& arm) {
  const auto stream = std::make_shared<FreezableStream>();
  arm.EditStream([stream](orvane_wpx_msgs::msg::AllBasicStreamData& d) {
    if (!stream->frozen.load()) {
      auto& time = d.server_time();
      time.nanosec(time.nanosec() / 1000000 * 1000000);
      stream->sample.reset();
    } else if (!stream->sample) {
      stream->sample = d;
    } else {
      d = *stream->sample;
    }
  });
  return stream;
}

// The right arm stands still, its stream sending the same joint positions
// with the controller's time going on by whole milliseconds: it stays in
// sight and nothing is sent.
// Then its stream goes on repeating one sample, time and positions, while the
// arm is driven from upright on through the left arm: nothing new comes, so
// it is out of sight as if its stream had stopped, and both arms are stopped
// long before it comes within the minimum distance (at q1 = -0.34 rad).
TEST_F(MonitorTest, ArmWhoseStreamRepeatsOneSampleIsStoppedButOneStandingStillIsNot) {
  const std::string lost = "[orvane::qelm::SelfCollisionMonitor] The right arm [" +
                           arm2_->serial() + "] has sent no recent joint positions";
  zkt::Robot& right = *pair_->instances().second;
  const auto stream = FreezableStreamOf(*arm2_);
  Build();
  for (std::size_t round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    monitor_->Start(kIntervalMs);
    PlaceRight(kUpright);
    BothMoving();
    // Twenty cycles of at least 5 ms, twice the time after which positions
    // that are not new are out of sight.
    const std::size_t idle_first = IdleRequests(*arm1_), idle_second = IdleRequests(*arm2_);
    MoreCycles(20);
    EXPECT_TRUE(InSight(Arrivals(right)));
    EXPECT_EQ(IdleRequests(*arm1_), idle_first);
    EXPECT_EQ(IdleRequests(*arm2_), idle_second);
    EXPECT_EQ(log_.Count(lost), round - 1);

    stream->frozen = true;
    arm2_->SetJointTargets(kThrough);
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      return IdleRequests(*arm1_) > idle_first && IdleRequests(*arm2_) > idle_second &&
             arm1_->control_mode() == kModeIdle && arm2_->control_mode() == kModeIdle;
    }));
    // IDLE holds the simulated joints where the request found them.
    EXPECT_GT(arm2_->joint_positions()[1], -0.34f);
    EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(lost) == round; }));
    stream->frozen = false;
    ASSERT_TRUE(orvane::test::WaitFor([&] { return InSight(Arrivals(right)); }));
    monitor_->Stop();  // waits for every stop it decided: the next round starts afresh
  }
}

// Both of the right arm's streams pause; its states come back a moment before
// its positions, as the states of a step come before its stream sample. The
// positions are in sight all along, while states that go on without them for
// over 50 ms put them out of sight.
TEST_F(MonitorTest, PositionsAreInSightAfterAPauseOfBothAndOutOfSightWhenLeftBehind) {
  zkt::Robot& right = *pair_->instances().second;
  const auto& states = zkt::Robot::Impl::Of(right).client_->realtime_states_sub_;
  const auto& stream = zkt::Robot::Impl::Of(right).client_->wpx_data_stream_;
  using Clock = std::chrono::steady_clock;
  constexpr auto kPause = 80ms;  // within kSilentArm, longer than kStaleSample
  bool checked = false;
  // A round in which this thread was held up until the states had come alone
  // for 40 ms tells nothing: it is run again.
  for (int round = 0; round < 5 && !checked; ++round) {
    arm2_->PauseStream();
    arm2_->PauseStates();
    ASSERT_TRUE(orvane::test::WaitFor([&] {
      return Clock::now() - std::max(stream.new_sample_at_.load(), states.sampled_at_.load()) >=
             kPause;
    }));
    const uint64_t count = states.msg_counter_.load();
    arm2_->ResumeStates();
    ASSERT_TRUE(orvane::test::WaitFor([&] { return states.msg_counter_.load() > count; }));
    const SampleArrivals seen = Arrivals(right);
    arm2_->ResumeStream();
    if (seen.states - seen.states_alone_since > 40ms) continue;
    ASSERT_LT(seen.states_alone_since - seen.positions, 250ms) << "paused far too long";
    EXPECT_GE(seen.states - seen.positions, kPause) << "the positions came first";
    EXPECT_TRUE(InSight(seen));
    checked = true;
  }
  EXPECT_TRUE(checked) << "held up in every round";

  // The stream stops for good: out of sight once the states went on 50 ms.
  const uint64_t positions = stream.msg_counter_.load();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return stream.msg_counter_.load() > positions; }));
  arm2_->PauseStream();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return !InSight(Arrivals(right)); }));
  const SampleArrivals lost = Arrivals(right);
  EXPECT_GT(lost.states_alone_since, lost.positions) << "no states noted after the positions";
  EXPECT_GT(lost.states - lost.states_alone_since, kStaleSample);
  arm2_->ResumeStream();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return InSight(Arrivals(right)); }));
}

// The right arm's stream stops and both arms are stopped. While it stays
// stopped, its user takes that arm back into a motion mode and drives it
// toward kThrough, again and again: each time the monitor, which cannot see
// where it is, stops it again before it comes within the minimum distance.
TEST_F(MonitorTest, ArmOutOfSightIsStoppedAgainHoweverOftenItsUserTakesItBack) {
  MonitorArmsApartAndMoving();
  arm2_->PauseStream();
  // At least one each: a sample too old, on a loaded machine, to know an arm
  // idle by may add a stop.
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return IdleRequests(*arm1_) >= 1 && IdleRequests(*arm2_) >= 1 &&
           arm1_->control_mode() == kModeIdle && arm2_->control_mode() == kModeIdle;
  }));
  zkt::Robot& right = *pair_->instances().second;
  const std::vector<double> through(kThrough.begin(), kThrough.end());
  const std::vector<double> zeros(7, 0.0), limits(7, 1.0);
  for (std::size_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    StopsOver(Which::kSecond, round);
    const std::size_t idle = IdleRequests(*arm2_);
    // The monitor's next stop may come first: the switch or the send then fails.
    try {
      right.SwitchMode(zkt::Mode::NRT_JOINT_POSITION);
      right.SendJointPosition(through, zeros, limits, limits);
    } catch (const std::exception& e) {
      std::printf("round %zu: %s\n", round, e.what());
    }
    ASSERT_TRUE(orvane::test::WaitFor(
        [&] { return IdleRequests(*arm2_) > idle && arm2_->control_mode() == kModeIdle; }))
        << "left in its motion mode";
    // Within the minimum distance from q1 = -0.34 rad on.
    EXPECT_GT(arm2_->joint_positions()[1], -0.34f);
  }
  arm2_->ResumeStream();
}

// The arms stand within the minimum distance, known to be idle (the pair's
// own Stop acknowledged, fresh IDLE samples). The monitor is started and the
// pair switched to a motion mode at once, or after a pause, or while the
// monitor thread is held back before its first cycle (as a loaded machine
// may): what that cycle decides stands on what was known at Start, when both
// arms were idle, so none of its stops may undo the switch, however late its
// threads run.
void MonitorTest::StartThenSwitch(std::chrono::milliseconds pause, bool first_cycle_held) {
  constexpr auto kMode = zkt::Mode::NRT_CARTESIAN_MOTION_FORCE;
  Build();
  std::promise<void> release;
  if (first_cycle_held) {
    impl().before_first_cycle_ = [held = release.get_future().share()] {
      held.wait_for(10s);  // bounded, should the test fail first
    };
  }
  PlaceRight(kNear);
  pair_->Stop();
  const auto known_idle = [&](Which arm) {
    return zkt::Robot::Impl::Of(pair_->impl().robot(arm))
        .ModesKnown()
        .KnownIdle(zkt::ModeRecord::Clock::now());
  };
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return known_idle(Which::kFirst) && known_idle(Which::kSecond); }));
  monitor_->Start(kIntervalMs);
  if (pause > 0ms) std::this_thread::sleep_for(pause);
  ASSERT_NO_THROW(pair_->SwitchMode(kMode));
  if (first_cycle_held) release.set_value();
  MoreCycles(5);
  monitor_->Stop();  // waits for every stop the monitor decided
  EXPECT_EQ(arm1_->control_mode(), static_cast<uint16_t>(kMode));
  EXPECT_EQ(arm2_->control_mode(), static_cast<uint16_t>(kMode));
  const auto states = pair_->states();
  const auto world = [](const zkt::RobotStates& s, double x) {
    const auto& p = s.tcp_pose;
    return std::array<double, 7>{p[0] + x, p[1], p[2], p[3], p[4], p[5], p[6]};
  };
  const std::array<double, 6> zero6{};
  EXPECT_NO_THROW(pair_->SendCartesianMotionForce(
      {world(states.first, 0), world(states.second, kBaseGap)}, {zero6, zero6}, {zero6, zero6},
      {0.5, 0.5}, {1.0, 1.0}, {2.0, 2.0}, {5.0, 5.0}));
}

class MonitorStartThenSwitchTest : public MonitorTest,
                                   public ::testing::WithParamInterface<int> {};

TEST_P(MonitorStartThenSwitchTest, SwitchRightAfterStartHolds) {
  StartThenSwitch(std::chrono::milliseconds(GetParam()), false);
}

TEST_F(MonitorTest, SwitchBeforeTheMonitorsFirstCycleHolds) { StartThenSwitch(0ms, true); }

INSTANTIATE_TEST_SUITE_P(Pauses, MonitorStartThenSwitchTest, ::testing::Values(0, 200));

TEST_F(MonitorTest, ArmsBroughtCloseAreStoppedOncePerApproach) {
  Build();
  BothMoving();
  monitor_->Start(kIntervalMs);
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(*arm1_), 0u);  // apart: nothing sent

  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  MoreCycles(20);  // held close: no further warning or stop
  EXPECT_EQ(log_.Count(kAboutToCollide), 1u);
  EXPECT_EQ(IdleRequests(*arm1_), 1u);
  EXPECT_EQ(IdleRequests(*arm2_), 1u);

  // Apart, then close again: a second stop.
  PlaceRight(kUpright);
  MoreCycles(3);
  BothStopsOver(1);
  BothMoving();
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 2 && IdleRequests(*arm2_) == 2; }));
  MoreCycles(5);
  EXPECT_EQ(log_.Count(kAboutToCollide), 2u);
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
}

TEST_F(MonitorTest, FailedStopIsRetriedForThatArmWithoutASecondWarning) {
  Build();
  BothMoving();
  // The first arm refuses its first mode switch and keeps moving.
  std::atomic<int> switches{0};
  arm1_->SetOperationHandler(procedure::kSwitchCtrlMode, [&](const auto& request, auto& reply) {
    if (switches++ == 0) return reply.success(false);
    arm1_->SetControlMode(static_cast<uint16_t>(request.int_args().at(0)));
  });
  monitor_->Start(kIntervalMs);
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->mode().first == zkt::Mode::IDLE; }));
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 1u; }))
      << "the second arm is stopped by the first attempt";
  EXPECT_EQ(log_.Count("[orvane::qelm::SelfCollisionMonitor] Monitor cycle failed: "
                       "[orvane::qelm::RobotPair::Stop](first) Failed to stop the robot"),
            1u);
  MoreCycles(5);
  EXPECT_EQ(IdleRequests(*arm1_), 2u);  // stopped now: no third attempt
  EXPECT_EQ(log_.Count(kAboutToCollide), 1u);  // one approach, one warning
}

// One arm refuses every mode switch and stays in its motion mode; the monitor
// must not keep stopping the other, healthy arm while it retries the faulted one.
void MonitorTest::FaultedArmLeavesTheOtherMovable(bool first_faulted) {
  sim::Arm& faulted = first_faulted ? *arm1_ : *arm2_;
  sim::Arm& healthy = first_faulted ? *arm2_ : *arm1_;
  const auto healthy_mode = [&] {
    const auto modes = pair_->mode();
    return first_faulted ? modes.second : modes.first;
  };
  Build();
  BothMoving();
  faulted.SetOperationHandler(procedure::kSwitchCtrlMode,
                              [](const auto&, auto& reply) { reply.success(false); });
  monitor_->Start(kIntervalMs);
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return IdleRequests(faulted) >= 1 && healthy_mode() == zkt::Mode::IDLE;
  }));
  StopsOver(first_faulted ? Which::kSecond : Which::kFirst, 1);
  MoreCycles(2);
  const std::size_t healthy_idle = IdleRequests(healthy);

  // The user takes the healthy arm back into a motion mode to move it away.
  healthy.SetControlMode(kModeJointPosition);
  ASSERT_TRUE(
      orvane::test::WaitFor([&] { return healthy_mode() == zkt::Mode::NRT_JOINT_POSITION; }));
  // The faulted arm is tried again, on its own and a second later.
  ASSERT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(faulted) >= 2; }));
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(healthy), healthy_idle);
  EXPECT_EQ(healthy_mode(), zkt::Mode::NRT_JOINT_POSITION);
  EXPECT_EQ(log_.Count(kAboutToCollide), 1u);
}

TEST_F(MonitorTest, FaultedFirstArmLeavesTheSecondArmMovable) {
  FaultedArmLeavesTheOtherMovable(true);
}

TEST_F(MonitorTest, FaultedSecondArmLeavesTheFirstArmMovable) {
  FaultedArmLeavesTheOtherMovable(false);
}

TEST_F(MonitorTest, FurtherApproachIsStoppedAgainButMovingApartIsNot) {
  Build();
  BothMoving();
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  BothIdleSeen();
  BothStopsOver(1);

  // Driven on into each other while still within the minimum distance.
  BothMoving();
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 2 && IdleRequests(*arm2_) == 2; }));
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) == 2u; }));
  BothIdleSeen();
  BothStopsOver(2);

  // Moved apart, though not beyond the minimum, then standing still.
  BothMoving();
  PlaceRight(kNear);
  MoreCycles(20);
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
  EXPECT_EQ(IdleRequests(*arm2_), 2u);
  EXPECT_EQ(log_.Count(kAboutToCollide), 2u);
}

// The second arm carries out its first IDLE at once but answers it only when
// the test lets it, so that its stop stays in flight. Meanwhile another client
// of the controllers takes both arms back into motion and the second is driven
// in: further within the minimum distance, or out of it and back
// (`apart_between`). The stop in flight holds that arm no longer: the arm is
// sent IDLE again as soon as the request channel is free.
std::shared_ptr<MonitorTest::HeldReply> MonitorTest::HoldFirstIdleReply(sim::Arm& arm) {
  // Below the reply time-out, after which the request would be sent again.
  static constexpr auto kLongestHold = 1500ms;
  const auto hold = std::make_shared<HeldReply>();
  arm.SetOperationHandler(procedure::kSwitchCtrlMode, [hold, &arm](const auto& request, auto&) {
    const auto mode = static_cast<uint16_t>(request.int_args().at(0));
    arm.SetControlMode(mode);
    if (mode == kModeIdle && hold->idle_requests++ == 0 &&
        hold->answered.wait_for(kLongestHold) != std::future_status::ready)
      hold->too_long = true;
  });
  return hold;
}

void MonitorTest::TakenBackIntoMotionWhileItsStopIsInFlight(bool apart_between) {
  Build();
  BothMoving();
  const auto hold = HoldFirstIdleReply(*arm2_);
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  BothIdleSeen();
  StopsOver(Which::kFirst, 1);  // only the second arm's stop is held in flight
  if (apart_between) {
    PlaceRight(kUpright);
    MoreCycles(2);
  }
  BothMoving();
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) == 2u; }));
  EXPECT_EQ(IdleRequests(*arm2_), 1u);  // the next one queues behind the request in flight
  hold->answer.set_value();

  // The monitor's own stop of the arm driven in, after the one in flight.
  StopsOver(Which::kSecond, 2);
  EXPECT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm2_) >= 2 && arm2_->control_mode() == kModeIdle; }))
      << "left in its motion mode";
  EXPECT_FALSE(hold->too_long) << "the stop's reply went out before the test had driven the arm";
  EXPECT_TRUE(orvane::test::WaitFor([&] { return arm1_->control_mode() == kModeIdle; }));
  EXPECT_EQ(IdleRequests(*arm1_), 2u);
  MoreCycles(3);
  EXPECT_EQ(log_.Count(kAboutToCollide), 2u);
}

// The second arm's stream reports motion, so its first stop waits for it to
// stand still; meanwhile another client takes it back into motion once its
// states have reported IDLE, and drives it in. The monitor's next stop of that
// arm goes out while the first is still waiting.
TEST_F(MonitorTest, ArmTakenBackIntoMotionDuringItsStopsStandStillWaitIsStoppedAtOnce) {
  Build();
  BothMoving();
  const auto reports_motion = std::make_shared<std::atomic<bool>>(true);
  arm2_->EditStream([reports_motion](orvane_wpx_msgs::msg::AllBasicStreamData& d) {
    if (reports_motion->load())
      for (float& v : d.joint().motor_velocity()) v = 0.5f;
  });
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  zkt::Robot::Impl& robot2 = zkt::Robot::Impl::Of(*pair_->instances().second);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return robot2.ModesKnown().KnownIdle(zkt::ModeRecord::Clock::now()); }));
  arm2_->SetControlMode(kModeJointPosition);
  arm2_->SetJointTargets(kReach);
  const bool stopped_again = orvane::test::WaitFor([&] { return IdleRequests(*arm2_) >= 2; });
  const uint64_t ended = impl().stops_ended_.second.load();
  reports_motion->store(false);
  ASSERT_TRUE(stopped_again);
  EXPECT_EQ(ended, 0u) << "sent only once the first stop had ended";
  StopsOver(Which::kSecond, 2);
  EXPECT_EQ(arm2_->control_mode(), kModeIdle);
}

// The right arm, at rest within the minimum distance, carries out the
// monitor's first IDLE, and another client takes it back into its motion mode
// `delay` later (with none, before any sample can show the IDLE) and drives it
// on toward kThrough; it moves from that IDLE on, so that the first stop never
// sees it stand still. Its later IDLE requests halt it. The states report the
// motion mode from `delay` after the IDLE on, by the arm's own clock: a thread
// that a loaded machine wakes late would leave the arm driving in IDLE, where
// its approach is only settling, until it had passed where a further one
// could be seen. Shared with the handler and the states edit, which the arm
// keeps after a failed assertion.
struct TakenBack {
  using Clock = std::chrono::steady_clock;
  const std::atomic<uint64_t>* stops_ended = nullptr;  // the monitor's count for the arm
  std::atomic<int> idle_requests{0};
  std::atomic<Clock::time_point> taken_back_at{Clock::time_point::max()};
  std::atomic<Clock::time_point> next_idle_at{};
  std::atomic<uint64_t> stops_ended_at_next_idle{0};
  // The monitor's stops of the arm begun, in all and when its next IDLE came.
  std::atomic<int> stops_begun{0};
  std::atomic<int> stops_begun_at_next_idle{0};
};

std::shared_ptr<TakenBack> TakeBackAfterFirstIdle(sim::Arm& arm, std::chrono::milliseconds delay,
                                                  const std::atomic<uint64_t>& stops_ended) {
  const auto taken = std::make_shared<TakenBack>();
  taken->stops_ended = &stops_ended;
  arm.EditStates([taken](zkt_msgs::msg::RealtimeStates& s) {
    if (taken->idle_requests.load() == 1 && TakenBack::Clock::now() >= taken->taken_back_at.load())
      s.system_status().ctrl_mode(kModeJointPosition);
  });
  arm.SetOperationHandler(procedure::kSwitchCtrlMode, [taken, &arm, delay](const auto& request,
                                                                           auto&) {
    const auto mode = static_cast<uint16_t>(request.int_args().at(0));
    if (mode != kModeIdle) return arm.SetControlMode(mode);
    const int n = ++taken->idle_requests;
    if (n > 1) {
      if (n == 2) {
        taken->stops_ended_at_next_idle = taken->stops_ended->load();
        taken->stops_begun_at_next_idle = taken->stops_begun.load();
        taken->next_idle_at = TakenBack::Clock::now();
      }
      arm.SetControlMode(kModeIdle);
      arm.SetJointPositions(arm.joint_positions());
      return;
    }
    arm.SetJointTargets(kThrough);
    taken->taken_back_at = TakenBack::Clock::now() + delay;
    arm.SetControlMode(kModeIdle);
  });
  return taken;
}

class MonitorTakenBackTest : public MonitorTest,
                             public ::testing::WithParamInterface<int> {};

// The arm is not known to be idle, so the monitor decides its next stop as
// soon as the arm is the margin nearer, and that stop's IDLE reaches the arm
// while the first stop is still waiting for it to stand still.
TEST_P(MonitorTakenBackTest, ArmTakenBackBeforeItsIdleShowedIsStoppedAgainAtOnce) {
  const std::chrono::milliseconds delay(GetParam());
  Build();
  BothMoving();
  PlaceRight(kNear);
  const auto taken = TakeBackAfterFirstIdle(*arm2_, delay, impl().stops_ended_.second);
  impl().before_stop_ = [taken](Which arm) {
    if (arm == Which::kSecond) ++taken->stops_begun;
  };
  monitor_->Start(kIntervalMs);
  // Two or more: while the IDLE is on its way the arm comes nearer still.
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) >= 2u; }))
      << "no second stop decided";
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return taken->next_idle_at.load() != TakenBack::Clock::time_point{}; }));
  EXPECT_EQ(taken->stops_ended_at_next_idle.load(), 0u) << "sent once the first stop had ended";
  // Not the first stop's IDLE once more, which it sends when the states still
  // report a motion mode at the end of its stand-still wait.
  EXPECT_GE(taken->stops_begun_at_next_idle.load(), 2) << "not the next stop's IDLE";
  std::printf("taken back %d ms after its IDLE: the next IDLE came %.1f ms later\n", GetParam(),
              std::chrono::duration<double, std::milli>(taken->next_idle_at.load() -
                                                        taken->taken_back_at.load())
                  .count());
  EXPECT_TRUE(orvane::test::WaitFor(
      [&] { return arm1_->control_mode() == kModeIdle && arm2_->control_mode() == kModeIdle; }));
}

INSTANTIATE_TEST_SUITE_P(Delays, MonitorTakenBackTest, ::testing::Values(0, 1, 5));

class MonitorSwitchedBackTest : public MonitorTest,
                                public ::testing::WithParamInterface<int> {};

// Both arms settle over 40 ms after their IDLE, so the right one, driven in at
// 1 rad/s, comes to rest about 10 mm nearer than where it was stopped. Its
// user switches both back to a joint mode (at once, or after a pause) and
// holds them still: they are not stopped again. Driven 7 mm nearer than where
// it came to rest, the right one is. (On a loaded machine the monitor's IDLE
// may take long enough to arrive that the arm comes the margin nearer in its
// motion mode meanwhile and is stopped twice on its way in; that is the
// monitor's own stop, not a stop of arms held still.)
TEST_P(MonitorSwitchedBackTest, ArmsHeldStillAreNotStoppedAgainButDrivenNearerAre) {
  const std::chrono::milliseconds pause(GetParam());
  Build();
  arm1_->SetIdleStopTime(40ms);
  arm2_->SetIdleStopTime(40ms);
  BothMoving();
  monitor_->Start(kIntervalMs);
  arm2_->SetJointTargets(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return pair_->mode() == std::make_pair(zkt::Mode::IDLE, zkt::Mode::IDLE); }));
  if (pause > 0ms) std::this_thread::sleep_for(pause);
  pair_->SwitchMode(zkt::Mode::NRT_JOINT_POSITION);  // once the monitor's stops have ended
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return pair_->mode() ==
           std::make_pair(zkt::Mode::NRT_JOINT_POSITION, zkt::Mode::NRT_JOINT_POSITION);
  })) << "stopped again after the switch: " << IdleRequests(*arm1_) << " and "
      << IdleRequests(*arm2_) << " IDLE requests, " << log_.Count(kAboutToCollide) << " warnings";
  const std::size_t idle_first = IdleRequests(*arm1_), idle_second = IdleRequests(*arm2_);
  const std::size_t warnings = log_.Count(kAboutToCollide);
  const std::vector<double> zeros(7, 0.0), limits(7, 1.0);
  const auto send = [&](const RobotPair::PerArm<std::vector<double>>& positions) {
    pair_->SendJointPosition(positions, {zeros, zeros}, {limits, limits}, {limits, limits});
  };
  // Held where they are for 200 cycles (1 s).
  const uint64_t until = impl().cycles_.load() + 200;
  while (impl().cycles_.load() < until) {
    const auto states = pair_->states();
    ASSERT_NO_THROW(send({states.first.link_position, states.second.link_position}));
    MoreCycles(2);
  }
  EXPECT_EQ(IdleRequests(*arm1_), idle_first);
  EXPECT_EQ(IdleRequests(*arm2_), idle_second);
  EXPECT_EQ(log_.Count(kAboutToCollide), warnings);

  // The right arm alone: the left one's command could otherwise come after
  // the stop of the right one's approach.
  std::vector<double> nearer = pair_->states().second.link_position;
  nearer[1] -= 0.015;
  pair_->instances().second->SendJointPosition(nearer, zeros, limits, limits);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) > idle_second; }));
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) > warnings; }));
}

INSTANTIATE_TEST_SUITE_P(Pauses, MonitorSwitchedBackTest, ::testing::Values(0, 200));

class MonitorDrivenAloneTest : public MonitorTest, public ::testing::WithParamInterface<Which> {};

// Both arms are stopped within the minimum distance and switched back to a
// joint mode; then one arm is driven 15 mm further in while the other is held
// still. Only the driven arm is stopped again, and the warning says so: the
// arm held still is left in its mode, to its user.
TEST_P(MonitorDrivenAloneTest, TheWarningNamesTheOneArmItStops) {
  const Which driven = GetParam();
  const bool left = driven == Which::kFirst;
  sim::Arm& moved = left ? *arm1_ : *arm2_;
  sim::Arm& held = left ? *arm2_ : *arm1_;
  Build();
  // Shared with the monitor's thread, which may outlive this body until TearDown.
  const auto decided = std::make_shared<std::pair<std::atomic<uint64_t>, std::atomic<uint64_t>>>();
  impl().on_stop_decided_ = [decided](Which arm) { ++Its(*decided, arm); };
  BothMoving();
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kStoppingBoth) >= 1u; }));
  BothIdleSeen();
  // On a loaded machine a second stop of both may be decided while the first
  // is on its way: every stop decided has ended before the switch.
  for (Which arm : {Which::kFirst, Which::kSecond}) StopsOver(arm, Its(*decided, arm).load());
  pair_->SwitchMode(zkt::Mode::NRT_JOINT_POSITION);
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return pair_->mode() ==
           std::make_pair(zkt::Mode::NRT_JOINT_POSITION, zkt::Mode::NRT_JOINT_POSITION);
  }));
  MoreCycles(2);
  const std::size_t idle_moved = IdleRequests(moved), idle_held = IdleRequests(held);
  const std::size_t both_stopped = log_.Count(kStoppingBoth);

  // The arms face each other along x: the left one leans toward the right one
  // with its second joint turned the other way.
  std::vector<double> nearer = Its(pair_->states(), driven).link_position;
  nearer[1] += left ? 0.015 : -0.015;
  const std::vector<double> zeros(7, 0.0), limits(7, 1.0);
  pair_->impl().robot(driven).SendJointPosition(nearer, zeros, limits, limits);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(moved) > idle_moved; }));
  const std::string stopping =
      std::string("are about to collide, stopping the ") + (left ? "left" : "right") + " robot ...";
  ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(stopping) == 1u; }));
  const std::regex whole(std::string(R"(\[orvane::qelm::SelfCollisionMonitor\] The left \[link\d\] )"
                                     R"(and right \[link\d\] are about to collide, stopping the )") +
                         (left ? "left" : "right") + R"( robot \.\.\.)");
  const auto lines = log_.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const orvane::test::LogLine& l) {
                            return l.level == spdlog::level::warn && std::regex_match(l.text, whole);
                          }),
            1);
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(held), idle_held);
  EXPECT_EQ(Its(pair_->mode(), left ? Which::kSecond : Which::kFirst),
            zkt::Mode::NRT_JOINT_POSITION);
  EXPECT_EQ(log_.Count(kStoppingBoth), both_stopped);
}

INSTANTIATE_TEST_SUITE_P(Arms, MonitorDrivenAloneTest,
                         ::testing::Values(Which::kFirst, Which::kSecond),
                         [](const auto& info) {
                           return std::string(info.param == Which::kFirst ? "Left" : "Right");
                         });

// The right arm's stops are held back before they go out, as a loaded machine
// may hold back their threads: the arm is moved on and a second stop is
// decided. The first then stops it, its user switches it back and holds it
// still, and only then does the second stop's thread get to run: the approach
// it was for was stopped meanwhile, so it sends nothing.
TEST_F(MonitorTest, StopDecidedBeforeTheArmWasSeenInIdleIsNotSentAfterItsUserTookItBack) {
  Build();
  BothMoving();
  struct Held {
    std::atomic<int> stops{0};
    std::promise<void> release_first, release_later;
    std::shared_future<void> first = release_first.get_future().share();
    std::shared_future<void> later = release_later.get_future().share();
  };
  const auto held = std::make_shared<Held>();
  impl().before_stop_ = [held](Which arm) {
    if (arm != Which::kSecond) return;
    // Bounded, should the test fail first.
    (held->stops++ == 0 ? held->first : held->later).wait_for(10s);
  };
  PlaceRight(kNear);
  monitor_->Start(kIntervalMs);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return held->stops.load() == 1; }));
  MoreCycles(2);  // at rest where it was stopped
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return held->stops.load() == 2; }))
      << "no second stop decided while the first was held";
  // The second stop's cycle is at most the one under way.
  const uint64_t second_decided_by = impl().cycles_.load() + 1;
  held->release_first.set_value();
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm2_) == 1 && pair_->mode().second == zkt::Mode::IDLE; }));
  // A later cycle has known the arm to be idle; on a loaded machine the
  // samples it reads may be too old for that for a while.
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return impl().idle_seen_.second.load() > second_decided_by; }));
  pair_->SwitchMode(zkt::Mode::NRT_JOINT_POSITION);
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return pair_->mode() ==
           std::make_pair(zkt::Mode::NRT_JOINT_POSITION, zkt::Mode::NRT_JOINT_POSITION);
  }));
  // The switch goes through IDLE when its sample is too old, on a loaded
  // machine, to know the arm idle: only what comes after it counts.
  const std::size_t idle_by_the_switch = IdleRequests(*arm2_);

  held->release_later.set_value();
  StopsOver(Which::kSecond, static_cast<uint64_t>(held->stops.load()));
  EXPECT_EQ(IdleRequests(*arm2_), idle_by_the_switch) << "the held stop was sent";
  EXPECT_EQ(arm2_->control_mode(), kModeJointPosition);
  const auto states = pair_->states();
  const std::vector<double> zeros(7, 0.0), limits(7, 1.0);
  EXPECT_NO_THROW(pair_->SendJointPosition(
      {states.first.link_position, states.second.link_position}, {zeros, zeros},
      {limits, limits}, {limits, limits}));
}

TEST_F(MonitorTest, ArmDrivenFurtherInWhileItsStopIsInFlightIsStoppedAgain) {
  TakenBackIntoMotionWhileItsStopIsInFlight(false);
}

TEST_F(MonitorTest, NewApproachWhileAnArmsStopIsInFlightStopsItAgain) {
  TakenBackIntoMotionWhileItsStopIsInFlight(true);
}

// The first arm does not answer; the second arm's stop is in flight when it
// is taken back into motion and driven in, and its next stop queues behind.
// Ending the monitor waits for each arm's stop on the wire, and is done with
// the second arm's stops (the next one not sent) as soon as its own stop on
// the wire has ended, not once the first arm's has run out of attempts.
TEST_F(MonitorTest, EndingIsDoneWithAnArmsStopsWithoutWaitingForTheOtherArm) {
  Build();
  BothMoving();
  sim::OperationFault silent;
  silent.drop_first = std::numeric_limits<int>::max();
  arm1_->InjectOperationFault(procedure::kSwitchCtrlMode, silent);
  const auto hold = HoldFirstIdleReply(*arm2_);
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->mode().second == zkt::Mode::IDLE; }));
  MoreCycles(2);  // the monitor has seen the second arm's IDLE

  arm2_->SetControlMode(kModeJointPosition);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return pair_->mode().second == zkt::Mode::NRT_JOINT_POSITION; }));
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) == 2u; }));
  auto ending = std::async(std::launch::async, [&] { monitor_->Stop(); });
  hold->answer.set_value();
  StopsOver(Which::kSecond, 2);
  // The first arm's stop makes three attempts of 2 s each before it fails.
  EXPECT_LT(IdleRequests(*arm1_), 3u) << "sent only once the first arm's stop had failed";
  ending.get();
  EXPECT_FALSE(hold->too_long) << "the stop's reply went out before the test had driven the arm";
}

// The right arm never answers its mode requests. Driven in by steps, each
// the margin nearer than the last, it gets a stop at each, every one to make
// three attempts, queued on the arm's request channel behind the first.
// Ending the monitor (Stop, or deleting it) waits for the stop on the wire
// alone: none of those behind it is sent, nor reported as failed.
TEST_F(MonitorTest, EndingWaitsForTheStopOnTheWireHoweverManyQueueBehindIt) {
  constexpr int kSteps = 5;
  constexpr auto kAttempts = static_cast<std::size_t>(zkt_impl::OperationsRPC::kAttempts);
  const char kSecondFailed[] = "[orvane::qelm::RobotPair::Stop](second) Failed to stop the robot";
  sim::OperationFault silent;
  silent.drop_first = std::numeric_limits<int>::max();
  arm2_->InjectOperationFault(procedure::kSwitchCtrlMode, silent);
  // Attempts of 1 s: the stops still queue, and the test takes half as long.
  zkt::Robot::Impl::Of(*pair_->instances().second).client_->operations_rpc_.SetReplyTimeout(1.0);
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "stopped");
    log_.Clear();
    Build();
    PlaceRight(kUpright);
    BothMoving();
    const auto begun = std::make_shared<std::atomic<int>>(0);
    impl().before_stop_ = [begun](Which arm) {
      if (arm == Which::kSecond) ++*begun;
    };
    monitor_->Start(kIntervalMs);
    // From kNear (37 mm apart) on by about 7 mm a step.
    for (int step = 0; step < kSteps; ++step) {
      std::vector<float> joints = kNear;
      joints[1] -= 0.015f * static_cast<float>(step);
      PlaceRight(joints);
      ASSERT_TRUE(orvane::test::WaitFor([&] { return begun->load() > step; }))
          << "no stop at step " << step;
      MoreCycles(2);  // at rest there: the next step is measured from here
    }
    const std::size_t idle = IdleRequests(*arm2_);
    const std::size_t failed = log_.Count(kSecondFailed);  // stops that failed by now
    if (destroy) {
      monitor_.reset();
    } else {
      monitor_->Stop();
    }
    EXPECT_LE(IdleRequests(*arm2_) - idle, kAttempts)
        << IdleRequests(*arm2_) << " IDLE requests in all, " << idle << " before ending";
    EXPECT_LE(log_.Count(kSecondFailed), failed + 1) << "stops not sent reported as failed";
  }
}

// Stop and the destructor wake the monitor from its sleep. Without that they
// would sleep out the interval, far longer than the test's bounded wait: the
// call still running then cannot be cleaned up, and the test binary ends.
TEST_F(MonitorTest, StopAndDestructionDoNotWaitOutTheInterval) {
  struct Case {
    uint32_t interval_ms;
    bool destroy;
  };
  const Case kCases[] = {
      {20000, false}, {20000, true}, {std::numeric_limits<uint32_t>::max(), false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.interval_ms << (c.destroy ? " ms, destroyed" : " ms"));
    Build();
    monitor_->Start(c.interval_ms);
    // The first cycle is over: asleep until the next.
    ASSERT_TRUE(orvane::test::WaitFor([&] { return impl().cycles_.load() >= 1; }));
    std::atomic<bool> returned{false};
    std::thread ending([&] {
      if (c.destroy) {
        monitor_.reset();
      } else {
        monitor_->Stop();
      }
      returned = true;
    });
    if (!orvane::test::WaitFor([&] { return returned.load(); })) {
      ADD_FAILURE() << "the monitor sleeps out its interval";
      std::fflush(stdout);
      std::_Exit(1);
    }
    ending.join();
    EXPECT_TRUE(log_.Has(debug, kThreadExited));
    log_.Clear();
  }
}

// A console that takes no more output holds up the approach warning, not the
// stop: both arms get it while the warning waits.
TEST_F(MonitorTest, StopsReachTheArmsWhileTheWarningWaitsForTheConsole) {
  Build();
  BothMoving();
  orvane::test::LogGate console(kAboutToCollide);
  monitor_->Start(kIntervalMs);
  PlaceRight(kReach);
  EXPECT_TRUE(console.WaitHeld());
  EXPECT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }, 5s));
}

// The first arm does not answer its mode requests, so its stop stays under way
// for seconds. Meanwhile the healthy second arm, taken back into motion by its
// user, is driven in further: it is stopped within a few cycles, not taken for
// the arms settling after the first stop.
TEST_F(MonitorTest, HealthyArmDrivenInIsStoppedWhileTheOtherArmsStopGoesUnanswered) {
  Build();
  BothMoving();
  sim::OperationFault silent;
  silent.drop_first = std::numeric_limits<int>::max();
  arm1_->InjectOperationFault(procedure::kSwitchCtrlMode, silent);
  monitor_->Start(kIntervalMs);
  PlaceRight(kNear);
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    return IdleRequests(*arm2_) == 1 && pair_->mode().second == zkt::Mode::IDLE;
  }));
  StopsOver(Which::kSecond, 1);

  arm2_->SetControlMode(kModeJointPosition);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return pair_->mode().second == zkt::Mode::NRT_JOINT_POSITION; }));
  const uint64_t cycles = impl().cycles_.load();
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 2; }));
  // Far fewer than the 1200 cycles of the other arm's three attempts of 2 s.
  EXPECT_LE(impl().cycles_.load() - cycles, 200u);
  // The first arm's stop makes three attempts of 2 s each before it fails.
  EXPECT_LT(IdleRequests(*arm1_), 3u) << "stopped only once the other arm's stop had ended";
  // The request is journalled as it arrives; the arm takes the mode a moment later.
  EXPECT_TRUE(orvane::test::WaitFor([&] { return arm2_->control_mode() == kModeIdle; }));
  // The warning is written once the stops are out, so it may follow the request.
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kAboutToCollide) == 2u; }));
  EXPECT_EQ(pair_->mode().first, zkt::Mode::NRT_JOINT_POSITION);  // still unanswered
}

TEST_F(MonitorTest, OverrunWarningsAreLimitedToOnePerSecond) {
  Build();
  const auto start = std::chrono::steady_clock::now();
  monitor_->Start(0);  // every cycle overruns
  MoreCycles(300);
  monitor_->Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::size_t lines = log_.Count(kOverrun);
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 1 + static_cast<std::size_t>(seconds)) << seconds << " s";
  // A later report says how many it stands for.
  EXPECT_EQ(log_.Count("more overruns since the last report"), lines - 1);
}

TEST_F(MonitorTest, EveryLinkWithAMeshIsProtectedAndOthersAreNamed) {
  // Left arm: each link's file holds two solids, a small one far off first.
  const std::string small_far = sim::CapsuleStl(0.005, {0, 0, 0.01}, 6, 2);
  for (const auto& [link, stl] : sim::ArmCollisionMeshes(7))
    arm1_->PutFile(sim::FileKind::kModel, "meshes/collision/" + link + ".stl",
                   ToBytes(sim::AsciiStl({{small_far, {0, 0, 3}}, {stl, {0, 0, 0}}})));
  // Right arm: the meshes are named ".STL", and link2's is of a type the
  // collision model does not read.
  EditUrdf(*arm2_, "collision/link2.stl\"", "collision/link2.dae\"");
  EditUrdf(*arm2_, ".stl\"", ".STL\"");
  for (const auto& [link, stl] : sim::ArmCollisionMeshes(7))
    arm2_->PutFile(sim::FileKind::kModel, "meshes/collision/" + link + ".STL", ToBytes(stl));
  arm2_->PutFile(sim::FileKind::kModel, "meshes/collision/link2.dae", ToBytes("<COLLADA/>"));

  Build();
  EXPECT_EQ(impl().collision_.L_collision_objects_.link_names.size(), 8u);
  EXPECT_EQ(impl().collision_.R_collision_objects_.link_names.size(), 7u);
  EXPECT_TRUE(std::filesystem::is_regular_file("R_coll_meshes/link3.STL"));
  EXPECT_EQ(log_.Count("The right arm's link [link2] has no collision mesh"), 1u);
  EXPECT_TRUE(log_.Has(spdlog::level::warn,
                       "[orvane::qelm::SelfCollisionMonitor] The right arm's link [link2] has no "
                       "collision mesh and is not checked for collision"));
  // Only link2 lost its mesh: the massless flange has none to lose.
  EXPECT_EQ(log_.Count("has no collision mesh and is not checked for collision"), 1u);

  BothMoving();
  monitor_->Start(kIntervalMs);
  PlaceRight(kReach);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  EXPECT_TRUE(orvane::test::WaitFor([&] {
    return log_.Count("The left [link5] and right [link7] are about to collide") == 1u;
  }));
}

TEST_F(MonitorTest, LinksWithGeometryTheModelCannotUseAreNamedOnce) {
  // Right arm: three links with collision shapes the model does not read.
  const auto mesh_of = [](const std::string& link) {
    return "<mesh filename=\"package://meshes/collision/" + link + ".stl\"/>";
  };
  EditUrdf(*arm2_, mesh_of("link3"), "<box size=\"0.1 0.1 0.2\"/>");
  EditUrdf(*arm2_, mesh_of("link4"), "<cylinder radius=\"0.05\" length=\"0.2\"/>");
  EditUrdf(*arm2_, mesh_of("link5"), "<sphere radius=\"0.05\"/>");
  // Left arm: link6 has no <collision> at all, and a mesh of another type that
  // an earlier arm left in the folder does not make it one that lost its mesh.
  EditUrdf(*arm1_,
           "    <collision><geometry>" + mesh_of("link6") + "</geometry></collision>\n", "");
  std::filesystem::create_directory("L_coll_meshes");
  std::ofstream("L_coll_meshes/link6.dae") << "<COLLADA/>";

  Build();
  EXPECT_EQ(impl().collision_.L_collision_objects_.link_names.size(), 7u);
  EXPECT_EQ(impl().collision_.R_collision_objects_.link_names.size(), 5u);
  for (const char* link : {"link3", "link4", "link5"}) {
    SCOPED_TRACE(link);
    EXPECT_TRUE(log_.Has(spdlog::level::warn,
                         std::string("[orvane::qelm::SelfCollisionMonitor] The right arm's link [") +
                             link + "] has no collision mesh and is not checked for collision"));
  }
  // Once each, and nothing for link6 or the flanges.
  EXPECT_EQ(log_.Count("has no collision mesh and is not checked for collision"), 3u);
}

TEST_F(MonitorTest, EveryCollisionElementOfALinkCounts) {
  const auto collision_of = [](const std::string& geometry) {
    return "<collision><geometry>" + geometry + "</geometry></collision>";
  };
  const auto after_mesh_of = [](const std::string& link) {
    return "collision/" + link + ".stl\"/></geometry></collision>";
  };
  // Right arm: link1 gets a second STL mesh, a rod reaching 0.5 m toward the
  // left arm, within the minimum distance of it while both stand upright;
  // link3 a box and a sphere beside its own mesh.
  EditUrdf(*arm2_, after_mesh_of("link1"),
           after_mesh_of("link1") +
               collision_of("<mesh filename=\"package://meshes/collision/rod.stl\"/>"));
  arm2_->PutFile(sim::FileKind::kModel, "meshes/collision/rod.stl",
                 ToBytes(sim::CapsuleStl(0.02, {-0.5, 0, 0.1})));
  EditUrdf(*arm2_, after_mesh_of("link3"),
           after_mesh_of("link3") + collision_of("<box size=\"0.1 0.1 0.1\"/>") +
               collision_of("<sphere radius=\"0.1\"/>"));

  Build();
  EXPECT_EQ(impl().collision_.R_collision_objects_.link_names.size(), 8u);
  EXPECT_TRUE(log_.Has(spdlog::level::warn,
                       "[orvane::qelm::SelfCollisionMonitor] The right arm's link [link3] has "
                       "collision geometry other than STL meshes, which is not checked for "
                       "collision"));
  EXPECT_EQ(log_.Count("is not checked for collision"), 1u);  // link3 once, link1 not at all

  BothMoving();
  monitor_->Start(kIntervalMs);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  EXPECT_TRUE(orvane::test::WaitFor(
      [&] { return log_.Count("and right [link1] are about to collide") == 1u; }));
}

// A <collision> element's origin places its mesh in the link frame: the
// monitor measures, and stops, where the URDF puts the mesh. Only the bases
// are loaded, upright capsules 0.6 m apart along x, whose frames are the
// world's axes.
TEST_F(MonitorTest, CollisionOriginsPlaceTheMeshesMeasured) {
  std::vector<std::string> skipped;
  for (int i = 1; i <= 7; ++i) skipped.push_back("link" + std::to_string(i));
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    const auto states = pair_->states();
    return states.first.link_position.size() == 7 && states.second.link_position.size() == 7;
  }));
  const auto closest = [&] {
    Build(skipped);
    const auto& set = impl().collision_;
    std::vector<Eigen::Isometry3d> L(set.L_collision_objects_.objects.size());
    std::vector<Eigen::Isometry3d> R(set.R_collision_objects_.objects.size());
    const auto states = pair_->states();
    impl().PlaceLinks(states.first, states.second, L, R);
    return impl().collision_.Closest().distance;
  };
  const std::string base_mesh = "<mesh filename=\"package://meshes/collision/link0.stl\"/>";
  const std::string base_collision = "<collision><geometry>" + base_mesh + "</geometry></collision>";
  const double apart = closest();
  ASSERT_GT(apart, 0.4);

  // 0.1 m toward the left arm.
  EditUrdf(*arm2_, base_collision,
           "<collision><origin xyz=\"-0.1 0 0\"/><geometry>" + base_mesh + "</geometry></collision>");
  EXPECT_NEAR(closest(), apart - 0.1, 1e-6);

  // The left arm's base gets a second mesh, 4 cm from the right arm's:
  // within the minimum distance, so the arms are stopped.
  char x[32];
  *std::to_chars(x, x + sizeof x - 1, apart - 0.1 - 0.04).ptr = '\0';
  EditUrdf(*arm1_, base_collision,
           base_collision + "<collision><origin xyz=\"" + x + " 0 0\"/><geometry>" + base_mesh +
               "</geometry></collision>");
  EXPECT_NEAR(closest(), 0.04, 1e-6);
  BothMoving();
  monitor_->Start(kIntervalMs);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return IdleRequests(*arm1_) == 1 && IdleRequests(*arm2_) == 1; }));
  EXPECT_TRUE(orvane::test::WaitFor([&] {
    return log_.Count("The left [link0] and right [link0] are about to collide") == 1u;
  }));
}

TEST_F(MonitorTest, EmptyJointStatesAreLoggedAndTheMonitorGoesOn) {
  Build();
  BothMoving();
  arm1_->SetListLength(sim::JointList::kLinkPosition, 0);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->states().first.link_position.empty(); }));
  monitor_->Start(kIntervalMs);
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return log_.Count("[orvane::qelm::SelfCollisionMonitor] Monitor cycle failed: ") > 0; }));

  arm1_->SetListLength(sim::JointList::kLinkPosition, std::nullopt);
  PlaceRight(kReach);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 1; }));
}

TEST_F(MonitorTest, StartWhileRunningIsRefusedAndTheThreadGoesOn) {
  Build();
  BothMoving();
  monitor_->Start(kIntervalMs);
  try {
    monitor_->Start(kIntervalMs);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "[orvane::qelm::SelfCollisionMonitor::Start] The collision monitor is already "
                 "started and running");
  }
  PlaceRight(kReach);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm2_) == 1; }));
  const char kRunning[] =
      "[orvane::qelm::SelfCollisionMonitor::Start] Running collision monitor at 5 ms interval, or "
      "200 Hz frequency";
  EXPECT_EQ(log_.Count(kRunning), 1u);

  monitor_->Stop();
  EXPECT_EQ(log_.Count(kThreadExited), 1u);
  monitor_->Start(kIntervalMs);  // a new thread
  EXPECT_TRUE(orvane::test::WaitFor([&] { return log_.Count(kRunning) == 2; }));
}

// Where the process may, the cycles and the stops run ahead of every thread
// of ordinary priority, which a busy machine keeps from a core for tens of
// milliseconds now and then; cycles with no period between them, which would
// never let their core go, and a process that may not, keep the ordinary.
TEST_F(MonitorTest, CyclesAndStopsRunAtRealTimeWhereTheProcessMay) {
  Build();
  struct Case {
    const char* name;
    bool permitted;
    uint32_t interval_ms;
  };
  const Case kCases[] = {{"as the process is", true, kIntervalMs},
                         {"with no period", true, 0},
                         {"without the permission", false, kIntervalMs}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    {
      std::optional<orvane::test::OrdinaryPriorityOnly> ordinary;
      if (!c.permitted) ordinary.emplace();
      const bool may = orvane::test::ProcessMayRaise();
      monitor_->Start(c.interval_ms);
      MoreCycles(2);
      const int pid = 0;  // this process
      const int real_time = may ? SCHED_FIFO : SCHED_OTHER;
      EXPECT_EQ(orvane::test::PoliciesOf(pid, "qelm-monitor"),
                std::vector<int>{c.interval_ms > 0 ? real_time : SCHED_OTHER});
      const auto stops = orvane::test::PoliciesOf(pid, "qelm-stop");
      EXPECT_GE(stops.size(), 2u);  // one waits ready for each arm
      EXPECT_EQ(stops, std::vector<int>(stops.size(), real_time));
    }
    monitor_->Stop();
  }
}

TEST_F(MonitorTest, StopWithoutThreadLogsNothingAndDestructionJoins) {
  Build();
  monitor_->Stop();
  monitor_->Stop();
  EXPECT_EQ(log_.Count(kThreadExited), 0u);

  monitor_->Start(kIntervalMs);
  MoreCycles(2);
  monitor_.reset();  // running
  EXPECT_TRUE(log_.Has(debug, kThreadExited));
}

TEST_F(MonitorTest, MinimumDistanceIsRefusedUnlessFiniteAndPositiveAndAppliesWhileRunning) {
  Build();
  const double kRefused[] = {std::nan(""), 0.0, -0.0, -1.0,
                             std::numeric_limits<double>::infinity()};
  for (double d : kRefused) {
    SCOPED_TRACE(d);
    try {
      monitor_->SetMinDistance(d);
      ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()).rfind("[orvane::qelm::SelfCollisionMonitor::SetMinDistance] ", 0), 0u)
          << e.what();
    }
  }
  EXPECT_EQ(impl().min_distance_.load(), 0.05);

  // Upright at kBaseGap the arms are clear of 0.05 m but not of 0.5 m.
  BothMoving();
  monitor_->Start(kIntervalMs);
  MoreCycles(3);
  EXPECT_EQ(IdleRequests(*arm1_), 0u);
  monitor_->SetMinDistance(0.5);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return IdleRequests(*arm1_) == 1; }));
}

// The monitor's bounded query against the exact one on the arms' own meshes
// and kinematics; the poses are set directly, without the monitor thread.
using MonitorQueryTest = MonitorTest;

TEST_F(MonitorQueryTest, BoundedQueryFindsTheVerdictAndPairOfTheExactOne) {
  Build();
  auto& collision = impl().collision_;
  std::vector<Eigen::Isometry3d> L(collision.L_collision_objects_.link_names.size());
  std::vector<Eigen::Isometry3d> R(collision.R_collision_objects_.link_names.size());
  zkt::RobotStates first, second;
  first.link_position.assign(7, 0);
  first.link_velocity.assign(7, 0);
  second = first;

  std::mt19937 rng(25);
  std::uniform_real_distribution<double> joint(-1.5, 1.5), lean(0.1, 0.9), within(1e-6, 1e-3);
  std::size_t contact = 0, near = 0, far = 0;
  for (int i = 0; i < 1000; ++i) {
    for (auto& q : first.link_position) q = joint(rng);
    for (auto& q : second.link_position) q = joint(rng);
    if (i % 2 == 1) {  // half of them leaning toward each other
      first.link_position[1] = lean(rng);
      second.link_position[1] = -lean(rng);
    }
    impl().PlaceLinks(first, second, L, R);
    const auto exact = collision.Closest();
    ASSERT_FALSE(exact.L_link.empty());
    (exact.distance <= 0 ? contact : exact.distance < 0.05 ? near : far)++;
    // The monitor's default and thresholds within 1 mm of the distance.
    const double off = within(rng);
    for (double threshold : {0.05, exact.distance + off, exact.distance - off, exact.distance}) {
      SCOPED_TRACE(::testing::Message() << "pose " << i << ", distance " << exact.distance
                                        << ", threshold " << threshold);
      const bool want = exact.distance < threshold;
      ASSERT_EQ(collision.IsCollisionImminent(threshold), want);
      if (want) {
        EXPECT_EQ(collision.L_closest_link_, exact.L_link);
        EXPECT_EQ(collision.R_closest_link_, exact.R_link);
        EXPECT_EQ(collision.closest_distance_, exact.distance);
      }
    }
  }
  // The table holds touching, near and far arms.
  EXPECT_GE(contact, 50u);
  EXPECT_GE(near, 50u);
  EXPECT_GE(far, 500u);
}

}  // namespace
}  // namespace orvane::qelm
