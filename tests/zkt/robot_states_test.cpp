// Robot state queries: operational status, flags, stand-still, mode, event log.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "robot_fixture.h"
#include "zkt/robot_checks.h"

namespace orvane::zkt {
namespace {

using test::ExpectThrowExactly;
using testing::RobotSetup;
using testing::SimRobot;

// Each test gets a fresh SimRobot. arm_ and robot_ are bound to its parts, which works because sr_
// is declared, and so constructed, before them.
class RobotStatesTest : public ::testing::Test {
 protected:
  SimRobot sr_;
  sim::Arm& arm_ = sr_.arm();
  Robot& robot_ = sr_.robot();
};

TEST_F(RobotStatesTest, OperationalStatusFromBoardSystemStateAndEstop) {
  using S = OperationalStatus;
  struct Case {
    int16_t board;
    uint16_t system;
    bool estop, enabling;
    S want;
  };
  // Each row gives the arm's safety state (board), its system state, and safety inputs 7 (estop)
  // and 5 (enabling), with the status the robot must report. With board 12: system 4 or 5 reads
  // READY, 2 or 11 reads IN_MANUAL_MODE, 3 or 12 reads IN_AUTO_MODE, 13 reads MINOR_FAULT, and 8,
  // 16 or 19 read UNKNOWN. Boards -1, 8, 11 and 14 read UNKNOWN.
  const Case cases[] = {
      {0, 4, false, false, S::BOOTING},
      {9, 4, false, false, S::IN_RECOVERY_STATE},
      {10, 13, false, false, S::IN_REDUCED_STATE},  // whatever the system state
      {12, 4, false, false, S::READY},
      {12, 5, false, false, S::READY},
      {136, 4, false, false, S::READY},
      {12, 2, false, false, S::IN_MANUAL_MODE},
      {136, 11, false, false, S::IN_MANUAL_MODE},
      {12, 3, false, false, S::IN_AUTO_MODE},
      {12, 12, false, false, S::IN_AUTO_MODE},
      {12, 13, false, false, S::MINOR_FAULT},
      {136, 15, false, false, S::MINOR_FAULT},
      {12, 8, false, false, S::UNKNOWN},
      {12, 16, false, false, S::UNKNOWN},  // recovery needs board state 9
      {12, 19, false, false, S::UNKNOWN},
      {24, 4, false, false, S::RELEASING_BRAKE},
      {40, 4, false, false, S::CRITICAL_FAULT},
      {72, 4, true, false, S::ESTOP_NOT_RELEASED},
      {72, 4, false, true, S::NOT_ENABLED},  // only input 7 counts
      {-1, 4, false, false, S::UNKNOWN},
      {8, 4, false, false, S::UNKNOWN},
      {14, 4, true, false, S::UNKNOWN},
      {11, 4, false, false, S::UNKNOWN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "board " << c.board << " system " << c.system
                                      << " estop " << c.estop << " enabling " << c.enabling);
    // All four inputs are set on every row, so no row inherits the estop or enabling input of the
    // row before.
    arm_.SetSafetyState(c.board);
    arm_.SetSystemState(c.system);
    arm_.SetSafetyInput(7, c.estop);
    arm_.SetSafetyInput(5, c.enabling);
    // The status and both inputs are checked in one predicate, so the flag checks below run only
    // once all of this row's readings have shown up. On failure the status is printed as its
    // integer value.
    ASSERT_TRUE(sr_.Sees([&] {
      return robot_.operational_status() == c.want && robot_.estop_released() == !c.estop &&
             robot_.enabling_button_pressed() == c.enabling;
    })) << "status " << static_cast<int>(robot_.operational_status());
    // The derived flags follow the raw inputs, not the status alone. Row {10, 13} is
    // IN_REDUCED_STATE and so operational, yet fault() is true for its system state 13 and
    // reduced() for board 10.
    EXPECT_EQ(robot_.operational(), c.want == S::READY || c.want == S::IN_REDUCED_STATE);
    EXPECT_EQ(robot_.fault(), c.system >= 13 && c.system <= 15);
    EXPECT_EQ(robot_.reduced(), c.board == 10);
    EXPECT_EQ(robot_.recovery(), c.board == 9);
  }
}

TEST(RobotStandStill, EveryMotorVelocityWithinTheThreshold) {
  struct Case {
    std::vector<double> velocities;
    bool still;
  };
  // The rows put the bound between 0.017, which counts as still in either sign, and 0.0171. An
  // empty list has no moving motor and counts as still, while a single NaN velocity makes the
  // whole state not still.
  const Case cases[] = {
      {{0.017, -0.017}, true},
      {{0.0, 0.0171}, false},
      {{-0.0171}, false},
      {{}, true},
      {{0.0, std::nan("")}, false},  // unknown motion is not standing still
  };
  for (const auto& c : cases) {
    RobotStates s;
    s.motor_velocity = c.velocities;
    EXPECT_EQ(StandingStill(s), c.still) << ::testing::PrintToString(c.velocities);
  }
}

TEST_F(RobotStatesTest, StoppedReadsTheMotorVelocitiesOfTheStream) {
  // Targets of 2.0 on all seven joints start a motion, and the first motor velocity must then
  // exceed kStandStillVelocity.
  arm_.SetJointTargets(std::vector<float>(7, 2.0f));
  ASSERT_TRUE(sr_.Sees([&] { return !robot_.stopped(); }));
  EXPECT_GT(std::fabs(robot_.states().motor_velocity[0]), kStandStillVelocity);
  // Setting the positions to where the joints already are must bring stopped() back to true.
  arm_.SetJointPositions(arm_.joint_positions());
  EXPECT_TRUE(sr_.Sees([&] { return robot_.stopped(); }));
}

TEST_F(RobotStatesTest, ModeReadsTheRawCodeUpTo12) {
  struct Case {
    uint16_t code;
    Mode want;
  };
  // Codes up to 12 map onto Mode by value: 5 reads RT_JOINT_POSITION and 12 reads Mode 12. Codes 0
  // and 13 up to 65535 read UNKNOWN.
  for (const Case& c : {Case{5, Mode::RT_JOINT_POSITION}, Case{12, static_cast<Mode>(12)},
                        Case{13, Mode::UNKNOWN}, Case{65535, Mode::UNKNOWN},
                        Case{0, Mode::UNKNOWN}}) {
    arm_.SetControlMode(c.code);
    EXPECT_TRUE(sr_.Sees([&] { return robot_.mode() == c.want; })) << c.code;
  }
}

TEST_F(RobotStatesTest, BusyDigitalInputsAndTimelinessFlagComeFromTheLink) {
  arm_.SetProgramRunning(true);
  arm_.SetDigitalInput(17, true);
  EXPECT_TRUE(sr_.Sees([&] { return robot_.busy() && robot_.digital_inputs()[17]; }));
  // Only input 17 was set, so input 0 must stay false. With the stream running normally, the
  // timeliness flag stays false and the link reads connected.
  EXPECT_FALSE(robot_.digital_inputs()[0]);
  EXPECT_FALSE(robot_.reached_timeliness_failure_limit());
  EXPECT_TRUE(robot_.connected());
}

TEST_F(RobotStatesTest, TimelinessLimitAcceptsZeroToHundredOnly) {
  // The limit is read straight from the client's atomic field, so the test sees what was stored
  // rather than only that no exception came.
  auto& limit = sr_.impl().client_->timeliness_failure_limit_;
  // Both bounds are accepted. 2.5 runs last, so it is the value that every refused input below
  // must leave in place.
  for (double ok : {0.0, 100.0, 2.5}) {
    robot_.SetTimelinessFailureLimit(ok);
    EXPECT_EQ(limit.load(), ok);
  }
  // Values just past either bound, NaN and infinity are each refused with invalid_argument.
  for (double bad : {-0.001, 100.001, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(bad);
    ExpectThrowExactly([&] { robot_.SetTimelinessFailureLimit(bad); }, typeid(std::invalid_argument),
                       "[orvane::zkt::Robot::SetTimelinessFailureLimit] Input parameter "
                       "[percentage] is outside the valid range");
    EXPECT_EQ(limit.load(), 2.5);
  }
}

TEST_F(RobotStatesTest, EventLogGrowsAndKeepsItsOrder) {
  // PublishEvent takes a level, an id and a description, as the checks on the second event (level
  // 3, id 102) show.
  ASSERT_TRUE(arm_.PublishEvent(2, 101, "first"));
  ASSERT_TRUE(sr_.Sees([&] { return robot_.event_log().size() == 1; }));
  // This copy of the log holds one event, so the comparison below spans two snapshots and shows
  // that the first entry keeps its place once the second is appended.
  const auto first = robot_.event_log();
  ASSERT_TRUE(arm_.PublishEvent(3, 102, "second"));
  ASSERT_TRUE(sr_.Sees([&] { return robot_.event_log().size() == 2; }));
  const auto both = robot_.event_log();
  EXPECT_EQ(both[0].id, first[0].id);
  EXPECT_EQ(both[0].description, "first");
  EXPECT_EQ(both[1].id, 102);
  EXPECT_EQ(both[1].level, 3);
}

TEST(RobotLite, StateQueriesSeeNoStream) {
  RobotSetup setup;
  // With lite set, the robot gets no real-time state stream: it still sees the mode, but no motor
  // velocities.
  setup.lite = true;
  SimRobot sr(setup);
  Robot& robot = sr.robot();
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::IDLE; }));  // real-time states only
  // An empty velocity list counts as standing still, as in the RobotStandStill table, so stopped()
  // is true. The status, estop, fault and event log checks pin what the queries return with no
  // stream.
  EXPECT_TRUE(robot.states().motor_velocity.empty());
  EXPECT_TRUE(robot.stopped());
  EXPECT_EQ(robot.operational_status(), OperationalStatus::BOOTING);
  EXPECT_TRUE(robot.estop_released());
  EXPECT_FALSE(robot.fault());
  EXPECT_TRUE(robot.event_log().empty());
}

