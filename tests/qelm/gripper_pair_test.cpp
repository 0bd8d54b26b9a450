// The gripper pair against two simulated arms with their gripper devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "msgs/common/procedure_ids.h"
#include "pair_fixture.h"
#include "qelm/gripper_pair.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "support/wait_for.h"
#include "zkt/robot.h"

namespace orvane::qelm::test {
namespace {

using namespace std::chrono_literals;
using orvane::test::ExpectThrowExactly;

const char* const kGripper = "Gripper";
using PerArmNames = GripperPair::PerArm<std::string>;

class GripperPairTest : public PairTest {
 protected:
  void SetUp() override {
    ServeAndConnect();
    grippers_ = std::make_unique<GripperPair>(*pair_);
  }
  void TearDown() override { grippers_.reset(); }
  std::size_t Commands(const sim::Arm& arm) const {
    return arm.OperationRequests(procedure::kDeviceCommands).size();
  }

  std::unique_ptr<GripperPair> grippers_;
};

TEST_F(GripperPairTest, NothingEnabledSendsNothing) {
  grippers_->Init();
  grippers_->Grasp({10, 20});
  grippers_->Move({0.01, 0.02}, {0.05, 0.05}, {20, 20});
  grippers_->Stop();
  grippers_->Stop({true, true});
  EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);
  // The queries answer whether or not a gripper is enabled.
  const auto params = grippers_->params();
  EXPECT_TRUE(params.first.name.empty());
  EXPECT_TRUE(params.second.name.empty());
  grippers_->states();
}

TEST_F(GripperPairTest, OnlyTheEnabledGripperActs) {
  grippers_->Enable({"", kGripper});
  EXPECT_TRUE(arm1_->OperationRequests(procedure::kEnableDevice).empty());
  EXPECT_EQ(grippers_->params().second.name, kGripper);
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_), 0u);
  ASSERT_EQ(Commands(*arm2_), 1u);
  const auto floats = arm2_->OperationRequests(procedure::kDeviceCommands).front().float_args();
  EXPECT_NE(std::find(floats.begin(), floats.end(), 20.0f), floats.end());

  grippers_->Stop({true, false});  // the first is not enabled: nothing to stop
  EXPECT_EQ(Commands(*arm2_), 1u);
}

TEST_F(GripperPairTest, FirstEnableFailingLeavesTheSecondAlone) {
  ExpectThrowExactly(
      [&] { grippers_->Enable({"NoSuchGripper", kGripper}); }, typeid(std::invalid_argument),
      "[orvane::qelm::GripperPair::Enable](first) The specified gripper [NoSuchGripper] does "
      "not exist");
  EXPECT_TRUE(arm2_->OperationRequests(procedure::kEnableDevice).empty());
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);
}

// A gripper is enabled by its name in the request's long string, which keeps
// 10000 bytes: a longer listed name, for either arm, is refused before either
// gripper is asked anything; one of 10000 bytes is enabled whole.
TEST_F(GripperPairTest, ANameTheRequestCannotCarryEnablesNeither) {
  const std::string longest(10000, 'G');
  const std::string longer = longest + "G";
  for (sim::Arm* arm : {arm1_.get(), arm2_.get()}) {
    const sim::Device like_gripper = *arm->GetDevice(kGripper);
    arm->PutDevice(longest, like_gripper);
    arm->PutDevice(longer, like_gripper);
  }
  GripperPair grippers(*pair_);  // lists the names now served
  const std::string too_long =
      " Input parameter [name] is too long to transmit (requires 10001/10000 bytes of bandwidth)";
  ExpectThrowExactly([&] { grippers.Enable({longer, kGripper}); }, typeid(std::invalid_argument),
                     "[orvane::qelm::GripperPair::Enable](first)" + too_long);
  ExpectThrowExactly([&] { grippers.Enable({kGripper, longer}); }, typeid(std::invalid_argument),
                     "[orvane::qelm::GripperPair::Enable](second)" + too_long);
  EXPECT_TRUE(arm1_->OperationRequests(procedure::kEnableDevice).empty());
  EXPECT_TRUE(arm2_->OperationRequests(procedure::kEnableDevice).empty());

  grippers.Enable({longest, ""});
  EXPECT_EQ(grippers.params().first.name, longest);
  const auto enables = arm1_->OperationRequests(procedure::kEnableDevice);
  ASSERT_EQ(enables.size(), 1u);
  EXPECT_EQ(enables[0].long_string_arg().c_str(), longest);
}

