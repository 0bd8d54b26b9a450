// The simulated arm's Cartesian moves, driven with the time the test gives:
// where they end, the way they take and how fast.
#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim_kinematics.h"
#include "sim/sim_move.h"
#include "sim/sim_path.h"
#include "sim/sim_urdf.h"

namespace orvane::sim::detail {
namespace {

// The simulated arm as it reports itself by default.
constexpr std::size_t kJoints = 7;
const std::vector<float> kLower(kJoints, kDefaultJointLimit.lower);
const std::vector<float> kUpper(kJoints, kDefaultJointLimit.upper);
const std::vector<float> kJointSpeeds(kJoints, kDefaultJointLimit.velocity);
// Uneven control cycles, as on a loaded machine (s).
constexpr double kCycles[] = {0.001, 0.001, 0.001, 0.004, 0.0005, 0.013};
// No move of these tests takes longer, in the move's own time (s).
constexpr double kLongest = 300;

// When the planner plans a move's way: all of it before the move starts,
// never (the steps follow the line alone), or late, as on a machine too busy
// to plan at once: once the move waits for it, or after kLateSteps steps.
enum class Planning { kBefore, kNever, kLate };
constexpr std::size_t kLateSteps = 40;

// The move from `q` to `goal`, and the planner of its way.
struct Move {
  std::shared_ptr<PlannedWay> way;
  std::unique_ptr<CartesianMove> move;
  std::function<void()> plan;
  Planning planning;
};

Move Moving(const ArmKinematics& arm, const Pose& goal, const std::vector<float>& q,
            double linear, double angular, Planning planning) {
  Move m;
  m.way = std::make_shared<PlannedWay>(Line(arm.Forward(q), goal), q);
  m.plan = [&arm, way = m.way, linear, angular] {
    PlanWay(arm, {linear, angular, kJointSpeeds}, *way);
  };
  m.planning = planning;
  if (planning == Planning::kBefore) m.plan();
  m.move = std::make_unique<CartesianMove>(arm, linear, angular, m.way);
  return m;
}

// The move from `q` to `goal`, its way planned before it starts.
std::unique_ptr<CartesianMove> Planned(const ArmKinematics& arm, const Pose& goal,
                                       const std::vector<float>& q, double linear,
                                       double angular) {
  return std::move(Moving(arm, goal, q, linear, angular, Planning::kBefore).move);
}

struct Sample {
  double t;
  std::vector<float> q;
  Pose pose;
  bool planned;  // the planner had planned the way before this step
  bool waiting;  // the move waited for the planner after it
};

struct Speeds {
  double linear, angular;
};

// Steps `move` until it is done, or for its longest time, the planner
// running `plan` as `planning` says; checks every step's joints against
// their limits and speeds.
std::vector<Sample> Drive(CartesianMove& move, const ArmKinematics& arm,
                          Planning planning = Planning::kBefore,
                          const std::function<void()>& plan = {}) {
  bool planned = planning == Planning::kBefore;
  std::vector<Sample> samples{{0, move.joints(), arm.Forward(move.joints()), planned, false}};
  for (std::size_t n = 0; !move.done() && samples.back().t < kLongest; ++n) {
    if (planning == Planning::kLate && !planned && (move.waiting() || n == kLateSteps)) {
      plan();
      planned = true;
    }
    const double dt = kCycles[n % std::size(kCycles)];
    const std::vector<float> q = move.Step(dt, kJointSpeeds);
    const std::vector<float>& before = samples.back().q;
    for (std::size_t i = 0; i < kJoints; ++i) {
      EXPECT_TRUE(q[i] >= kLower[i] && q[i] <= kUpper[i]) << "joint " << i << ": " << q[i];
      // The joints' floats round to some 2e-7 rad.
      EXPECT_LE(std::fabs(q[i] - before[i]), kJointSpeeds[i] * dt + 1e-6) << "joint " << i;
    }
    samples.push_back(
        {samples.back().t + dt, q, arm.Forward(q), planned, move.waiting().has_value()});
  }
  return samples;
}

std::vector<Sample> Drive(Move& m, const ArmKinematics& arm) {
  return Drive(*m.move, arm, m.planning, m.plan);
}

// How far the flange at `p` has still to go to `goal`, its turn weighed as
// the solver weighs it.
double Left(const Pose& p, const Pose& goal) { return Distance(p, goal) + 0.1 * Turn(p, goal); }

// Until the planner comes, each step takes the flange nearer `goal`, unless
// the move waits for the planner, where the joints stand; the number of
// steps that waited.
int ApproachUntilPlanned(const std::vector<Sample>& samples, const Pose& goal) {
  int waited = 0;
  for (std::size_t i = 1; i < samples.size() && !samples[i].planned; ++i) {
    if (samples[i].waiting && samples[i].q == samples[i - 1].q) {
      ++waited;
      continue;
    }
    EXPECT_LT(Left(samples[i].pose, goal), Left(samples[i - 1].pose, goal) - 1e-7)
        << "step " << i << " at " << samples[i].t << " s";
  }
  return waited;
}

// The flange's fastest motion over any window of at least 20 ms between
// two steps: m/s and rad/s.
Speeds Fastest(const std::vector<Sample>& samples) {
  Speeds fastest{0, 0};
  std::size_t j = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    while (j < samples.size() && samples[j].t - samples[i].t < 0.02) ++j;
    if (j == samples.size()) break;
    const double span = samples[j].t - samples[i].t;
    fastest.linear = std::max(fastest.linear, Distance(samples[i].pose, samples[j].pose) / span);
    fastest.angular = std::max(fastest.angular, Turn(samples[i].pose, samples[j].pose) / span);
  }
  return fastest;
}

void ExpectWithin(const Speeds& fastest, const Speeds& limits) {
  EXPECT_LE(fastest.linear, limits.linear * (1 + 1e-6));
  EXPECT_LE(fastest.angular, limits.angular * (1 + 1e-6));
}

// How far the flange strays from the segment between two poses.
double OffLine(const std::vector<Sample>& samples, const Pose& from, const Pose& to) {
  const Eigen::Vector3d a(from[0], from[1], from[2]), b(to[0], to[1], to[2]);
  double off = 0;
  for (const Sample& s : samples) {
    const Eigen::Vector3d p(s.pose[0], s.pose[1], s.pose[2]);
    const double along = std::clamp((p - a).dot(b - a) / std::max((b - a).squaredNorm(), 1e-30), 0.0, 1.0);
    off = std::max(off, (p - (a + along * (b - a))).norm());
  }
  return off;
}

std::vector<float> Random(std::mt19937& rng, double share) {
  std::vector<float> q(kJoints);
  for (std::size_t i = 0; i < kJoints; ++i) {
    q[i] = std::uniform_real_distribution<float>(kLower[i] * share, kUpper[i] * share)(rng);
  }
  return q;
}

// Poses the arm puts its flange at, from joints within 0.8 of their limits,
// each move starting where the last ended: reached within 1 mm and 0.01 rad,
// no faster than the move's speeds over any 20 ms, along the line where the
// line stays within reach, else through the joints.
TEST(CartesianMoveTest, ReachesThePosesOfJointsWithinTheLimitsAtItsSpeeds) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  std::mt19937 rng(46);
  // The simulator's caps, and slower commands.
  const Speeds kSpeeds[] = {{0.25, 1.0}, {0.05, 0.2}, {0.25, 0.1}, {0.1, 1.0}};
  std::vector<float> q(kJoints, 0.0f);
  int along_line = 0;
  constexpr int kMoves = 26;
  for (int n = 0; n < kMoves; ++n) {
    const Pose goal = arm.Forward(Random(rng, 0.8));
    const Speeds& speeds = kSpeeds[n % std::size(kSpeeds)];
    SCOPED_TRACE("move " + std::to_string(n));
    const Pose start = arm.Forward(q);
    const auto move = Planned(arm, goal, q, speeds.linear, speeds.angular);
    const std::vector<Sample> samples = Drive(*move, arm);
    ASSERT_TRUE(move->done());
    EXPECT_LT(Distance(samples.back().pose, goal), 1e-3);
    EXPECT_LT(Turn(samples.back().pose, goal), 0.01);
    ExpectWithin(Fastest(samples), speeds);
    if (move->along_line()) {
      ++along_line;
      EXPECT_LT(OffLine(samples, start, goal), 2e-4);
    }
    q = samples.back().q;
  }
  EXPECT_GT(along_line, 0);
  EXPECT_LT(along_line, kMoves);
}