// The common checks, on their own (they only format on failure).
TEST(RobotChecks, RangeChecksIncludeTheBoundsAndRefuseNonFiniteValues) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value, lo, hi;
    bool ok;
  };
  // Both bounds are inclusive, and a non-finite value is refused even when a bound is itself
  // infinite. inf against [0, inf] and -inf against [-inf, 0] fail, while 1e12 against [0, inf]
  // passes. InRange and ListElementInRange accept and refuse the same values but word their errors
  // differently.
  const Case cases[] = {
      {0.75, 0.75, 1.0, true}, {1.0, 0.75, 1.0, true},   {0.7499, 0.75, 1.0, false},
      {1.0001, 0.75, 1.0, false}, {std::nan(""), 0, 1, false}, {inf, 0, inf, false},
      {1e12, 0, inf, true},    {-inf, -inf, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    if (c.ok) {
      EXPECT_NO_THROW(checks::InRange("Op", c.value, c.lo, c.hi, "p"));
      EXPECT_NO_THROW(checks::ListElementInRange("Op", c.value, c.lo, c.hi, "p"));
    } else {
      ExpectThrowExactly([&] { checks::InRange("Op", c.value, c.lo, c.hi, "p"); },
                         typeid(std::invalid_argument),
                         "[orvane::zkt::Robot::Op] Input parameter [p] is outside the valid range");
      ExpectThrowExactly([&] { checks::ListElementInRange("Op", c.value, c.lo, c.hi, "p"); },
                         typeid(std::invalid_argument),
                         "[orvane::zkt::Robot::Op] Input parameter [p] contains value outside the "
                         "valid range");
    }
  }
  // A state built from 300000 makes Delivered and Replied throw runtime_error naming the operation
  // passed in. A state built from 100000 lets Delivered pass.
  ExpectThrowExactly([] { checks::Delivered(_MakeQmvState(300000), "Enable"); },
                     typeid(std::runtime_error),
                     "[orvane::zkt::Robot::Enable] Failed to deliver the request");
  ExpectThrowExactly([] { checks::Replied(_MakeQmvState(300000), "plan_list"); },
                     typeid(std::runtime_error), "[orvane::zkt::Robot::plan_list] No reply from the robot");
  EXPECT_NO_THROW(checks::Delivered(_MakeQmvState(100000), "Enable"));
}

