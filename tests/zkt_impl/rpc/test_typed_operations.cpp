// Typed operations: for each, a table of reply shapes with the result and what
// the output holds afterwards. Malformed replies are made by the simulated
// controller's handlers.
#include <gmock/gmock.h>

#include <functional>

#include "tests/zkt_impl/rpc/rpc_fixture.h"

namespace orvane::zkt_impl::testing {
namespace {

using ::testing::ElementsAre;
using zkt_msgs::msg::RPCReply;
using zkt_msgs::msg::RPCRequest;
using Shape = std::function<void(RPCReply&)>;

// ---- robot information ------------------------------------------------------

orvane::zkt::RobotInfo SentinelInfo() {
  // Every field is set to a value the success reply below does not produce, so ExpectSame can
  // prove that a refused reply wrote nothing.
  orvane::zkt::RobotInfo info;
  info.server_version = "old";
  info.DoF_e = 1;
  info.DoF_m = 2;
  info.DoF = 3;
  info.q_max = {9, 9, 9};
  info.q_min = {-9, -9, -9};
  info.dq_max = {8, 8, 8};
  info.tau_max = {7, 7, 7};
  info.has_ext_flag = true;
  return info;
}

void ExpectSame(const orvane::zkt::RobotInfo& a, const orvane::zkt::RobotInfo& b) {
  EXPECT_EQ(a.server_version, b.server_version);
  EXPECT_EQ(a.DoF_e, b.DoF_e);
  EXPECT_EQ(a.DoF_m, b.DoF_m);
  EXPECT_EQ(a.DoF, b.DoF);
  EXPECT_EQ(a.q_max, b.q_max);
  EXPECT_EQ(a.q_min, b.q_min);
  EXPECT_EQ(a.dq_max, b.dq_max);
  EXPECT_EQ(a.tau_max, b.tau_max);
  EXPECT_EQ(a.has_ext_flag, b.has_ext_flag);
}

// Builds a reply shape: the given ints, float_count floats numbered 0, 1, 2, ..., and a string
// list that by default holds one version text.
Shape InfoReply(std::vector<int32_t> ints, std::size_t float_count,
                std::vector<std::string> strings = {"v1.9"}) {
  return [=](RPCReply& reply) {
    reply.int_container() = ints;
    reply.float_container().resize(float_count);
    for (std::size_t i = 0; i < float_count; ++i) reply.float_container()[i] = float(i);
    reply.string_container() = strings;
  };
}

TEST_F(RpcTest, RobotInfoFillsTheFourLimitBlocks) {
  arm_.SetOperationHandler(6, [](const RPCRequest&, RPCReply& reply) {
    // The ints are DoF_e 0, DoF_m 7, DoF 7 and an ext flag of 1. The 28 floats are four blocks of
    // DoF = 7, taken in the order q_max, q_min, dq_max, tau_max, so q_min gets floats 7 to 13.
    InfoReply({0, 7, 7, 1}, 28)(reply);
  });
  orvane::zkt::RobotInfo info = SentinelInfo();
  ASSERT_EQ(ops_.RequestRobotInfo(info).code, kOk);
  EXPECT_EQ(info.server_version, "v1.9");
  EXPECT_EQ(info.DoF_e, 0u);
  EXPECT_EQ(info.DoF_m, 7u);
  EXPECT_EQ(info.DoF, 7u);
  EXPECT_TRUE(info.has_ext_flag);
  EXPECT_THAT(info.q_max, ElementsAre(0, 1, 2, 3, 4, 5, 6));
  EXPECT_THAT(info.q_min, ElementsAre(7, 8, 9, 10, 11, 12, 13));
  EXPECT_THAT(info.dq_max, ElementsAre(14, 15, 16, 17, 18, 19, 20));
  EXPECT_THAT(info.tau_max, ElementsAre(21, 22, 23, 24, 25, 26, 27));
}

TEST_F(RpcTest, RobotInfoRefusesBadCountsAndLeavesTheRecord) {
  struct Case {
    const char* name;
    Shape shape;
    const char* line;  // expected line, or nullptr when only the result matters
    spdlog::level::level_enum level;
  };
  const char* kFloats = "[orvane::zkt::Robot] Concatenated float container has invalid total size";
  const char* kNegative = "[orvane::zkt::Robot] Joint counts in robot info are negative";
  const char* kShort = "[orvane::zkt::Robot] Reply to request 6 lacks expected values";
  // "sum differs": 1 + 7 != 7. "wrapped sum": -1 + 8 does equal 7, yet the negative count is
  // refused. "huge count": 4 x 2147483647 matches no float count. 27 or 29 floats are not 4 x 7.
  // Fewer than four ints, or no string, is a short reply.
  const Case cases[] = {
      {"sum differs", InfoReply({1, 7, 7, 0}, 28), "DoF_e + DoF_m != DoF", spdlog::level::debug},
      {"wrapped sum", InfoReply({-1, 8, 7, 0}, 28), kNegative, spdlog::level::err},
      {"negative total", InfoReply({0, -4, -4, 0}, 0), kNegative, spdlog::level::err},
      {"huge count", InfoReply({0, 2147483647, 2147483647, 0}, 28), kFloats, spdlog::level::err},
      {"27 floats", InfoReply({0, 7, 7, 0}, 27), kFloats, spdlog::level::err},
      {"29 floats", InfoReply({0, 7, 7, 0}, 29), kFloats, spdlog::level::err},
      {"three ints", InfoReply({0, 7, 7}, 28), kShort, spdlog::level::err},
      {"no ints", InfoReply({}, 28), kShort, spdlog::level::err},
      {"no string", InfoReply({0, 7, 7, 0}, 28, {}), kShort, spdlog::level::err},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    // The handler holds the case by reference; this is valid because each call completes within
    // its own loop iteration.
    arm_.SetOperationHandler(6, [&](const RPCRequest&, RPCReply& reply) { c.shape(reply); });
    orvane::zkt::RobotInfo info = SentinelInfo();
    EXPECT_EQ(ops_.RequestRobotInfo(info).code, kFailed);
    // Compared with a fresh sentinel field by field: a failure must leave even the version string
    // and the DoF counts untouched.
    ExpectSame(info, SentinelInfo());
    EXPECT_TRUE(log_.Has(c.level, c.line));
  }
}

// ---- tool parameters ------------------------------------------------------------

zkt_msgs::msg::ToolParams WireTool(const std::string& name, float base) {
  // Every field is derived from base: mass = base, CoM = base+1..3, inertia = base+10..15, tcp =
  // base+20..26. A check can therefore tell both the tool and the field from the value alone.
  zkt_msgs::msg::ToolParams tool;
  tool.name(name);
  tool.mass(base);
  for (std::size_t i = 0; i < 3; ++i) tool.CoM()[i] = base + 1 + float(i);
  for (std::size_t i = 0; i < 6; ++i) tool.inertia()[i] = base + 10 + float(i);
  for (std::size_t i = 0; i < 7; ++i) tool.tcp_location()[i] = base + 20 + float(i);
  return tool;
}

orvane::zkt::ToolParams SentinelTool() {
  orvane::zkt::ToolParams tool;
  tool.mass = -1;
  tool.CoM.fill(-1);
  tool.inertia.fill(-1);
  tool.tcp_location.fill(-1);
  return tool;
}

TEST_F(RpcTest, ToolParamsByNameOrOfTheActiveTool) {
  arm_.PutTool("Probe", WireTool("Probe", 0.5f));
  arm_.PutTool("Active", WireTool("Active", 100.0f));
  arm_.SetActiveTool("Active");

  struct Case {
    const char* name;
    std::string tool_name;
    ProcedureId sent_id;
    std::string sent_name;
    std::string got_name;
    double base;
  };
  // A name sends procedure 35 carrying that name. An empty name sends procedure 34 with an empty
  // name and returns the active tool's name and values.
  const Case cases[] = {{"named", "Probe", 35, "Probe", "Probe", 0.5},
                        {"active", "", 34, "", "Active", 100.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.ClearJournal();
    std::string name = "old";
    orvane::zkt::ToolParams tool = SentinelTool();
    ASSERT_EQ(ops_.RequestToolParams(c.tool_name, name, tool).code, kOk);
    const auto journal = arm_.OperationRequests();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].procedure_id(), c.sent_id);
    EXPECT_EQ(journal[0].tool_params().name(), c.sent_name);
    EXPECT_EQ(name, c.got_name);
    // Bases 0.5 and 100 and their offsets are exact in float, so widening to double compares
    // equal; CoM for 0.5 is 1.5, 2.5, 3.5.
    EXPECT_EQ(tool.mass, c.base);
    EXPECT_THAT(tool.CoM, ElementsAre(c.base + 1, c.base + 2, c.base + 3));
    EXPECT_EQ(tool.inertia[5], c.base + 15);
    EXPECT_EQ(tool.tcp_location[0], c.base + 20);
    EXPECT_EQ(tool.tcp_location[6], c.base + 26);
  }

