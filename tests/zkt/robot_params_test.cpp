// Control parameter setters against the simulated controller's journal.
#include <array>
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

// Non-finite inputs for the refusal cases. Each must be turned away by the same range check that
// catches finite values past a bound, and with the same message.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Concatenates the lists in the order given and narrows each value to float, so an expectation
// compares exactly against the float arguments the journal recorded. For example,
// Floats({List(K_x_nom), List(z_x)}) yields the six stiffnesses followed by the six dampings.
std::vector<float> Floats(std::initializer_list<std::vector<double>> lists) {
  std::vector<float> out;
  for (const auto& list : lists) {
    for (double v : list) out.push_back(static_cast<float>(v));
  }
  return out;
}

// Copies a fixed-size array into a vector, so arrays such as K_x_nom or a pose can be handed to
// Floats, which only takes vectors.
template <std::size_t N>
std::vector<double> List(const std::array<double, N>& a) {
  return {a.begin(), a.end()};
}

// One value per joint. The size 7 is right only while the robot reports seven degrees of freedom,
// which the first test asserts before using it.
std::vector<double> Filled(double v) { return std::vector<double>(7, v); }

// `base` with element i replaced by v.
template <class Values>
Values With(Values base, std::size_t i, double v) {
  // The copy taken by value is what gets edited, so one valid base can yield many cases that each
  // break exactly one element. i must be in range, as operator[] does not check it.
  base[i] = v;
  return base;
}

using ParamTest = SimRobotTest;