TEST_F(RobotStatesTest, ModeSizeAndOperationalChecksReadTheArm) {
  const auto& impl = sr_.impl();
  // Control mode code 3 reads as RT_JOINT_IMPEDANCE. ControlMode passes when the current mode is
  // any one in the list and throws logic_error otherwise.
  arm_.SetControlMode(3);
  ASSERT_TRUE(sr_.Sees([&] { return robot_.mode() == Mode::RT_JOINT_IMPEDANCE; }));
  EXPECT_NO_THROW(checks::ControlMode(impl, "Op", {Mode::NRT_JOINT_IMPEDANCE, Mode::RT_JOINT_IMPEDANCE}));
  ExpectThrowExactly([&] { checks::ControlMode(impl, "Op", {Mode::RT_JOINT_TORQUE}); },
                     typeid(std::logic_error),
                     "[orvane::zkt::Robot::Op] Robot is not in an applicable control mode");
  // DoFSize compares the vector's size with the arm's degrees of freedom, 7 here, so a size of 6
  // is refused.
  EXPECT_NO_THROW(checks::DoFSize(impl, "Op", 7, "positions"));
  ExpectThrowExactly([&] { checks::DoFSize(impl, "Op", 6, "positions"); },
                     typeid(std::invalid_argument),
                     "[orvane::zkt::Robot::Op] Size of input vector [positions] does not match robot DoF");

  EXPECT_NO_THROW(checks::Operational(impl, "Op"));
  // In the status table, safety state 72 with the estop input clear reads NOT_ENABLED.
  // Operational's message names that status as "Not enabled".
  arm_.SetSafetyState(72);
  ASSERT_TRUE(sr_.Sees([&] { return !robot_.operational(); }));
  ExpectThrowExactly([&] { checks::Operational(impl, "StreamJointTorque"); },
                     typeid(std::runtime_error),
                     "[orvane::zkt::Robot::StreamJointTorque] Robot is not operational: Not enabled");
}

