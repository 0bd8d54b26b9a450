// The steps of the tensioned move on their own.
#include <gtest/gtest.h>

#include <cmath>

#include "qelm/tensioned_move.h"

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
  struct Case {
    const char* name;
    Pose target;
    double linear_vel, angular_vel;
    std::chrono::milliseconds want;
  };
  const Case kCases[] = {
      {"1 m at 0.5 m/s", {1, 0, 0, 1, 0, 0, 0}, 0.5, 1.0, std::chrono::milliseconds(11000)},
      {"half a turn at 1 rad/s", {0, 0, 0, 0, 0, 0, 1}, 0.5, 1.0,
       std::chrono::milliseconds(static_cast<long>(3000 * kPi)) + std::chrono::milliseconds(5000)},
      {"a zero velocity is capped", {1, 0, 0, 1, 0, 0, 0}, 0.0, 1.0,
       std::chrono::milliseconds(3605000)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto got = FollowLimit(At(0, 0, 0), c.target, c.linear_vel, c.angular_vel, bounds);
    EXPECT_NEAR(static_cast<double>(got.count()), static_cast<double>(c.want.count()), 1.0);
  }
}

}  // namespace
}  // namespace orvane::qelm::tension
