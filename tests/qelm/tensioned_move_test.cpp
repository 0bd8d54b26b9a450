// The steps of the tensioned move on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "qelm/tensioned_move.h"
#include "support/expect_throw.h"

namespace orvane::qelm::tension {
namespace {

constexpr double kPi = 3.14159265358979323846;

Eigen::Isometry3d At(double x, double y, double z, double yaw = 0) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  t.translation() = Eigen::Vector3d(x, y, z);
  return t;
}

TEST(TensionedMoveTest, PoseConversions) {
  // An all-zero quaternion is the identity; others are normalised first.
  EXPECT_TRUE(PoseToTransform({1, 2, 3, 0, 0, 0, 0}).linear().isIdentity(0));
  EXPECT_TRUE(PoseToTransform({0, 0, 0, 2, 0, 0, 0}).linear().isIdentity(1e-15));
  const Eigen::Isometry3d half_turn = PoseToTransform({0, 0, 0, 0, 0, 0, 3});
  EXPECT_TRUE(half_turn.linear().isApprox(At(0, 0, 0, kPi).linear(), 1e-12));
  EXPECT_TRUE(half_turn.translation().isZero(0));

  const Pose pose{0.1, -0.2, 0.3, std::cos(0.2), 0, 0, std::sin(0.2)};
  const Pose back = TransformToPose(PoseToTransform(pose));
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(back[i], pose[i], 1e-12) << i;

  zkt::RobotStates states;
  states.tcp_pose = {0.4, 0, 0.6, 1, 0, 0, 0};
  EXPECT_TRUE(WorldPose(states, {1, 2, 3}).translation().isApprox(Eigen::Vector3d(1.4, 2, 3.6)));
}

TEST(TensionedMoveTest, PullDirection) {
  EXPECT_TRUE(PullDirection(At(0, 0, 0), At(0, 3, 4)).isApprox(Eigen::Vector3d(0, 0.6, 0.8)));
  EXPECT_TRUE(PullDirection(At(1, 1, 1), At(1, 1, 1)).isZero(0));  // coincident tool points
}

TEST(TensionedMoveTest, TensionStep) {
  const Eigen::Vector3d u(1, 0, 0);
  struct Case {
    const char* name;
    double tension;
    Eigen::Vector3d force;
    Eigen::Vector3d direction;
    bool done;
    double step;
  };
  const Case kCases[] = {
      {"error of exactly 0.5 N pulls on", 10, {9.5, 0, 0}, u, false, kStep},
      {"error of exactly -0.5 N pushes on", 10, {10.5, 0, 0}, u, false, -kStep},
      {"inside the band", 10, {9.6, 3, 0}, u, true, 0},
      {"size of the error does not matter", 100, {0, 0, 0}, u, false, kStep},
      {"force across the line is not pull", 10, {0, 10, 0}, u, false, kStep},
      {"coincident points never pull", 10, {10, 0, 0}, Eigen::Vector3d::Zero(), false, kStep},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto step = TensionStep(c.tension, c.force, c.direction);
    ASSERT_EQ(!step.has_value(), c.done);
    if (step) {
      EXPECT_EQ(*step, c.step);
    }
  }
  EXPECT_DOUBLE_EQ(kStep, 0.00003);
}

TEST(TensionedMoveTest, ArrivalExcludesItsLimits) {
  const Pose target{0, 0, 0, 1, 0, 0, 0};
  const double degree = 3.14159265359 / 180;
  struct Case {
    const char* name;
    Eigen::Isometry3d leader;
    bool arrived;
  };
  const Case kCases[] = {
      {"on target", At(0, 0, 0), true},
      {"exactly 5 mm", At(0.005, 0, 0), false},
      {"just inside 5 mm", At(0.00499, 0, 0), true},
      {"just over one degree", At(0, 0, 0, degree * 1.0001), false},
      {"just under one degree", At(0, 0, 0, degree * 0.9999), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Arrived(c.leader, target), c.arrived);
  }
  // A target quaternion that is not unit is normalised first.
  EXPECT_TRUE(Arrived(At(0, 0, 0), {0, 0, 0, 5, 0, 0, 0}));
}

TEST(TensionedMoveTest, FollowLimitGrowsWithDistanceAndTurn) {
  const Bounds bounds;  // 3 times the plain time, plus 5 s
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    Pose target;
    double linear_vel, angular_vel, linear_acc, angular_acc;
    milliseconds want;
  };
  const Case kCases[] = {
      // 2 s at full speed, 0.25 s more to speed up and slow down.
      {"1 m at 0.5 m/s", {1, 0, 0, 1, 0, 0, 0}, 0.5, 1.0, 2, 5, milliseconds(11750)},
      {"half a turn at 1 rad/s", {0, 0, 0, 0, 0, 0, 1}, 0.5, 1.0, 2, 5,
       milliseconds(static_cast<long>(3000 * kPi)) + milliseconds(600 + 5000)},
      // Never at full speed: 10 s speeding up and 10 s slowing down, not the
      // 2 s the speed alone would give.
      {"slow acceleration", {1, 0, 0, 1, 0, 0, 0}, 0.5, 1.0, 0.01, 5, milliseconds(65000)},
      {"a zero velocity is capped", {1, 0, 0, 1, 0, 0, 0}, 0.0, 1.0, 2, 5,
       milliseconds(3605000)},
      {"a zero acceleration is capped", {1, 0, 0, 1, 0, 0, 0}, 0.5, 1.0, 0, 5,
       milliseconds(3605000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = FollowLimit(At(0, 0, 0), c.target, c.linear_vel, c.angular_vel,
                                 c.linear_acc, c.angular_acc, bounds);
    EXPECT_NEAR(static_cast<double>(got.count()), static_cast<double>(c.want.count()), 1.0);
  }
}

TEST(TensionedMoveTest, ArgumentsTheArmWouldRefuse) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Pose good{0.4, 0.3, 0.6, 1, 0, 0, 0};
  const char* kTension = "Input parameter [tension_force] must be greater than 0";
  const char* kTarget = "Input parameter [target] contains value outside the valid range";
  const char* kNoRotation = "Input parameter [target] contains a zero quaternion";
  const char* kLimits =
      "Input parameters [linear_vel, angular_vel, linear_acc, angular_acc] must be greater than 0";
  struct Case {
    const char* name;
    ReferenceArm ref_arm;
    Pose target;
    double tension, linear_vel, angular_vel, linear_acc, angular_acc;
    const char* error;  // nullptr: accepted
  };
  const Case kCases[] = {
      {"all good", ReferenceArm::RIGHT, good, 5, 0.1, 0.5, 2, 5, nullptr},
      {"unnormalised quaternion", ReferenceArm::LEFT, {0, 0, 0, 0, 0, 0, 1e-3}, 5, 0.1, 0.5, 2, 5,
       nullptr},
      {"ref_arm first", ReferenceArm::UNKOWN, good, nan, 0, 0, 0, 0,
       "Input parameter [ref_arm] is not set"},
      {"NaN tension", ReferenceArm::LEFT, good, nan, 0.1, 0.5, 2, 5, kTension},
      {"zero tension", ReferenceArm::LEFT, good, 0, 0.1, 0.5, 2, 5, kTension},
      {"pushing tension", ReferenceArm::LEFT, good, -5, 0.1, 0.5, 2, 5, kTension},
      {"infinite tension", ReferenceArm::LEFT, good, inf, 0.1, 0.5, 2, 5, kTension},
      {"NaN coordinate", ReferenceArm::LEFT, {nan, 0.3, 0.6, 1, 0, 0, 0}, 5, 0.1, 0.5, 2, 5,
       kTarget},
      {"infinite quaternion value", ReferenceArm::LEFT, {0.4, 0.3, 0.6, 1, 0, inf, 0}, 5, 0.1,
       0.5, 2, 5, kTarget},
      {"all-zero quaternion", ReferenceArm::LEFT, {0.4, 0.3, 0.6, 0, 0, 0, 0}, 5, 0.1, 0.5, 2, 5,
       kNoRotation},
      // Not zero as a double, but zero once sent as floats, as the leader sends it.
      {"quaternion that narrows to zero", ReferenceArm::LEFT, {0.4, 0.3, 0.6, 1e-46, 0, -1e-50, 0},
       5, 0.1, 0.5, 2, 5, kNoRotation},
      {"zero linear_vel", ReferenceArm::LEFT, good, 5, 0, 0.5, 2, 5, kLimits},
      {"NaN angular_vel", ReferenceArm::LEFT, good, 5, 0.1, nan, 2, 5, kLimits},
      {"negative linear_acc", ReferenceArm::LEFT, good, 5, 0.1, 0.5, -2, 5, kLimits},
      {"infinite angular_acc", ReferenceArm::LEFT, good, 5, 0.1, 0.5, 2, inf, kLimits},
      // What the arm itself refuses: below the double's epsilon.
      {"next to nothing", ReferenceArm::LEFT, good, 5, 1e-17, 0.5, 2, 5, kLimits},
      // Beyond the float range, as the arm sends them.
      {"coordinate beyond a float", ReferenceArm::LEFT, {1e39, 0.3, 0.6, 1, 0, 0, 0}, 5, 0.1, 0.5,
       2, 5, kTarget},
      {"limit beyond a float", ReferenceArm::LEFT, good, 5, 0.1, 0.5, 1e39, 5,
       "Input parameter [linear_acc] is outside the valid range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto call = [&] {
      CheckArguments(c.ref_arm, c.target, c.tension, c.linear_vel, c.angular_vel, c.linear_acc,
                     c.angular_acc);
    };
    if (c.error == nullptr) {
      EXPECT_NO_THROW(call());
    } else {
      orvane::test::ExpectThrowExactly(call, typeid(std::invalid_argument),
                                       std::string("[orvane::qelm::MoveTensioned] ") + c.error);
    }
  }
}

TEST(TensionedMoveTest, StallNeedsTwoSecondsWithoutProgress) {
  using std::chrono::milliseconds;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<Remaining(int ms)> way;  // the leader's way left at each 20 ms reading
    std::optional<int> stalls_at_ms;
  };
  const Case kCases[] = {
      {"steady approach", [](int ms) { return Remaining{1.0 - ms * 5e-5, 0.6 - ms * 1e-4}; },
       std::nullopt},
      {"creeping at 0.5 mm/s", [](int ms) { return Remaining{1.0 - ms * 5e-7, 0}; },
       std::nullopt},
      {"turning in place", [](int ms) { return Remaining{0.002, 3.0 - ms * 5e-4}; }, std::nullopt},
      {"stopped at the edge after 1 s",
       [](int ms) { return Remaining{ms < 1000 ? 1.0 - ms * 1e-4 : 0.9, 0}; }, 3000},
      {"noise within the band",
       [](int ms) { return Remaining{0.9 + 0.0004 * (ms / 20 % 2), 0.001 * (ms / 20 % 2)}; }, 2000},
      {"moving away", [](int ms) { return Remaining{1.0 + ms * 1e-4, 0}; }, 2000},
      {"no reading", [nan](int) { return Remaining{nan, nan}; }, 2000},
  };
  const std::chrono::steady_clock::time_point t0{};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    constexpr double kFar = std::numeric_limits<double>::infinity();
    Progress progress{{kFar, kFar}, t0};
    std::optional<int> stalled;
    for (int ms = 0; ms <= 5000 && !stalled; ms += 20) {
      if (Stalled(progress, c.way(ms), t0 + milliseconds(ms), kStallTime)) stalled = ms;
    }
    EXPECT_EQ(stalled, c.stalls_at_ms);
  }
}

