#include "zkt/gripper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "support/expect_throw.h"
#include "support/wait_for.h"
#include "tests/zkt/companion_fixture.h"
#include "zkt/device.h"

namespace orvane::zkt::testing {
namespace {

using ::testing::ElementsAre;

constexpr double kMargin = 0.0001;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The simulated arm's "Gripper" device, enabled.
class GripperTest : public CompanionTest {
 protected:
  void SetUp() override {
    CompanionTest::SetUp();
    gripper_ = std::make_unique<Gripper>(robot_);
    gripper_->Enable("Gripper");
    p_ = gripper_->params();
    arm_.ClearJournal();
  }

  // The arm's states pause until the robot sees it gone, then resume until it
  // is connected again; a restarted controller comes back with "Gripper"
  // disabled. False when either wait timed out.
  bool Reconnect(bool restarted) {
    arm_.PauseStates();
    if (!orvane::test::WaitFor([&] { return !robot_.connected(); })) return false;
    if (restarted) {
      auto device = *arm_.GetDevice("Gripper");
      device.enabled = false;
      arm_.PutDevice("Gripper", device);
    }
    arm_.ResumeStates();
    return orvane::test::WaitFor([&] { return robot_.connected(); });
  }

  // The one device command sent since the journal was cleared.
  zkt_msgs::msg::RPCRequest OnlyCommand() const {
    const auto sent = arm_.OperationRequests(42);
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? zkt_msgs::msg::RPCRequest{} : sent[0];
  }

