// Motion commands: checks, the sequence counter and what reaches the
// simulated controller.
#include <algorithm>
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
// Seven values, one per joint; the refusal tests expect a six-element list to fail as not matching
// the robot DoF, so seven is the size every command here passes.
const std::vector<double> kQ = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6, 0.7};
const std::vector<double> kZero(7, 0.0);
const std::vector<double> kOne(7, 1.0);
// Three position values followed by four quaternion elements, here (1, 0, 0, 0) of unit norm; the
// quaternion tests below alter indices 3 to 6.
const std::array<double, 7> kPose = {0.4, 0, 0.5, 1, 0, 0, 0};
// Six components, used as the wrench and, as kTwist below, also for velocity and acceleration.
const std::array<double, 6> kWrench = {1, 2, 3, 0.1, 0.2, 0.3};
const std::array<double, 6> kTwist = {0.01, 0, 0, 0, 0, 0.02};

// Narrows each double with the vector's range constructor, so expectations compare against the
// floats a command actually carries.
std::vector<float> Floats(const std::vector<double>& v) { return {v.begin(), v.end()}; }
template <std::size_t N>
std::array<float, N> Floats(const std::array<double, N>& a) {
  // Zero-initialised, then each element is narrowed by static_cast, the array counterpart of the
  // vector overload.
  std::array<float, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<float>(a[i]);
  return out;
}

// `v` with element i replaced by `value`.
template <class Values>
Values With(Values v, std::size_t i, double value) {
  // `v` is taken by value, so the shared constants stay untouched; `i` must be in range because
  // operator[] does no check.
  v[i] = value;
  return v;
}

class MotionTest : public SimRobotTest {
 protected:
  // SwitchMode returns once the controller accepted; the states follow.
  void SwitchTo(Mode mode) {
    // SwitchMode returns before robot().mode() reports the new mode, so the wait polls for it; an
    // ASSERT failing here returns only from this helper, not from the test.
    robot().SwitchMode(mode);
    ASSERT_TRUE(test::WaitFor([&] { return robot().mode() == mode; }));
  }

  // The last command the controller received, once it has `count` of them.
  MotionCommands Received(uint64_t count) {
    // `count` is the total received since the test began, not since the last call, so a test's
    // fourth command is Received(4) even after a mode switch.
    EXPECT_TRUE(arm().WaitForMotionCommands(count, 10s));
    return arm().motion_commands().back();
  }
};

TEST_F(MotionTest, SequenceNumbersRiseByOneAndRestartAfterASwitch) {
  SwitchTo(Mode::RT_JOINT_POSITION);
  // Three commands in the same mode, with zero velocities and accelerations.
  for (int i = 0; i < 3; ++i) robot().StreamJointPosition(kQ, kZero, kZero);
  ASSERT_TRUE(arm().WaitForMotionCommands(3, 10s));
  std::vector<uint64_t> numbers;
  for (const auto& m : arm().motion_commands()) numbers.push_back(m.sequence_num());
  // Numbering starts at 1, not 0, and rises by one per command.
  EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 3}));

  // Switching again, even to the mode already held, restarts the counter: the fourth command
  // received overall carries number 1.
  SwitchTo(Mode::RT_JOINT_POSITION);
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_EQ(Received(4).sequence_num(), 1u);
}

TEST_F(MotionTest, RefusedCommandsSendNothingAndKeepTheCounter) {
  const std::string positive = "Input parameters [max_vel] and [max_acc] must be greater than 0";
  const std::string cartesian_positive =
      "Input parameters [max_linear_vel, max_angular_vel, max_linear_acc, max_angular_acc] must "
      "be greater than 0";
  // One element short of the seven joint values.
  const std::vector<double> short_list(6, 0.0);
  // Each entry gives the operation, the mode to be in, the call, and the expected exception type
  // and message. The order of checks follows from the expectations: in NRT_JOINT_IMPEDANCE a short
  // max_vel together with a zero in max_acc reports the size, so sizes come before positivity; in
  // RT_CARTESIAN_MOTION_FORCE a limit of -1 reports the mode, so the mode comes first. NaN and
  // infinity both fail the "greater than 0" check.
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
  // After every refusal above, the first accepted command is number 1 and is the only one the arm
  // holds, so refused calls neither sent anything nor advanced the counter.
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_EQ(Received(1).sequence_num(), 1u);
  EXPECT_EQ(arm().motion_command_count(), 1u);

  // Setting the simulated arm's safety state to this value makes robot().operational() turn false;
  // the wait polls until the robot has seen it.
  arm().SetSafetyState(72);
  ASSERT_TRUE(test::WaitFor([&] { return !robot().operational(); }));
  // In a mode that accepts the stream, the call now fails as runtime_error, with a message
  // prefixed by the qualified method name.
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().StreamJointPosition(kQ, kZero, kZero); },
      "[orvane::zkt::Robot::StreamJointPosition] Robot is not operational: Not enabled");
}