// What Enable refuses without asking the arm (a name the second arm lacks, a
// gripper it still has enabled) enables neither gripper; the first one is
// enabled with the second afterwards.
TEST_F(GripperPairTest, SecondEnableRefusedEnablesNeither) {
  struct Case {
    const char* name;
    PerArmNames names;
    bool second_enabled;  // before the call
    const std::type_info& type;
    const char* text;
  };
  const Case kCases[] = {
      {"a name the arm lacks", {kGripper, "NoSuchGripper"}, false, typeid(std::invalid_argument),
       "[orvane::qelm::GripperPair::Enable](second) The specified gripper [NoSuchGripper] does "
       "not exist"},
      {"a name in the wrong case", {kGripper, "gripper"}, false, typeid(std::invalid_argument),
       "[orvane::qelm::GripperPair::Enable](second) The specified gripper [gripper] does not "
       "exist"},
      {"a gripper still enabled", {kGripper, kGripper}, true, typeid(std::logic_error),
       "[orvane::qelm::GripperPair::Enable](second) Gripper [Gripper] is currently enabled and "
       "needs to be disabled before another gripper can be enabled"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.second_enabled) grippers_->Enable({"", kGripper});
    arm2_->ClearJournal();
    ExpectThrowExactly([&] { grippers_->Enable(c.names); }, c.type, c.text);
    EXPECT_TRUE(arm1_->OperationRequests(procedure::kEnableDevice).empty());
    EXPECT_TRUE(arm2_->OperationRequests(procedure::kEnableDevice).empty());
    EXPECT_TRUE(grippers_->params().first.name.empty());
  }
  grippers_->Enable({kGripper, ""});
  EXPECT_EQ(arm1_->OperationRequests(procedure::kEnableDevice).size(), 1u);
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 1u);
}

// Enable fails for one gripper after its device took the request: neither
// gripper stays enabled (the first, enabled by this call before the second
// failed, is disabled again), nothing acts, and the same Enable is taken once
// the cause is gone.
TEST_F(GripperPairTest, EnableFailingHalfwayLeavesNeitherGripperEnabled) {
  sim::Device int_range = *arm2_->GetDevice(kGripper);
  for (auto& [name, value] : int_range.params) {
    if (name == "maxWidth") value = int32_t{1};
  }
  const sim::Device good = *arm2_->GetDevice(kGripper);
  sim::OperationFault refuse;
  refuse.fail = true;
  struct Case {
    const char* name;
    bool first_refuses_list, second_refuses_list, second_int_range;
    const char* text;
  };
  const Case kCases[] = {
      {"second arm refuses the parameter list", false, true, false,
       "[orvane::qelm::GripperPair::Enable](second) Failed to fetch gripper parameters"},
      {"second gripper's range is an integer", false, false, true,
       "[orvane::qelm::GripperPair::Enable](second) Failed to parse gripper parameters"},
      {"first arm refuses the parameter list", true, false, false,
       "[orvane::qelm::GripperPair::Enable](first) Failed to fetch gripper parameters"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.first_refuses_list) arm1_->InjectOperationFault(procedure::kDeviceParamNames, refuse);
    if (c.second_refuses_list) arm2_->InjectOperationFault(procedure::kDeviceParamNames, refuse);
    if (c.second_int_range) arm2_->PutDevice(kGripper, int_range);
    arm1_->ClearJournal();
    arm2_->ClearJournal();
    ExpectThrowExactly([&] { grippers_->Enable({kGripper, kGripper}); },
                       typeid(std::runtime_error), c.text);
    EXPECT_FALSE(arm1_->GetDevice(kGripper)->enabled);
    EXPECT_FALSE(arm2_->GetDevice(kGripper)->enabled);
    EXPECT_TRUE(grippers_->params().first.name.empty());
    EXPECT_TRUE(grippers_->params().second.name.empty());
    grippers_->Init();
    EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);

    arm1_->ClearFaults();
    arm2_->ClearFaults();
    arm2_->PutDevice(kGripper, good);
    grippers_->Enable({kGripper, kGripper});
    grippers_->Init();
    EXPECT_EQ(Commands(*arm1_), 1u);
    EXPECT_EQ(Commands(*arm2_), 1u);
    grippers_->Disable({true, true});
  }
}