// The arm in the mode of SendJointPosition, with its real-time states gone:
// a lost link leaves its last states behind, in that mode, and the stream
// still says ready.
void LoseStatesInJointPositionMode(SimRobot& sr) {
  // The ASSERTs here only end this function, so each caller wraps the call in
  // ASSERT_NO_FATAL_FAILURE to stop its own test as well.
  sr.arm().SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
  ASSERT_TRUE(sr.Sees([&] { return sr.robot().mode() == Mode::NRT_JOINT_POSITION; }));
  // Only the real-time states pause while the stream keeps running, and operational() must still
  // turn false.
  sr.arm().PauseStates();
  ASSERT_TRUE(sr.Sees([&] { return !sr.robot().connected(); }));
  ASSERT_FALSE(sr.robot().operational());
  // Clearing the journal makes the callers' OperationRequests see only requests made after the
  // link was lost.
  sr.arm().ClearJournal();
}

// Once the controller has gone silent its last samples claim nothing: not
// ready, no mode, not known to stand still. They count again once it is back.
TEST_F(RobotStatesTest, AnArmThatIsGoneIsNeitherReadyNorInAModeNorStopped) {
  arm_.SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_POSITION));
  ASSERT_TRUE(sr_.Sees([&] {
    return robot_.mode() == Mode::NRT_JOINT_POSITION && robot_.operational() && robot_.stopped();
  }));
  // Both the states and the stream are paused, so nothing fresh arrives from either source. The
  // last samples said NRT_JOINT_POSITION, operational and stopped, and none of that may be
  // reported now.
  arm_.PauseStates();
  arm_.PauseStream();
  ASSERT_TRUE(sr_.Sees([&] { return !robot_.connected(); }));
  EXPECT_FALSE(robot_.operational());
  EXPECT_EQ(robot_.operational_status(), OperationalStatus::UNKNOWN);
  EXPECT_EQ(robot_.mode(), Mode::UNKNOWN);
  EXPECT_FALSE(robot_.stopped());

  // Resuming both must restore all three readings and the READY status without any new command.
  arm_.ResumeStates();
  arm_.ResumeStream();
  EXPECT_TRUE(sr_.Sees([&] {
    return robot_.mode() == Mode::NRT_JOINT_POSITION && robot_.operational() && robot_.stopped();
  }));
  EXPECT_EQ(robot_.operational_status(), OperationalStatus::READY);
}