TEST_F(MotionTest, CommandsCarryTheirFieldsAsFloats) {
  const double float_max = std::numeric_limits<float>::max();
  // float max converts to float exactly, so this checks that the largest fitting value is neither
  // refused nor altered.
  const std::vector<double> largest = With(kQ, 0, float_max);  // the last value that fits
  // Positive and narrows to a nonzero float (about 1e-15f), so it passes the positivity check as
  // max_vel.
  const std::vector<double> tiny(7, 1e-15);

  SetMode(Mode::RT_JOINT_TORQUE);
  // Flags true then false arrive as disable_gravity_comp false and disable_soft_limit true; the
  // expectations below pin that mapping.
  robot().StreamJointTorque(kQ, true, false);
  auto m = Received(1);
  EXPECT_EQ(m.joint_commands().torque(), Floats(kQ));
  EXPECT_FALSE(m.joint_commands().disable_gravity_comp());
  EXPECT_TRUE(m.joint_commands().disable_soft_limit());
  // A torque stream leaves the position field empty.
  EXPECT_TRUE(m.joint_commands().position().empty());

  SetMode(Mode::RT_JOINT_POSITION);
  // The stream's velocities are kQ and its accelerations kOne.
  robot().StreamJointPosition(largest, kQ, kOne);
  m = Received(2);
  EXPECT_EQ(m.joint_commands().position(), Floats(largest));
  EXPECT_EQ(m.joint_commands().velocity(), Floats(kQ));
  EXPECT_EQ(m.joint_commands().acceleration(), Floats(kOne));
  // A position stream sends torque as seven zeros, while the non-real-time limit fields stay empty
  // and both flags are false.
  EXPECT_EQ(m.joint_commands().torque(), Floats(kZero));
  EXPECT_TRUE(m.joint_commands().max_vel().empty());
  EXPECT_FALSE(m.joint_commands().disable_gravity_comp());
  EXPECT_FALSE(m.joint_commands().disable_soft_limit());

  SetMode(Mode::NRT_JOINT_IMPEDANCE);
  // A non-real-time send fills max_vel and max_acc and leaves acceleration and torque empty.
  robot().SendJointPosition(kQ, kZero, tiny, kOne);
  m = Received(3);
  EXPECT_EQ(m.joint_commands().max_vel(), Floats(tiny));
  EXPECT_EQ(m.joint_commands().max_acc(), Floats(kOne));
  EXPECT_TRUE(m.joint_commands().acceleration().empty());
  EXPECT_TRUE(m.joint_commands().torque().empty());

  SetMode(Mode::RT_CARTESIAN_MOTION_FORCE);
  // The fourth argument becomes the acceleration field; the four limits stay 0.
  robot().StreamCartesianMotionForce(kPose, kWrench, kTwist, kTwist);
  m = Received(4);
  EXPECT_EQ(m.cartesian_commands().pose(), Floats(kPose));
  EXPECT_EQ(m.cartesian_commands().wrench(), Floats(kWrench));
  EXPECT_EQ(m.cartesian_commands().acceleration(), Floats(kTwist));
  EXPECT_EQ(m.cartesian_commands().max_linear_vel(), 0.0f);
  EXPECT_EQ(m.cartesian_commands().max_angular_acc(), 0.0f);

  // a quaternion that is not of unit norm goes out as it is
  const std::array<double, 7> unnormalised = {0.4, 0, 0.5, 0, 0, 1e-30, 2};
  SetMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  // SendCartesianMotionForce takes no acceleration, so that field goes out as six zeros; 1e-15 as
  // max_angular_vel is positive and survives narrowing.
  robot().SendCartesianMotionForce(unnormalised, kWrench, kTwist, 0.5, 1e-15, 2, 3);
  m = Received(5);
  EXPECT_EQ(m.cartesian_commands().pose(), Floats(unnormalised));
  EXPECT_EQ(m.cartesian_commands().velocity(), Floats(kTwist));
  EXPECT_EQ(m.cartesian_commands().acceleration(), (std::array<float, 6>{}));
  EXPECT_EQ(m.cartesian_commands().max_linear_vel(), 0.5f);
  EXPECT_EQ(m.cartesian_commands().max_angular_vel(), 1e-15f);
  EXPECT_EQ(m.cartesian_commands().max_linear_acc(), 2.0f);
  EXPECT_EQ(m.cartesian_commands().max_angular_acc(), 3.0f);
  // Number 5 although SetMode came before each command: unlike SwitchTo in the first test, these
  // mode changes leave the counter running.
  EXPECT_EQ(m.sequence_num(), 5u);
}

