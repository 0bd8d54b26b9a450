// Plans, primitives and global variables against the simulated controller.
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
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

using PlanTest = SimRobotTest;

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
    arm().ClearJournal();
    robot().ExecutePrimitive("MoveL", c.params, false);
    EXPECT_EQ(Texts(arm(), 21), std::vector<std::string>{c.text});
  }

  robot().SetGlobalVariables({{"speed", 0.25}, {"counter", 3}});
  EXPECT_EQ(Texts(arm(), 12).back(), "counter = 3, speed = 0.25");
  EXPECT_EQ(arm().global_variables().at("counter"), "3");
}

TEST_F(PlanTest, TextsOfTenThousandCharactersAreSentAndLongerOnesRefused) {
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  // "P(s = " + word + ")" and "counter = " + word
  const std::string primitive_word(10000 - 7, 'x');
  const std::string variable_word(10000 - 10, 'y');

  robot().ExecutePrimitive("P", {{"s", primitive_word}}, false);
  EXPECT_EQ(Texts(arm(), 21).back().size(), 10000u);
  robot().SetGlobalVariables({{"counter", variable_word}});
  EXPECT_EQ(Texts(arm(), 12).back().size(), 10000u);

  const std::size_t sent = Requests();
  test::ExpectThrow<std::length_error>(
      [&] { robot().ExecutePrimitive("P", {{"s", primitive_word + "x"}}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Input map [input_params] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(Requests(), sent);
  test::ExpectThrow<std::length_error>(
      [&] { robot().SetGlobalVariables({{"counter", variable_word + "y"}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is too long to transmit "
      "(requires 10001/10000 bytes of bandwidth)");
  EXPECT_EQ(arm().OperationRequests(12).size(), 1u);  // only the fetch of the variables went out
}

// The link ends a text at its first NUL: the controller would run another
// command than the one checked, so such a text is refused before it is sent.
TEST_F(PlanTest, TextsHoldingANulAreRefused) {
  using namespace std::string_literals;
  const std::string nul = "] contains a NUL character";
  ExpectRefused({
      {"ExecutePlan", Mode::NRT_PLAN_EXECUTION,
       [&] { robot().ExecutePlan("Weld\0 and more"s, false, false); },
       typeid(std::invalid_argument), "Input parameter [name" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("Home()\0MoveL"s, {}, false); },
       typeid(std::invalid_argument), "Input parameter [primitive_name" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("MoveL", {{"target", "Home\0, speed = 9"s}}, false); },
       typeid(std::invalid_argument), "Input parameter [input_params" + nul},
      {"ExecutePrimitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&] { robot().ExecutePrimitive("MoveL", {{"a\0b"s, 1}}, false); },
       typeid(std::invalid_argument), "Input parameter [input_params" + nul},
      {"SetGlobalVariables", Mode::IDLE,
       [&] { robot().SetGlobalVariables({{"counter", "1\0, speed = 9"s}}); },
       typeid(std::invalid_argument), "Input parameter [global_vars" + nul},
  });
  EXPECT_TRUE(arm().OperationRequests(12).empty());
  EXPECT_TRUE(arm().OperationRequests(21).empty());
  EXPECT_TRUE(arm().OperationRequests(22).empty());
}

TEST_F(PlanTest, SetGlobalVariablesChecksKeysAgainstAFreshList) {
  test::ExpectThrow<std::length_error>(
      [&] { robot().SetGlobalVariables({}); },
      "[orvane::zkt::Robot::SetGlobalVariables] Input map [global_vars] is empty");
  EXPECT_EQ(Requests(), 0u);

  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().SetGlobalVariables({{"zz", 1}, {"counter", 1}, {"aa", 2}}); },
      "[orvane::zkt::Robot::SetGlobalVariables] The specified global variable [aa] does not exist");
  EXPECT_EQ(arm().OperationRequests(11).size(), 1u);
  EXPECT_TRUE(arm().OperationRequests(12).empty());

  // A variable created on the controller since the last call is found.
  arm().SetGlobalVariable("aa", "0");
  robot().SetGlobalVariables({{"aa", 2}});
  EXPECT_EQ(arm().OperationRequests(11).size(), 2u);
  EXPECT_EQ(arm().global_variables().at("aa"), "2");

  arm().InjectOperationFault(11, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().SetGlobalVariables({{"aa", 3}}); },
                                  "[orvane::zkt::Robot::global_variables] No reply from the robot");
}

// The controller gives the variables back as text. A number it could not
// give back would make every later read and assignment fail, so it is not
// sent; the numbers beside it go out and come back.
TEST_F(PlanTest, SetGlobalVariablesSendsOnlyNumbersThatReadBack) {
  constexpr double kMin = std::numeric_limits<double>::min();
  JPos joints;
  joints.q_e[5] = 1e-310;
  Coord target;
  target.ref_frame = {"WORLD", "WORLD"};
  target.ref_q_m[0] = 0.5;
  target.ref_q_e[0] = std::nan("");
  struct Case {
    const char* name;
    ValueVariant value;
  };
  const Case kCases[] = {
      {"subnormal", 1e-310},
      {"smallest normal, written in six digits below it", kMin},
      {"infinity", std::numeric_limits<double>::infinity()},
      {"NaN in a list", std::vector<double>{0.5, std::nan("")}},
      {"subnormal in a JPos", joints},
      {"NaN in a Coord's reference joints", target},
      {"in a list of JPos", std::vector<JPos>{JPos{}, joints}},
      {"a word and a number", std::string("Pick 2")},
      {"a text that reads as a subnormal", std::string("1e-310")},
      {"a lone minus sign among words", std::vector<std::string>{"a", "-", "b"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ExpectThrowExactly(
        [&] { robot().SetGlobalVariables({{"counter", 1}, {"speed", c.value}}); },
        typeid(std::invalid_argument),
        "[orvane::zkt::Robot::SetGlobalVariables] Input parameter [global_vars] contains value "
        "outside the valid range");
  }
  EXPECT_TRUE(arm().OperationRequests(12).empty());

  robot().SetGlobalVariables({{"counter", -0.0}, {"speed", 2.22508e-308}});
  ExpectSame(robot().global_variables(), {{"counter", 0}, {"speed", 2.22508e-308}});
  robot().SetGlobalVariables({{"speed", std::vector<double>{-std::numeric_limits<double>::max()}}});
  ExpectSame(robot().global_variables(), {{"counter", 0}, {"speed", -1.79769e308}});
}

TEST_F(PlanTest, ReplyEntriesAreSplitAtTheFirstEqualsSign) {
  arm().SetOperationHandler(11, [](const auto&, auto& reply) {
    reply.string_container({"ints = 1 2 3", "half = 0.5", "name = Home", "no equals sign",
                            "ints = 9", "=", "expr = a=b"});
  });
  const auto vars = robot().global_variables();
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
  arm().InjectDataFault(kPrimitiveStates, corrupt(5));
  const Params want = {{"reachedTarget", 0}, {"timePeriod", 0.5}};
  ExpectSame(robot().primitive_states(), want);
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 6u);

  arm().ClearJournal();
  arm().InjectDataFault(kPrimitiveStates, corrupt(6));
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().primitive_states(); },
      "[orvane::zkt::Robot::primitive_states] Still received corrupted data after several "
      "attempts");
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 6u);

  arm().ClearJournal();
  arm().InjectDataFault(kPrimitiveStates, Refusing<sim::DataFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().primitive_states(); },
                                  "[orvane::zkt::Robot::primitive_states] No reply from the robot");
  EXPECT_EQ(arm().DataRequests(kPrimitiveStates).size(), 1u);

  arm().ClearFaults();
  arm().SetPrimitiveStates({});
  EXPECT_TRUE(robot().primitive_states().empty());
}