// The moves the arm got wrong: each reached, along the line, at its speeds.
TEST(CartesianMoveTest, ShortMovesAndTurnsInPlaceKeepToTheLine) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  const std::vector<float> upright(kJoints, 0.0f);
  const Pose top = arm.Forward(upright);
  const std::vector<float> bent = arm.Place({0.4, 0.0, 0.5, 0, 1, 0, 0}, upright);
  struct Case {
    const char* name;
    std::vector<float> from;
    Pose goal;
    Speeds speeds;
  };
  const Case kCases[] = {
      {"0.5 mm above the upright flange, 1.26 m from the base", upright,
       {top[0], top[1], top[2] + 0.0005, top[3], top[4], top[5], top[6]}, {0.25, 1.0}},
      {"down 0.3 m at 0.05 m/s", upright,
       {top[0], top[1], top[2] - 0.3, top[3], top[4], top[5], top[6]}, {0.05, 1.0}},
      {"a half turn in place", bent, {0.4, 0.0, 0.5, 0, 0, 1, 0}, {0.25, 1.0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pose start = arm.Forward(c.from);
    const auto move = Planned(arm, c.goal, c.from, c.speeds.linear, c.speeds.angular);
    const std::vector<Sample> samples = Drive(*move, arm);
    ASSERT_TRUE(move->done());
    EXPECT_TRUE(move->along_line());
    EXPECT_LT(Distance(samples.back().pose, c.goal), 1e-4);
    EXPECT_LT(Turn(samples.back().pose, c.goal), 1e-3);
    EXPECT_LT(OffLine(samples, start, c.goal), 2e-4);
    ExpectWithin(Fastest(samples), c.speeds);
  }
}

// Every pose of the segment from `from` to `to` (41 of them) is one the arm
// reaches from some posture.
bool LineWithinReach(const ArmKinematics& arm, const Pose& from, const Pose& to,
                     const std::vector<float>& q) {
  constexpr int kPoses = 40;
  for (int k = 0; k <= kPoses; ++k) {
    const Pose p = OnLine(from, to, static_cast<double>(k) / kPoses);
    if (!arm.Solve(p, {q, arm.WorkingPosture(p, q)}).reached) return false;
  }
  return true;
}

// Lines whose poses are all within reach, from the upright arm (stretched to
// its full height, every joint at 0) and from postures with a joint near a
// limit, out 0.25 m on eight bearings and down or up: the flange keeps
// within 1 mm of each line and ends on its goal. (Here the joints that go
// straight for the line's end run into a limit or turn over on the way.)
// So it does with the planner coming late: until it comes the steps follow
// the line themselves, each taking the flange nearer the goal, and where the
// line needs another posture the joints wait for the planner there.
TEST(CartesianMoveTest, LinesFromPosturesNearTheLimitsKeepToTheLine) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  struct Case {
    const char* name;
    std::vector<float> from;
    double rise;  // m
  };
  const Case kCases[] = {
      {"upright", std::vector<float>(kJoints, 0.0f), -0.2},
      {"third joint near its upper limit", {0, 0.2f, 2.78f, 0.8f, 0, 1.2f, 0}, 0.1},
      {"second joint near its upper limit", {0, 2.2f, 0, 1.5f, 0, 1.0f, 0}, 0.1},
  };
  int lines = 0, waited = 0, went_on = 0;
  for (const Planning planning : {Planning::kBefore, Planning::kLate}) {
    for (const auto& c : kCases) {
      const Pose start = arm.Forward(c.from);
      for (int k = 0; k < 8; ++k) {
        const double bearing = k * M_PI / 4;
        SCOPED_TRACE(std::string(c.name) + ", bearing " + std::to_string(bearing) +
                     (planning == Planning::kLate ? ", planned late" : ""));
        Pose goal = start;
        goal[0] += 0.25 * std::cos(bearing);
        goal[1] += 0.25 * std::sin(bearing);
        goal[2] += c.rise;
        if (!LineWithinReach(arm, start, goal, c.from)) continue;
        ++lines;
        Move m = Moving(arm, goal, c.from, 0.25, 1.0, planning);
        const std::vector<Sample> samples = Drive(m, arm);
        ASSERT_TRUE(m.move->done());
        EXPECT_TRUE(m.move->along_line());
        EXPECT_LT(OffLine(samples, start, goal), 1e-3);
        EXPECT_LT(Distance(samples.back().pose, goal), 1e-4);
        if (planning == Planning::kLate) {
          (ApproachUntilPlanned(samples, goal) > 0 ? waited : went_on)++;
        }
      }
    }
  }
  EXPECT_GE(lines, 24);
  // Some lines needed the planner early on, some went as far as it let them.
  EXPECT_GT(waited, 0);
  EXPECT_GT(went_on, 0);
}

