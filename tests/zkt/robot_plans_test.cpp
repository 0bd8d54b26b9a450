// Plans, primitives and global variables against the simulated controller.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/zkt/robot_fixture.h"
#include "tests/zkt/same_value.h"

namespace orvane::zkt::testing {
namespace {

using namespace std::chrono_literals;
using Params = std::map<std::string, ValueVariant>;

constexpr uint16_t kPrimitiveStates = 2;

// The long string of every request of `procedure` so far.
std::vector<std::string> Texts(const sim::Arm& arm, uint16_t procedure) {
  std::vector<std::string> texts;
  for (const auto& r : arm.OperationRequests(procedure)) texts.push_back(r.long_string_arg().c_str());
  return texts;
}

void ExpectSame(const Params& got, const Params& want) {
  ASSERT_EQ(got.size(), want.size());
  for (const auto& [name, value] : want) {
    SCOPED_TRACE(name);
    ASSERT_EQ(got.count(name), 1u);
    EXPECT_TRUE(SameValue(got.at(name), value));
  }
}

using PlanTest = RobotTest;

TEST_F(PlanTest, PrimitiveAndAssignmentTextsFollowKeyOrder) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  JPos home;
  home.q_m = {0, 0.5, 0, 1, 0, 0, 0};
  struct Case {
    const char* name;
    Params params;
    const char* text;
  };
  const Case cases[] = {
      {"no parameters", {}, "MoveL()"},
      {"keys in byte order", {{"b", 2}, {"a", 0.5}}, "MoveL(a = 0.5, b = 2)"},
      {"word and lists", {{"target", std::string("Home")}, {"axes", std::vector<int>{1, 2, 3}}},
       "MoveL(axes = 1 2 3, target = Home)"},
      {"joint position", {{"q", home}}, "MoveL(q = 0 0.5 0 1 0 0 0 0 0 0 0 0 0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    robot_->ExecutePrimitive("MoveL", c.params, false);
    EXPECT_EQ(Texts(arm_, 21), std::vector<std::string>{c.text});
  }

  robot_->SetGlobalVariables({{"speed", 0.25}, {"counter", 3}});
  EXPECT_EQ(Texts(arm_, 12).back(), "counter = 3, speed = 0.25");
  EXPECT_EQ(arm_.global_variables().at("counter"), "3");
}

TEST_F(PlanTest, TextsOfTenThousandCharactersAreSentAndLongerOnesRefused) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  // "P(s = " + word + ")" and "counter = " + word
  const std::string primitive_word(10000 - 7, 'x');
  const std::string variable_word(10000 - 10, 'y');

  robot_->ExecutePrimitive("P", {{"s", primitive_word}}, false);
  EXPECT_EQ(Texts(arm_, 21).back().size(), 10000u);
  robot_->SetGlobalVariables({{"counter", variable_word}});
  EXPECT_EQ(Texts(arm_, 12).back().size(), 10000u);