// Each case switches the mode, clears the journal and makes one call. It then demands exactly one
// operation request carrying the expected procedure id, the int, float and string arguments in
// order, and an empty long string.
TEST_F(ParamTest, EachSetterSendsItsProcedureWithItsArguments) {
  const RobotInfo info = robot().info();
  ASSERT_EQ(info.DoF, 7u);
  const std::array<double, 6> z_x = {0.3, 0.8, 0.5, 0.5, 0.5, 0.5};
  const std::array<double, 7> pose = {0.1, 0.2, 0.3, 1, 0, 0, 0};
  // The quaternion part here is far from unit length yet not zero. The case expects it to go out
  // exactly as given, while the refusal test shows that an all-zero quaternion is turned away.
  const std::array<double, 7> unnormalised = {0.1, 0.2, 0.3, 0, 0, 1e-30, 3};
  // Holds both accepted ends for inertia scales, 0.75 and 1.0. The refusal test shows that
  // 0.7499999 and 1.0000001, just outside them, are refused.
  const std::vector<double> inertia = {0.75, 1.0, 0.8, 0.9, 0.75, 1.0, 0.99};
  // Expected int arguments of SetDigitalOutputs: one entry per port for 18 ports, -1 where the map
  // names no port, 1 for a port set true and 0 for one set false. So {{3, true}, {17, false}}
  // gives -1 everywhere except 1 at index 3 and 0 at index 17.
  std::vector<int32_t> outputs(18, -1);
  outputs[3] = 1;
  outputs[17] = 0;
  struct Case {
    const char* name;
    Mode mode;
    std::function<void()> call;
    uint16_t procedure;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    std::vector<std::string> strings;
  };
  // Beside the bounds, the table fixes defaults and encodings. Empty damping in SetJointImpedance
  // sends 0.7 per joint, and an empty wrench sends six zeros. Force-control axis flags go out as
  // ints 1 and 0, the frame's coordinate type goes out as the string "TCP" or "WORLD", and each
  // boolean switch goes out as a single int.
  const Case cases[] = {
      {"Cartesian impedance at its upper bounds", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetCartesianImpedance(info.K_x_nom, z_x); }, 70, {},
       Floats({List(info.K_x_nom), List(z_x)}), {}},
      {"joint impedance, default damping", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(Filled(0), {}); }, 71, {},
       Floats({Filled(0), Filled(0.7)}), {}},
      {"joint impedance at its upper bounds", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(info.K_q_nom, Filled(0.8)); }, 71, {},
       Floats({info.K_q_nom, Filled(0.8)}), {}},
      {"contact wrench of zeros", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SetMaxContactWrench({}); }, 72, {}, Floats({std::vector<double>(6, 0)}), {}},
      {"posture at the lower limits", Mode::RT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpacePosture(info.q_min); }, 73, {}, Floats({info.q_min}), {}},
      {"posture at the upper limits", Mode::RT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpacePosture(info.q_max); }, 73, {}, Floats({info.q_max}), {}},
      {"objectives at the lower bounds", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpaceObjectives(0, 0, 0.1); }, 74, {}, Floats({{0, 0, 0.1}}), {}},
      {"objectives at the upper bounds", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpaceObjectives(1, 1, 1); }, 74, {}, Floats({{1, 1, 1}}), {}},
      {"inertia scales at both bounds", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointInertiaScale(inertia); }, 75, {}, Floats({inertia}), {}},
      {"contact torque at the torque limits", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetMaxContactTorque(info.tau_max); }, 76, {}, Floats({info.tau_max}), {}},
      {"force-control axes", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlAxis({true, false, true, false, false, true}, {0.005, 2.0, 1}); },
       80, {1, 0, 1, 0, 0, 1}, Floats({{0.005, 2.0, 1}}), {}},
      {"force-control frame in TCP", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlFrame(CoordType::TCP, pose); }, 81, {}, Floats({List(pose)}),
       {"TCP"}},
      {"force-control frame in WORLD", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SetForceControlFrame(CoordType::WORLD, pose); }, 81, {}, Floats({List(pose)}),
       {"WORLD"}},
      {"force-control frame, quaternion not of unit norm", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SetForceControlFrame(CoordType::WORLD, unnormalised); }, 81, {},
       Floats({List(unnormalised)}), {"WORLD"}},
      {"passive force control", Mode::IDLE, [&] { robot().SetPassiveForceControl(true); }, 82, {1},
       {}, {}},
      {"external axes", Mode::IDLE, [&] { robot().LockExternalAxes(false); }, 13, {0}, {}, {}},
      {"positioner, any mode", Mode::RT_JOINT_POSITION, [&] { robot().SyncWithPositioner(true); },
       14, {1}, {}, {}},
      {"digital outputs", Mode::NRT_PLAN_EXECUTION,
       [&] { robot().SetDigitalOutputs({{3, true}, {17, false}}); }, 8, outputs, {}, {}},
      {"no digital outputs", Mode::IDLE, [&] { robot().SetDigitalOutputs({}); }, 8,
       std::vector<int32_t>(18, -1), {}, {}},
  };
  // The journal is cleared after SetMode, so whatever switching the mode sends is not counted
  // against the setter.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetMode(c.mode);
    arm().ClearJournal();
    // ASSERT stops the test at the first case whose call throws, since the journal checks after it
    // would then have nothing to check.
    ASSERT_NO_THROW(c.call());
    const auto sent = arm().OperationRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].procedure_id(), c.procedure);
    // Read through c_str, so the comparison sees the long string only up to its first NUL; these
    // setters must leave it empty.
    EXPECT_EQ(std::string(sent[0].long_string_arg().c_str()), "");
    EXPECT_EQ(sent[0].int_args(), c.ints);
    EXPECT_EQ(sent[0].float_args(), c.floats);
    EXPECT_EQ(sent[0].string_args(), c.strings);
  }
  // The last call in the loop sent -1 for every port, yet port 3 is expected high and port 17 low
  // from the earlier call. So -1 leaves a port as it was, and only index 3 is expected true.
  std::array<bool, 18> levels{};
  levels[3] = true;
  EXPECT_EQ(arm().digital_outputs(), levels);
}

