// Pair commands against two simulated arms: what each arm receives, and which
// arm's error leaves when.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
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

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;
using orvane::test::WaitFor;
using zkt::Mode;

constexpr uint16_t kFaultSystemState = 13;

class PairCommandTest : public PairTest {
 protected:
  // The modes each arm was asked to switch to, in order.
  static std::vector<int> SwitchRequests(const sim::Arm& arm) {
    std::vector<int> modes;
    for (const auto& r : arm.OperationRequests(procedure::kSwitchCtrlMode)) {
      modes.push_back(r.int_args().empty() ? -1 : r.int_args()[0]);
    }
    return modes;
  }
};

TEST_F(PairCommandTest, EnableStopsAtTheFirstArmsError) {
  ServeAndConnect();
  arm1_->SetSafetyInput(7, true);  // emergency stop engaged
  ASSERT_TRUE(WaitFor([&] { return !pair_->estop_released().first; }));
  ExpectThrowExactly([&] { pair_->Enable(); }, typeid(std::logic_error),
                     "[orvane::qelm::RobotPair::Enable](first) E-stop is not released");
  EXPECT_TRUE(arm2_->OperationRequests(procedure::kEnable).empty());

  arm1_->SetSafetyInput(7, false);
  ASSERT_TRUE(WaitFor([&] { return pair_->estop_released().first; }));
  pair_->Enable();
  EXPECT_EQ(arm1_->OperationRequests(procedure::kEnable).size(), 1u);
  EXPECT_EQ(arm2_->OperationRequests(procedure::kEnable).size(), 1u);
}

TEST_F(PairCommandTest, SwitchModeGivesEachArmItsMode) {
  ServeAndConnect();
  pair_->SwitchMode({Mode::NRT_JOINT_POSITION, Mode::NRT_CARTESIAN_MOTION_FORCE});
  EXPECT_EQ(SwitchRequests(*arm1_), std::vector<int>{static_cast<int>(Mode::NRT_JOINT_POSITION)});
  EXPECT_EQ(SwitchRequests(*arm2_),
            std::vector<int>{static_cast<int>(Mode::NRT_CARTESIAN_MOTION_FORCE)});
}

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
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
    pair_->Stop(c.selected);
    EXPECT_EQ(SwitchRequests(*arm1_), c.want_first);
    EXPECT_EQ(SwitchRequests(*arm2_), c.want_second);
  }

  PutBothIn(Mode::NRT_CARTESIAN_MOTION_FORCE);
  sim::OperationFault refuse;
  refuse.fail = true;
  arm2_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  ExpectThrowExactly([&] { pair_->Stop(); }, typeid(std::runtime_error),
                     "[orvane::qelm::RobotPair::Stop](second) Failed to stop the robot");
}

TEST_F(PairCommandTest, BothFailingReportsTheFirstAfterTheSecondEnded) {
  ServeAndConnect();
  sim::OperationFault refuse;
  refuse.fail = true;
  arm1_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  refuse.delay = 1000ms;  // the second arm's refusal comes long after the first's
  arm2_->InjectOperationFault(procedure::kSwitchCtrlMode, refuse);
  orvane::test::LogCapture log;
  ExpectThrowExactly(
      [&] { pair_->SwitchMode(Mode::NRT_JOINT_POSITION); }, typeid(std::runtime_error),
      "[orvane::qelm::RobotPair::SwitchMode](first) Failed to switch control mode to "
      "[NRT_JOINT_POSITION]");
  // The second arm's client had its late refusal in hand before the error left.
  EXPECT_EQ(log.Count("Remote procedure failed"), 2u);
}

TEST_F(PairCommandTest, ClearFaultGivesBothArmsTheTimeoutAndResultsInOrder) {
  ServeAndConnect();
  arm2_->SetFaultClearTime(std::nullopt);  // the fault stays
  arm2_->SetSystemState(kFaultSystemState);
  ASSERT_TRUE(WaitFor([&] { return pair_->which_fault() == std::make_pair(false, true); }));
  EXPECT_EQ(pair_->ClearFault(0), std::make_pair(false, false));
  EXPECT_EQ(pair_->ClearFault(1), std::make_pair(true, false));
  EXPECT_EQ(arm1_->OperationRequests(procedure::kClearFault).size(), 2u);
  EXPECT_EQ(arm2_->OperationRequests(procedure::kClearFault).size(), 2u);
}

TEST_F(PairCommandTest, CartesianPosesMoveIntoEachArmsBaseFrame) {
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
    const auto before = std::make_pair(arm1_->motion_command_count(), arm2_->motion_command_count());
    c.send();
    ASSERT_TRUE(arm1_->WaitForMotionCommands(before.first + 1, 5s));
    ASSERT_TRUE(arm2_->WaitForMotionCommands(before.second + 1, 5s));
    const auto first = arm1_->motion_commands().back().cartesian_commands().pose();
    const auto second = arm2_->motion_commands().back().cartesian_commands().pose();
    EXPECT_EQ(first, (msgs::FloatArray<7>{0, 2, 3, 1, 0, 0, 0}));
    EXPECT_EQ(second, (msgs::FloatArray<7>{1, 0, 3, 1, 0, 0, 0}));
  }
}

TEST_F(PairCommandTest, FirstArmsSizeErrorSendsNothingToTheSecond) {
  ServeAndConnect();
  PutBothIn(Mode::RT_JOINT_POSITION);
  const std::vector<double> good(7, 0.1), bad(3, 0.1);
  ExpectThrowExactly(
      [&] { pair_->StreamJointPosition({bad, good}, {bad, good}, {bad, good}); },
      typeid(std::invalid_argument),
      "[orvane::qelm::RobotPair::StreamJointPosition](first)"
      " Size of input vector [positions] does not match robot DoF");
  // A later command to the second arm is the first one it gets.
  pair_->instances().second->StreamJointPosition(good, good, good);
  ASSERT_TRUE(arm2_->WaitForMotionCommands(1, 5s));
  EXPECT_EQ(arm2_->motion_commands().size(), 1u);
  EXPECT_EQ(arm1_->motion_command_count(), 0u);
}

TEST_F(PairCommandTest, PlanInfoStopsAtTheFirstArmsMode) {
  ServeAndConnect();
  arm2_->SetControlMode(static_cast<uint16_t>(Mode::NRT_PLAN_EXECUTION));
  ASSERT_TRUE(WaitFor([&] { return pair_->mode().second == Mode::NRT_PLAN_EXECUTION; }));
  ExpectThrowExactly([&] { pair_->plan_info(); }, typeid(std::logic_error),
                     "[orvane::qelm::RobotPair::plan_info](first)"
                     " Robot is not in an applicable control mode");
  EXPECT_TRUE(arm2_->DataRequests().empty());
}

}  // namespace
}  // namespace orvane::qelm::test