  const std::size_t sent = Requests();
  ExpectThrow<std::length_error>(
      [&] { robot_->ExecutePrimitive("P", {{"s", primitive_word + "x"}}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Input map [input_params] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(Requests(), sent);
  ExpectThrow<std::length_error>(
      [&] { robot_->SetGlobalVariables({{"counter", variable_word + "y"}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(arm_.OperationRequests(12).size(), 1u);  // only the fetch of the variables went out
}

TEST_F(PlanTest, SetGlobalVariablesChecksKeysAgainstAFreshList) {
  ExpectThrow<std::length_error>(
      [&] { robot_->SetGlobalVariables({}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is empty");
  EXPECT_EQ(Requests(), 0u);

  ExpectThrow<std::invalid_argument>(
      [&] { robot_->SetGlobalVariables({{"zz", 1}, {"counter", 1}, {"aa", 2}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] The specified global variable [aa] does not exist");
  EXPECT_EQ(arm_.OperationRequests(11).size(), 1u);
  EXPECT_TRUE(arm_.OperationRequests(12).empty());

  // A variable created on the controller since the last call is found.
  arm_.SetGlobalVariable("aa", "0");
  robot_->SetGlobalVariables({{"aa", 2}});
  EXPECT_EQ(arm_.OperationRequests(11).size(), 2u);
  EXPECT_EQ(arm_.global_variables().at("aa"), "2");

  arm_.InjectOperationFault(11, Refusing<sim::OperationFault>());
  ExpectThrow<std::runtime_error>([&] { robot_->SetGlobalVariables({{"aa", 3}}); },
                                  "[orvane::zkt::Robot::global_variables] No reply from the robot");
}

TEST_F(PlanTest, ReplyEntriesAreSplitAtTheFirstEqualsSign) {
  arm_.SetOperationHandler(11, [](const auto&, auto& reply) {
    reply.string_container({"ints = 1 2 3", "half = 0.5", "name = Home", "no equals sign",
                            "ints = 9", "=", "expr = a=b"});
  });
  const auto vars = robot_->global_variables();
  const Params want = {
      {"ints", std::vector<int>{1, 2, 3}},  // the first of two entries stays
      {"half", 0.5},
      {"name", std::string("Home")},
      {"", std::vector<std::string>{}},
      {"expr", std::string("a=b")},
  };
  ExpectSame(vars, want);
  EXPECT_EQ(log_.Count("no equals sign"), 1u);
}

TEST_F(PlanTest, PrimitiveStatesRetryCorruptedRepliesFiveTimes) {
  auto corrupt = [](int replies) {
    sim::DataFault fault;
    fault.edit = [](orvane_wpx_msgs::msg::RPCReply& r) { r.string_container().push_back(""); };
    fault.times = replies;
    return fault;
  };
  arm_.InjectDataFault(kPrimitiveStates, corrupt(5));
  const Params want = {{"reachedTarget", 0}, {"timePeriod", 0.5}};
  ExpectSame(robot_->primitive_states(), want);
  EXPECT_EQ(arm_.DataRequests(kPrimitiveStates).size(), 6u);

  arm_.ClearJournal();
  arm_.InjectDataFault(kPrimitiveStates, corrupt(6));
  ExpectThrow<std::runtime_error>(
      [&] { robot_->primitive_states(); },
      "[orvane::zkt::Robot::primitive_states] Still received corrupted data after several "
      "attempts");
  EXPECT_EQ(arm_.DataRequests(kPrimitiveStates).size(), 6u);

  arm_.ClearJournal();
  arm_.InjectDataFault(kPrimitiveStates, Refusing<sim::DataFault>());
  ExpectThrow<std::runtime_error>([&] { robot_->primitive_states(); },
                                  "[orvane::zkt::Robot::primitive_states] No reply from the robot");
  EXPECT_EQ(arm_.DataRequests(kPrimitiveStates).size(), 1u);

  arm_.ClearFaults();
  arm_.SetPrimitiveStates({});
  EXPECT_TRUE(robot_->primitive_states().empty());
}

TEST_F(PlanTest, ExecutePlanByIndexFetchesTheListFirst) {
  ExpectThrow<std::logic_error>(
      [&] { robot_->ExecutePlan(0u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not in an applicable control mode");
  EXPECT_EQ(arm_.OperationRequests(23).size(), 1u);

  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm_.ClearJournal();
  ExpectThrow<std::invalid_argument>(
      [&] { robot_->ExecutePlan(2u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Input parameter [index] is outside the valid range");
  EXPECT_EQ(Requests(), 1u);

  robot_->ExecutePlan(1u, true, false);
  const auto starts = arm_.OperationRequests(22);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(std::string(starts[0].long_string_arg().c_str()), "PLAN-Pick");
  EXPECT_EQ(starts[0].int_args(), std::vector<int32_t>{1});

  arm_.InjectOperationFault(23, Refusing<sim::OperationFault>());
  ExpectThrow<std::runtime_error>([&] { robot_->ExecutePlan(0u, false, false); },
                                  "[orvane::zkt::Robot::plan_list] No reply from the robot");
}

TEST_F(PlanTest, StartsWaitForTheRunningProgramWithinABound) {
  impl().program_start_wait_ = 300ms;
  struct Case {
    const char* name;
    Mode mode;
    std::function<void(bool)> start;  // block_until_started
    const char* timeout_text;
  };
  const Case cases[] = {
      {"plan", Mode::NRT_PLAN_EXECUTION,
       [&](bool block) { robot_->ExecutePlan("PLAN-Demo", false, block); },
       "[orvane::zkt::Robot::ExecutePlan] The robot did not report the plan as running within "
       "300 ms"},
      {"primitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool block) { robot_->ExecutePrimitive("Home", {}, block); },
       "[orvane::zkt::Robot::ExecutePrimitive] The robot did not report the primitive as running "
       "within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    arm_.SetProgramStartDelay(50ms);
    c.start(true);
    EXPECT_TRUE(robot_->busy());

    arm_.SetProgramRunning(false);
    ASSERT_TRUE(test::WaitFor([&] { return !robot_->busy(); }));
    arm_.SetProgramStartDelay(std::nullopt);
    ExpectThrow<std::runtime_error>([&] { c.start(true); }, c.timeout_text);
    c.start(false);  // not waiting: delivered is enough
  }
  EXPECT_GE(log_.Count("Waiting for plan to start ..."), 1u);
}

TEST_F(PlanTest, PlanCommandsNeedPlanExecutionMode) {
  struct Case {
    const char* op;
    std::function<void()> call;
    uint16_t procedure;
    std::vector<int32_t> ints;
  };
  const Case cases[] = {
      {"PausePlan", [&] { robot_->PausePlan(true); }, 24, {}},
      {"PausePlan", [&] { robot_->PausePlan(false); }, 25, {}},
      {"StopPlan", [&] { robot_->StopPlan(); }, 26, {}},
      {"SetBreakpointMode", [&] { robot_->SetBreakpointMode(true); }, 27, {1}},
      {"SetBreakpointMode", [&] { robot_->SetBreakpointMode(false); }, 27, {0}},
      {"StepBreakpoint", [&] { robot_->StepBreakpoint(); }, 28, {}},
      {"SetVelocityScale", [&] { robot_->SetVelocityScale(100); }, 20, {100}},
      {"plan_info", [&] { robot_->plan_info(); }, 0, {}},
  };
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    if (c.procedure == 20) continue;  // the velocity scale is allowed here
    ExpectThrow<std::logic_error>(
        c.call,
        "[orvane::zkt::Robot::" + std::string(c.op) + "] Robot is not in an applicable control mode");
  }
  EXPECT_EQ(Requests(), 0u);
  EXPECT_TRUE(arm_.DataRequests().empty());

  SetMode(Mode::NRT_PLAN_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    arm_.ClearJournal();
    c.call();
    if (c.procedure == 0) continue;
    const auto sent = arm_.OperationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].procedure_id(), c.procedure);
    EXPECT_EQ(sent[0].int_args(), c.ints);
    EXPECT_TRUE(sent[0].float_args().empty());
    EXPECT_TRUE(sent[0].string_args().empty());
  }
  const PlanInfo info = robot_->plan_info();
  EXPECT_EQ(info.item_0, "PLAN-Demo");
  EXPECT_EQ(info.item_6, 0.5);
  EXPECT_TRUE(info.item_7);

  ExpectThrow<std::invalid_argument>(
      [&] { robot_->SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Input parameter [velocity_scale] cannot exceed 100%");
  SetMode(Mode::IDLE);
  ExpectThrow<std::logic_error>(
      [&] { robot_->SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Robot is not in an applicable control mode");
}

TEST_F(PlanTest, FailedPlanRequestsSayWhatFailed) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  for (uint16_t id : {24, 25, 26}) arm_.InjectOperationFault(id, Refusing<sim::OperationFault>());
  ExpectThrow<std::runtime_error>([&] { robot_->PausePlan(true); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute pause request");
  ExpectThrow<std::runtime_error>([&] { robot_->PausePlan(false); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute resume request");
  ExpectThrow<std::runtime_error>([&] { robot_->StopPlan(); },
                                  "[orvane::zkt::Robot::StopPlan] Failed to deliver the request");
  arm_.InjectDataFault(3, Refusing<sim::DataFault>());
  ExpectThrow<std::runtime_error>([&] { robot_->plan_info(); },
                                  "[orvane::zkt::Robot::plan_info] No reply from the robot");
}

TEST_F(PlanTest, StartsNeedAnOperationalArmUnlessLite) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm_.SetSafetyState(72);  // not enabled
  ASSERT_TRUE(test::WaitFor([&] { return !robot_->operational(); }));
  ExpectThrow<std::runtime_error>(
      [&] { robot_->ExecutePlan("PLAN-Demo", false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not operational: Not enabled");
  ExpectThrow<std::runtime_error>(
      [&] { robot_->ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not operational: Not enabled");
  EXPECT_TRUE(arm_.OperationRequests(22).empty());

  // A lite robot reads no stream data, so it cannot judge; it still needs the mode.
  robot_.reset();
  Robot lite(serial_, {"127.0.0.1"}, false, true);
  ASSERT_TRUE(test::WaitFor([&] { return lite.mode() == Mode::NRT_PLAN_EXECUTION; }));
  lite.ExecutePlan("PLAN-Demo", false, false);
  EXPECT_EQ(arm_.OperationRequests(22).size(), 1u);
  ExpectThrow<std::logic_error>(
      [&] { lite.ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not in an applicable control mode");
}

}  // namespace
}  // namespace orvane::zkt::testing