// Every double goes out as a float: a value that is no number or does not fit
// a float is refused by its parameter's name, and nothing is sent.
TEST_F(MotionTest, ValuesThatDoNotFitAFloatAreRefused) {
  // 1e39 lies above float max (about 3.4e38), and -1e308 is a finite double far below float's
  // lowest, so neither fits even though both are numbers.
  const std::vector<double> unfit = {kNaN, kInf, -kInf, 1e39, -1e308};
  // For limits, NaN, infinity and negatives already fail the "greater than 0" check, as the
  // previous test shows, so only large positive values reach the range check.
  const std::vector<double> unfit_limits = {1e39, 1e308};  // the others are not positive
  struct Case {
    const char* op;
    Mode mode;
    const char* name;
    // Bound to `unfit` or `unfit_limits`, which outlive `cases` and every refusal built from it.
    const std::vector<double>& values;
    std::function<void(double)> call;  // with the value in parameter `name`
  };
  // Local copies captured by reference in the calls below.
  const std::array<double, 7> pose = kPose;
  const std::array<double, 6> wrench = kWrench, twist = kTwist;
  const auto stream = [&](const std::array<double, 7>& p, const std::array<double, 6>& w,
                          const std::array<double, 6>& v, const std::array<double, 6>& a) {
    robot().StreamCartesianMotionForce(p, w, v, a);
  };
  // Pose index 2 is a position value; indices 3 and 6 are quaternion elements, so both parts of
  // the pose are range-checked. Each case changes one element of one argument and keeps the rest
  // valid.
  const Case cases[] = {
      {"StreamJointTorque", Mode::RT_JOINT_TORQUE, "torques", unfit,
       [&](double v) { robot().StreamJointTorque(With(kQ, 6, v), true, true); }},
      {"StreamJointPosition", Mode::RT_JOINT_POSITION, "positions", unfit,
       [&](double v) { robot().StreamJointPosition(With(kQ, 6, v), kZero, kZero); }},
      {"StreamJointPosition", Mode::RT_JOINT_IMPEDANCE, "velocities", unfit,
       [&](double v) { robot().StreamJointPosition(kQ, With(kZero, 0, v), kZero); }},
      {"StreamJointPosition", Mode::RT_JOINT_POSITION, "accelerations", unfit,
       [&](double v) { robot().StreamJointPosition(kQ, kZero, With(kZero, 3, v)); }},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION, "positions", unfit,
       [&](double v) { robot().SendJointPosition(With(kQ, 6, v), kZero, kOne, kOne); }},
      {"SendJointPosition", Mode::NRT_JOINT_IMPEDANCE, "velocities", unfit,
       [&](double v) { robot().SendJointPosition(kQ, With(kZero, 1, v), kOne, kOne); }},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION, "max_vel", unfit_limits,
       [&](double v) { robot().SendJointPosition(kQ, kZero, With(kOne, 6, v), kOne); }},
      {"SendJointPosition", Mode::NRT_JOINT_POSITION, "max_acc", unfit_limits,
       [&](double v) { robot().SendJointPosition(kQ, kZero, kOne, With(kOne, 0, v)); }},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE, "pose", unfit,
       [&](double v) { stream(With(pose, 2, v), wrench, twist, twist); }},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE, "pose", unfit,
       [&](double v) { stream(With(pose, 3, v), wrench, twist, twist); }},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE, "wrench", unfit,
       [&](double v) { stream(pose, With(wrench, 5, v), twist, twist); }},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE, "velocity", unfit,
       [&](double v) { stream(pose, wrench, With(twist, 0, v), twist); }},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE, "acceleration", unfit,
       [&](double v) { stream(pose, wrench, twist, With(twist, 4, v)); }},
      {"SendCartesianMotionForce", Mode::NRT_CARTESIAN_MOTION_FORCE, "pose", unfit,
       [&](double v) {
         robot().SendCartesianMotionForce(With(pose, 6, v), wrench, twist, 1, 1, 1, 1);
       }},
      {"SendCartesianMotionForce", Mode::NRT_SUPER_PRIMITIVE, "wrench", unfit,
       [&](double v) {
         robot().SendCartesianMotionForce(pose, With(wrench, 0, v), twist, 1, 1, 1, 1);
       }},
      {"SendCartesianMotionForce", Mode::NRT_CARTESIAN_MOTION_FORCE, "velocity", unfit,
       [&](double v) {
         robot().SendCartesianMotionForce(pose, wrench, With(twist, 5, v), 1, 1, 1, 1);
       }},
  };
  // Flattened to one refusal per case and value: fourteen cases with five values, two with two,
  // then eight for the single limits, 82 in all.
  std::vector<Refusal> refusals;
  for (const auto& c : cases) {
    for (double v : c.values) {
      // `c` is captured by reference because it is an element of `cases`, which lives until the
      // test ends; `v` by value because the loop variable changes before the calls run.
      refusals.push_back({c.op, c.mode, [&c, v] { c.call(v); }, typeid(std::invalid_argument),
                          std::string("Input parameter [") + c.name +
                              "] contains value outside the valid range"});
    }
  }
  // the four limits of SendCartesianMotionForce are single values
  const char* const limit_names[] = {"max_linear_vel", "max_angular_vel", "max_linear_acc",
                                     "max_angular_acc"};
  // Single-valued limits are refused with "is outside the valid range", not the "contains value"
  // wording used for lists.
  for (std::size_t i = 0; i < 4; ++i) {
    for (double v : unfit_limits) {
      refusals.push_back({"SendCartesianMotionForce", Mode::NRT_CARTESIAN_MOTION_FORCE,
                          [&, i, v] {
                            std::array<double, 4> l = {1, 1, 1, 1};
                            l[i] = v;
                            robot().SendCartesianMotionForce(pose, wrench, twist, l[0], l[1], l[2],
                                                             l[3]);
                          },
                          typeid(std::invalid_argument),
                          std::string("Input parameter [") + limit_names[i] +
                              "] is outside the valid range"});
    }
  }
  ExpectRefused(refusals);
  // None of the 82 refused calls reached the arm.
  EXPECT_EQ(arm().motion_command_count(), 0u);
}