  std::unique_ptr<Gripper> gripper_;
  GripperParams p_;
};

TEST_F(GripperTest, EnableReadsTheRanges) {
  EXPECT_EQ(p_.name, "Gripper");
  const auto device = arm_.GetDevice("Gripper");
  ASSERT_TRUE(device);
  auto range = [&](const char* key) {
    for (const auto& [name, value] : device->params) {
      if (name == key) return static_cast<double>(std::get<float>(value));
    }
    ADD_FAILURE() << key;
    return 0.0;
  };
  EXPECT_EQ(p_.min_width, range("minWidth"));
  EXPECT_EQ(p_.max_width, range("maxWidth"));
  EXPECT_EQ(p_.min_vel, range("minVel"));
  EXPECT_EQ(p_.max_vel, range("maxVel"));
  EXPECT_EQ(p_.min_force, range("minForce"));
  EXPECT_EQ(p_.max_force, range("maxForce"));
  EXPECT_LT(p_.min_width, p_.max_width);
}

// A gripper is enabled and commanded by its name in the request's long
// string, which keeps 10000 bytes: a longer listed name would enable the
// gripper of 10000 bytes instead.
TEST_F(GripperTest, ANameTheRequestCannotCarryIsRefusedBeforeAnyRequest) {
  sim::Device like_gripper = *arm_.GetDevice("Gripper");
  like_gripper.enabled = false;
  const std::string longest(10000, 'G');
  const std::string longer = longest + "G";
  arm_.PutDevice(longest, like_gripper);
  arm_.PutDevice(longer, like_gripper);
  Gripper gripper(robot_);
  arm_.ClearJournal();
  orvane::test::ExpectThrowExactly(
      [&] { gripper.Enable(longer); }, typeid(std::invalid_argument),
      "[orvane::zkt::Gripper::Enable] Input parameter [name] is too long to transmit (requires "
      "10001/10000 bytes of bandwidth)");
  EXPECT_TRUE(arm_.OperationRequests().empty());
  EXPECT_FALSE(arm_.GetDevice(longest)->enabled);
  EXPECT_TRUE(gripper.params().name.empty());

  gripper.Enable(longest);
  EXPECT_TRUE(arm_.GetDevice(longest)->enabled);
  EXPECT_EQ(gripper.params().name, longest);
  arm_.ClearJournal();
  gripper.Init();
  EXPECT_EQ(OnlyCommand().long_string_arg().c_str(), longest);
}

TEST_F(GripperTest, MoveSendsValuesInsideTheRanges) {
  struct Case {
    const char* name;
    double width, velocity, force;
    double want_width, want_velocity, want_force;
  };
  const double mid_width = (p_.min_width + p_.max_width) / 2;
  const Case cases[] = {
      {"lower bounds", p_.min_width, p_.min_vel, p_.min_force, p_.min_width + kMargin,
       p_.min_vel + kMargin, p_.min_force + kMargin},
      {"upper bounds", p_.max_width, p_.max_vel, p_.max_force, p_.max_width - kMargin,
       p_.max_vel - kMargin, p_.max_force - kMargin},
      {"inside", mid_width, p_.max_vel / 2, p_.max_force / 2, mid_width, p_.max_vel / 2,
       p_.max_force / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    gripper_->Move(c.width, c.velocity, c.force);
    const auto sent = OnlyCommand();
    EXPECT_STREQ(sent.long_string_arg().c_str(), "Gripper");
    EXPECT_THAT(sent.string_args(),
                ElementsAre("targetForce<double>", "targetVel<double>", "targetWidth<double>"));
    EXPECT_THAT(sent.float_args(),
                ElementsAre(static_cast<float>(c.want_force), static_cast<float>(c.want_velocity),
                            static_cast<float>(c.want_width)));
  }

  arm_.ClearJournal();
  gripper_->Grasp(p_.min_force);
  EXPECT_THAT(OnlyCommand().float_args(), ElementsAre(static_cast<float>(p_.min_force + kMargin)));
}

TEST_F(GripperTest, ValuesOutsideTheRangesAreRefusedInOrder) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  const double w = p_.min_width, v = p_.min_vel, f = p_.min_force;
  const std::string move = "[orvane::zkt::Gripper::Move] Input parameter [";
  const Case cases[] = {
      {"width above", [&] { gripper_->Move(p_.max_width + 0.001, v, f); },
       move + "width] is outside the valid range"},
      {"width below, velocity too", [&] { gripper_->Move(w - 0.001, -1, f); },
       move + "width] is outside the valid range"},
      {"velocity after width", [&] { gripper_->Move(w, p_.max_vel + 1, -1); },
       move + "velocity] is outside the valid range"},
      {"force limit", [&] { gripper_->Move(w, v, p_.max_force + 1); },
       move + "force_limit] is outside the valid range"},
      {"NaN width", [&] { gripper_->Move(kNaN, v, f); },
       move + "width] is outside the valid range"},
      {"NaN velocity", [&] { gripper_->Move(w, kNaN, f); },
       move + "velocity] is outside the valid range"},
      {"NaN force limit", [&] { gripper_->Move(w, v, kNaN); },
       move + "force_limit] is outside the valid range"},
      {"infinite width", [&] { gripper_->Move(kInf, v, f); },
       move + "width] is outside the valid range"},
      {"NaN force", [&] { gripper_->Grasp(kNaN); },
       "[orvane::zkt::Gripper::Grasp] Input parameter [force] is outside the valid range"},
      {"force below", [&] { gripper_->Grasp(p_.min_force - 0.001); },
       "[orvane::zkt::Gripper::Grasp] Input parameter [force] is outside the valid range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::test::ExpectThrowExactly(c.call, typeid(std::invalid_argument), c.text);
  }
  EXPECT_EQ(Sent(42), 0u);
}

TEST_F(GripperTest, NarrowRangeSendsItsUpperBoundLessTheMargin) {
  sim::Device narrow = *arm_.GetDevice("Gripper");
  for (auto& [name, value] : narrow.params) {
    if (name == "minForce") value = 10.0f;
    if (name == "maxForce") value = 10.0001f;
  }
  arm_.PutDevice("Narrow", narrow);
  Gripper gripper(robot_);
  gripper.Enable("Narrow");
  const GripperParams p = gripper.params();
  arm_.ClearJournal();
  gripper.Grasp(p.min_force);
  gripper.Grasp(p.max_force);
  const auto sent = arm_.OperationRequests(42);
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& s : sent) {
    EXPECT_THAT(s.float_args(), ElementsAre(static_cast<float>(p.max_force - kMargin)));
  }
}

TEST_F(GripperTest, EnableTwiceThenSwitchGrippers) {
  sim::Device second = *arm_.GetDevice("Gripper");
  arm_.PutDevice("Second", second);
  Gripper gripper(robot_);
  gripper.Enable("Gripper");
  for (const char* name : {"Gripper", "Second"}) {
    SCOPED_TRACE(name);
    orvane::test::ExpectThrowExactly(
        [&] { gripper.Enable(name); }, typeid(std::logic_error),
        "[orvane::zkt::Gripper::Enable] Gripper [Gripper] is currently enabled "
        "and needs to be disabled before another gripper can be enabled");
  }
  gripper.Disable();
  EXPECT_EQ(gripper.params().name, "");
  gripper.Enable("Second");
  EXPECT_EQ(gripper.params().name, "Second");
  EXPECT_TRUE(arm_.GetDevice("Second")->enabled);
  EXPECT_FALSE(arm_.GetDevice("Gripper")->enabled);
}

// Over an outage a restarted controller disables its devices, while one whose
// link only dropped keeps the gripper enabled. Either way Enable is taken
// again after the reconnection and makes the gripper usable; until then a
// command to a gripper the controller has disabled says so.
TEST_F(GripperTest, AfterAReconnectionEnableIsTakenAgain) {
  struct Case {
    const char* name;
    bool restarted;
  };
  for (const Case& c : {Case{"controller restarted", true}, Case{"link dropped", false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Reconnect(c.restarted));
    if (c.restarted) {
      orvane::test::ExpectThrowExactly(
          [&] { gripper_->Grasp(p_.min_force); }, typeid(std::logic_error),
          "[orvane::zkt::Gripper::Grasp] Gripper [Gripper] is not enabled yet");
      orvane::test::ExpectThrowExactly(
          [&] { gripper_->Stop(); }, typeid(std::logic_error),
          "[orvane::zkt::Gripper::Stop] Gripper [Gripper] is not enabled yet");
    }

    gripper_->Enable("Gripper");
    EXPECT_TRUE(arm_.GetDevice("Gripper")->enabled);
    EXPECT_EQ(gripper_->params().max_force, p_.max_force);
    EXPECT_NO_THROW(gripper_->Grasp(p_.min_force));
    EXPECT_NO_THROW(gripper_->Stop());
    // Within one connection the record stands.
    orvane::test::ExpectThrowExactly(
        [&] { gripper_->Enable("Gripper"); }, typeid(std::logic_error),
        "[orvane::zkt::Gripper::Enable] Gripper [Gripper] is currently enabled and needs to be "
        "disabled before another gripper can be enabled");
  }
}

TEST_F(GripperTest, EverythingButParamsAndStatesNeedsAnEnabledGripper) {
  Gripper gripper(robot_);
  const GripperParams p = gripper.params();
  EXPECT_EQ(p.name, "");
  for (double v : {p.min_width, p.max_width, p.min_vel, p.max_vel, p.min_force, p.max_force}) {
    EXPECT_EQ(v, 0.0);
  }
  arm_.SetGripper(0.03f, 1.5f, false);
  EXPECT_TRUE(orvane::test::WaitFor([&] { return gripper.states().width == 0.03f; }));

  struct Case {
    const char* operation;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Disable", [&] { gripper.Disable(); }}, {"Init", [&] { gripper.Init(); }},
      {"Grasp", [&] { gripper.Grasp(0); }},    {"Move", [&] { gripper.Move(0, 0, 0); }},
      {"Stop", [&] { gripper.Stop(); }},
  };
  arm_.ClearJournal();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    orvane::test::ExpectThrowExactly(
        c.call, typeid(std::logic_error),
        std::string("[orvane::zkt::Gripper::") + c.operation + "] No gripper enabled");
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
}

TEST_F(GripperTest, StopSendsTheMeasuredWidthUnclamped) {
  const float outside = static_cast<float>(p_.max_width + 0.05);
  arm_.SetGripper(outside, 0.0f, false);
  ASSERT_TRUE(orvane::test::WaitFor([&] { return gripper_->states().width == outside; }));
  arm_.ClearJournal();
  gripper_->Stop();
  const auto sent = OnlyCommand();
  EXPECT_THAT(sent.string_args(), ElementsAre("targetVel<double>", "targetWidth<double>"));
  EXPECT_THAT(sent.float_args(), ElementsAre(static_cast<float>(p_.min_vel + kMargin), outside));
}

// Enable takes effect only with the ranges read: a failure after the device
// took the enable request disables it again and leaves no gripper enabled,
// so that the same Enable is taken once the cause is gone.
TEST_F(GripperTest, AFailedEnableLeavesNoGripperEnabled) {
  sim::Device good = *arm_.GetDevice("Gripper");
  good.enabled = false;
  sim::Device int_range = good;
  for (auto& [name, value] : int_range.params) {
    if (name == "maxWidth") value = int32_t{1};
  }
  sim::Device no_min_vel = good;
  no_min_vel.params.erase(
      std::find_if(no_min_vel.params.begin(), no_min_vel.params.end(),
                   [](const auto& param) { return param.first == "minVel"; }));
  struct Case {
    const char* name;
    sim::Device device;
    bool list_refused;  // the parameter list request
    std::string text;
  };
  const std::string fetch = "[orvane::zkt::Gripper::Enable] Failed to fetch gripper parameters";
  const std::string parse = "[orvane::zkt::Gripper::Enable] Failed to parse gripper parameters";
  const Case cases[] = {
      {"parameter list refused", good, true, fetch},
      {"a range that is an integer", int_range, false, parse},
      {"a range missing", no_min_vel, false, parse},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.PutDevice("Spare", c.device);
    if (c.list_refused) arm_.InjectOperationFault(procedure::kDeviceParamNames, Refused());
    Gripper gripper(robot_);
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly([&] { gripper.Enable("Spare"); }, typeid(std::runtime_error),
                                     c.text);
    EXPECT_FALSE(arm_.GetDevice("Spare")->enabled);
    EXPECT_EQ(gripper.params().name, "");
    orvane::test::ExpectThrowExactly([&] { gripper.Init(); }, typeid(std::logic_error),
                                     "[orvane::zkt::Gripper::Init] No gripper enabled");
    EXPECT_EQ(Sent(procedure::kDeviceCommands), 0u);

    arm_.ClearFaults();
    arm_.PutDevice("Spare", good);
    gripper.Enable("Spare");
    EXPECT_TRUE(arm_.GetDevice("Spare")->enabled);
    EXPECT_EQ(gripper.params().max_force, p_.max_force);
    gripper.Disable();
  }
}

// A failed Enable after a reconnection of the gripper this object enabled
// before: where the link only dropped, the device stayed on and so do it and
// the earlier record; where the controller restarted, the device was off, so
// it is turned off again and the record, which no longer held, forgotten.
TEST_F(GripperTest, AFailedEnableAfterAReconnectionKeepsTheEarlierRecordOnlyIfItHeld) {
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "controller restarted" : "link dropped");
    ASSERT_TRUE(Reconnect(restarted));
    arm_.InjectOperationFault(procedure::kDeviceParamNames, Refused());
    orvane::test::ExpectThrowExactly(
        [&] { gripper_->Enable("Gripper"); }, typeid(std::runtime_error),
        "[orvane::zkt::Gripper::Enable] Failed to fetch gripper parameters");
    arm_.ClearFaults();
    EXPECT_EQ(arm_.GetDevice("Gripper")->enabled, !restarted);
    if (restarted) {
      EXPECT_EQ(gripper_->params().name, "");
      orvane::test::ExpectThrowExactly([&] { gripper_->Grasp(p_.min_force); },
                                       typeid(std::logic_error),
                                       "[orvane::zkt::Gripper::Grasp] No gripper enabled");
    } else {
      EXPECT_EQ(gripper_->params().max_force, p_.max_force);
      EXPECT_NO_THROW(gripper_->Grasp(p_.min_force));
    }
    gripper_->Enable("Gripper");
    EXPECT_NO_THROW(gripper_->Grasp(p_.min_force));
  }
}

// The controller refuses the parameter list and then the disable that undoes
// the enable: Enable reports why it failed, the log that the gripper may be
// left enabled, and the object has no gripper enabled, so a retry is taken.
TEST_F(GripperTest, AnUndoThatFailsIsLoggedAndTheRetryTaken) {
  sim::Device spare = *arm_.GetDevice("Gripper");
  spare.enabled = false;
  arm_.PutDevice("Spare", spare);
  // A refused fault still runs the handler: this refuses without acting.
  const auto refusing = [](const zkt_msgs::msg::RPCRequest&, zkt_msgs::msg::RPCReply& r) {
    r.success(false);
  };
  arm_.SetOperationHandler(procedure::kDeviceParamNames,
                           [this, refusing](const zkt_msgs::msg::RPCRequest& q,
                                            zkt_msgs::msg::RPCReply& r) {
                             refusing(q, r);
                             arm_.SetOperationHandler(procedure::kEnableDevice, refusing);
                           });
  Gripper gripper(robot_);
  orvane::test::ExpectThrowExactly(
      [&] { gripper.Enable("Spare"); }, typeid(std::runtime_error),
      "[orvane::zkt::Gripper::Enable] Failed to fetch gripper parameters");
  EXPECT_TRUE(log_.Has(spdlog::level::warn,
                       "[orvane::zkt::Gripper::Enable] Gripper [Spare] may still be enabled on the "
                       "robot: [orvane::zkt::Device::Disable] Failed to deliver the request"));
  EXPECT_TRUE(arm_.GetDevice("Spare")->enabled);
  EXPECT_EQ(gripper.params().name, "");

  arm_.SetOperationHandler(procedure::kDeviceParamNames, {});
  arm_.SetOperationHandler(procedure::kEnableDevice, {});
  gripper.Enable("Spare");
  EXPECT_EQ(gripper.params().name, "Spare");
}

// A failed Enable turns off only what it turned on: a device that was on
// before the call stays on, whoever turned it on, and another Gripper's
// record of it stays true.
TEST_F(GripperTest, AFailedEnableLeavesOnWhatWasOn) {
  sim::Device spare = *arm_.GetDevice("Gripper");
  spare.enabled = true;
  arm_.PutDevice("Spare", spare);  // left on by an earlier program
  Device(robot_).Enable("Sensor");
  const auto states = [&] {
    std::map<std::string, bool> enabled;
    for (const char* name : {"Gripper", "Sensor", "Spare"}) {
      enabled[name] = arm_.GetDevice(name)->enabled;
    }
    return enabled;
  };
  struct Case {
    const char* name;
    const char* device;
    bool list_refused;  // else its parameters do not parse
    std::string text;
  };
  const std::string fetch = "[orvane::zkt::Gripper::Enable] Failed to fetch gripper parameters";
  const Case cases[] = {
      {"a gripper left on by an earlier program", "Spare", true, fetch},
      {"a gripper another Gripper enabled", "Gripper", true, fetch},
      {"a sensor enabled through Device", "Sensor", false,
       "[orvane::zkt::Gripper::Enable] Failed to parse gripper parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = states();
    EXPECT_TRUE(before.at(c.device));
    if (c.list_refused) arm_.InjectOperationFault(procedure::kDeviceParamNames, Refused());
    Gripper gripper(robot_);
    orvane::test::ExpectThrowExactly([&] { gripper.Enable(c.device); },
                                     typeid(std::runtime_error), c.text);
    arm_.ClearFaults();
    EXPECT_EQ(states(), before);
    EXPECT_EQ(gripper.params().name, "");
  }
  arm_.ClearJournal();
  EXPECT_NO_THROW(gripper_->Grasp(p_.min_force));
  EXPECT_EQ(Sent(procedure::kDeviceCommands), 1u);
}

// Whether the device is on is asked before it is enabled; when that question
// goes unanswered Enable sends nothing and fails, whatever the device's
// state, and is taken once the arm answers again.
TEST_F(GripperTest, EnableUnsureWhetherTheDeviceIsOnSendsNothing) {
  Robot::Impl::Of(robot_).client_->operations_rpc_.SetReplyTimeout(1.0);
  // Once a later request is answered, every earlier one has reached the arm.
  const auto all_arrived = [&] { robot_.plan_list(); };
  sim::Device spare = *arm_.GetDevice("Gripper");
  spare.enabled = false;
  arm_.PutDevice("Spare", spare);
  sim::OperationFault unanswered;
  unanswered.drop_first = 1000;
  for (const char* device : {"Spare", "Gripper"}) {  // off, on
    SCOPED_TRACE(device);
    const bool was_on = arm_.GetDevice(device)->enabled;
    Gripper gripper(robot_);
    arm_.InjectOperationFault(procedure::kDeviceStatus, unanswered);
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly([&] { gripper.Enable(device); }, typeid(std::runtime_error),
                                     "[orvane::zkt::Gripper::Enable] Failed to deliver the request");
    all_arrived();
    EXPECT_EQ(Sent(procedure::kEnableDevice), 0u);
    EXPECT_EQ(arm_.GetDevice(device)->enabled, was_on);
    EXPECT_EQ(gripper.params().name, "");

    arm_.ClearFaults();
    gripper.Enable(device);
    EXPECT_TRUE(arm_.GetDevice(device)->enabled);
    EXPECT_EQ(gripper.params().name, device);
  }
}

// A name that is not UTF-8 is refused before anything is sent, listed or not:
// the name stands in the gripper's later messages. Other names pass, whatever
// their script.
TEST_F(GripperTest, NamesThatAreNotUtf8AreRefused) {
  sim::Device spare = *arm_.GetDevice("Gripper");
  spare.enabled = false;
  arm_.PutDevice("Spare\xff", spare);
  arm_.PutDevice("Greifer-\xc3\xbc", spare);
  Gripper gripper(robot_);
  arm_.ClearJournal();
  for (const char* name : {"\xff", "Spare\xff", "Gr\xc0\xafpper"}) {
    SCOPED_TRACE(name);
    orvane::test::ExpectThrowExactly(
        [&] { gripper.Enable(name); }, typeid(std::invalid_argument),
        "[orvane::zkt::Gripper::Enable] Input parameter [name] is not valid UTF-8");
  }
  EXPECT_TRUE(arm_.OperationRequests().empty());
  gripper.Enable("Greifer-\xc3\xbc");
  EXPECT_EQ(gripper.params().name, "Greifer-\xc3\xbc");
}

TEST_F(GripperTest, FailedRequestsTable) {
  struct Case {
    const char* name;
    uint16_t procedure;
    std::function<void(Gripper&)> call;
    const std::type_info& type;
    std::string text;
    bool enabled_after;
  };
  const Case cases[] = {
      {"unknown device", 0, [](Gripper& g) { g.Enable("Nope"); }, typeid(std::invalid_argument),
       "[orvane::zkt::Gripper::Enable] The specified gripper [Nope] does not exist", false},
      {"enable refused", 41, [](Gripper& g) { g.Enable("Gripper"); }, typeid(std::runtime_error),
       "[orvane::zkt::Gripper::Enable] Failed to deliver the request", false},
      {"parameters refused", 43, [](Gripper& g) { g.Enable("Gripper"); },
       typeid(std::runtime_error),
       "[orvane::zkt::Gripper::Enable] Failed to fetch gripper parameters", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearFaults();
    if (c.procedure != 0) arm_.InjectOperationFault(c.procedure, Refused());
    Gripper gripper(robot_);
    orvane::test::ExpectThrowExactly([&] { c.call(gripper); }, c.type, c.text);
    arm_.ClearFaults();
    if (c.enabled_after) {
      EXPECT_NO_THROW(gripper.Disable());
    } else {
      EXPECT_THROW(gripper.Disable(), std::logic_error);
    }
  }

  // Commands of the enabled gripper, refused while the controller has it
  // enabled (the grippers above left it disabled there).
  sim::Device device = *arm_.GetDevice("Gripper");
  device.enabled = true;
  arm_.PutDevice("Gripper", device);
  const std::type_info& failed = typeid(std::runtime_error);
  const Case commands[] = {
      {"Init", 42, [](Gripper& g) { g.Init(); }, failed,
       "[orvane::zkt::Gripper::Init] Failed to deliver the request", true},
      {"Grasp", 42, [&](Gripper& g) { g.Grasp(p_.min_force); }, failed,
       "[orvane::zkt::Gripper::Grasp] Failed to deliver the request", true},
      {"Move", 42, [&](Gripper& g) { g.Move(p_.min_width, p_.min_vel, p_.min_force); }, failed,
       "[orvane::zkt::Gripper::Move] Failed to deliver the request", true},
      {"Stop", 42, [](Gripper& g) { g.Stop(); }, failed,
       "[orvane::zkt::Gripper::Stop] Failed to deliver the request", true},
      {"Disable", 41, [](Gripper& g) { g.Disable(); }, failed,
       "[orvane::zkt::Gripper::Disable] Failed to deliver the request", true},
  };
  arm_.InjectOperationFault(41, Refused());
  arm_.InjectOperationFault(42, Refused());
  for (const auto& c : commands) {
    SCOPED_TRACE(c.name);
    orvane::test::ExpectThrowExactly([&] { c.call(*gripper_); }, typeid(std::runtime_error),
                                     c.text);
    EXPECT_EQ(gripper_->params().name, "Gripper");
  }
}

// A failed command tells no reason. Whether the controller still has the
// gripper enabled is asked only after a refusal, with one attempt, so that
// the question fits in the command's own attempts: a silent channel fails
// the command after its three attempts and asks nothing more. (Attempts of
// 1 s: a loaded machine answers well within that. An unanswered attempt is
// taken back when the next one is written, so not every one of the three
// need reach the arm.)
TEST_F(GripperTest, AFailedCommandAsksAboutTheGripperOnlyWithinItsOwnAttempts) {
  Robot::Impl::Of(robot_).client_->operations_rpc_.SetReplyTimeout(1.0);
  // Once a later request is answered, every earlier one has reached the arm.
  const auto all_arrived = [&] { robot_.plan_list(); };
  sim::OperationFault dropped;
  dropped.drop_first = 1000;
  struct Case {
    const char* name;
    std::optional<sim::OperationFault> command, status;
    bool enabled_on_controller;
    const std::type_info& type;
    std::string text;
    std::size_t commands, questions;
  };
  const std::string failed = "[orvane::zkt::Gripper::Grasp] Failed to deliver the request";
  const Case cases[] = {
      {"command and question unanswered", dropped, dropped, true, typeid(std::runtime_error),
       failed, 3, 0},
      {"command refused, question unanswered", Refused(), dropped, true,
       typeid(std::runtime_error), failed, 1, 1},
      {"command refused, gripper still enabled", Refused(), std::nullopt, true,
       typeid(std::runtime_error), failed, 1, 1},
      {"command refused, gripper disabled on the controller", std::nullopt, std::nullopt, false,
       typeid(std::logic_error), "[orvane::zkt::Gripper::Grasp] Gripper [Gripper] is not enabled yet",
       1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Device device = *arm_.GetDevice("Gripper");
    device.enabled = c.enabled_on_controller;
    arm_.PutDevice("Gripper", device);
    arm_.ClearFaults();
    if (c.command) arm_.InjectOperationFault(procedure::kDeviceCommands, *c.command);
    if (c.status) arm_.InjectOperationFault(procedure::kDeviceStatus, *c.status);
    all_arrived();
    arm_.ClearJournal();
    orvane::test::ExpectThrowExactly([&] { gripper_->Grasp(p_.min_force); }, c.type, c.text);
    all_arrived();
    EXPECT_LE(Sent(procedure::kDeviceCommands), c.commands);
    EXPECT_GE(Sent(procedure::kDeviceCommands), 1u);
    EXPECT_EQ(Sent(procedure::kDeviceStatus), c.questions);
  }
  arm_.ClearFaults();
}

// The simulated gripper moves its fingers over time; the real-time states
// report it.
TEST_F(GripperTest, ReportedWidthMovesTowardTheCommand) {
  gripper_->Init();
  ASSERT_TRUE(orvane::test::WaitFor([&] {
    const auto s = gripper_->states();
    return !s.is_moving && std::abs(s.width - p_.max_width) < 1e-3;
  }));
  const double target = (p_.min_width + p_.max_width) / 2;
  gripper_->Move(target, p_.min_vel + (p_.max_vel - p_.min_vel) / 4, p_.max_force / 2);
  EXPECT_TRUE(orvane::test::WaitFor([&] {
    const auto s = gripper_->states();
    return s.is_moving && s.width < p_.max_width - 1e-3 && s.width > target + 1e-3;
  }));
  EXPECT_TRUE(orvane::test::WaitFor([&] {
    const auto s = gripper_->states();
    return !s.is_moving && std::abs(s.width - target) < 1e-3;
  }));

  gripper_->Grasp(p_.max_force / 2);
  EXPECT_TRUE(orvane::test::WaitFor([&] {
    const auto s = gripper_->states();
    return !s.is_moving && std::abs(s.force - p_.max_force / 2) < 1e-2 && s.width >= p_.min_width &&
           s.width < target;
  }));
}

}  // namespace
}  // namespace orvane::zkt::testing
