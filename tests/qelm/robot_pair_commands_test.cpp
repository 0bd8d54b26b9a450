// Pair commands against two simulated arms: what each arm receives, and which
// arm's error leaves when.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <cmath>
#include <cstdint>
#include <utility>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "zkt/data_types.h"
#include "zkt/robot.h"
#include "zkt/robot_impl.h"

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;
using orvane::test::WaitFor;
using zkt::Mode;

// Runs pair commands against two simulated arms and checks what each arm received and which arm's
// error came out. Each test connects the pair, usually puts both arms in a mode with PutBothIn,
// and drives `pair_`. It then reads `arm1_` and `arm2_`'s records of operation requests, data
// requests and motion commands. Errors are matched by exact type and message, and the message
// names the pair method and the arm, "(first)" or "(second)". Sent() takes a traffic snapshot
// before and after a refused call, so an equal pair shows that nothing moved. The constant is the
// system state set on the second arm to hold it in fault.
constexpr uint16_t kFaultSystemState = 13;

// Fixture helpers that turn the simulated arms' records into values a test can compare before and
// after a call.
class PairCommandTest : public PairTest {
 protected:
  // What of a command can have reached each arm: the requests the arm got,
  // but for reading its lists of plans and variables, which changes nothing,
  // and the motion commands its client numbered (the count is the client's,
  // so it holds also before a published command has arrived).
  using Traffic = std::pair<std::size_t, std::uint64_t>;
  // Builds one Traffic per arm: the requests counted on the arm's side and the client's motion
  // sequence number. For example, an arm with 2 data requests and operation requests [kPlanList,
  // kExecutePlan] counts 3. Two equal snapshots mean no counted request arrived and no motion
  // command was numbered, even one still in flight.
  RobotPair::PerArm<Traffic> Sent() const {
    const auto robots = pair_->instances();
    const auto sent = [](const sim::Arm& arm, zkt::Robot& robot) {
      std::size_t requests = arm.DataRequests().size();
      for (const auto& r : arm.OperationRequests()) {
        const auto id = r.procedure_id();
        // The comparison gives 0 or 1, so plan-list and global-variable reads add nothing and
        // every other operation adds one.
        requests += id != procedure::kGlobalVariables && id != procedure::kPlanList;
      }
      // The client's own counter, read through its implementation, so a command counts once
      // numbered even if the arm has not received it yet.
      return Traffic{requests, zkt::Robot::Impl::Of(robot).seq_num_.load()};
    };
    // The first instance is paired with `arm1_` and the second with `arm2_`; the per-arm results
    // keep that order.
    return {sent(*arm1_, *robots.first), sent(*arm2_, *robots.second)};
  }

  // The modes each arm was asked to switch to, in order.
  static std::vector<int> SwitchRequests(const sim::Arm& arm) {
    std::vector<int> modes;
    for (const auto& r : arm.OperationRequests(procedure::kSwitchCtrlMode)) {
      // A switch request with no int argument is recorded as -1, so it still shows in the list and
      // breaks an exact comparison.
      modes.push_back(r.int_args().empty() ? -1 : r.int_args()[0]);
    }
    return modes;
  }
};

// Enable checks the arms in order: an E-stop on the first arm throws before the second arm is
// asked, and once released, each arm gets exactly one enable request.
TEST_F(PairCommandTest, EnableStopsAtTheFirstArmsError) {
  ServeAndConnect();
  arm1_->SetSafetyInput(7, true);  // emergency stop engaged
  // Waits until the pair's own view shows the stop, so Enable is refused on state the client has
  // already seen.
  ASSERT_TRUE(WaitFor([&] { return !pair_->estop_released().first; }));
  ExpectThrowExactly([&] { pair_->Enable(); }, typeid(std::logic_error),
                     "[orvane::qelm::RobotPair::Enable](first) E-stop is not released");
  // No enable request reached the second arm, so the first arm's refusal ended the whole call.
  EXPECT_TRUE(arm2_->OperationRequests(procedure::kEnable).empty());

  arm1_->SetSafetyInput(7, false);
  ASSERT_TRUE(WaitFor([&] { return pair_->estop_released().first; }));
  pair_->Enable();
  EXPECT_EQ(arm1_->OperationRequests(procedure::kEnable).size(), 1u);
  EXPECT_EQ(arm2_->OperationRequests(procedure::kEnable).size(), 1u);
}