// A quaternion of zero norm names no rotation; one whose elements narrow to
// zero goes out as zero.
TEST_F(MotionTest, PosesWithoutARotationAreRefused) {
  const std::string zero = "Input parameter [pose] contains a zero quaternion";
  // The second pose has nonzero doubles, but 1e-50 and 1e-46 lie below the smallest float denormal
  // (about 1.4e-45) and narrow to 0, so after narrowing it is the zero quaternion too; compare the
  // 1e-30 above, which survives.
  for (const std::array<double, 7> pose :
       {std::array<double, 7>{0.4, 0, 0.5, 0, 0, 0, 0},
        std::array<double, 7>{0.4, 0, 0.5, 1e-50, -1e-50, 0, 1e-46}}) {
    ExpectRefused({
        {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE,
         [&] { robot().StreamCartesianMotionForce(pose, kWrench, kTwist, kTwist); },
         typeid(std::invalid_argument), zero},
        {"SendCartesianMotionForce", Mode::NRT_SUPER_PRIMITIVE,
         [&] { robot().SendCartesianMotionForce(pose, kWrench, kTwist, 1, 1, 1, 1); },
         typeid(std::invalid_argument), zero},
    });
  }
  EXPECT_EQ(arm().motion_command_count(), 0u);
}

TEST_F(MotionTest, TimelinessWarningOnlyWhenVerboseAndOnlyWhileStreaming) {
  const std::string warning =
      "[orvane::zkt::Robot::StreamJointPosition] Timeliness failure: the number of commands that "
      "failed to arrive the robot in real time has reached the specified limit. Performance "
      "degradation and unexpected behavior may occur, please use with caution!";
  // Adds failures to the arm's count until the robot reports the limit reached; the limit then
  // stays reached for the whole test.
  arm().AddTimelinessFailures(1000);
  ASSERT_TRUE(test::WaitFor([&] { return robot().reached_timeliness_failure_limit(); }));

  SetMode(Mode::RT_JOINT_POSITION);
  // First stream with verbose off: no warning.
  robot().StreamJointPosition(kQ, kZero, kZero);
  // Sets the flag on the implementation object directly.
  impl().verbose_ = true;
  robot().StreamJointPosition(kQ, kZero, kZero);
  robot().StreamJointPosition(kQ, kZero, kZero);
  SetMode(Mode::NRT_JOINT_POSITION);
  // Not a stream, so no warning even with verbose on.
  robot().SendJointPosition(kQ, kZero, kOne, kOne);
  ASSERT_TRUE(robot().reached_timeliness_failure_limit());  // held throughout

  // Waits until all four commands have arrived before the log is counted.
  EXPECT_TRUE(arm().WaitForMotionCommands(4, 10s));
  // Exactly two: the streams sent while verbose was on.
  EXPECT_EQ(log_.Count("Timeliness failure"), 2u);
  EXPECT_TRUE(log_.Has(spdlog::level::warn, warning));
}

