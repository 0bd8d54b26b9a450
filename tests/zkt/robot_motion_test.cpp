// Motion commands: checks, the sequence counter and what reaches the
// simulated controller.
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "tests/zkt/robot_fixture.h"

namespace orvane::zkt::testing {
namespace {

using namespace std::chrono_literals;
using zkt_msgs::msg::MotionCommands;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
const std::vector<double> kQ = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
const std::vector<double> kZero(7, 0.0);
const std::vector<double> kOne(7, 1.0);
const std::array<double, 7> kPose = {0.4, 0, 0.5, 1, 0, 0, 0};
const std::array<double, 6> kWrench = {1, 2, 3, 0.1, 0.2, 0.3};
const std::array<double, 6> kTwist = {0.01, 0, 0, 0, 0, 0.02};

std::vector<float> Floats(const std::vector<double>& v) { return {v.begin(), v.end()}; }
template <std::size_t N>
std::array<float, N> Floats(const std::array<double, N>& a) {
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(a[i]);
  return out;
}

std::vector<double> With(std::vector<double> v, std::size_t i, double value) {
  v[i] = value;
  return v;
}

class MotionTest : public SimRobotTest {
 protected:
  // SwitchMode returns once the controller accepted; the states follow.
  void SwitchTo(Mode mode) {
    robot().SwitchMode(mode);
    ASSERT_TRUE(test::WaitFor([&] { return robot().mode() == mode; }));
  }

  // The last command the controller received, once it has `count` of them.
  MotionCommands Received(uint64_t count) {
    EXPECT_TRUE(arm().WaitForMotionCommands(count, 10s));
    return arm().motion_commands().back();
  }
};

TEST_F(MotionTest, SequenceNumbersRiseByOneAndRestartAfterASwitch) {
  SwitchTo(Mode::RT_JOINT_POSITION);
  for (int i = 0; i < 3; ++i) robot().StreamJointPosition(kQ, kZero, kZero);
  ASSERT_TRUE(arm().WaitForMotionCommands(3, 10s));
  std::vector<uint64_t> numbers;
  for (const auto& m : arm().motion_commands()) numbers.push_back(m.sequence_num());
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3}));

  SwitchTo(Mode::RT_JOINT_POSITION);
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_EQ(Received(4).sequence_num(), 1u);
}

TEST_F(MotionTest, RefusedCommandsSendNothingAndKeepTheCounter) {
  const std::string positive = "Input parameters [max_vel] and [max_acc] must be greater than 0";
  const std::string cartesian_positive =
      "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] must "
      "be greater than 0";
  const std::vector<double> short_list(6, 0.0);
  ExpectRefused({
      // the mode is tested before the sizes
      {"StreamJointTorque", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().StreamJointTorque(short_list, true, true); }, typeid(std::logic_error),
       "Robot is not in an applicable control mode"},
      {"StreamJointTorque", Mode::RT_JOINT_TORQUE,
       [&] { robot().StreamJointTorque(short_list, true, true); }, typeid(std::invalid_argument),
       "Size of input vector [torques] does not match robot DoF"},
      {"StreamJointPosition", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().StreamJointPosition(kQ, short_list, short_list); },
       typeid(std::invalid_argument), "Size of input vector [velocities] does not match robot DoF"},
      {"StreamJointPosition", Mode::NRT_JOINT_POSITION,
       [&] { robot().StreamJointPosition(kQ, kZero, kZero); }, typeid(std::logic_error),
       "Robot is not in an applicable control mode"},
      {"SendJointPosition", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SendJointPosition(kQ, kZero, short_list, With(kOne, 0, 0.0)); },
       typeid(std::invalid_argument), "Size of input vector [max_vel] does not match robot DoF"},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION,
       [&] { robot().SendJointPosition(kQ, kZero, kOne, With(kOne, 6, 0.0)); },
       typeid(std::invalid_argument), positive},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION,
       [&] { robot().SendJointPosition(kQ, kZero, With(kOne, 2, -1), kOne); },
       typeid(std::invalid_argument), positive},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION,
       [&] { robot().SendJointPosition(kQ, kZero, With(kOne, 2, kNaN), kOne); },
       typeid(std::invalid_argument), positive},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION,
       [&] { robot().SendJointPosition(kQ, kZero, kOne, With(kOne, 2, kInf)); },
       typeid(std::invalid_argument), positive},
      {"SendCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 1, 1, 1, -1); },
       typeid(std::logic_error), "Robot is not in an applicable control mode"},
      {"SendCartesianMotionForce", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 1, 1, 1, -1); },
       typeid(std::invalid_argument), cartesian_positive},
      {"SendCartesianMotionForce", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, kNaN, 1, 1, 1); },
       typeid(std::invalid_argument), cartesian_positive},
      {"SendCartesianMotionForce", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 1, 0, 1, 1); },
       typeid(std::invalid_argument), cartesian_positive},
      {"StreamCartesianMotionForce", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().StreamCartesianMotionForce(kPose, kWrench, kTwist, kTwist); },
       typeid(std::logic_error), "Robot is not in an applicable control mode"},
  });
  // The first command sent after all of them is number 1.
  SetMode(Mode::RT_JOINT_POSITION);
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_EQ(Received(1).sequence_num(), 1u);
  EXPECT_EQ(arm().motion_command_count(), 1u);

  arm().SetSafetyState(72);
  ASSERT_TRUE(test::WaitFor([&] { return !robot().operational(); }));
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().StreamJointPosition(kQ, kZero, kZero); },
      "[orvane::zkt::Robot::StreamJointPosition] Robot is not operational: Not enabled");
}