// Where the line can be followed from the joints' posture, the steps follow
// it without the planner, as while it waits on a busy machine: each step
// takes the flange nearer the goal, along the line, at the move's speeds,
// and the move ends on the goal. (Short lines and a turn from working
// postures, as a program that streams targets gives them.)
TEST(CartesianMoveTest, WithoutThePlannerTheStepsFollowTheLine) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  const std::vector<float> working{0, 0.3f, 0, -1.8f, 0, -0.75f, 0};
  const std::vector<float> bent =
      arm.Place({0.4, 0.0, 0.5, 0, 1, 0, 0}, std::vector<float>(kJoints, 0.0f));
  struct Case {
    const char* name;
    std::vector<float> from;
    Eigen::Vector3d by;  // m
    double turn;         // rad, about the base's z axis
    Speeds speeds;
  };
  const Case kCases[] = {
      {"0.1 mm along x", working, {1e-4, 0, 0}, 0, {0.25, 1.0}},
      {"2 cm along y", working, {0, 0.02, 0}, 0, {0.25, 1.0}},
      {"10 cm out and down at 0.1 m/s", working, {0.07, 0, -0.07}, 0, {0.1, 1.0}},
      {"5 cm with a turn, bent", bent, {0.03, -0.04, 0}, 0.3, {0.25, 0.5}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Pose start = arm.Forward(c.from);
    const Eigen::Quaterniond turned =
        Eigen::AngleAxisd(c.turn, Eigen::Vector3d::UnitZ()) * Orientation(start);
    const Pose goal{start[0] + c.by.x(), start[1] + c.by.y(), start[2] + c.by.z(),
                    turned.w(),          turned.x(),          turned.y(),
                    turned.z()};
    Move m = Moving(arm, goal, c.from, c.speeds.linear, c.speeds.angular, Planning::kNever);
    const std::vector<Sample> samples = Drive(m, arm);
    ASSERT_TRUE(m.move->done());
    EXPECT_EQ(ApproachUntilPlanned(samples, goal), 0);
    EXPECT_LT(OffLine(samples, start, goal), 2e-4);
    EXPECT_LT(Distance(samples.back().pose, goal), 1e-4);
    EXPECT_LT(Turn(samples.back().pose, goal), 1e-3);
    ExpectWithin(Fastest(samples), c.speeds);
  }
}