// Each arm must receive exactly one switch request carrying its own mode from the pair, not the
// other arm's.
TEST_F(PairCommandTest, SwitchModeGivesEachArmItsMode) {
  ServeAndConnect();
  pair_->SwitchMode({Mode::NRT_JOINT_POSITION, Mode::NRT_CARTESIAN_MOTION_FORCE});
  EXPECT_EQ(SwitchRequests(*arm1_), std::vector<int>{static_cast<int>(Mode::NRT_JOINT_POSITION)});
  EXPECT_EQ(SwitchRequests(*arm2_),
            std::vector<int>{static_cast<int>(Mode::NRT_CARTESIAN_MOTION_FORCE)});
}

// Stop takes a per-arm selection, and only selected arms get a switch request, to IDLE. A failing
// arm's refusal names that arm.
TEST_F(PairCommandTest, StopSwitchesOnlyTheSelectedArmsToIdle) {
  ServeAndConnect();
  const int kIdle = static_cast<int>(Mode::IDLE);
  struct Case {
    const char* name;
    RobotPair::PerArm<bool> selected;
    std::vector<int> want_first, want_second;
  };
  const Case kCases[] = {
      {"none", {false, false}, {}, {}},
      {"second", {false, true}, {}, {kIdle}},
      {"first", {true, false}, {kIdle}, {}},
      {"both", {true, true}, {kIdle}, {kIdle}},
  };
  // The whole lists are compared exactly, so for each case no switch request may remain on record
  // from earlier ones once PutBothIn returns.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
    // With "none" selected, neither arm gets any request and the call is expected to return
    // normally.
    pair_->Stop(c.selected);
    EXPECT_EQ(SwitchRequests(*arm1_), c.want_first);
    EXPECT_EQ(SwitchRequests(*arm2_), c.want_second);
  }

  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  sim::OperationFault refuse;
  refuse.fail = true;
  arm2_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  // Stop() with no selection reaches the second arm, whose refused switch throws runtime_error
  // naming "(second)".
  ExpectThrowExactly([&] { pair_->Stop(); }, typeid(std::runtime_error),
                     "[orvane::qelm::RobotPair::Stop](second) Failed to stop the robot");
}

// Both arms refuse the switch, the first at once and the second later. The error thrown is the
// first arm's, yet it leaves only after the second arm's reply has come back.
TEST_F(PairCommandTest, BothFailingReportsTheFirstAfterTheSecondEnded) {
  ServeAndConnect();
  sim::OperationFault refuse;
  refuse.fail = true;
  arm1_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  refuse.delay = 1000ms;  // the second arm's refusal comes long after the first's
  arm2_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  // Counts log lines written while it lives, so the count below covers just this call.
  orvane::test::LogCapture log;
  ExpectThrowExactly(
      [&] { pair_->SwitchMode(Mode::NRT_JOINT_POSITION); }, typeid(std::runtime_error),
      "[orvane::qelm::RobotPair::SwitchMode](first) Failed to switch control mode to "
      "[NRT_JOINT_POSITION]");
  // The second arm's client had its late refusal in hand before the error left.
  EXPECT_EQ(log.Count("Remote procedure failed"), 2u);
}

// ClearFault sends its timeout argument to both arms and returns each arm's result in arm order.
TEST_F(PairCommandTest, ClearFaultGivesBothArmsTheTimeoutAndResultsInOrder) {
  ServeAndConnect();
  // With no clear time, the second arm's fault is never lifted, however long the client waits.
  arm2_->SetFaultClearTime(std::nullopt);  // the fault stays
  arm2_->SetSystemState(kFaultSystemState);
  // Waits until the pair sees only the second arm faulted before asking for clearing.
  ASSERT_TRUE(WaitFor([&] { return pair_->which_fault() == std::make_pair(false, true); }));
  // With a timeout of 0, even the unfaulted first arm reports false.
  EXPECT_EQ(pair_->ClearFault(0), std::make_pair(false, false));
  // With a timeout of 1, the first arm reports true and the second stays false because its fault
  // stays. Each call still sent one request per arm, giving the counts of 2 below.
  EXPECT_EQ(pair_->ClearFault(1), std::make_pair(true, false));
  EXPECT_EQ(arm1_->OperationRequests(procedure::kClearFault).size(), 2u);
  EXPECT_EQ(arm2_->OperationRequests(procedure::kClearFault).size(), 2u);
}