TEST(TensionedMoveTest, FollowEndsOnlyWithTheFollowerInItsPlace) {
  using std::chrono::milliseconds;
  using What = FollowVerdict::What;
  // Way left at each 20 ms reading: the leader to the target, the follower to
  // its place beside the leader.
  using Way = std::function<Remaining(int ms)>;
  const Way there = [](int) { return Remaining{0.001, 0.001}; };
  const Way beyond_reach = [](int) { return Remaining{0.03, 0}; };  // 30 mm short, for good
  const Way arrives_at_1s = [](int ms) { return Remaining{std::max(0.0, 0.5 - ms * 5e-4), 0}; };
  struct Case {
    const char* name;
    Way leader, follower;
    What what;
    int at_ms;
  };
  const Case kCases[] = {
      {"both there at once", there, there, What::kDone, 0},
      {"follower waits for the leader", arrives_at_1s, there, What::kDone, 1000},
      // The follower's 2 s count from the leader's arrival, not from the start.
      {"follower beyond its reach", arrives_at_1s, beyond_reach, What::kFollowerStalled, 3000},
      {"follower catching up at 10 mm/s", there,
       [](int ms) { return Remaining{0.0301 - ms * 1e-5, 0}; }, What::kDone, 2520},
      {"follower turned over a degree", there, [](int) { return Remaining{0, 0.02}; },
       What::kFollowerStalled, 2000},
      {"follower far while the leader is stuck", [](int) { return Remaining{0.9, 0}; },
       beyond_reach, What::kLeaderStalled, 2000},
  };
  const std::chrono::steady_clock::time_point t0{};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FollowJudge judge(0.1, 0.5, 2, 5, t0);
    FollowVerdict verdict;
    int ms = 0;
    for (; ms <= 10000; ms += 20) {
      verdict = judge.Judge(c.leader(ms), c.follower(ms), t0 + milliseconds(ms));
      if (verdict.what != What::kGoOn) break;
    }
    EXPECT_EQ(verdict.what, c.what);
    EXPECT_EQ(ms, c.at_ms);
    if (c.what != What::kDone) {
      EXPECT_EQ(verdict.window, kStallTime);
    }
    EXPECT_EQ(judge.leader_there(), c.what != What::kLeaderStalled);
  }
}

