// Robot construction: serial numbers, version, robot information, log lines.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "robot_fixture.h"
#include "support/log_capture.h"

namespace orvane::zkt {
namespace {

using test::ExpectThrowExactly;
using testing::kLoopback;
using testing::RobotSetup;
using testing::SimRobot;

// Prefix of every malformed-serial message; each case appends the serial exactly as given, then "]
// is invalid", so leading and trailing spaces show inside the brackets.
const std::string kFormatPrefix = "[orvane::zkt::Robot] Format of the provided robot serial number [";
// The serial's bytes never appear in this message, unlike the format and model messages, which
// quote them.
const std::string kNotUtf8 =
    "[orvane::zkt::Robot] Input parameter [serial_number] is not valid UTF-8";

// Refused before the robot link exists: nothing is served for these serials.
TEST(RobotSerial, MalformedOrUnknownSerialsAreRefusedBeforeConnecting) {
  // Exception class and full text expected from one constructor call; ExpectThrowExactly compares
  // the dynamic type, so a std::invalid_argument would not pass where std::logic_error is listed.
  struct Case {
    const char* serial;
    const std::type_info& type;
    std::string what;
  };
  // Format failures (no dash, two dashes, an underscore next to a dash, only an underscore, the
  // empty string) give std::invalid_argument; a well-formed serial whose text before the dash
  // names no supported model gives std::logic_error. The model text is case-sensitive ("talvo4s")
  // and may be empty ("-12345").
  const Case cases[] = {
      {"Talvo4s12345", typeid(std::invalid_argument), kFormatPrefix + "Talvo4s12345] is invalid"},
      {"Talvo4s-12-345", typeid(std::invalid_argument), kFormatPrefix + "Talvo4s-12-345] is invalid"},
      {"Talvo4s_12-345", typeid(std::invalid_argument), kFormatPrefix + "Talvo4s_12-345] is invalid"},
      {" Talvo4s__1 ", typeid(std::invalid_argument), kFormatPrefix + " Talvo4s__1 ] is invalid"},
      {"", typeid(std::invalid_argument), kFormatPrefix + "] is invalid"},
      {"talvo4s-12345", typeid(std::logic_error),
       "[orvane::zkt::Robot] Robot model [talvo4s] is not supported"},
      {"-12345", typeid(std::logic_error), "[orvane::zkt::Robot] Robot model [] is not supported"},
      {"Unknown-1", typeid(std::logic_error),
       "[orvane::zkt::Robot] Robot model [Unknown] is not supported"},
      {"Talvo4x-1", typeid(std::logic_error),
       "[orvane::zkt::Robot] Robot model [Talvo4x] is not supported"},
      // A tab is not a space: it stays in the model text.
      {"Talvo4\t-1", typeid(std::logic_error),
       "[orvane::zkt::Robot] Robot model [Talvo4\t] is not supported"},
      // Each would stand in the messages above, which Python reads as UTF-8.
      {"Talvo4-\xff", typeid(std::invalid_argument), kNotUtf8},
      {"Talvo4s12\xc0\xaf", typeid(std::invalid_argument), kNotUtf8},
      {"\xed\xa0\x80-1", typeid(std::invalid_argument), kNotUtf8},
  };
  // No sim::Arm is created here, so every case must fail before anything answers on the loopback
  // address.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    // Constructed with verbose and lite both off; the Robot is destroyed inside the lambda if it
    // is ever built.
    ExpectThrowExactly([&] { Robot robot(c.serial, kLoopback, false, false); }, c.type, c.what);
  }
}

// The arm serves the normalised serial, so connecting proves the link used it.
TEST(RobotSerial, SpacesAreDroppedAndUnderscoreBecomesDash) {
  // The arm serves only the canonical serial, so a Robot built from an un-normalised form connects
  // only if the constructor rewrote it to exactly this text.
  sim::Arm arm(test::NextTestSerial("Talvo4s"));
  const std::string& serial = arm.serial();
  std::string underscored = serial;
  // Swaps the serial's first dash for an underscore, the form the constructor must map back to a
  // dash.
  underscored[serial.find('-')] = '_';
  // Each form is tried on its own Robot against the same arm: surrounding spaces are dropped, and
  // the underscore becomes a dash.
  for (const std::string& given : {" " + serial + " ", underscored}) {
    SCOPED_TRACE(given);
    Robot robot(given, kLoopback, false, false);
    // The reported serial is the normalised one, not the string given.
    EXPECT_EQ(robot.info().serial_number, serial);
    EXPECT_EQ(robot.info().model_name, "Talvo4s");
    // Checks the internal model enum too, not only the reported name.
    EXPECT_EQ(Robot::Impl::Of(robot).robot_model_, Robot::Impl::TALVO4S);
  }
}

// SarquelH passes the serial-format and model-name checks, connects, and is refused only after it
// has fetched the server version and the robot information.
TEST(RobotSerial, SarquelHIsRefusedOnlyAfterVersionAndInformation) {
  sim::Arm arm(test::NextTestSerial("SarquelH"));
  ExpectThrowExactly([&] { Robot robot(arm.serial(), kLoopback, false, false); },
                     typeid(std::logic_error), "[orvane::zkt::Robot] Unsupported robot model");
  // Exactly one version request (the procedure whose refusal gives "Failed to sync server version"
  // below) went out before the refusal.
  EXPECT_EQ(arm.OperationRequests(3).size(), 1u);
  // And exactly one information request, the procedure whose refusal gives "Failed to obtain robot
  // information".
  EXPECT_EQ(arm.OperationRequests(6).size(), 1u);
}

// Each case builds its own simulated arm with the given joint and external-axis counts and checks
// the RobotInfo the constructor filled in from it.
TEST(RobotInfo, NominalStiffnessFollowsTheModelAndExternalAxesComeFirst) {
  // External axes have no nominal stiffness bound, so their K_q_nom entries are infinite.
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* model;
    std::size_t joints, external;
    std::array<double, 6> K_x;
    std::vector<double> K_q;
  };
  // In the Talvo4 row the first K_q entry (inf) belongs to the single external axis and the seven
  // joint values follow it, giving DoF 8. Brevanton has three joints and zero rotational Cartesian
  // stiffness.
  const Case cases[] = {
      {"Talvo4", 7, 1, {10000, 10000, 10000, 1500, 1500, 1500},
       {inf, 6000, 6000, 4200, 4200, 1500, 1500, 1500}},
      {"Talvo10s", 7, 0, {20000, 20000, 20000, 3000, 3000, 3000},
       {12000, 12000, 10000, 10000, 5000, 5000, 5000}},
      {"Brevanton", 3, 0, {15000, 15000, 15000, 0, 0, 0}, {6000, 6000, 6000}},
      {"SarquelL", 7, 0, {10000, 10000, 10000, 1500, 1500, 1500},
       {6000, 6000, 4200, 4200, 1500, 1500, 1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    RobotSetup setup;
    setup.model = c.model;
    setup.arm.joint_count = c.joints;
    setup.arm.external_axes = c.external;
    SimRobot sr(setup);
    const RobotInfo info = sr.robot().info();
    EXPECT_EQ(info.model_name, c.model);
    // The simulated server reports this version in every case; it is the one the client accepts.
    EXPECT_EQ(info.server_version, "v1.9");
    EXPECT_EQ(info.DoF_e, c.external);
    EXPECT_EQ(info.DoF_m, c.joints);
    EXPECT_EQ(info.DoF, c.joints + c.external);
    EXPECT_EQ(info.K_x_nom, c.K_x);
    EXPECT_EQ(info.K_q_nom, c.K_q);
    // The limit vectors cover every degree of freedom, external axes included.
    EXPECT_EQ(info.q_max.size(), info.DoF);
    EXPECT_EQ(info.has_ext_flag, c.external > 0);
  }
}

// Every failure after the robot link connected, with what the arm does wrong.
TEST(RobotInfo, ControllerAnswersThatRefuseTheRobot) {
  // Builds a preparer that rewrites one float of the information reply; the case names give the
  // index's meaning (0 upper position limit, 7 lower position limit, 14 velocity, 27 torque).
  const auto limit_at = [](std::size_t index, float value) {
    return [index, value](sim::Arm& arm) {
      sim::OperationFault fault;
      fault.edit = [index, value](zkt_msgs::msg::RPCReply& r) { r.float_container()[index] = value; };
      arm.InjectOperationFault(6, fault);
    };
  };
  // Lets a table row fill in only the ArmOptions fields it changes and keep the defaults for the
  // rest.
  const auto options_with = [](std::function<void(sim::ArmOptions&)> f) {
    sim::ArmOptions o;
    f(o);
    return o;
  };
  // Builds a preparer that makes the arm refuse every request of one procedure.
  const auto failing = [](uint16_t procedure) {
    return [procedure](sim::Arm& arm) {
      sim::OperationFault fault;
      fault.fail = true;
      arm.InjectOperationFault(procedure, fault);
    };
  };
  const auto none = [](sim::Arm&) {};
  const std::string kLimits =
      "[orvane::zkt::Robot] One or more robot joint limits received from server are invalid";
  struct Case {
    const char* name;
    sim::ArmOptions options;
    std::function<void(sim::Arm&)> prepare;
    const std::type_info& type;
    std::string what;  // "{}" stands for the serial number
  };
  // Version text must match exactly: a trailing space or an extra digit is an incompatible
  // version, a logic_error, while a refused request is a runtime_error. Limit blocks of the wrong
  // length count as failing to obtain the information, whereas zero, minus zero, a value below
  // epsilon or NaN in a block of the right length fails the limit check.
  const Case cases[] = {
      {"version with a trailing space", options_with([](auto& o) { o.version = "v1.9 "; }), none,
       typeid(std::logic_error),
       "[orvane::zkt::Robot] Version of this client is incompatible with robot [{}]"},
      {"version with an extra digit", options_with([](auto& o) { o.version = "v1.91"; }), none,
       typeid(std::logic_error),
       "[orvane::zkt::Robot] Version of this client is incompatible with robot [{}]"},
      {"version request refused", {}, failing(3), typeid(std::runtime_error),
       "[orvane::zkt::Robot] Failed to sync server version"},
      {"information request refused", {}, failing(6), typeid(std::runtime_error),
       "[orvane::zkt::Robot] Failed to obtain robot information"},
      {"limit blocks of the wrong size",
       options_with([](auto& o) { o.q_max.assign(6, 2.8f); }), none, typeid(std::runtime_error),
       "[orvane::zkt::Robot] Failed to obtain robot information"},
      {"upper position limit zero", {}, limit_at(0, 0.0f), typeid(std::logic_error), kLimits},
      {"lower position limit minus zero", {}, limit_at(7, -0.0f), typeid(std::logic_error), kLimits},
      {"torque limit below epsilon", {}, limit_at(27, 1e-17f), typeid(std::logic_error), kLimits},
      {"velocity limit NaN", {}, limit_at(14, std::nanf("")), typeid(std::logic_error), kLimits},
      // Talvo4 has seven joint stiffness values; a six-joint arm would leave
      // the per-joint checks without a bound for one joint.
      {"stiffness list shorter than the joints", options_with([](auto& o) { o.joint_count = 8; }),
       none, typeid(std::logic_error),
       "[orvane::zkt::Robot] Robot model [Talvo4] has 7 nominal joint stiffness values but the "
       "robot reports 8 arm joints"},
  };
  // Each case gets a fresh arm with a new serial, so a fault injected in one case never reaches
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Arm arm(test::NextTestSerial(), c.options);
    c.prepare(arm);
    std::string what = c.what;
    // Only the first "{}" is replaced, which is all these messages hold.
    if (auto at = what.find("{}"); at != std::string::npos) what.replace(at, 2, arm.serial());
    ExpectThrowExactly([&] { Robot robot(arm.serial(), kLoopback, false, false); }, c.type, what);
  }
}

// All four verbose and lite combinations: the banner appears only when verbose, the lite warning
// only when lite, the completion line only when verbose.
TEST(RobotLog, BannerWarningAndCompletionFollowTheFlags) {
  const std::string banner = "| | | | | | | | | |  Orvane ZKT v1.9  | | | | | | | | | |";
  const std::string lite_warning = "[orvane::zkt::Robot] This lite instance has limited functionalities";
  const std::string complete = "[orvane::zkt::Robot] Initialization complete";
  struct Case {
    bool verbose, lite;
    bool banner, warning;
  };
  for (const Case& c : {Case{false, false, false, false}, Case{false, true, false, true},
                        Case{true, false, true, false}, Case{true, true, true, true}}) {
    SCOPED_TRACE(::testing::Message() << "verbose " << c.verbose << " lite " << c.lite);
    // Captures from before the robot is constructed, so the constructor's own log lines are
    // recorded.
    test::LogCapture log;
    RobotSetup setup;
    setup.verbose = c.verbose;
    setup.lite = c.lite;
    SimRobot sr(setup);
    EXPECT_EQ(log.Has(spdlog::level::info, banner), c.banner);
    EXPECT_EQ(log.Has(spdlog::level::warn, lite_warning), c.warning);
    // Completion depends on verbose alone; lite does not suppress it.
    EXPECT_EQ(log.Has(spdlog::level::info, complete), c.verbose);
    EXPECT_EQ(sr.robot().lite(), c.lite);
  }
}

}  // namespace
}  // namespace orvane::zkt