// The pair moves a world Cartesian pose into each arm's base frame before sending, both for
// streamed and for non-realtime commands.
TEST_F(PairCommandTest, CartesianPosesMoveIntoEachArmsBaseFrame) {
  // The first arm's base is offset by (1,0,0) and the second arm's by (0,2,0).
  ServeAndConnect(Translations{{1, 0, 0}, {0, 2, 0}});
  const std::array<double, 7> world{1, 2, 3, 1, 0, 0, 0};
  const std::array<double, 6> zero6{};
  struct Case {
    const char* name;
    Mode mode;
    std::function<void()> send;
  };
  const Case kCases[] = {
      {"streamed", Mode::RT_CARTESIAN_MOTION_FORCE,
       [&] {
         pair_->StreamCartesianMotionForce({world, world}, {zero6, zero6}, {zero6, zero6},
                                           {zero6, zero6});
       }},
      {"sent", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] {
         pair_->SendCartesianMotionForce({world, world}, {zero6, zero6}, {zero6, zero6},
                                         {0.5, 0.5}, {1.0, 1.0}, {2.0, 2.0}, {5.0, 5.0});
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutBothIn(c.mode);
    // The counts before the call make the waits below look for one new command per arm, not for
    // any command at all.
    const auto before = std::make_pair(arm1_->motion_command_count(), arm2_->motion_command_count());
    c.send();
    // Waits up to 5s for the command to arrive, since a motion command reaches the arm after the
    // call returns.
    ASSERT_TRUE(arm1_->WaitForMotionCommands(before.first + 1, 5s));
    ASSERT_TRUE(arm2_->WaitForMotionCommands(before.second + 1, 5s));
    const auto first = arm1_->motion_commands().back().cartesian_commands().pose();
    const auto second = arm2_->motion_commands().back().cartesian_commands().pose();
    // World (1,2,3) minus the first base offset (1,0,0) gives (0,2,3); the quaternion (1,0,0,0) is
    // unchanged.
    EXPECT_EQ(first, (msgs::FloatArray<7>{0, 2, 3, 1, 0, 0, 0}));
    // World (1,2,3) minus the second base offset (0,2,0) gives (1,0,3).
    EXPECT_EQ(second, (msgs::FloatArray<7>{1, 0, 3, 1, 0, 0, 0}));
  }
}

// A wrong vector size on the first arm throws before anything is streamed, so the second arm's
// valid command is held back too.
TEST_F(PairCommandTest, FirstArmsSizeErrorSendsNothingToTheSecond) {
  ServeAndConnect();
  PutBothIn(Mode::RT_JOINT_POSITION);
  // The robot here takes 7 values per vector, so the 3-value vector is refused.
  const std::vector<double> good(7, 0.1), bad(3, 0.1);
  ExpectThrowExactly(
      [&] { pair_->StreamJointPosition({bad, good}, {bad, good}, {bad, good}); },
      typeid(std::invalid_argument),
      "[orvane::qelm::RobotPair::StreamJointPosition](first)"
      " Size of input vector [positions] does not match robot DoF");
  // A later command to the second arm is the first one it gets.
  pair_->instances().second->StreamJointPosition(good, good, good);
  ASSERT_TRUE(arm2_->WaitForMotionCommands(1, 5s));
  // Exactly one command on the second arm means the refused pair call delivered none there.
  EXPECT_EQ(arm2_->motion_commands().size(), 1u);
  EXPECT_EQ(arm1_->motion_command_count(), 0u);
}

// Each pair command that refuses arguments for what they are, given an
// argument the second arm's call refuses: the error is that arm's refusal,
// and nothing reached either arm; with that argument mended, both arms get
// the command.
TEST_F(PairCommandTest, OneArmsRefusedArgumentSendsNothingToEither) {
  // Each case runs twice, refused and then mended. `second` picks the second arm's member for
  // each, while the first arm's member is always valid.
  ServeAndConnect();
  using V = std::vector<double>;
  using A6 = std::array<double, 6>;
  using A7 = std::array<double, 7>;
  using Map = RobotPair::ValueMap;
  // A NaN stands for a value outside every valid range.
  const double nan = std::nan("");
  const V seven(7, 0.0), ones(7, 1.0), six(6, 0.0);
  const V seven_nan{0, 0, 0, nan, 0, 0, 0};
  const A6 zero6{};
  // `no_turn` keeps the same position as `pose` but has an all-zero quaternion part.
  const A7 pose{0.3, 0.0, 0.5, 1, 0, 0, 0}, no_turn{0.3, 0.0, 0.5, 0, 0, 0, 0};
  // The second arm's member: `bad` when the case is refused, else `good`.
  const auto second = [](bool refused, auto bad, auto good) { return refused ? bad : good; };
  // Only the second arm's positions vary; the other members are valid 7-value vectors for both
  // arms.
  const auto send_joints = [&](const V& second_positions) {
    pair_->SendJointPosition({seven, second_positions}, {seven, seven}, {ones, ones},
                             {ones, ones});
  };
  // One row per pair command, with the mode the arms must be in, the call, and the exception's
  // type and text expected when refused.
  struct Case {
    const char* name;
    Mode mode;
    std::function<void(bool refused)> call;
    const std::type_info* type;
    const char* text;
  };
  const Case kCases[] = {
      {"SendJointPosition, six values", Mode::NRT_JOINT_POSITION,
       [&](bool r) { send_joints(second(r, six, seven)); }, &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SendJointPosition](second) Size of input vector [positions] "
       "does not match robot DoF"},
      {"SendJointPosition, NaN", Mode::NRT_JOINT_POSITION,
       [&](bool r) { send_joints(second(r, seven_nan, seven)); }, &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SendJointPosition](second) Input parameter [positions] "
       "contains value outside the valid range"},
      {"SendCartesianMotionForce, zero quaternion", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         // Only the second arm's pose has the zero quaternion; the first arm's pose is valid.
         pair_->SendCartesianMotionForce({pose, second(r, no_turn, pose)}, {zero6, zero6},
                                         {zero6, zero6}, {0.5, 0.5}, {1.0, 1.0}, {2.0, 2.0},
                                         {5.0, 5.0});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SendCartesianMotionForce](second) Input parameter [pose] "
       "contains a zero quaternion"},
      {"SetGlobalVariables, empty map", Mode::IDLE,
       [&](bool r) {
         // The second arm's map is empty, which is refused as a length_error rather than
         // invalid_argument.
         pair_->SetGlobalVariables({Map{{"counter", 1}}, second(r, Map{}, Map{{"counter", 2}})});
       },
       &typeid(std::length_error),
       "[orvane::qelm::RobotPair::SetGlobalVariables](second) Input map [global_vars] is empty"},
      {"SetGlobalVariables, not UTF-8", Mode::IDLE,
       [&](bool r) {
         // Here it is a value, not a key, that fails the UTF-8 check, and the message names the
         // variable, [counter].
         pair_->SetGlobalVariables({Map{{"counter", 1}}, Map{{"counter", second(r, "caf\xe9",
                                                                                 "cafe")}}});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetGlobalVariables](second) Input parameter [counter] is not "
       "valid UTF-8"},
      {"SetGlobalVariables, no such variable", Mode::IDLE,
       [&](bool r) {
         // "count" is not among the arm's global variables, so checking it means reading the arm's
         // list. Sent() leaves that read out, so the snapshots stay equal.
         pair_->SetGlobalVariables(
             {Map{{"counter", 1}}, Map{{second(r, "count", "counter"), 1}}});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetGlobalVariables](second) The specified global variable "
       "[count] does not exist"},
      {"ExecutePlan by index", Mode::NRT_PLAN_EXECUTION,
       [&](bool r) { pair_->ExecutePlan({0u, second(r, 2u, 1u)}, false, false); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePlan](second) Input parameter [index] is outside the "
       "valid range"},
      {"ExecutePlan by name", Mode::NRT_PLAN_EXECUTION,
       [&](bool r) {
         // The plan name fails the UTF-8 check before any plan list is consulted.
         pair_->ExecutePlan({"PLAN-Demo", second(r, "PLAN-\xff", "PLAN-Pick")}, false, false);
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePlan](second) Input parameter [name] is not valid UTF-8"},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool r) { pair_->ExecutePrimitive({"Home", second(r, "Ho(me", "Home")}, {}, false); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter [primitive_name] "
       "contains '(', which the robot reads as command syntax"},
      {"ExecutePrimitive, empty name", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool r) { pair_->ExecutePrimitive({"Home", second(r, "", "Home")}, {}, false); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter [primitive_name] "
       "is empty"},
      {"ExecutePrimitive, blank in a parameter name", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool r) {
         // A blank in a parameter name is refused; the same name with an underscore is accepted.
         pair_->ExecutePrimitive({"Home", "Home"},
                                 {Map{{"a", 1}}, Map{{second(r, "a b", "a_b"), 1}}}, false);
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter [input_params] "
       "contains ' ', which the robot reads as command syntax"},
      // " = 1" names no parameter; a one-character or non-ASCII name does.
      {"ExecutePrimitive, empty parameter name", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool r) {
         pair_->ExecutePrimitive({"Home", "Home"},
                                 {Map{{"a", 1}}, Map{{second(r, "", "\u00fc"), 1}}}, false);
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter [input_params] "
       "contains an empty name"},
      {"ExecutePrimitive, NaN in a list", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool r) {
         // A NaN inside a list-valued parameter is refused like a scalar out of range.
         pair_->ExecutePrimitive({"Home", "Home"},
                                 {Map{{"a", 1.0}}, Map{{"a", second(r, V{0.5, nan}, V{0.5})}}},
                                 false);
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePrimitive](second) Input parameter [input_params] "
       "contains value outside the valid range"},
      {"ExecutePlan, a name the arm does not list", Mode::NRT_PLAN_EXECUTION,
       [&](bool r) {
         // A well-formed name that is not in the second arm's plan list is refused after that list
         // is read.
         pair_->ExecutePlan({"PLAN-Demo", second(r, "NoSuchPlan", "PLAN-Pick")}, false, false);
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::ExecutePlan](second) The specified plan [NoSuchPlan] does not "
       "exist"},
      {"SetGlobalVariables, a key not UTF-8", Mode::IDLE,
       [&](bool r) {
         // The key, not the value, fails the UTF-8 check, so the message names [global_vars].
         pair_->SetGlobalVariables({Map{{"counter", 1}}, Map{{second(r, "caf\xe9", "counter"), 1}}});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetGlobalVariables](second) Input parameter [global_vars] is "
       "not valid UTF-8"},
      {"SetGlobalVariables, an empty key", Mode::IDLE,
       [&](bool r) {
         // An empty key is refused by name, not looked up in the variable list.
         pair_->SetGlobalVariables({Map{{"counter", 1}}, Map{{second(r, "", "counter"), 1}}});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetGlobalVariables](second) Input parameter [global_vars] "
       "contains an empty name"},
      {"SwitchMode", Mode::IDLE,
       [&](bool r) {
         // A Mode value cast from a number is refused as an invalid control mode.
         pair_->SwitchMode({Mode::NRT_JOINT_POSITION,
                            second(r, static_cast<Mode>(99), Mode::NRT_JOINT_POSITION)});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SwitchMode](second) Invalid control mode input"},
      {"SetJointImpedance", Mode::NRT_JOINT_IMPEDANCE,
       [&](bool r) { pair_->SetJointImpedance({seven, second(r, six, seven)}, {V{}, V{}}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetJointImpedance](second) Size of input vector [K_q] does not "
       "match robot DoF"},
      {"SetMaxContactTorque", Mode::NRT_JOINT_IMPEDANCE,
       [&](bool r) { pair_->SetMaxContactTorque({seven, second(r, V(7, -1.0), seven)}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetMaxContactTorque](second) Input parameter [max_torques] "
       "contains value outside the valid range"},
      {"SetJointInertiaScale", Mode::NRT_JOINT_IMPEDANCE,
       [&](bool r) { pair_->SetJointInertiaScale({ones, second(r, V(7, 0.5), ones)}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetJointInertiaScale](second) Input parameter "
       "[inertia_scales] contains value outside the valid range"},
      {"SetNullSpacePosture", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) { pair_->SetNullSpacePosture({seven, second(r, six, seven)}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetNullSpacePosture](second) Size of input vector "
       "[ref_positions] does not match robot DoF"},
      {"SetNullSpaceObjectives", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         // The second arm's linear manipulability of 2.0 is out of range; 0.5 is accepted.
         pair_->SetNullSpaceObjectives({0.5, second(r, 2.0, 0.5)}, {0, 0}, {0.5, 0.5});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetNullSpaceObjectives](second) Input parameter "
       "[linear_manipulability] is outside the valid range"},
      {"SetCartesianImpedance", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         const A6 damping{0.7, 0.7, 0.7, 0.7, 0.7, 0.7};
         // `A6{0.9}` holds 0.9 followed by five zeros, and the check refuses it while six 0.7
         // values pass.
         pair_->SetCartesianImpedance({zero6, zero6}, {damping, second(r, A6{0.9}, damping)});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetCartesianImpedance](second) Input parameter [Z_x] contains "
       "value outside the valid range"},
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) { pair_->SetMaxContactWrench({zero6, second(r, A6{-1.0}, zero6)}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetMaxContactWrench](second) Input parameter [max_wrench] "
       "contains negative value"},
      {"SetForceControlAxis", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         const std::array<double, 3> speed{1, 1, 1};
         // An all-zero maximum linear velocity is refused; ones on every axis pass.
         pair_->SetForceControlAxis({{}, {}}, {speed, second(r, std::array<double, 3>{}, speed)});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetForceControlAxis](second) Input parameter [max_linear_vel] "
       "contains value outside the valid range"},
      {"SetForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         // The zero quaternion in the frame is refused as a logic_error here, unlike the
         // invalid_argument for SendCartesianMotionForce.
         pair_->SetForceControlFrame({zkt::CoordType::WORLD, zkt::CoordType::WORLD},
                                     {pose, second(r, no_turn, pose)});
       },
       &typeid(std::logic_error),
       "[orvane::qelm::RobotPair::SetForceControlFrame](second) Input parameter [T_in_root] "
       "contains a zero quaternion"},
      {"SetDigitalOutputs", Mode::IDLE,
       [&](bool r) {
         using Ports = std::map<unsigned int, bool>;
         // Port index 18 is outside the valid range, and 1 is accepted.
         pair_->SetDigitalOutputs({Ports{{0, true}}, Ports{{second(r, 18u, 1u), true}}});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetDigitalOutputs](second) Input map contains port index "
       "outside the valid range"},
      // One arm after the other, in the caller's thread: the same rule.
      {"SetVelocityScale", Mode::NRT_PLAN_EXECUTION,
       [&](bool r) { pair_->SetVelocityScale({50, second(r, 101u, 50u)}); },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::SetVelocityScale](second) Input parameter [velocity_scale] "
       "cannot exceed 100%"},
      {"StreamJointTorque", Mode::RT_JOINT_TORQUE,
       [&](bool r) {
         // A 6-value torque vector does not match the 7 degrees of freedom.
         pair_->StreamJointTorque({seven, second(r, six, seven)}, {true, true}, {true, true});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::StreamJointTorque](second) Size of input vector [torques] does "
       "not match robot DoF"},
      {"StreamJointPosition", Mode::RT_JOINT_POSITION,
       [&](bool r) {
         // A NaN in the streamed positions is refused before anything is published for either arm.
         pair_->StreamJointPosition({seven, second(r, seven_nan, seven)}, {seven, seven},
                                    {seven, seven});
       },
       &typeid(std::invalid_argument),
       "[orvane::qelm::RobotPair::StreamJointPosition](second) Input parameter [positions] "
       "contains value outside the valid range"},
      {"StreamCartesianMotionForce", Mode::RT_CARTESIAN_MOTION_FORCE,
       [&](bool r) {
         // The streamed pose's zero quaternion is refused as a logic_error, as for
         // SetForceControlFrame.
         pair_->StreamCartesianMotionForce({pose, second(r, no_turn, pose)}, {zero6, zero6},
                                           {zero6, zero6}, {zero6, zero6});
       },
       &typeid(std::logic_error),
       "[orvane::qelm::RobotPair::StreamCartesianMotionForce](second) Input parameter [pose] "
       "contains a zero quaternion"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutBothIn(c.mode);
    // The snapshot comes after PutBothIn, so mode switching does not count as the command's
    // traffic.
    const auto before = Sent();
    ExpectThrowExactly([&] { c.call(true); }, *c.type, c.text);
    // Equal snapshots mean the refusal came before any request or motion command for either arm.
    EXPECT_EQ(Sent(), before);
    c.call(false);
    const auto after = Sent();
    // Either member of Traffic may change, so request-based and motion commands pass the same
    // check.
    EXPECT_NE(after.first, before.first);
    EXPECT_NE(after.second, before.second);
  }
}