// Each entry gives the operation, the mode to switch to, the call, the exact exception type and
// the message. The test ends by requiring that none of the refused calls produced a request.
TEST_F(ParamTest, RefusedArgumentsSendNothing) {
  const RobotInfo info = robot().info();
  // The nominal stiffnesses are the upper bounds: K_x_nom is sent unchanged in the first test,
  // while k_x[0] * 1.0001 is refused below.
  const std::array<double, 6> k_x = info.K_x_nom;
  const std::array<double, 6> z_x = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  // Likewise K_q_nom is accepted as is, so k_q[1] + 1 and tau_max scaled by 1.0001 each lie just
  // past an upper bound.
  const std::vector<double> k_q = info.K_q_nom;
  const std::vector<double> z_q = Filled(0.5);
  // Inertia scales of 0.8 are within range, so each case below breaks one element of an otherwise
  // valid vector.
  const std::vector<double> ok = Filled(0.8);
  // Completes a message after the bracketed parameter name, as in "Input parameter [K_q] contains
  // value outside the valid range".
  const std::string list_range = "] contains value outside the valid range";
  // A valid frame in the root: a position followed by a unit quaternion. The cases put NaN, -inf
  // or 1e39 into one element; 1e39 exceeds the largest float, so it cannot travel as a float
  // argument.
  const std::array<double, 7> frame = {0.1, 0.2, 0.3, 1, 0, 0, 0};
  // The cases pin the order of checks. A wrong mode wins over a wrong size, and K_q's size is
  // checked before Z_q's. Sizes come before ranges: a Z_q size mismatch is reported although K_q
  // holds -1. Damping ranges are reported before stiffness ranges, as with Z_q 0.29 beside a
  // too-large K_q. A negative wrench, even -inf, has its own message, while NaN, +inf and 1e39 get
  // the range text. Null-space objectives are checked in argument order.
  ExpectRefused({
      // the mode comes first, the setter's own checks next, sizes before ranges
      {"SetJointImpedance", Mode::RT_JOINT_POSITION,
       [&] { robot().SetJointImpedance({1}, {}); }, typeid(std::logic_error),
       "Robot is not in an applicable control mode"},
      {"SetJointImpedance", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance({1}, {0.5}); }, typeid(std::invalid_argument),
       "Size of input vector [K_q] does not match robot DoF"},
      {"SetJointImpedance", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(With(k_q, 0, -1), {0.5, 0.5}); },
       typeid(std::invalid_argument), "Size of input vector [Z_q] does not match robot DoF"},
      {"SetJointImpedance", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(With(k_q, 1, k_q[1] + 1), With(z_q, 0, 0.29)); },
       typeid(std::invalid_argument), "Input parameter [Z_q" + list_range},
      {"SetJointImpedance", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(With(k_q, 2, kNaN), z_q); },
       typeid(std::invalid_argument), "Input parameter [K_q" + list_range},
      {"SetJointImpedance", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetJointImpedance(With(k_q, 2, kInf), z_q); },
       typeid(std::invalid_argument), "Input parameter [K_q" + list_range},
      {"SetCartesianImpedance", Mode::IDLE, [&] { robot().SetCartesianImpedance(k_x, z_x); },
       typeid(std::logic_error), "Robot is not in an applicable control mode"},
      {"SetCartesianImpedance", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetCartesianImpedance(With(k_x, 1, -1), With(z_x, 0, 0.81)); },
       typeid(std::invalid_argument), "Input parameter [Z_x" + list_range},
      {"SetCartesianImpedance", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetCartesianImpedance(With(k_x, 0, k_x[0] * 1.0001), With(z_x, 0, 0.81)); },
       typeid(std::invalid_argument), "Input parameter [K_x" + list_range},
      {"SetCartesianImpedance", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetCartesianImpedance(k_x, With(z_x, 5, kNaN)); },
       typeid(std::invalid_argument), "Input parameter [Z_x" + list_range},
      {"SetJointInertiaScale", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointInertiaScale(With(ok, 6, 0.7499999)); },
       typeid(std::invalid_argument), "Input parameter [inertia_scales" + list_range},
      {"SetJointInertiaScale", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointInertiaScale(With(ok, 0, 1.0000001)); },
       typeid(std::invalid_argument), "Input parameter [inertia_scales" + list_range},
      {"SetJointInertiaScale", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointInertiaScale(With(ok, 0, kNaN)); }, typeid(std::invalid_argument),
       "Input parameter [inertia_scales" + list_range},
      {"SetJointInertiaScale", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetJointInertiaScale({1, 1}); }, typeid(std::invalid_argument),
       "Size of input vector [inertia_scales] does not match robot DoF"},
      {"SetMaxContactTorque", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetMaxContactTorque(With(info.tau_max, 3, -1)); },
       typeid(std::invalid_argument), "Input parameter [max_torques" + list_range},
      {"SetMaxContactTorque", Mode::NRT_JOINT_IMPEDANCE,
       [&] { robot().SetMaxContactTorque(With(info.tau_max, 3, info.tau_max[3] * 1.0001)); },
       typeid(std::invalid_argument), "Input parameter [max_torques" + list_range},
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetMaxContactWrench({0, 0, -0.1, 0, 0, 0}); }, typeid(std::invalid_argument),
       "Input parameter [max_wrench] contains negative value"},
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetMaxContactWrench({0, 0, 0, 0, 0, -kInf}); }, typeid(std::invalid_argument),
       "Input parameter [max_wrench] contains negative value"},
      // not below 0, yet nothing the arm can use: the range text
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetMaxContactWrench({kNaN, 0, 0, 0, 0, 0}); }, typeid(std::invalid_argument),
       "Input parameter [max_wrench" + list_range},
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetMaxContactWrench({0, kInf, 0, 0, 0, 0}); }, typeid(std::invalid_argument),
       "Input parameter [max_wrench" + list_range},
      {"SetMaxContactWrench", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetMaxContactWrench({0, 0, 0, 0, 0, 1e39}); }, typeid(std::invalid_argument),
       "Input parameter [max_wrench" + list_range},
      {"SetNullSpacePosture", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpacePosture(With(info.q_max, 4, info.q_max[4] + 1e-9)); },
       typeid(std::invalid_argument), "Input parameter [ref_positions" + list_range},
      {"SetNullSpaceObjectives", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpaceObjectives(0.5, 0.5, 0.05); }, typeid(std::invalid_argument),
       "Input parameter [ref_positions_tracking] is outside the valid range"},
      {"SetNullSpaceObjectives", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpaceObjectives(kNaN, 1.1, 0.05); }, typeid(std::invalid_argument),
       "Input parameter [linear_manipulability] is outside the valid range"},
      {"SetNullSpaceObjectives", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetNullSpaceObjectives(1, 1.1, 0.05); }, typeid(std::invalid_argument),
       "Input parameter [angular_manipulability] is outside the valid range"},
      {"SetForceControlAxis", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlAxis({}, {0.005, 0.004, 1}); }, typeid(std::invalid_argument),
       "Input parameter [max_linear_vel" + list_range},
      {"SetForceControlAxis", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlAxis({}, {1, 1, kInf}); }, typeid(std::invalid_argument),
       "Input parameter [max_linear_vel" + list_range},
      {"SetForceControlFrame", Mode::IDLE,
       [&] { robot().SetForceControlFrame(static_cast<CoordType>(2), {}); },
       typeid(std::logic_error), "Robot is not in an applicable control mode"},
      {"SetForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlFrame(static_cast<CoordType>(2), {}); },
       typeid(std::invalid_argument), "Input parameter [root_coord] is invalid"},
      {"SetForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlFrame(CoordType::TCP, With(frame, 0, kNaN)); },
       typeid(std::invalid_argument), "Input parameter [T_in_root" + list_range},
      {"SetForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlFrame(CoordType::WORLD, With(frame, 6, -kInf)); },
       typeid(std::invalid_argument), "Input parameter [T_in_root" + list_range},
      {"SetForceControlFrame", Mode::NRT_CARTESIAN_MOTION_FORCE,
       [&] { robot().SetForceControlFrame(CoordType::WORLD, With(frame, 2, 1e39)); },
       typeid(std::invalid_argument), "Input parameter [T_in_root" + list_range},
      {"SetForceControlFrame", Mode::NRT_SUPER_PRIMITIVE,
       [&] { robot().SetForceControlFrame(CoordType::TCP, {0.1, 0.2, 0.3, 0, 0, 0, 0}); },
       typeid(std::invalid_argument), "Input parameter [T_in_root] contains a zero quaternion"},
      {"SetPassiveForceControl", Mode::RT_JOINT_IMPEDANCE,
       [&] { robot().SetPassiveForceControl(false); }, typeid(std::logic_error),
       "Robot is not in IDLE mode"},
      {"LockExternalAxes", Mode::NRT_PLAN_EXECUTION, [&] { robot().LockExternalAxes(true); },
       typeid(std::logic_error), "Robot is not in IDLE mode"},
      {"SetDigitalOutputs", Mode::IDLE,
       [&] { robot().SetDigitalOutputs({{0, true}, {18, true}}); }, typeid(std::invalid_argument),
       "Input map contains port index outside the valid range"},
  });
  // Zero requests shows that every refusal happened before anything went out.
  EXPECT_EQ(Requests(), 0u);
}