TEST_F(PlanTest, ExecutePlanByIndexFetchesTheListFirst) {
  test::ExpectThrow<std::logic_error>(
      [&] { robot().ExecutePlan(0u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not in an applicable control mode");
  EXPECT_EQ(arm().OperationRequests(23).size(), 1u);

  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm().ClearJournal();
  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().ExecutePlan(2u, false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Input parameter [index] is outside the valid range");
  EXPECT_EQ(Requests(), 1u);

  robot().ExecutePlan(1u, true, false);
  const auto starts = arm().OperationRequests(22);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(std::string(starts[0].long_string_arg().c_str()), "PLAN-Pick");
  EXPECT_EQ(starts[0].int_args(), std::vector<int32_t>{1});

  arm().InjectOperationFault(23, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().ExecutePlan(0u, false, false); },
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
       [&](bool block) { robot().ExecutePlan("PLAN-Demo", false, block); },
       "[orvane::zkt::Robot::ExecutePlan] The robot did not report the plan as running within "
       "300 ms"},
      {"primitive", Mode::NRT_PRIMITIVE_EXECUTION,
       [&](bool block) { robot().ExecutePrimitive("Home", {}, block); },
       "[orvane::zkt::Robot::ExecutePrimitive] The robot did not report the primitive as running "
       "within 300 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    arm().SetProgramStartDelay(50ms);
    c.start(true);
    EXPECT_TRUE(robot().busy());

    arm().SetProgramRunning(false);
    ASSERT_TRUE(test::WaitFor([&] { return !robot().busy(); }));
    arm().SetProgramStartDelay(std::nullopt);
    test::ExpectThrow<std::runtime_error>([&] { c.start(true); }, c.timeout_text);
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
      {"PausePlan", [&] { robot().PausePlan(true); }, 24, {}},
      {"PausePlan", [&] { robot().PausePlan(false); }, 25, {}},
      {"StopPlan", [&] { robot().StopPlan(); }, 26, {}},
      {"SetBreakpointMode", [&] { robot().SetBreakpointMode(true); }, 27, {1}},
      {"SetBreakpointMode", [&] { robot().SetBreakpointMode(false); }, 27, {0}},
      {"StepBreakpoint", [&] { robot().StepBreakpoint(); }, 28, {}},
      {"SetVelocityScale", [&] { robot().SetVelocityScale(100); }, 20, {100}},
      {"plan_info", [&] { robot().plan_info(); }, 0, {}},
  };
  SetMode(Mode::NRT_PRIMITIVE_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    if (c.procedure == 20) continue;  // the velocity scale is allowed here
    test::ExpectThrow<std::logic_error>(
        c.call,
        "[orvane::zkt::Robot::" + std::string(c.op) + "] Robot is not in an applicable control mode");
  }
  EXPECT_EQ(Requests(), 0u);
  EXPECT_TRUE(arm().DataRequests().empty());

  SetMode(Mode::NRT_PLAN_EXECUTION);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.procedure));
    arm().ClearJournal();
    c.call();
    if (c.procedure == 0) continue;
    const auto sent = arm().OperationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].procedure_id(), c.procedure);
    EXPECT_EQ(sent[0].int_args(), c.ints);
    EXPECT_TRUE(sent[0].float_args().empty());
    EXPECT_TRUE(sent[0].string_args().empty());
  }
  const PlanInfo info = robot().plan_info();
  EXPECT_EQ(info.item_0, "PLAN-Demo");
  EXPECT_EQ(info.item_6, 0.5);
  EXPECT_TRUE(info.item_7);

  test::ExpectThrow<std::invalid_argument>(
      [&] { robot().SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Input parameter [velocity_scale] cannot exceed 100%");
  SetMode(Mode::IDLE);
  test::ExpectThrow<std::logic_error>(
      [&] { robot().SetVelocityScale(101); },
      "[orvane::zkt::Robot::SetVelocityScale] Robot is not in an applicable control mode");
}

TEST_F(PlanTest, FailedPlanRequestsSayWhatFailed) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  for (uint16_t id : {24, 25, 26}) arm().InjectOperationFault(id, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().PausePlan(true); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute pause request");
  test::ExpectThrow<std::runtime_error>([&] { robot().PausePlan(false); },
                                  "[orvane::zkt::Robot::PausePlan] Failed to execute resume request");
  test::ExpectThrow<std::runtime_error>([&] { robot().StopPlan(); },
                                  "[orvane::zkt::Robot::StopPlan] Failed to deliver the request");
  arm().InjectDataFault(3, Refusing<sim::DataFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().plan_info(); },
                                  "[orvane::zkt::Robot::plan_info] No reply from the robot");
}

