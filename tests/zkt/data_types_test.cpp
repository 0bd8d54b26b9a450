/*
 * Pins down the zkt data types whose shape others depend on. static_asserts fix the order of the
 * value variants' alternatives and the types of some fields, so changing them breaks the build.
 * The tests then check enum codes, that default construction sets every member even in dirty
 * memory, the exact text of the GripperStates printer and what it leaves on the stream, the name
 * tables and their fallbacks for unknown codes, and constant tables.
 */
#include "zkt/data_types.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <sstream>
#include <type_traits>
#include <variant>

namespace orvane {
namespace zkt {
namespace {

// ---- variant alternatives and enum codes are part of the wire/table contract ----

template <class V, std::size_t I, class T>
constexpr bool kAltIs = std::is_same_v<std::variant_alternative_t<I, V>, T>;

// Checks index order, not just membership: swapping two alternatives changes what index() returns
// and fails here.
static_assert(std::variant_size_v<ValueVariant> == 10);
static_assert(kAltIs<ValueVariant, 0, int> && kAltIs<ValueVariant, 1, double> &&
              kAltIs<ValueVariant, 2, std::string> && kAltIs<ValueVariant, 3, JPos> &&
              kAltIs<ValueVariant, 4, Coord> && kAltIs<ValueVariant, 5, std::vector<int>> &&
              kAltIs<ValueVariant, 6, std::vector<double>> &&
              kAltIs<ValueVariant, 7, std::vector<std::string>> &&
              kAltIs<ValueVariant, 8, std::vector<JPos>> &&
              kAltIs<ValueVariant, 9, std::vector<Coord>>);
// The device parameter variant allows only these five kinds, in this order.
static_assert(std::variant_size_v<DeviceParamValue> == 5);
static_assert(kAltIs<DeviceParamValue, 0, int> && kAltIs<DeviceParamValue, 1, double> &&
              kAltIs<DeviceParamValue, 2, std::string> &&
              kAltIs<DeviceParamValue, 3, std::vector<double>> &&
              kAltIs<DeviceParamValue, 4, std::vector<std::string>>);
// bool comes first among command values, ahead of int and double.
static_assert(std::variant_size_v<DeviceCommandValue> == 3);
static_assert(kAltIs<DeviceCommandValue, 0, bool> && kAltIs<DeviceCommandValue, 1, int> &&
              kAltIs<DeviceCommandValue, 2, double>);

// Mode must take the size of an int.
static_assert(sizeof(Mode) == sizeof(int));
static_assert(std::is_same_v<decltype(RobotInfo::DoF), std::size_t>);
static_assert(std::is_same_v<decltype(RobotEvent::level), int32_t>);
// The timestamp is a signed 32-bit part with an unsigned 32-bit part.
static_assert(std::is_same_v<decltype(RobotStates::timestamp), std::pair<int32_t, uint32_t>>);

// value is the enumerator as compiled, want the number it must keep, and name labels a failure.
struct EnumCase {
  const char* name;
  int value;
  int want;
};

// Enumerators of several enums are turned into ints so one table covers them all; a renumbered one
// fails under its own name. ExtCtrlMode shares 11 with Mode and adds 12.
TEST(EnumsTest, CodesAreFixed) {
  const EnumCase kCases[] = {
      {"Mode::UNKNOWN", static_cast<int>(Mode::UNKNOWN), 0},
      {"Mode::IDLE", static_cast<int>(Mode::IDLE), 1},
      {"Mode::RT_JOINT_TORQUE", static_cast<int>(Mode::RT_JOINT_TORQUE), 2},
      {"Mode::RT_JOINT_IMPEDANCE", static_cast<int>(Mode::RT_JOINT_IMPEDANCE), 3},
      {"Mode::NRT_JOINT_IMPEDANCE", static_cast<int>(Mode::NRT_JOINT_IMPEDANCE), 4},
      {"Mode::RT_JOINT_POSITION", static_cast<int>(Mode::RT_JOINT_POSITION), 5},
      {"Mode::NRT_JOINT_POSITION", static_cast<int>(Mode::NRT_JOINT_POSITION), 6},
      {"Mode::NRT_PLAN_EXECUTION", static_cast<int>(Mode::NRT_PLAN_EXECUTION), 7},
      {"Mode::NRT_PRIMITIVE_EXECUTION", static_cast<int>(Mode::NRT_PRIMITIVE_EXECUTION), 8},
      {"Mode::RT_CARTESIAN_MOTION_FORCE", static_cast<int>(Mode::RT_CARTESIAN_MOTION_FORCE), 9},
      {"Mode::NRT_CARTESIAN_MOTION_FORCE", static_cast<int>(Mode::NRT_CARTESIAN_MOTION_FORCE),
       10},
      {"Mode::NRT_SUPER_PRIMITIVE", static_cast<int>(Mode::NRT_SUPER_PRIMITIVE), 11},
      {"ExtCtrlMode::NRT_SUPER_PRIMITIVE",
       static_cast<int>(qmv::ExtCtrlMode::NRT_SUPER_PRIMITIVE), 11},
      {"ExtCtrlMode::AUTO_RECOVERY", static_cast<int>(qmv::ExtCtrlMode::AUTO_RECOVERY), 12},
      {"CoordType::WORLD", static_cast<int>(CoordType::WORLD), 0},
      {"CoordType::TCP", static_cast<int>(CoordType::TCP), 1},
      {"OperationalStatus::UNKNOWN", static_cast<int>(OperationalStatus::UNKNOWN), 0},
      {"OperationalStatus::RELEASING_BRAKE", static_cast<int>(OperationalStatus::RELEASING_BRAKE),
       5},
      {"OperationalStatus::IN_REDUCED_STATE",
       static_cast<int>(OperationalStatus::IN_REDUCED_STATE), 8},
      {"OperationalStatus::IN_AUTO_MODE", static_cast<int>(OperationalStatus::IN_AUTO_MODE), 11},
      {"SystemState::UNKNOWN", static_cast<int>(qmv::SystemState::UNKNOWN), 0},
      {"SystemState::STOPPED_EXTERNAL_AUTO",
       static_cast<int>(qmv::SystemState::STOPPED_EXTERNAL_AUTO), 4},
      {"SystemState::REWIND_AUTO", static_cast<int>(qmv::SystemState::REWIND_AUTO), 10},
      {"SystemState::FAULT_EXTERNAL_AUTO", static_cast<int>(qmv::SystemState::FAULT_EXTERNAL_AUTO),
       15},
      {"SystemState::RECOVERY_EXTERNAL_AUTO",
       static_cast<int>(qmv::SystemState::RECOVERY_EXTERNAL_AUTO), 18},
      {"SafetyBoardState::UNKNOWN", static_cast<int>(qmv::SafetyBoardState::UNKNOWN), -1},
      {"SafetyBoardState::STARTUP", static_cast<int>(qmv::SafetyBoardState::STARTUP), 0},
      {"SafetyBoardState::SYNC", static_cast<int>(qmv::SafetyBoardState::SYNC), 8},
      {"SafetyBoardState::RECOVERY", static_cast<int>(qmv::SafetyBoardState::RECOVERY), 9},
      {"SafetyBoardState::REDUCED", static_cast<int>(qmv::SafetyBoardState::REDUCED), 10},
      {"SafetyBoardState::NORMAL", static_cast<int>(qmv::SafetyBoardState::NORMAL), 12},
      {"SafetyBoardState::TRANSITION", static_cast<int>(qmv::SafetyBoardState::TRANSITION), 14},
      {"SafetyBoardState::RELEASE_BRAKE", static_cast<int>(qmv::SafetyBoardState::RELEASE_BRAKE),
       24},
      {"SafetyBoardState::CAT_0_STOP", static_cast<int>(qmv::SafetyBoardState::CAT_0_STOP), 40},
      {"SafetyBoardState::CAT_1_STOP", static_cast<int>(qmv::SafetyBoardState::CAT_1_STOP), 72},
      {"SafetyBoardState::CAT_2_STOP", static_cast<int>(qmv::SafetyBoardState::CAT_2_STOP), 136},
  };
  for (const auto& c : kCases) {
    // SCOPED_TRACE names the failing case in the report.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value, c.want);
  }
}

// A cast into a scoped enum keeps any value its underlying type can hold. -1 happens to equal
// SafetyBoardState::UNKNOWN, and 65535 comes back unchanged for ExtCtrlMode and SystemState, which
// passes only if their underlying types can hold it.
TEST(EnumsTest, CodesOutsideTheListKeepTheirNumber) {
  // The robot link stores wire codes without checking them.
  const int16_t wire_all_ones = -1;
  EXPECT_EQ(static_cast<qmv::SafetyBoardState>(wire_all_ones), qmv::SafetyBoardState::UNKNOWN);
  const uint16_t wire_max = 65535;
  EXPECT_EQ(static_cast<int>(static_cast<qmv::ExtCtrlMode>(wire_max)), 65535);
  EXPECT_EQ(static_cast<int>(static_cast<qmv::SystemState>(wire_max)), 65535);
}

// ---- default initialisation ----

// Default-initialises T in memory full of garbage, so a member without an
// initialiser shows up as a non-zero value instead of a lucky zero.
template <class T, class Check>
void OnDirtyMemory(Check check) {
  // alignas makes the buffer valid storage for a T. Every byte 0xA5 means any member left unset
  // reads as non-zero.
  alignas(T) unsigned char buffer[sizeof(T)];
  std::memset(buffer, 0xA5, sizeof(buffer));
  // Default-initialisation with no parentheses: only members with initialisers or constructors get
  // values, whereas T() would zero the rest and hide a gap.
  T* p = new (buffer) T;
  check(*p);
  // The destructor frees the strings and vectors built in the buffer.
  p->~T();
}

// Works for anything with size() and operator[] whose elements compare with 0.0, and names the
// index that failed.
template <class Array>
void ExpectAllZero(const Array& a, const char* what) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i], 0.0) << what << "[" << i << "]";
  }
}