// The first arm's refused argument keeps the second arm's command back too,
// and is the refusal reported when both are refused. An arm refused for its
// state refuses alone: the other arm gets its command.
TEST_F(PairCommandTest, ArgumentsRefuseFirstArmFirstAndStatesPerArm) {
  // Argument checks run across both arms before anything is sent. A check on an arm's state
  // refuses only that arm, and the other arm still gets its command.
  ServeAndConnect();
  using V = std::vector<double>;
  // The first arm's five-value velocities are always refused.
  const V seven(7, 0.0), ones(7, 1.0), six(6, 0.0), five(5, 0.0);
  PutBothIn(Mode::NRT_JOINT_POSITION);
  const auto before = Sent();
  // Whether the second arm's positions are valid or not, the error names the first arm, so the
  // first arm is checked first.
  for (const V& second_positions : {seven, six}) {
    SCOPED_TRACE(second_positions.size());
    ExpectThrowExactly(
        [&] {
          pair_->SendJointPosition({seven, second_positions}, {five, seven}, {ones, ones},
                                   {ones, ones});
        },
        typeid(std::invalid_argument),
        "[orvane::qelm::RobotPair::SendJointPosition](first) Size of input vector [velocities] "
        "does not match robot DoF");
    EXPECT_EQ(Sent(), before);
  }

  // Set on the simulated arm itself; the wait lets the pair see the second arm in IDLE before the
  // call.
  arm2_->SetControlMode(static_cast<uint16_t>(Mode::IDLE));
  ASSERT_TRUE(WaitFor([&] { return pair_->mode().second == Mode::IDLE; }));
  // SendJointPosition needs an applicable mode, so the second arm in IDLE is refused with a
  // logic_error.
  ExpectThrowExactly(
      [&] { pair_->SendJointPosition({seven, seven}, {seven, seven}, {ones, ones}, {ones, ones}); },
      typeid(std::logic_error),
      "[orvane::qelm::RobotPair::SendJointPosition](second) Robot is not in an applicable "
      "control mode");
  // The first arm's client numbered exactly one motion command, so the first arm went ahead
  // despite the second arm's refusal.
  EXPECT_EQ(Sent().first.second, before.first.second + 1);
  EXPECT_EQ(Sent().second, before.second);
  // The first arm's command is published after the call, so the test waits for it to arrive.
  ASSERT_TRUE(arm1_->WaitForMotionCommands(1, 5s));
}