// Every command that needs an operational arm but Stop is refused for the
// connection, and nothing is sent.
TEST_F(RobotStatesTest, CommandsThatNeedAnOperationalArmNeedAConnectedOne) {
  ASSERT_NO_FATAL_FAILURE(LoseStatesInJointPositionMode(sr_));
  // The count is taken after the link is lost, so any motion command sent by the calls below would
  // show as a difference.
  const uint64_t motion_commands = arm_.motion_command_count();

  const std::vector<double> q(7, 0.1);
  const std::array<double, 7> pose = {0.4, 0, 0.5, 1, 0, 0, 0};
  const std::array<double, 6> zero{};
  struct Case {
    const char* op;
    std::function<void()> call;
    const std::type_info& type;
  };
  // SwitchMode alone throws logic_error and every other command throws runtime_error. All share
  // the "Robot is not connected" message under their own operation name.
  const Case cases[] = {
      {"SwitchMode", [&] { robot_.SwitchMode(Mode::RT_JOINT_POSITION); }, typeid(std::logic_error)},
      {"StreamJointTorque", [&] { robot_.StreamJointTorque(q, true, true); },
       typeid(std::runtime_error)},
      {"StreamJointPosition", [&] { robot_.StreamJointPosition(q, q, q); },
       typeid(std::runtime_error)},
      {"SendJointPosition", [&] { robot_.SendJointPosition(q, q, q, q); },
       typeid(std::runtime_error)},
      {"StreamCartesianMotionForce",
       [&] { robot_.StreamCartesianMotionForce(pose, zero, zero, zero); },
       typeid(std::runtime_error)},
      {"SendCartesianMotionForce",
       [&] { robot_.SendCartesianMotionForce(pose, zero, zero, 1, 1, 1, 1); },
       typeid(std::runtime_error)},
      {"ExecutePlan", [&] { robot_.ExecutePlan("PLAN-Demo", false, false); },
       typeid(std::runtime_error)},
      {"ExecutePrimitive", [&] { robot_.ExecutePrimitive("Home", {}, false); },
       typeid(std::runtime_error)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    ExpectThrowExactly(c.call, c.type,
                       "[orvane::zkt::Robot::" + std::string(c.op) + "] Robot is not connected");
  }
  // The helper cleared the journal, so an empty request list shows that none of the refused calls
  // reached the arm.
  EXPECT_TRUE(arm_.OperationRequests().empty());
  EXPECT_EQ(arm_.motion_command_count(), motion_commands);
}

// A stop needs only the request channel: it goes out without the real-time
// states, and what the channel answers is what Stop reports.
TEST_F(RobotStatesTest, StopWithoutRealTimeStatesSendsItsRequest) {
  ASSERT_NO_FATAL_FAILURE(LoseStatesInJointPositionMode(sr_));
  EXPECT_NO_THROW(robot_.Stop());
  // Stop goes out as operation 7 with the single integer argument 1, and the arm's control mode
  // reads 1 afterwards, though no real-time states arrive.
  const auto requests = arm_.OperationRequests(7);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].int_args(), std::vector<int32_t>{1});
  EXPECT_EQ(arm_.control_mode(), 1);

  // With the arm set to fail operation 7, Stop reports the failed switch to IDLE under
  // SwitchMode's name. The second request is still recorded, so the refusal came from the arm's
  // answer rather than a check before sending.
  sim::OperationFault refused;
  refused.fail = true;
  arm_.InjectOperationFault(7, refused);
  ExpectThrowExactly([&] { robot_.Stop(); }, typeid(std::runtime_error),
                     "[orvane::zkt::Robot::SwitchMode] Failed to switch control mode to IDLE");
  EXPECT_EQ(arm_.OperationRequests(7).size(), 2u);
}

}  // namespace
}  // namespace orvane::zkt