// Each record type is built on dirty memory; strings and vectors must be empty, numbers 0 and
// flags false.
TEST(RecordsTest, DefaultConstructedRecordsAreZeroFalseEmpty) {
  OnDirtyMemory<RobotInfo>([](const RobotInfo& r) {
    EXPECT_TRUE(r.serial_number.empty() && r.server_version.empty() && r.model_name.empty());
    EXPECT_EQ(r.DoF_e, 0u);
    EXPECT_EQ(r.DoF_m, 0u);
    EXPECT_EQ(r.DoF, 0u);
    ExpectAllZero(r.K_x_nom, "K_x_nom");
    EXPECT_TRUE(r.K_q_nom.empty() && r.q_min.empty() && r.q_max.empty() && r.dq_max.empty() &&
                r.tau_max.empty());
    EXPECT_FALSE(r.has_ext_flag);
  });
  OnDirtyMemory<RobotStates>([](const RobotStates& r) {
    EXPECT_EQ(r.timestamp.first, 0);
    EXPECT_EQ(r.timestamp.second, 0u);
    // Pointers let one loop check the ten vector members.
    for (const auto* v : {&r.link_position, &r.motor_position, &r.link_velocity,
                          &r.motor_velocity, &r.torque, &r.torque_des, &r.torque_dot,
                          &r.torque_ext, &r.torque_interact, &r.temperature}) {
      EXPECT_TRUE(v->empty());
    }
    ExpectAllZero(r.tcp_pose, "tcp_pose");
    ExpectAllZero(r.tcp_velocity, "tcp_velocity");
    ExpectAllZero(r.flange_pose, "flange_pose");
    ExpectAllZero(r.ft_sensor_raw, "ft_sensor_raw");
    ExpectAllZero(r.ext_wrench_in_tcp, "ext_wrench_in_tcp");
    ExpectAllZero(r.ext_wrench_in_world, "ext_wrench_in_world");
    ExpectAllZero(r.ext_wrench_in_tcp_raw, "ext_wrench_in_tcp_raw");
    ExpectAllZero(r.ext_wrench_in_world_raw, "ext_wrench_in_world_raw");
  });
  OnDirtyMemory<PlanInfo>([](const PlanInfo& p) {
    EXPECT_TRUE(p.item_0.empty() && p.item_1.empty() && p.item_2.empty() && p.item_3.empty() &&
                p.item_4.empty() && p.item_5.empty());
    EXPECT_EQ(p.item_6, 0.0);
    EXPECT_FALSE(p.item_7);
  });
  OnDirtyMemory<RobotEvent>([](const RobotEvent& e) {
    EXPECT_EQ(e.level, 0);
    EXPECT_EQ(e.id, 0);
    EXPECT_TRUE(e.description.empty() && e.consequences.empty() && e.probable_causes.empty() &&
                e.recommended_actions.empty());
    // A default time point must hold a count of 0 since the epoch.
    EXPECT_EQ(e.timestamp.time_since_epoch().count(), 0);
  });
  OnDirtyMemory<JPos>([](const JPos& j) {
    ExpectAllZero(j.q_m, "q_m");
    ExpectAllZero(j.q_e, "q_e");
  });
  OnDirtyMemory<Coord>([](const Coord& c) {
    ExpectAllZero(c.position, "position");
    ExpectAllZero(c.orientation, "orientation");
    // Both reference frame names must be empty.
    EXPECT_TRUE(c.ref_frame[0].empty() && c.ref_frame[1].empty());
    ExpectAllZero(c.ref_q_m, "ref_q_m");
    ExpectAllZero(c.ref_q_e, "ref_q_e");
  });
  OnDirtyMemory<GripperParams>([](const GripperParams& g) {
    EXPECT_TRUE(g.name.empty());
    for (double v : {g.min_width, g.max_width, g.min_vel, g.max_vel, g.min_force, g.max_force}) {
      EXPECT_EQ(v, 0.0);
    }
  });
  OnDirtyMemory<GripperStates>([](const GripperStates& g) {
    EXPECT_EQ(g.width, 0.0);
    EXPECT_EQ(g.force, 0.0);
    EXPECT_FALSE(g.is_moving);
  });
  OnDirtyMemory<ToolParams>([](const ToolParams& t) {
    EXPECT_EQ(t.mass, 0.0);
    ExpectAllZero(t.CoM, "CoM");
    ExpectAllZero(t.inertia, "inertia");
    ExpectAllZero(t.tcp_location, "tcp_location");
  });
}