// A plan name either arm lacks starts neither arm's plan, whichever arm it is
// and however it misses (unknown, empty, in the wrong case).
TEST_F(PairCommandTest, APlanNameEitherArmLacksStartsNeither) {
  ServeAndConnect();
  PutBothIn(Mode::NRT_PLAN_EXECUTION);
  // Three misses: a name not listed, an empty name, and "plan-demo", which differs from
  // "PLAN-Demo" only in case, so the lookup is case-sensitive.
  for (const std::string missing : {"NoSuchPlan", "", "plan-demo"}) {
    for (const bool first_lacks : {true, false}) {
      SCOPED_TRACE(missing + (first_lacks ? " (first)" : " (second)"));
      const auto names = first_lacks ? std::make_pair(missing, std::string("PLAN-Demo"))
                                     : std::make_pair(std::string("PLAN-Demo"), missing);
      const auto before = Sent();
      ExpectThrowExactly([&] { pair_->ExecutePlan(names, false, false); },
                         typeid(std::invalid_argument),
                         std::string("[orvane::qelm::RobotPair::ExecutePlan]") +
                             (first_lacks ? "(first)" : "(second)") + " The specified plan [" +
                             missing + "] does not exist");
      // Nothing counted reached either arm, and no start-plan request is on record for either.
      EXPECT_EQ(Sent(), before);
      EXPECT_TRUE(arm1_->OperationRequests(procedure::kExecutePlan).empty());
      EXPECT_TRUE(arm2_->OperationRequests(procedure::kExecutePlan).empty());
    }
  }
  // With names both arms list, each arm gets exactly one start request.
  pair_->ExecutePlan({"PLAN-Demo", "PLAN-Pick"}, false, false);
  EXPECT_EQ(arm1_->OperationRequests(procedure::kExecutePlan).size(), 1u);
  EXPECT_EQ(arm2_->OperationRequests(procedure::kExecutePlan).size(), 1u);
}