  // A refused query leaves both outputs alone.
  sim::OperationFault fail;
  fail.fail = true;
  // Refusing procedure 35 makes the named lookup fail; name and tool must both stay at their
  // sentinels.
  arm_.InjectOperationFault(35, fail);
  std::string name = "old";
  orvane::zkt::ToolParams tool = SentinelTool();
  EXPECT_EQ(ops_.RequestToolParams("Probe", name, tool).code, kFailed);
  EXPECT_EQ(name, "old");
  EXPECT_EQ(tool.mass, -1);
  EXPECT_EQ(tool.tcp_location[0], -1);
}

TEST_F(RpcTest, PayloadCalibrationKeepsTheTcpLocation) {
  // With base 2, mass is 2, CoM 3 to 5 and inertia[0] 12; tcp_location keeps its -1 sentinel
  // because the calibration result does not write it.
  arm_.SetCalibrationResult(WireTool("", 2.0f));
  orvane::zkt::ToolParams tool = SentinelTool();
  ASSERT_EQ(ops_.RequestToolPayloadCaliResult(tool).code, kOk);
  EXPECT_EQ(tool.mass, 2.0);
  EXPECT_THAT(tool.CoM, ElementsAre(3.0, 4.0, 5.0));
  EXPECT_EQ(tool.inertia[0], 12.0);
  EXPECT_THAT(tool.tcp_location, ::testing::Each(-1.0));
}

// ---- files ----------------------------------------------------------------------

TEST_F(RpcTest, FileDownloadChecksNameAndCrc) {
  // These bytes are the CRC check string, whose checksum Crc32Test pins; the empty file goes with
  // checksum 0.
  const std::vector<uint8_t> contents{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  arm_.PutFile(sim::FileKind::kTrajectory, "path.traj", contents);
  arm_.PutFile(sim::FileKind::kTrajectory, "empty.traj", {});
  // The longest name a request carries whole (longer ones are refused unsent:
  // test_call_pattern.cpp).
  const std::string kLongName(10000, 'f');
  arm_.PutFile(sim::FileKind::kTrajectory, kLongName, contents);

  struct Case {
    const char* name;
    std::string file;
    Shape edit;  // applied to the controller's reply; null: as served
    int32_t code;
    std::vector<uint8_t> output;
    const char* line;
  };
  const std::vector<uint8_t> kOld{0xAA};
  const char* kShort = "[orvane::zkt::Robot] Reply to request 62 lacks expected values";
  // Each failure keeps output at kOld. The name must match exactly, including case; one flipped
  // bit in the returned CRC is caught; a reply without a name or without a CRC counts as short.
  const Case cases[] = {
      {"good", "path.traj", nullptr, kOk, contents, nullptr},
      {"empty file, CRC 0", "empty.traj", nullptr, kOk, {}, nullptr},
      {"name differs in case",
       "path.traj",
       [](RPCReply& r) { r.string_container() = {"PATH.traj"}; },
       kFailed,
       kOld,
       "Wrong filename is returned"},
      {"wrong CRC",
       "path.traj",
       [](RPCReply& r) { r.int_container()[0] ^= 1; },
       kFailed,
       kOld,
       "CRC32 checksum mismatch"},
      {"name of 10000 bytes", kLongName, nullptr, kOk, contents, nullptr},
      {"no name", "path.traj", [](RPCReply& r) { r.string_container().clear(); }, kFailed, kOld,
       kShort},
      {"no CRC", "path.traj", [](RPCReply& r) { r.int_container().clear(); }, kFailed, kOld,
       kShort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and journal are cleared each round, so an edit from one case never reaches the next
    // one's request.
    arm_.ClearFaults();
    arm_.ClearJournal();
    log_.Clear();
    if (c.edit) {
      sim::OperationFault fault;
      fault.edit = c.edit;
      arm_.InjectOperationFault(62, fault);
    }
    std::vector<uint8_t> output = kOld;
    EXPECT_EQ(ops_.RequestFile(62, c.file, output).code, c.code);
    EXPECT_EQ(output, c.output);
    if (c.line) {
      EXPECT_EQ(log_.Count(c.line), 1u);
    }
    const auto journal = arm_.OperationRequests();
    ASSERT_EQ(journal.size(), 1u);
    // Read through c_str, as LongString does, so the text ends at its first NUL.
    EXPECT_EQ(std::string(journal[0].long_string_arg().c_str()), c.file);
  }
}

TEST_F(RpcTest, FileUploadCarriesNameCrcAndBytes) {
  // A NUL byte and 0xFF are included to show the raw bytes are carried unchanged.
  const std::vector<uint8_t> contents{'a', 'b', 'c', 0, 0xFF};
  const uint32_t crc = Crc32(contents);
  ASSERT_EQ(ops_.SendFile(61, "up.traj", crc, contents).code, kOk);
  EXPECT_EQ(arm_.GetFile(sim::FileKind::kTrajectory, "up.traj"), contents);
  const auto sent = arm_.OperationRequests(61).at(0);
  // The unsigned checksum travels as the bit pattern of one int32 argument.
  EXPECT_THAT(sent.int_args(), ElementsAre(static_cast<int32_t>(crc)));
  EXPECT_EQ(sent.raw_bytes_arg(), contents);

  // The controller refuses a checksum that does not match.
  EXPECT_EQ(ops_.SendFile(61, "bad.traj", crc ^ 1U, contents).code, kFailed);
  // The controller checks the CRC itself: a mismatch fails the call and stores no file.
  EXPECT_FALSE(arm_.GetFile(sim::FileKind::kTrajectory, "bad.traj").has_value());
}

// ---- devices ----------------------------------------------------------------------

TEST_F(RpcTest, DeviceStatusReadsTwoInts) {
  struct Case {
    const char* name;
    std::vector<int32_t> ints;
    int32_t code;
    std::pair<bool, bool> output;
  };
  const std::pair<bool, bool> kOld{true, false};
  // Any nonzero int counts as true ({0, 5} gives connected), ints past the second are ignored, and
  // fewer than two fail with the old pair kept.
  const Case cases[] = {
      {"enabled, connected", {1, 1}, kOk, {true, true}},
      {"disabled, connected", {0, 5}, kOk, {false, true}},
      {"extra ints", {1, 0, 7}, kOk, {true, false}},
      {"one int", {0}, kFailed, kOld},
      {"no ints", {}, kFailed, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.SetOperationHandler(45, [&](const RPCRequest&, RPCReply& r) { r.int_container() = c.ints; });
    std::pair<bool, bool> status = kOld;
    EXPECT_EQ(ops_.RequestDeviceStatus("Gripper", status).code, c.code);
    EXPECT_EQ(status, c.output);
  }
  // The device name goes as the only string argument.
  EXPECT_THAT(arm_.OperationRequests(45).at(0).string_args(), ElementsAre("Gripper"));
}

using ParamMap = std::map<std::string, orvane::zkt::DeviceParamValue>;

TEST_F(RpcTest, DeviceParamsTakeTheShapeOfEachReply) {
  sim::Device device;
  // The types covered are int32, float, float vector, string and string vector. Floats arrive
  // widened to double, so 1.5f becomes 1.5.
  device.params = {{"count", int32_t{3}},
                   {"speed", 1.5f},
                   {"limits", std::vector<float>{1.5f, 2.5f}},
                   {"label", std::string("jaw")},
                   {"modes", std::vector<std::string>{"a", "b"}},
                   {"count", int32_t{99}}};  // repeated: the first value stays
  // Its value request is made, but the reply's type is refused with a warning and the name is left
  // out of the map.
  device.unsupported_params = {"secret"};  // listed last, its value refused
  arm_.PutDevice("Dev", device);

  // The "stale" entry must disappear: on success the map is replaced, not merged.
  ParamMap params{{"stale", 0}};
  ASSERT_EQ(ops_.RequestDeviceParams("Dev", params).code, kOk);
  const ParamMap want{{"count", 3},
                      {"speed", 1.5},
                      {"limits", std::vector<double>{1.5, 2.5}},
                      {"label", std::string("jaw")},
                      {"modes", std::vector<std::string>{"a", "b"}}};
  EXPECT_EQ(params, want);
  EXPECT_TRUE(log_.Has(spdlog::level::warn,
                       "[orvane::zkt::Device::params] Data type of parameter [secret] is not "
                       "supported yet and will be omitted"));
  const auto values = arm_.OperationRequests(44);
  // Seven value requests go out, one per listed name including the duplicate and the unsupported
  // one. values[1] shows the order: the device name, then the second listed name.
  ASSERT_EQ(values.size(), 7u);
  EXPECT_THAT(values[1].string_args(), ElementsAre("Dev", "speed"));
  EXPECT_THAT(arm_.OperationRequests(43).at(0).string_args(), ElementsAre("Dev"));
}

TEST_F(RpcTest, DeviceParamsFailuresTable) {
  using Value = std::function<void(const std::string& name, RPCReply&)>;
  struct Case {
    const char* name;
    std::vector<std::string> names;  // listed by procedure 43
    Value value;                     // reply of procedure 44 for each name
    bool list_refused;
    int32_t code;
    ParamMap output;
  };
  const ParamMap kOld{{"stale", 0}};
  const auto none = [](const std::string&, RPCReply&) {};
  // With an empty list the map is emptied and the call succeeds. A value reply with no containers,
  // or with success false, drops that name and the query moves on. A refused list fails and keeps
  // kOld. A two-int value fails the query, yet "a", fetched earlier, stays in the map.
  const Case cases[] = {
      {"empty list", {}, none, false, kOk, {}},
      {"no value skipped", {"a", "b"}, none, false, kOk, {}},
      {"list refused", {"a"}, none, true, kFailed, kOld},
      {"refused value skipped, next fetched",
       {"a", "b"},
       [](const std::string& name, RPCReply& r) {
         r.success(name != "a");
         r.int_container() = {4};
       },
       false,
       kOk,
       {{"b", 4}}},
      {"int vector ends the query",
       {"a", "b"},
       [](const std::string& name, RPCReply& r) {
         r.int_container() = name == "a" ? std::vector<int32_t>{7} : std::vector<int32_t>{1, 2};
       },
       false,
       kFailed,
       {{"a", 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.SetOperationHandler(43, [&](const RPCRequest&, RPCReply& r) {
      r.string_container() = c.names;
      r.success(!c.list_refused);
    });
    arm_.SetOperationHandler(44, [&](const RPCRequest& q, RPCReply& r) {
      // Index 0 is the device name and index 1 the parameter name, as the value requests above
      // show.
      c.value(q.string_args().at(1), r);
    });
    ParamMap params = kOld;
    EXPECT_EQ(ops_.RequestDeviceParams("Dev", params).code, c.code);
    EXPECT_EQ(params, c.output);
  }
  // These lines accumulate over all cases, since the log is not cleared in the loop.
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "int vector is not a supported variant"));
  EXPECT_TRUE(log_.Has(spdlog::level::warn,
                       "[orvane::zkt::Device::params] Data type of parameter [a] is not "
                       "supported yet and will be omitted"));
}

// ---- work coordinates and reachability -------------------------------------------------

TEST_F(RpcTest, WorkCoordPoseNeedsExactlySevenFloats) {
  struct Case {
    const char* name;
    std::vector<float> floats;
    int32_t code;
    std::array<double, 7> output;
  };
  const std::array<double, 7> kOld{-1, -1, -1, -1, -1, -1, -1};
  // The count must be exactly seven, neither six nor eight; on a mismatch the pose keeps every -1.
  const Case cases[] = {
      {"seven", {1, 2, 3, 1, 0, 0, 0}, kOk, {1, 2, 3, 1, 0, 0, 0}},
      {"six", {1, 2, 3, 1, 0, 0}, kFailed, kOld},
      {"eight", {1, 2, 3, 1, 0, 0, 0, 0}, kFailed, kOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.SetOperationHandler(53,
                             [&](const RPCRequest&, RPCReply& r) { r.float_container() = c.floats; });
    std::array<double, 7> pose = kOld;
    EXPECT_EQ(ops_.RequestWorkCoordPose("Table", pose).code, c.code);
    EXPECT_EQ(pose, c.output);
  }
  EXPECT_TRUE(log_.Has(spdlog::level::debug, "Size mismatch between float_container and pose_output"));
  EXPECT_THAT(arm_.OperationRequests(53).at(0).string_args(), ElementsAre("Table"));
}

TEST_F(RpcTest, ReachabilitySendsPoseAndSeedAndChecksCounts) {
  // Pose and seed are sent as 14 floats, pose first: 0.1f at index 0 and the seed's last 3.0f at
  // index 13. The true flag goes as int argument 1.
  const std::array<double, 7> pose{0.1, 0.2, 0.3, 1, 0, 0, 0};
  const std::vector<double> seed{0, 0.5, 1, 1.5, 2, 2.5, 3};
  struct Case {
    const char* name;
    std::vector<int32_t> ints;
    std::size_t float_count;
    int32_t code;
    const char* line;
  };
  // A reply of 0, unreachable, is still a success. Only exactly one int and seven floats are
  // accepted, and each count mismatch logs its own line.
  const Case cases[] = {
      {"reachable", {1}, 7, kOk, nullptr},
      {"unreachable", {0}, 7, kOk, nullptr},
      {"two ints", {1, 1}, 7, kFailed, "Size of int container is 2, expecting 1"},
      {"no ints", {}, 7, kFailed, "Size of int container is 0, expecting 1"},
      {"six floats", {1}, 6, kFailed, "Size of float container is 6, expecting 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.Clear();
    arm_.ClearJournal();
    arm_.SetOperationHandler(10, [&](const RPCRequest&, RPCReply& r) {
      r.int_container() = c.ints;
      r.float_container().assign(c.float_count, 0.25f);
    });
    // Preset to a value no success produces, so a failed call can be shown to leave the pair
    // unchanged.
    std::pair<bool, std::vector<double>> result{false, {9.0}};
    const auto old = result;
    EXPECT_EQ(ops_.RequestReachability(pose, seed, true, result).code, c.code);
    if (c.code == kOk) {
      EXPECT_EQ(result.first, c.ints[0] != 0);
      // 0.25 is exact in float, so the seven widened values compare equal as doubles.
      EXPECT_EQ(result.second, std::vector<double>(7, 0.25));
    } else {
      EXPECT_EQ(result, old);
      EXPECT_TRUE(log_.Has(spdlog::level::debug, c.line));
    }
    const auto sent = arm_.OperationRequests(10).at(0);
    EXPECT_THAT(sent.int_args(), ElementsAre(1));
    ASSERT_EQ(sent.float_args().size(), 14u);
    EXPECT_EQ(sent.float_args()[0], 0.1f);
    EXPECT_EQ(sent.float_args()[13], 3.0f);
  }
}

}  // namespace
}  // namespace orvane::zkt_impl::testing