// ---- GripperStates printer ----

TEST(GripperStatesPrinterTest, WritesExactText) {
  // in is the value printed, want the exact text expected.
  struct Case {
    const char* name;
    GripperStates in;
    const char* want;
  };
  // 0.0345678 printed to three decimals gives 0.035; without boolalpha is_moving prints as 0 or 1.
  // Fields are separated by ", " and a newline.
  const Case kCases[] = {
      {"default", {}, "{\n\"width\": 0.000, \n\"force\": 0.000, \n\"is_moving\": 0\n}"},
      {"filled", {0.0345678, 12.0, true},
       "{\n\"width\": 0.035, \n\"force\": 12.000, \n\"is_moving\": 1\n}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ostringstream os;
    os << c.in;
    EXPECT_EQ(os.str(), c.want);
  }
}

TEST(GripperStatesPrinterTest, LeavesFixedThreeDecimalsAndHonoursBoolalpha) {
  std::ostringstream os;
  // Shows the printer leaves fixed notation with three decimals on the stream, so the 0.5 after it
  // prints as 0.500, and that boolalpha set before it makes is_moving print as true.
  os << std::boolalpha << GripperStates{1.0, 2.0, true} << '|' << 0.5;
  EXPECT_EQ(os.str(), "{\n\"width\": 1.000, \n\"force\": 2.000, \n\"is_moving\": true\n}|0.500");
}

// ---- name tables and constants ----

TEST(NameTablesTest, OperationalStatusTexts) {
  // The index is the status code: kWant[5] is the text for code 5.
  const char* const kWant[] = {"Unknown status",       "Ready",
                               "System booting",       "E-Stop not released",
                               "Not enabled",          "Releasing brakes",
                               "Minor fault occurred", "Critical fault occurred",
                               "In reduced state",     "In recovery state",
                               "In Manual mode",       "In regular Auto mode"};
  // Exactly twelve entries, codes 0 to 11.
  ASSERT_EQ(kOperationalStatusTexts.size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kOperationalStatusTexts[i], kWant[i]);
    // The lookup function must agree with the table for each listed code.
    EXPECT_EQ(OperationalStatusText(static_cast<OperationalStatus>(i)), kWant[i]);
  }
}