// Enable fails after the devices took the enable requests: a gripper that
// was on before the call (left on by an earlier program) stays on, and only
// one this call turned on is turned off again; the pair counts neither.
TEST_F(GripperPairTest, AFailedEnableTurnsOffOnlyWhatItTurnedOn) {
  const auto states = [&] {
    return std::make_pair(arm1_->GetDevice(kGripper)->enabled,
                          arm2_->GetDevice(kGripper)->enabled);
  };
  const auto put = [&](sim::Arm& arm, bool enabled) {
    sim::Device device = *arm.GetDevice(kGripper);
    device.enabled = enabled;
    arm.PutDevice(kGripper, device);
  };
  sim::OperationFault refuse;
  refuse.fail = true;
  struct Case {
    const char* name;
    std::pair<bool, bool> on;  // before the call
    PerArmNames names;
    bool first_refuses;        // the parameter list; else the second arm does
    const char* text;
  };
  const char* const second_failed =
      "[orvane::qelm::GripperPair::Enable](second) Failed to fetch gripper parameters";
  const Case kCases[] = {
      {"both on, the second refusing", {true, true}, {kGripper, kGripper}, false, second_failed},
      {"the first on and alone, refusing", {true, false}, {kGripper, ""}, true,
       "[orvane::qelm::GripperPair::Enable](first) Failed to fetch gripper parameters"},
      {"the first off, the second on and refusing", {false, true}, {kGripper, kGripper}, false,
       second_failed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    put(*arm1_, c.on.first);
    put(*arm2_, c.on.second);
    (c.first_refuses ? arm1_ : arm2_)->InjectOperationFault(procedure::kDeviceParamNames, refuse);
    ExpectThrowExactly([&] { grippers_->Enable(c.names); }, typeid(std::runtime_error), c.text);
    arm1_->ClearFaults();
    arm2_->ClearFaults();
    EXPECT_EQ(states(), c.on);
    EXPECT_TRUE(grippers_->params().first.name.empty());
    EXPECT_TRUE(grippers_->params().second.name.empty());
    arm1_->ClearJournal();
    arm2_->ClearJournal();
    grippers_->Init();
    EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);
  }
}

// Both arms' links drop and come back with the grippers still on: a failed
// Enable of both leaves them on and the pair driving both, on its earlier
// record of them.
TEST_F(GripperPairTest, AFailedEnableAfterALinkDropKeepsTheGrippersAsTheyWere) {
  grippers_->Enable({kGripper, kGripper});
  const auto robots = pair_->instances();
  arm1_->PauseStates();
  arm2_->PauseStates();
  ASSERT_TRUE(orvane::test::WaitFor(
      [&] { return !robots.first->connected() && !robots.second->connected(); }));
  arm1_->ResumeStates();
  arm2_->ResumeStates();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->connected(); }));
  sim::OperationFault refuse;
  refuse.fail = true;
  arm2_->InjectOperationFault(procedure::kDeviceParamNames, refuse);
  ExpectThrowExactly(
      [&] { grippers_->Enable({kGripper, kGripper}); }, typeid(std::runtime_error),
      "[orvane::qelm::GripperPair::Enable](second) Failed to fetch gripper parameters");
  arm2_->ClearFaults();
  EXPECT_TRUE(arm1_->GetDevice(kGripper)->enabled);
  EXPECT_TRUE(arm2_->GetDevice(kGripper)->enabled);
  EXPECT_EQ(grippers_->params().first.name, kGripper);
  EXPECT_EQ(grippers_->params().second.name, kGripper);
  arm1_->ClearJournal();
  arm2_->ClearJournal();
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 1u);
}

