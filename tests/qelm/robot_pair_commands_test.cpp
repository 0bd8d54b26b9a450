// Pair commands against two simulated arms: what each arm receives, and which
// arm's error leaves when.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "pair_fixture.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "zkt/data_types.h"

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;
using orvane::test::WaitFor;
using zkt::Mode;

constexpr uint16_t kEnableProcedure = 1;
constexpr uint16_t kClearFaultProcedure = 2;
constexpr uint16_t kSwitchModeProcedure = 7;
constexpr uint16_t kFaultSystemState = 13;

class PairCommandTest : public PairTest {
 protected:
  // Both arms in `mode`, as the pair sees them.
  void PutBothIn(Mode mode) {
    arm1_->SetControlMode(static_cast<uint16_t>(mode));
    arm2_->SetControlMode(static_cast<uint16_t>(mode));
    ASSERT_TRUE(WaitFor([&] { return pair_->mode() == std::make_pair(mode, mode); }));
    arm1_->ClearJournal();
    arm2_->ClearJournal();
  }
  // The modes each arm was asked to switch to, in order.
  static std::vector<int> SwitchRequests(const sim::Arm& arm) {
    std::vector<int> modes;
    for (const auto& r : arm.OperationRequests(kSwitchModeProcedure)) {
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
  EXPECT_TRUE(arm2_->OperationRequests(kEnableProcedure).empty());

  arm1_->SetSafetyInput(7, false);
  ASSERT_TRUE(WaitFor([&] { return pair_->estop_released().first; }));
  pair_->Enable();
  EXPECT_EQ(arm1_->OperationRequests(kEnableProcedure).size(), 1u);
  EXPECT_EQ(arm2_->OperationRequests(kEnableProcedure).size(), 1u);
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
  arm2_->InjectOperationFault(kSwitchModeProcedure, refuse);
  ExpectThrowExactly([&] { pair_->Stop(); }, typeid(std::runtime_error),
                     "[orvane::qelm::RobotPair::Stop](second) Failed to stop the robot");
}

TEST_F(PairCommandTest, BothFailingReportsTheFirstAfterTheSecondEnded) {
  ServeAndConnect();
  sim::OperationFault refuse;
  refuse.fail = true;
  arm1_->InjectOperationFault(kSwitchModeProcedure, refuse);
  refuse.delay = 1000ms;  // the second arm's refusal comes long after the first's
  arm2_->InjectOperationFault(kSwitchModeProcedure, refuse);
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
  EXPECT_EQ(arm1_->OperationRequests(kClearFaultProcedure).size(), 2u);
  EXPECT_EQ(arm2_->OperationRequests(kClearFaultProcedure).size(), 2u);
}

}  // namespace
}  // namespace orvane::qelm::test