// ExtCtrlMode has thirteen names, codes 0 to 12; Mode shares only the first twelve, as
// AUTO_RECOVERY (12) is no Mode.
TEST(NameTablesTest, ExtCtrlModeNamesAndModeNames) {
  const char* const kWant[] = {"UNKNOWN",
                               "IDLE",
                               "RT_JOINT_TORQUE",
                               "RT_JOINT_IMPEDANCE",
                               "NRT_JOINT_IMPEDANCE",
                               "RT_JOINT_POSITION",
                               "NRT_JOINT_POSITION",
                               "NRT_PLAN_EXECUTION",
                               "NRT_PRIMITIVE_EXECUTION",
                               "RT_CARTESIAN_MOTION_FORCE",
                               "NRT_CARTESIAN_MOTION_FORCE",
                               "NRT_SUPER_PRIMITIVE",
                               "AUTO_RECOVERY"};
  // Thirteen entries, codes 0 to 12.
  ASSERT_EQ(kExtCtrlModeNames.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(kExtCtrlModeNames[i], kWant[i]);
    EXPECT_EQ(ExtCtrlModeName(static_cast<qmv::ExtCtrlMode>(i)), kWant[i]);
    if (i < 12) {
      // ModeName is checked for codes 0 to 11 only.
      EXPECT_EQ(ModeName(static_cast<Mode>(i)), kWant[i]);
    }
  }
}