// The first gripper cannot be disabled again after the second failed: the
// second's error is reported, the log says the first may still be enabled,
// and the pair, like the first gripper, counts it enabled.
TEST_F(GripperPairTest, AFirstGripperThatCannotBeDisabledAgainIsLoggedAndStillDriven) {
  // Refuses without acting (a refusing fault would still run the handler).
  const auto refusing = [](const zkt_msgs::msg::RPCRequest&, zkt_msgs::msg::RPCReply& r) {
    r.success(false);
  };
  arm2_->SetOperationHandler(
      procedure::kDeviceParamNames,
      [this, refusing](const zkt_msgs::msg::RPCRequest& q, zkt_msgs::msg::RPCReply& r) {
        refusing(q, r);
        arm1_->SetOperationHandler(procedure::kEnableDevice, refusing);
      });
  orvane::test::LogCapture log;
  ExpectThrowExactly(
      [&] { grippers_->Enable({kGripper, kGripper}); }, typeid(std::runtime_error),
      "[orvane::qelm::GripperPair::Enable](second) Failed to fetch gripper parameters");
  EXPECT_TRUE(log.Has(spdlog::level::warn,
                      "[orvane::qelm::GripperPair::Enable](first) Gripper may still be enabled: "
                      "Failed to deliver the request"));
  EXPECT_TRUE(arm1_->GetDevice(kGripper)->enabled);
  EXPECT_EQ(grippers_->params().first.name, kGripper);
  EXPECT_TRUE(grippers_->params().second.name.empty());
  arm1_->ClearJournal();
  grippers_->Init();
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 0u);
}

// The second arm's controller restarts, which disables its gripper: a grasp
// says so, a failed Enable leaves it out, and enabling that gripper again
// makes both grasp.
TEST_F(GripperPairTest, GripperOfARestartedControllerIsEnabledAgain) {
  grippers_->Enable({kGripper, kGripper});
  arm2_->PauseStates();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return !pair_->connected(); }));
  sim::Device device = *arm2_->GetDevice(kGripper);
  device.enabled = false;
  arm2_->PutDevice(kGripper, device);
  arm2_->ResumeStates();
  ASSERT_TRUE(orvane::test::WaitFor([&] { return pair_->connected(); }));

  ExpectThrowExactly([&] { grippers_->Grasp({10, 20}); }, typeid(std::logic_error),
                     "[orvane::qelm::GripperPair::Grasp](second) Gripper [Gripper] is not "
                     "enabled yet");
  // A failed Enable of it forgets the earlier record: the pair leaves it out.
  sim::OperationFault refuse;
  refuse.fail = true;
  arm2_->InjectOperationFault(procedure::kDeviceParamNames, refuse);
  EXPECT_THROW(grippers_->Enable({"", kGripper}), std::runtime_error);
  arm2_->ClearFaults();
  arm1_->ClearJournal();
  arm2_->ClearJournal();
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 0u);

  grippers_->Enable({"", kGripper});
  arm1_->ClearJournal();
  arm2_->ClearJournal();
  grippers_->Grasp({10, 20});
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 1u);
  grippers_->Stop();
}

// Each command given a value the second gripper refuses: the error is that
// gripper's refusal, and nothing reached either gripper; with the value at
// the bound of its range instead, both grippers get the command.
TEST_F(GripperPairTest, OneGrippersRefusedValueSendsNothingToEither) {
  grippers_->Enable({kGripper, kGripper});
  const zkt::GripperParams p = grippers_->params().second;
  ASSERT_LT(p.min_force, p.max_force);
  const double w = (p.min_width + p.max_width) / 2, v = p.min_vel, f = p.min_force;
  const double nan = std::nan("");
  const auto second = [](bool refused, double bad, double good) { return refused ? bad : good; };
  struct Case {
    const char* name;
    std::function<void(bool refused)> call;
    const char* text;
  };
  const Case kCases[] = {
      {"Grasp, force above",
       [&](bool r) { grippers_->Grasp({f, second(r, p.max_force + 1, p.max_force)}); },
       "[orvane::qelm::GripperPair::Grasp](second) Input parameter [force] is outside the valid "
       "range"},
      {"Grasp, NaN force", [&](bool r) { grippers_->Grasp({f, second(r, nan, p.min_force)}); },
       "[orvane::qelm::GripperPair::Grasp](second) Input parameter [force] is outside the valid "
       "range"},
      {"Move, width above",
       [&](bool r) {
         grippers_->Move({w, second(r, p.max_width + 0.001, p.max_width)}, {v, v}, {f, f});
       },
       "[orvane::qelm::GripperPair::Move](second) Input parameter [width] is outside the valid "
       "range"},
      {"Move, velocity below",
       [&](bool r) {
         grippers_->Move({w, w}, {v, second(r, p.min_vel - 0.001, p.min_vel)}, {f, f});
       },
       "[orvane::qelm::GripperPair::Move](second) Input parameter [velocity] is outside the "
       "valid range"},
      {"Move, force limit above",
       [&](bool r) {
         grippers_->Move({w, w}, {v, v}, {f, second(r, p.max_force + 1, p.max_force)});
       },
       "[orvane::qelm::GripperPair::Move](second) Input parameter [force_limit] is outside the "
       "valid range"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    arm1_->ClearJournal();
    arm2_->ClearJournal();
    ExpectThrowExactly([&] { c.call(true); }, typeid(std::invalid_argument), c.text);
    EXPECT_EQ(Commands(*arm1_), 0u);
    EXPECT_EQ(Commands(*arm2_), 0u);
    c.call(false);
    EXPECT_EQ(Commands(*arm1_), 1u);
    EXPECT_EQ(Commands(*arm2_), 1u);
  }
}

// Both grippers' values refused: the first's refusal is reported. A gripper
// the pair did not enable is not asked, so its value is not checked either.
TEST_F(GripperPairTest, ValuesRefuseFirstGripperFirstAndOnlyThoseEnabled) {
  grippers_->Enable({kGripper, kGripper});
  const double nan = std::nan("");
  ExpectThrowExactly([&] { grippers_->Move({0.01, nan}, {-1, 0.05}, {20, 20}); },
                     typeid(std::invalid_argument),
                     "[orvane::qelm::GripperPair::Move](first) Input parameter [velocity] is "
                     "outside the valid range");
  EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);

  grippers_->Disable({false, true});
  grippers_->Grasp({20, nan});
  EXPECT_EQ(Commands(*arm1_), 1u);
  EXPECT_EQ(Commands(*arm2_), 0u);
}