TEST(TensionedMoveTest, StallTimeAllowsForASlowLeader) {
  using std::chrono::milliseconds;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Remaining far{1, 1};
  struct Case {
    const char* name;
    Remaining left;
    double linear_vel, angular_vel, linear_acc, angular_acc;
    milliseconds want;
  };
  const Case kCases[] = {
      {"usual limits", far, 0.1, 0.5, 2, 5, milliseconds(2000)},
      // Twice 0.5 mm at 0.1 mm/s, after 0.05 ms of speeding up.
      {"slow linear_vel", far, 1e-4, 0.5, 2, 5, milliseconds(10000)},
      // 0.25 mm speeding up and 0.25 mm slowing down: 2 sqrt(5) s, twice.
      {"slow linear_acc", far, 0.1, 0.5, 1e-4, 5, milliseconds(8944)},
      {"slow angular_vel", far, 0.1, 1e-4, 2, 5, milliseconds(40000)},
      {"next to nothing is capped", far, 1e-15, 0.5, 2, 5, milliseconds(3600000)},
      // Only what is still outside its arrival band sets the window.
      {"orientation reached", {1, 0.017}, 0.1, 1e-4, 2, 5, milliseconds(2000)},
      {"position reached", {0.0049, 1}, 1e-4, 0.5, 2, 5, milliseconds(2000)},
      {"position at its arrival limit", {0.005, 0}, 1e-4, 0.5, 2, 5, milliseconds(10000)},
      {"no reading", {nan, nan}, 1e-4, 1e-4, 2, 5, milliseconds(40000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = StallTime(c.left, c.linear_vel, c.angular_vel, c.linear_acc, c.angular_acc);
    EXPECT_NEAR(static_cast<double>(got.count()), static_cast<double>(c.want.count()), 1.0);
  }
}

// Way covered `t` seconds after leaving rest, toward a point `way` off, at
// most `vel` fast, speeding up and slowing down at `acc`; only `reach` of it
// can be covered.
double Covered(double t, double way, double vel, double acc, double reach) {
  if (t <= 0 || way <= 0) return 0;
  const double ramp = std::min(vel / acc, std::sqrt(way / acc));  // time to top speed
  const double top = acc * ramp;
  const double total = 2 * ramp + (way - top * ramp) / top;
  double s = way;
  if (t < ramp) {
    s = acc * t * t / 2;
  } else if (t < total - ramp) {
    s = top * ramp / 2 + top * (t - ramp);
  } else if (t < total) {
    s = way - acc * (total - t) * (total - t) / 2;
  }
  return std::min(s, reach);
}

// A leader moving as commanded, toward a target it may not reach.
struct Leader {
  double distance, angle;              // way to go at the command
  double distance_reach, angle_reach;  // what it can cover of each
  double linear_vel, angular_vel, linear_acc, angular_acc;
};

// The follow phase's arrival and stall tests on `l`: the reading of cycle k
// is taken at k cycles and shows the leader `age(k)` earlier; the leader
// starts a cycle after its command. Returns the seconds after which the move
// is judged stalled, or nothing when the leader arrives first.
std::optional<double> StalledAfter(const Leader& l, const std::function<double(int)>& age) {
  const double cycle = std::chrono::duration<double>(kCycle).count();
  const std::chrono::steady_clock::time_point t0{};
  constexpr double kFar = std::numeric_limits<double>::infinity();
  Progress progress{{kFar, kFar}, t0};
  for (int k = 0; k * cycle < 4000; ++k) {
    const double seen = k * cycle - age(k) - cycle;
    const Remaining left{
        l.distance - Covered(seen, l.distance, l.linear_vel, l.linear_acc, l.distance_reach),
        l.angle - Covered(seen, l.angle, l.angular_vel, l.angular_acc, l.angle_reach)};
    if (Arrived(left)) return std::nullopt;
    const auto window = StallTime(left, l.linear_vel, l.angular_vel, l.linear_acc, l.angular_acc);
    const auto read_at = t0 + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(k * cycle));
    if (Stalled(progress, left, read_at, window)) return k * cycle;
  }
  return std::nullopt;
}

TEST(TensionedMoveTest, LeaderAtItsCommandedSpeedIsNeverJudgedStalled) {
  const double cycle = std::chrono::duration<double>(kCycle).count();
  constexpr double kAll = std::numeric_limits<double>::infinity();
  // Readings fresh, a whole cycle old, or anything in between.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> up_to_a_cycle(0, cycle);
  const std::pair<const char*, std::function<double(int)>> kAges[] = {
      {"fresh", [](int) { return 0.0; }},
      {"a cycle late", [cycle](int) { return cycle; }},
      {"late every other cycle", [cycle](int k) { return k % 2 == 0 ? cycle : 0.0; }},
      {"late now and then", [&](int) { return up_to_a_cycle(random); }},
  };
  struct Case {
    const char* name;
    Leader leader;
  };
  const Case kCases[] = {
      // 0.5 mm takes exactly 2 s.
      {"12 mm at 0.25 mm/s", {0.012, 0, kAll, kAll, 0.00025, 0.5, 2, 5}},
      {"10 mm at 0.2 mm/s", {0.010, 0, kAll, kAll, 0.0002, 0.5, 2, 5}},
      {"10 mm at 0.3 mm/s", {0.010, 0, kAll, kAll, 0.0003, 0.5, 2, 5}},
      {"10 mm at 0.5 mm/s", {0.010, 0, kAll, kAll, 0.0005, 0.5, 2, 5}},
      {"10 mm, slowly speeding up", {0.010, 0, kAll, kAll, 0.1, 0.5, 1e-5, 5}},
      // 0.002 rad takes exactly 2 s.
      {"0.1 rad at 1 mrad/s", {0, 0.1, kAll, kAll, 0.1, 0.001, 2, 5}},
      {"both slow", {0.010, 0.05, kAll, kAll, 0.0003, 0.0008, 2, 5}},
  };
  for (const auto& c : kCases) {
    for (const auto& [age_name, age] : kAges) {
      SCOPED_TRACE(std::string(c.name) + ", " + age_name);
      EXPECT_EQ(StalledAfter(c.leader, age), std::nullopt);
    }
  }
}

TEST(TensionedMoveTest, LeaderThatStopsShortIsJudgedStalled) {
  const double cycle = std::chrono::duration<double>(kCycle).count();
  constexpr double kAll = std::numeric_limits<double>::infinity();
  const auto late = [cycle](int k) { return k % 2 == 0 ? cycle : 0.0; };
  struct Case {
    const char* name;
    Leader leader;
    double stops_after;  // s: when the leader stands still
    double window;       // s
  };
  const Case kCases[] = {
      // 0.1 m/s: after 1 s and 0.1 m at the edge of its workspace.
      {"usual limits", {1, 0, 0.1, kAll, 0.1, 0.5, 2, 5}, 1.05, 2},
      // The orientation is reached: its slow limit does not stretch the window.
      {"orientation reached, slow angular_vel", {1, 0.001, 0.1, kAll, 0.1, 1e-4, 2, 5}, 1.05, 2},
      // 0.5 mm takes 2 s: twice that.
      {"0.25 mm/s", {0.012, 0, 0.002, kAll, 0.00025, 0.5, 2, 5}, 8.02, 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::optional<double> stalled = StalledAfter(c.leader, late);
    ASSERT_TRUE(stalled.has_value());
    // The last progress counted was made less than a band before the stop,
    // and is seen up to three cycles after it was made.
    EXPECT_GE(*stalled, c.stops_after - kProgressDistance / c.leader.linear_vel + c.window);
    EXPECT_LE(*stalled, c.stops_after + c.window + 4 * cycle);
  }
}

}  // namespace
}  // namespace orvane::qelm::tension