// Targets the arm reaches, from postures anywhere within the limits: where
// the line cannot be followed the joints go to a solution near them, and the
// flange's path is no longer than 3 times the line for at least 95 of 100.
TEST(CartesianMoveTest, ToolPathsStayWithinAFewTimesTheLine) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  std::mt19937 rng(5);
  constexpr int kMoves = 100;
  int within = 0, left = 0;
  for (int n = 0; n < kMoves; ++n) {
    SCOPED_TRACE("move " + std::to_string(n));
    const std::vector<float> from = Random(rng, 1.0);
    const Pose goal = arm.Forward(Random(rng, 1.0));
    const Pose start = arm.Forward(from);
    const auto move = Planned(arm, goal, from, 0.25, 1.0);
    const std::vector<Sample> samples = Drive(*move, arm);
    ASSERT_TRUE(move->done());
    double path = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      path += Distance(samples[i - 1].pose, samples[i].pose);
    }
    if (path <= 3 * Distance(start, goal)) ++within;
    if (!move->along_line()) ++left;
  }
  EXPECT_GE(within, 95);
  EXPECT_GT(left, 0);  // some of them leave the line
}

// A long step goes as far as its time allows: the way is planned as far as
// the step may travel, not a fixed few stretches, by the planner or, where
// it has not come, by the step.
TEST(CartesianMoveTest, ALongStepGoesAsFarAsItsTimeAllows) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  const Pose from{0.4, 0.3, 0.6, 1, 0, 0, 0};
  for (const Planning planning : {Planning::kBefore, Planning::kNever}) {
    SCOPED_TRACE(planning == Planning::kBefore ? "planned" : "not planned");
    Move m = Moving(arm, {0.4, 0.3, 0.3, 1, 0, 0, 0},
                    arm.Place(from, std::vector<float>(kJoints, 0.0f)), 0.25, 1.0, planning);
    const Pose after = arm.Forward(m.move->Step(0.4, kJointSpeeds));
    EXPECT_GT(Distance(after, from), 0.09);
    EXPECT_LE(Distance(after, from), 0.1 + 1e-9);
  }
}