TEST_F(MotionTest, CommandsCarryTheirFieldsAsFloats) {
  std::vector<double> huge = kQ;
  huge[0] = 1e39;  // beyond the float range
  const std::vector<double> tiny(7, 1e-15);

  SetMode(Mode::RT_JOINT_TORQUE);
  robot().StreamJointTorque(kQ, true, false);
  auto m = Received(1);
  EXPECT_EQ(m.joint_commands().torque(), Floats(kQ));
  EXPECT_FALSE(m.joint_commands().disable_gravity_comp());
  EXPECT_TRUE(m.joint_commands().disable_soft_limit());
  EXPECT_TRUE(m.joint_commands().position().empty());

  SetMode(Mode::RT_JOINT_POSITION);
  robot().StreamJointPosition(huge, kQ, kOne);
  m = Received(2);
  ASSERT_EQ(m.joint_commands().position().size(), 7u);
  EXPECT_EQ(m.joint_commands().position()[0], std::numeric_limits<float>::infinity());
  EXPECT_EQ(m.joint_commands().velocity(), Floats(kQ));
  EXPECT_EQ(m.joint_commands().acceleration(), Floats(kOne));
  EXPECT_EQ(m.joint_commands().torque(), Floats(kZero));
  EXPECT_TRUE(m.joint_commands().max_vel().empty());
  EXPECT_FALSE(m.joint_commands().disable_gravity_comp());
  EXPECT_FALSE(m.joint_commands().disable_soft_limit());

  SetMode(Mode::NRT_JOINT_IMPEDANCE);
  robot().SendJointPosition(kQ, kZero, tiny, kOne);
  m = Received(3);
  EXPECT_EQ(m.joint_commands().max_vel(), Floats(tiny));
  EXPECT_EQ(m.joint_commands().max_acc(), Floats(kOne));
  EXPECT_TRUE(m.joint_commands().acceleration().empty());
  EXPECT_TRUE(m.joint_commands().torque().empty());

  SetMode(Mode::RT_CARTESIAN_MOTION_FORCE);
  robot().StreamCartesianMotionForce(kPose, kWrench, kTwist, kTwist);
  m = Received(4);
  EXPECT_EQ(m.cartesian_commands().pose(), Floats(kPose));
  EXPECT_EQ(m.cartesian_commands().wrench(), Floats(kWrench));
  EXPECT_EQ(m.cartesian_commands().acceleration(), Floats(kTwist));
  EXPECT_EQ(m.cartesian_commands().max_linear_vel(), 0.0f);
  EXPECT_EQ(m.cartesian_commands().max_angular_acc(), 0.0f);

  SetMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 0.5, 1e-15, 2, 3);
  m = Received(5);
  EXPECT_EQ(m.cartesian_commands().velocity(), Floats(kTwist));
  EXPECT_EQ(m.cartesian_commands().acceleration(), (std::array<float, 6>{}));
  EXPECT_EQ(m.cartesian_commands().max_linear_vel(), 0.5f);
  EXPECT_EQ(m.cartesian_commands().max_angular_vel(), 1e-15f);
  EXPECT_EQ(m.cartesian_commands().max_linear_acc(), 2.0f);
  EXPECT_EQ(m.cartesian_commands().max_angular_acc(), 3.0f);
  EXPECT_EQ(m.sequence_num(), 5u);
}

TEST_F(MotionTest, TimelinessWarningOnlyWhenVerboseAndOnlyWhileStreaming) {
  const std::string warning =
      "[orvane::zkt::Robot::StreamJointPosition] Timeliness failure: the number of commands that "
      "failed to arrive the robot in real time has reached the specified limit. Performance "
      "degradation and unexpected behavior may occur, please use with caution!";
  arm().AddTimelinessFailures(1000);
  ASSERT_TRUE(test::WaitFor([&] { return robot().reached_timeliness_failure_limit(); }));

  SetMode(Mode::RT_JOINT_POSITION);
  robot().StreamJointPosition(kQ, kZero, kZero);
  impl().verbose_ = true;
  robot().StreamJointPosition(kQ, kZero, kZero);
  robot().StreamJointPosition(kQ, kZero, kZero);
  SetMode(Mode::NRT_JOINT_POSITION);
  robot().SendJointPosition(kQ, kZero, kOne, kOne);
  ASSERT_TRUE(robot().reached_timeliness_failure_limit());  // held throughout

  EXPECT_TRUE(arm().WaitForMotionCommands(4, 10s));
  EXPECT_EQ(log_.Count("Timeliness failure"), 2u);
  EXPECT_TRUE(log_.Has(spdlog::level::warn, warning));
}

TEST_F(MotionTest, UnpublishedTargetsAreErrorsAndUnpublishedStreamsAreLogged) {
  impl().client_->motion_commands_pub_.publisher_.reset();
  SetMode(Mode::NRT_JOINT_POSITION);
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().SendJointPosition(kQ, kZero, kOne, kOne); },
      "[orvane::zkt::Robot::SendJointPosition] Failed to deliver the request");
  SetMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 1, 1, 1, 1); },
      "[orvane::zkt::Robot::SendCartesianMotionForce] Failed to deliver the request");

  // A stream goes on: the next cycle replaces the command.
  SetMode(Mode::RT_JOINT_POSITION);
  log_.Clear();
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_TRUE(log_.Has(spdlog::level::err,
                       "[orvane::zkt::Robot] Failed to publish motion commands message"));
}

}  // namespace
}  // namespace orvane::zkt::testing