TEST_F(GripperPairTest, DisableOfAGripperNotEnabled) {
  grippers_->Enable({kGripper, ""});
  ExpectThrowExactly([&] { grippers_->Disable({true, true}); }, typeid(std::logic_error),
                     "[orvane::qelm::GripperPair::Disable](second) No gripper enabled");
  // The first was disabled before: nothing acts any more.
  grippers_->Init();
  EXPECT_EQ(Commands(*arm1_) + Commands(*arm2_), 0u);
}

TEST_F(GripperPairTest, BothMovesFailingReportTheFirstAfterTheSecondEnded) {
  grippers_->Enable({kGripper, kGripper});
  sim::OperationFault refuse;
  refuse.fail = true;
  arm1_->InjectOperationFault(procedure::kDeviceCommands, refuse);
  refuse.delay = 1000ms;
  arm2_->InjectOperationFault(procedure::kDeviceCommands, refuse);
  orvane::test::LogCapture log;
  ExpectThrowExactly([&] { grippers_->Move({0.01, 0.02}, {0.05, 0.05}, {20, 20}); },
                     typeid(std::runtime_error),
                     "[orvane::qelm::GripperPair::Move](first) Failed to deliver the request");
  EXPECT_EQ(log.Count("Remote procedure failed"), 2u);
}

TEST_F(GripperPairTest, HeldObjectIsLetGoOnlyWhenAGripperThatHeldItOpens) {
  // Tool points 0.8 m apart and an object 0.7 m long at rest: a 10 N pull.
  sim::HeldObject object(*arm1_, *arm2_, {0, 0, 0}, {0, 0.8, 0}, 100.0, 0.7);
  const auto pull = [&] { return pair_->states().first.ext_wrench_in_world[1]; };
  ASSERT_TRUE(orvane::test::WaitFor([&] { return std::abs(pull() - 10.0) < 0.01; }));

  grippers_->Enable({kGripper, kGripper});
  grippers_->Init();  // fingers that hold nothing open
  grippers_->Grasp({20, 20});
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    const auto s = grippers_->states();
    return s.first.force == 20 && s.second.force == 20 && !s.first.is_moving &&
           !s.second.is_moving;
  }));
  grippers_->Stop();  // stops the fingers where they hold
  EXPECT_TRUE(object.held());

  // The second arm's gripper opens alone; the first, which feels the object,
  // still holds.
  grippers_->Disable({true, false});
  grippers_->Move({0.05, 0.05}, {0.05, 0.05}, {20, 20});
  EXPECT_FALSE(object.held());
  EXPECT_TRUE(orvane::test::WaitFor([&] { return pull() == 0; }));
  EXPECT_EQ(grippers_->states().first.width, 0);
}

}  // namespace
}  // namespace orvane::qelm::test