// An external axis has no upper stiffness bound, but its stiffness still goes
// out as a float.
TEST(ParamExternalAxes, StiffnessMustFitAFloat) {
  // With one external axis the robot has eight degrees of freedom, and the nominal stiffness at
  // index 0 is infinite. That entry therefore has no finite upper bound, and only the float
  // conversion limits it.
  RobotSetup setup;
  setup.arm.external_axes = 1;
  SimRobot sr(setup);
  sim::Arm& arm = sr.arm();
  Robot& robot = sr.robot();
  const RobotInfo info = robot.info();
  ASSERT_EQ(info.DoF, 8u);
  ASSERT_EQ(info.K_q_nom[0], kInf);
  // The mode is set on the simulated arm, and the client's own view is polled until it matches,
  // because the setter checks the mode the client sees.
  arm.SetControlMode(static_cast<uint16_t>(Mode::NRT_JOINT_IMPEDANCE));
  ASSERT_TRUE(sr.Sees([&] { return robot.mode() == Mode::NRT_JOINT_IMPEDANCE; }));
  // Cleared after the mode change, so the emptiness check below covers only the refused setter
  // calls.
  arm.ClearJournal();

  std::vector<double> k_q = info.K_q_nom;
  // 1e39 and 1e308 are finite doubles beyond the largest float, and infinity equals the nominal
  // bound itself. All three are refused with the range message.
  for (double v : {1e39, 1e308, kInf}) {
    SCOPED_TRACE(v);
    k_q[0] = v;
    test::ExpectThrowExactly([&] { robot.SetJointImpedance(k_q, {}); },
                             typeid(std::invalid_argument),
                             "[orvane::zkt::Robot::SetJointImpedance] Input parameter [K_q] "
                             "contains value outside the valid range");
  }
  EXPECT_TRUE(arm.OperationRequests().empty());

  // The largest finite float converts without rounding, so it is accepted and arrives unchanged as
  // the first float argument.
  k_q[0] = std::numeric_limits<float>::max();
  robot.SetJointImpedance(k_q, {});
  // Filtered by procedure 71, the id the joint impedance cases above expect.
  const auto sent = arm.OperationRequests(71);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].float_args()[0], std::numeric_limits<float>::max());
}

TEST_F(ParamTest, AnUndeliveredRequestIsAnError) {
  SetMode(Mode::IDLE);
  // The arm refuses requests with procedure 14, the id the first test expects from
  // SyncWithPositioner. The client turns the failed delivery into a runtime_error.
  arm().InjectOperationFault(14, Refusing<sim::OperationFault>());
  test::ExpectThrow<std::runtime_error>([&] { robot().SyncWithPositioner(false); },
                                  "[orvane::zkt::Robot::SyncWithPositioner] Failed to deliver the request");
  EXPECT_EQ(arm().OperationRequests(14).size(), 1u);  // a refusal is final
}

}  // namespace
}  // namespace orvane::zkt::testing