// A pose out of reach: the flange ends as near it as the arm gets (at least
// as near as any of many postures within the limits puts it) and no farther
// from it than where it began; on the line toward it, it never is.
TEST(CartesianMoveTest, PoseOutOfReachEndsAsNearAsTheArmGets) {
  ArmKinematics arm(kJoints, 0, kLower, kUpper);
  const std::vector<float> upright(kJoints, 0.0f);
  const Pose top = arm.Forward(upright);
  const std::vector<float> reaching = arm.Place({0.4, 0.3, 0.6, 1, 0, 0, 0}, upright);
  // As near as the arm gets to a point 1 m above its upright flange, facing up.
  const Pose above{top[0], top[1], top[2] + 1, 1, 0, 0, 0};
  const std::vector<float> stretched = arm.Place(above, upright);
  struct Case {
    const char* name;
    std::vector<float> from;
    Pose goal;
    bool on_line;  // gets as near as it can along the line, else through the joints
  };
  const Case kCases[] = {
      {"straight above the upright arm", upright, {0, 0, 3, 1, 0, 0, 0}, false},
      {"far to the side", reaching, {2, 0, 0.3, 1, 0, 0, 0}, false},
      {"given in millimetres", reaching, {400, 300, 600, 1, 0, 0, 0}, false},
      {"below the base, facing down", reaching, {0.2, 0, -1.5, 0, 1, 0, 0}, false},
      // The nearest place is where it stands; a turn toward the goal's
      // orientation would cost it some of it: it stays.
      {"that point facing down, from as near as it gets", stretched,
       {above[0], above[1], above[2], 0, 1, 0, 0}, true},
  };
  const Speeds speeds{0.25, 1.0};
  std::mt19937 rng(7);
  std::vector<Pose> postures;
  for (int n = 0; n < 4000; ++n) postures.push_back(arm.Forward(Random(rng, 1.0)));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    double nearest = INFINITY;
    for (const Pose& p : postures) nearest = std::min(nearest, Distance(p, c.goal));
    const double start = Distance(arm.Forward(c.from), c.goal);
    ASSERT_GT(nearest, 0.05);  // out of reach indeed
    const auto move = Planned(arm, c.goal, c.from, speeds.linear, speeds.angular);
    const std::vector<Sample> samples = Drive(*move, arm);
    ASSERT_TRUE(move->done());
    EXPECT_EQ(move->along_line(), c.on_line);
    for (const Sample& s : samples) {
      if (c.on_line || &s == &samples.back()) {
        ASSERT_LE(Distance(s.pose, c.goal), start + 1e-6) << s.t;
      }
    }
    EXPECT_LE(Distance(samples.back().pose, c.goal), nearest + 1e-3);
    ExpectWithin(Fastest(samples), speeds);
  }
}

}  // namespace
}  // namespace orvane::sim::detail