// A plan is started by its name in the request's long string, which keeps
// 10000 bytes: a longer name, given or listed at the index given, would start
// another plan. It is refused for either arm before either arm is asked to
// start anything; a name of 10000 bytes starts whole on both.
TEST_F(PairCommandTest, APlanNameTheRequestCannotCarryStartsNeither) {
  ServeAndConnect();
  // `longest` fills the 10000-byte string exactly; `longer` needs 10001 bytes and cannot be
  // carried whole.
  const std::string longest(10000, 'P');
  const std::string longer = longest + "P";
  // Each arm lists `longer` at index 0 and `longest` at index 1, so an index of 0 names the plan
  // too long to send.
  arm1_->SetPlans({longer, longest});
  arm2_->SetPlans({longer, longest});
  PutBothIn(Mode::NRT_PLAN_EXECUTION);
  const std::string tag = "[orvane::qelm::RobotPair::ExecutePlan]";
  const std::string too_long = " is too long to transmit (requires 10001/10000 bytes of bandwidth)";
  using Names = RobotPair::PerArm<std::string>;
  using Indices = RobotPair::PerArm<unsigned int>;
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // For the index cases, {0u, 1u} points the first arm at `longer` and {1u, 0u} points the second
  // arm at it.
  const Case kCases[] = {
      {"first arm's name", [&] { pair_->ExecutePlan(Names{longer, longest}, false, false); },
       tag + "(first) Input parameter [name]" + too_long},
      {"second arm's name", [&] { pair_->ExecutePlan(Names{longest, longer}, false, false); },
       tag + "(second) Input parameter [name]" + too_long},
      {"first arm's index", [&] { pair_->ExecutePlan(Indices{0u, 1u}, false, false); },
       tag + "(first) Input parameter [index] names a plan whose name" + too_long},
      {"second arm's index", [&] { pair_->ExecutePlan(Indices{1u, 0u}, false, false); },
       tag + "(second) Input parameter [index] names a plan whose name" + too_long},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto before = Sent();
    ExpectThrowExactly(c.call, typeid(std::invalid_argument), c.text);
    EXPECT_EQ(Sent(), before);
    EXPECT_TRUE(arm1_->OperationRequests(procedure::kExecutePlan).empty());
    EXPECT_TRUE(arm2_->OperationRequests(procedure::kExecutePlan).empty());
  }
  pair_->ExecutePlan(Names{longest, longest}, false, false);
  for (const sim::Arm* arm : {arm1_.get(), arm2_.get()}) {
    const auto starts = arm->OperationRequests(procedure::kExecutePlan);
    ASSERT_EQ(starts.size(), 1u);
    // Compared through c_str(), so the request must carry all 10000 bytes, with nothing cut off.
    EXPECT_EQ(starts[0].long_string_arg().c_str(), longest);
  }
}