// A code outside a table gets a text with its number instead of a read past the end. 12 is valid
// for ExtCtrlMode but one past OperationalStatus's twelve texts; -1 and 65535 are outside both.
TEST(NameTablesTest, UnknownCodesGetAFallbackInsteadOfAnOutOfRangeRead) {
  struct Case {
    int code;
    const char* status_text;
    const char* mode_name;
  };
  const Case kCases[] = {
      {12, "Unrecognised status (12)", "AUTO_RECOVERY"},
      {13, "Unrecognised status (13)", "UNRECOGNISED_MODE (13)"},
      {65535, "Unrecognised status (65535)", "UNRECOGNISED_MODE (65535)"},
      {-1, "Unrecognised status (-1)", "UNRECOGNISED_MODE (-1)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(OperationalStatusText(static_cast<OperationalStatus>(c.code)), c.status_text);
    EXPECT_EQ(ExtCtrlModeName(static_cast<qmv::ExtCtrlMode>(c.code)), c.mode_name);
  }
  // 12 names a controller mode but no Mode.
  EXPECT_EQ(ModeName(static_cast<Mode>(12)), "UNRECOGNISED_MODE (12)");
  // Checks that Mode has no name for 65535.
  EXPECT_EQ(ModeName(static_cast<Mode>(65535)), "UNRECOGNISED_MODE (65535)");
}

TEST(NameTablesTest, ClientVersionMatchesOnlyCharacterForCharacter) {
  EXPECT_EQ(kClientVersion, "v1.9");
  // A trailing or leading space, another case, a longer or different version and the empty string
  // must all count as different.
  for (const char* other : {"v1.9 ", "V1.9", "v1.90", "v1.8", " v1.9", ""}) {
    SCOPED_TRACE(other);
    EXPECT_NE(kClientVersion, other);
  }
}

TEST(NameTablesTest, NominalJointStiffness) {
  // Models 1 to 5 and model 9 share this seven-value table.
  const std::vector<double> k1to5 = {6000, 6000, 4200, 4200, 1500, 1500, 1500};
  EXPECT_EQ(kNominalJointStiffnessModels1To5, k1to5);
  EXPECT_EQ(kNominalJointStiffnessModel9, k1to5);
  EXPECT_EQ(kNominalJointStiffnessModels6To7,
            (std::vector<double>{12000, 12000, 10000, 10000, 5000, 5000, 5000}));
  // Model 8's table has only three values.
  EXPECT_EQ(kNominalJointStiffnessModel8, (std::vector<double>{6000, 6000, 6000}));
}

}  // namespace
}  // namespace zkt
}  // namespace orvane