// The controller keeps the joint limits it reports: a target beyond a
// position limit stops at the limit with a fault, which ClearFault clears, and
// one on the limit is reached without; a joint allowed more moves at its
// reported speed limit, no slower and no faster.
TEST_F(MotionTest, ArmKeepsTheJointLimitsItReports) {
  const RobotInfo info = robot().info();
  // Only joint 0's reported limits are used; every other joint is sent to 0.
  const double q_max = info.q_max[0], q_min = info.q_min[0], dq_max = info.dq_max[0];
  struct Case {
    const char* name;
    double target, stops_at;
    bool fault;
  };
  const Case kCases[] = {
      {"beyond the upper limit", q_max + 0.5, q_max, true},
      {"beyond the lower limit", q_min - 0.5, q_min, true},
      {"on the upper limit", q_max, q_max, false},
  };
  // The cases run in order, each starting where the previous one stopped; the third moves from
  // q_min back up to q_max.
  SwitchTo(Mode::NRT_JOINT_POSITION);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // max_vel is ten times the reported speed limit, so any cap on speed must come from the
    // controller, not from the request.
    robot().SendJointPosition(With(kZero, 0, c.target), kZero, std::vector<double>(7, 10 * dq_max),
                              kOne);
    // Peak absolute velocity of joint 0 seen across all polls.
    double fastest = 0;
    ASSERT_TRUE(test::WaitFor([&] {
      const auto s = robot().states();
      fastest = std::max(fastest, std::abs(s.link_velocity.at(0)));
      // Exact equality: the controller stops precisely on the limit value, not near it.
      return s.link_position.at(0) == c.stops_at;
    }));
    // The peak lies within 1e-3 of dq_max: not capped below it and not exceeding it.
    EXPECT_NEAR(fastest, dq_max, 1e-3);
    EXPECT_EQ(robot().fault(), c.fault);
    if (c.fault) {
      // ClearFault returning true, with the fault flag then false.
      EXPECT_TRUE(robot().ClearFault(5));
      EXPECT_FALSE(robot().fault());
    }
    // Clearing the fault does not move the joint off the limit.
    EXPECT_EQ(robot().states().link_position.at(0), c.stops_at);  // held there
  }
}

TEST_F(MotionTest, UnpublishedTargetsAreErrorsAndUnpublishedStreamsAreLogged) {
  // Dropping the publisher held by the implementation's client makes every later publish fail.
  impl().client_->motion_commands_pub_.publisher_.reset();
  SetMode(Mode::NRT_JOINT_POSITION);
  // A non-real-time send reports the failed delivery as runtime_error.
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().SendJointPosition(kQ, kZero, kOne, kOne); },
      "[orvane::zkt::Robot::SendJointPosition] Failed to deliver the request");
  SetMode(Mode::NRT_CARTESIAN_MOTION_FORCE);
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().SendCartesianMotionForce(kPose, kWrench, kTwist, 1, 1, 1, 1); },
      "[orvane::zkt::Robot::SendCartesianMotionForce] Failed to deliver the request");

  // A stream goes on: the next cycle replaces the command.
  SetMode(Mode::RT_JOINT_POSITION);
  // Cleared so the check below finds only what this call logged.
  log_.Clear();
  // The stream returns without throwing and logs the failure at error level instead.
  robot().StreamJointPosition(kQ, kZero, kZero);
  EXPECT_TRUE(log_.Has(spdlog::level::err,
                       "[orvane::zkt::Robot] Failed to publish motion commands message"));
}

}  // namespace
}  // namespace orvane::zkt::testing