TEST_F(PlanTest, StartsNeedAnOperationalArmUnlessLite) {
  SetMode(Mode::NRT_PLAN_EXECUTION);
  arm().SetSafetyState(72);  // not enabled
  ASSERT_TRUE(test::WaitFor([&] { return !robot().operational(); }));
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().ExecutePlan("PLAN-Demo", false, false); },
      "[orvane::zkt::Robot::ExecutePlan] Robot is not operational: Not enabled");
  test::ExpectThrow<std::runtime_error>(
      [&] { robot().ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not operational: Not enabled");
  EXPECT_TRUE(arm().OperationRequests(22).empty());

  // A lite robot reads no stream data, so it cannot judge; it still needs the mode.
  SimRobot lite_sim(RobotSetup{"Talvo4", {}, false, true});
  Robot& lite = lite_sim.robot();
  lite_sim.arm().SetControlMode(static_cast<uint16_t>(Mode::NRT_PLAN_EXECUTION));
  lite_sim.arm().SetSafetyState(72);
  ASSERT_TRUE(test::WaitFor([&] { return lite.mode() == Mode::NRT_PLAN_EXECUTION; }));
  lite.ExecutePlan("PLAN-Demo", false, false);
  EXPECT_EQ(lite_sim.arm().OperationRequests(22).size(), 1u);
  test::ExpectThrow<std::logic_error>(
      [&] { lite.ExecutePrimitive("Home", {}, false); },
      "[orvane::zkt::Robot::ExecutePrimitive] Robot is not in an applicable control mode");
}

}  // namespace
}  // namespace orvane::zkt::testing