// The commands that look arguments up in the arms' lists: when the first
// arm's list cannot be read, the command is refused with that failure before
// the second arm is asked anything.
TEST_F(PairCommandTest, AListTheCheckCannotReadRefusesTheCommand) {
  ServeAndConnect();
  using Map = RobotPair::ValueMap;
  sim::OperationFault refuse;
  refuse.fail = true;
  // The fault fires once only, so the next call in the same case finds the list readable.
  refuse.times = 1;
  struct Case {
    const char* name;
    Mode mode;
    // Which list the command reads, given as the procedure id of that read.
    uint16_t list;
    std::function<void()> call;
    const char* text;
  };
  const Case kCases[] = {
      {"SetGlobalVariables", Mode::IDLE, procedure::kGlobalVariables,
       [&] { pair_->SetGlobalVariables({Map{{"counter", 1}}, Map{{"counter", 2}}}); },
       "[orvane::qelm::RobotPair::SetGlobalVariables](first) No reply from the robot"},
      {"ExecutePlan by index", Mode::NRT_PLAN_EXECUTION, procedure::kPlanList,
       [&] { pair_->ExecutePlan({0u, 1u}, false, false); },
       "[orvane::qelm::RobotPair::ExecutePlan](first) No reply from the robot"},
      {"ExecutePlan by name", Mode::NRT_PLAN_EXECUTION, procedure::kPlanList,
       [&] { pair_->ExecutePlan({"PLAN-Demo", "PLAN-Pick"}, false, false); },
       "[orvane::qelm::RobotPair::ExecutePlan](first) No reply from the robot"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutBothIn(c.mode);
    arm1_->InjectOperationFault(c.list, refuse);
    ExpectThrowExactly(c.call, typeid(std::runtime_error), c.text);
    // The one request is the failed list read; the command itself was never sent to the first arm.
    EXPECT_EQ(arm1_->OperationRequests().size(), 1u);  // the list's request alone
    // The second arm got no request at all, not even its own list read.
    EXPECT_TRUE(arm2_->OperationRequests().empty());
    c.call();  // the fault has passed: both arms get the command
    // Sent() leaves list reads out, so the count of 1 per arm is the command itself.
    EXPECT_EQ(Sent().first.first, 1u);
    EXPECT_EQ(Sent().second.first, 1u);
  }
}

// plan_info needs plan-execution mode on each arm. With only the second arm in that mode, the
// first arm's check throws before the second arm is sent any data request.
TEST_F(PairCommandTest, PlanInfoStopsAtTheFirstArmsMode) {
  ServeAndConnect();
  arm2_->SetControlMode(static_cast<uint16_t>(Mode::NRT_PLAN_EXECUTION));
  // Waits until the pair sees the second arm's mode, so any refusal comes from the first arm
  // alone.
  ASSERT_TRUE(WaitFor([&] { return pair_->mode().second == Mode::NRT_PLAN_EXECUTION; }));
  ExpectThrowExactly([&] { pair_->plan_info(); }, typeid(std::logic_error),
                     "[orvane::qelm::RobotPair::plan_info](first)"
                     " Robot is not in an applicable control mode");
  EXPECT_TRUE(arm2_->DataRequests().empty());
}

}  // namespace
}  // namespace orvane::qelm::test
