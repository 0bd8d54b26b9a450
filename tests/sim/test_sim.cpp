/*
 * Tests a simulated arm served in this process, reached through a RawClient on the same serial,
 * and the sim server program run as a child process. The SimArmTest fixture makes a fresh serial,
 * an arm slowed to 200 Hz and a full client for each test, and SetUp waits until both sides have
 * matched before any request is sent. The request tests drive the operation and data channels and
 * check replies against the arm's journal, injected faults and replaced handlers; the motion tests
 * send commands and read the arm's joints, tool pose and published counters. Standalone tests make
 * their own arm or server when they need other options or a second process.
 */
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include "sim/sim_arm.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/test_serial.h"
#include "support/wait_for.h"
#include "tests/sim/raw_client.h"

namespace orvane::sim {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using OpRequest = zkt_msgs::msg::RPCRequest;
using OpReply = zkt_msgs::msg::RPCReply;

using orvane::test::WaitFor;

// Both topics at 200 Hz; the gripper flag adds one listed parameter whose value is refused, which
// is why the listed names in DefaultRepliesCarryWhatTheClientReads number one more than the
// device's params.
ArmOptions SlowOptions() {
  ArmOptions o;
  o.states_rate_hz = 200;
  o.stream_rate_hz = 200;
  o.gripper_unsupported_param = true;  // listed, its value refused
  return o;
}

class SimArmTest : public ::testing::Test {
 protected:
  // The arm must see every endpoint of a full client and the client every endpoint of the arm; an
  // ASSERT failing here ends the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(arm_.WaitMatched(kFullClient));
    ASSERT_TRUE(client_.WaitMatched());
  }

  // A request carrying only the procedure id, to be filled by the caller.
  OpRequest Request(uint16_t id) {
    OpRequest r;
    r.procedure_id(id);
    return r;
  }

  // Declared before arm_ and client_, which are built from it, so it is initialised first; each
  // test gets a serial of its own.
  std::string serial_ = orvane::test::NextTestSerial();
  Arm arm_{serial_, SlowOptions()};
  RawClient client_{serial_};
};

// ---------------------------------------------------------------------------
// request channels

TEST_F(SimArmTest, AnswersEveryProcedureOnceWithItsId) {
  // The single argument 1 that several procedures take.
  const std::vector<int32_t> flag{1};
  struct Case {
    uint16_t id;
    std::function<void(OpRequest&)> fill;
  };
  // Each helper returns a filler that keeps its values by copy, so the cases outlive the helper
  // calls; text keeps a pointer to a string literal, which lives as long as the program.
  auto ints = [](std::vector<int32_t> v) { return [v](OpRequest& r) { r.int_args(v); }; };
  auto floats = [](std::size_t n) {
    return [n](OpRequest& r) { r.float_args(std::vector<float>(n, 0.5f)); };
  };
  auto text = [](const char* s) { return [s](OpRequest& r) { r.long_string_arg() = s; }; };
  auto strings = [](std::vector<std::string> v) { return [v](OpRequest& r) { r.string_args(v); }; };
  auto none = [](OpRequest&) {};
  // The file name the arm serves for this serial, so the URDF request below is answered.
  const std::string urdf = serial_ + ".urdf";
  // Every case here must succeed; procedure 42 appears twice, once with a full command and once
  // with only the device name.
  const Case cases[] = {
      {1, none}, {2, none}, {3, none},
      {5, [&](OpRequest& r) { r.long_string_arg() = urdf; }},
      {6, none}, {7, ints({1})}, {8, ints(std::vector<int32_t>(18, -1))}, {9, ints(flag)},
      {10, [](OpRequest& r) { r.int_args({1}); r.float_args(std::vector<float>(14, 0.1f)); }},
      {11, none}, {12, text("counter = 3")}, {13, ints(flag)}, {14, ints(flag)}, {20, ints({50})},
      {21, text("MoveJ(target = 0 0 0)")},
      {22, [](OpRequest& r) { r.long_string_arg() = "PLAN-Demo"; r.int_args({0}); }},
      {23, none}, {24, none}, {25, none}, {26, none}, {27, ints(flag)}, {28, none},
      {34, none}, {35, [](OpRequest& r) { r.tool_params().name("Probe"); }}, {37, none},
      {40, none}, {41, [](OpRequest& r) { r.long_string_arg() = "Gripper"; r.int_args({1}); }},
      {42, [](OpRequest& r) {
         r.long_string_arg() = "Gripper";
         r.string_args({"open<bool>", "width<double>"});
         r.int_args({1, 0});
         r.float_args({0, 0.05f});
       }},
      {42, text("Gripper")},  // an empty command
      {43, strings({"Gripper"})}, {44, strings({"Gripper", "mode"})}, {45, strings({"Gripper"})},
      {53, strings({"WorldOrigin"})}, {60, none},
      {61, [](OpRequest& r) {
         r.long_string_arg() = "new.traj";
         r.raw_bytes_arg({1, 2, 3});
         // The upload carries the CRC of its bytes as an int argument, cast to int32 by bit
         // pattern.
         r.int_args({static_cast<int32_t>(Crc32({1, 2, 3}))});
       }},
      {62, text("demo.traj")}, {63, none},
      {64, [](OpRequest& r) {
         r.long_string_arg() = "new.prj";
         // Crc32 of no bytes is 0, as UploadsAreStoredOnlyWithTheirCrc checks, so an upload with
         // no bytes and CRC 0 is stored.
         r.int_args({0});  // CRC of no bytes
       }},
      {65, text("demo.prj")}, {66, text("meshes/collision/link1.stl")},
      {70, floats(12)}, {71, floats(14)}, {72, floats(6)}, {73, floats(7)}, {74, floats(3)},
      {75, floats(7)}, {76, floats(7)},
      {80, [](OpRequest& r) { r.int_args({1, 1, 1, 0, 0, 0}); r.float_args({0.1f, 0.1f, 0.1f}); }},
      {81, [](OpRequest& r) { r.string_args({"TCP"}); r.float_args(std::vector<float>(7, 0)); }},
      {82, ints(flag)},
  };
  // One reply with the id echoed, accepted or refused as expected.
  auto check = [this](const Case& c, bool success) {
    // Each call is traced by id; an ASSERT inside the lambda leaves only the lambda, so the loop
    // goes on to the next case.
    SCOPED_TRACE("procedure " + std::to_string(c.id));
    OpRequest request = Request(c.id);
    c.fill(request);
    auto reply = client_.Call(request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->procedure_id(), c.id);
    EXPECT_EQ(reply->success(), success);
  };
  // All cases are sent one after another, each waiting for its own reply.
  for (const auto& c : cases) check(c, true);
  // Nothing else arrived: one reply per request.
  EXPECT_EQ(client_.op_replies.size(), std::size(cases));
  // The journal counts one request per case, so each request arrived exactly once as well.
  EXPECT_EQ(arm_.OperationRequests().size(), std::size(cases));

  // Unknown ids and bad arguments are refused, still with the id echoed.
  const Case refused[] = {{999, none}, {7, ints({13})}, {9, none}, {20, ints({101})},
                          {22, text("PLAN-Missing")}, {35, none}, {71, floats(7)},
                          {12, text("missing = 1")}, {44, strings({"Gripper", "calibrationTable"})}};
  for (const auto& c : refused) check(c, false);

  // Data request ids the arm answers; 5 below is one it does not know.
  for (uint16_t id : {2, 3, 8}) {
    SCOPED_TRACE("data request " + std::to_string(id));
    auto reply = client_.Query(id);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->request_id(), id);
    EXPECT_TRUE(reply->success());
  }
  auto unknown = client_.Query(5);
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->request_id(), 5);
  EXPECT_FALSE(unknown->success());
}

TEST_F(SimArmTest, DefaultRepliesCarryWhatTheClientReads) {
  auto version = client_.Call(3);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->string_container(), std::vector<std::string>{"v1.9"});

  auto info = client_.Call(6);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->string_container().at(0), "v1.9");
  // The middle two values follow the joint count: the six-joint server in
  // RawRequestsGetEchoedRepliesAcrossProcesses gives {0, 6, 6, 0}.
  EXPECT_EQ(info->int_container(), (std::vector<int32_t>{0, 7, 7, 0}));
  // Four lists of seven joint values each, laid out as RobotInformationGivesTheLimitsOfItsUrdf
  // reads them.
  ASSERT_EQ(info->float_container().size(), 28u);
  for (float f : info->float_container()) EXPECT_NE(f, 0.0f);

  OpRequest urdf_request = Request(5);
  urdf_request.long_string_arg() = serial_ + ".urdf";
  auto urdf = client_.Call(urdf_request);
  ASSERT_TRUE(urdf);
  EXPECT_EQ(urdf->string_container().at(0), serial_ + ".urdf");
  // The reply's int carries the CRC of the file's bytes, cast back to uint32 to compare.
  EXPECT_EQ(static_cast<uint32_t>(urdf->int_container().at(0)), Crc32(urdf->raw_bytes_container()));
  const std::string text(urdf->raw_bytes_container().begin(), urdf->raw_bytes_container().end());
  EXPECT_NE(text.find("<robot"), std::string::npos);
  // The URDF text refers to its meshes by package path, such as the collision mesh of link 7.
  EXPECT_NE(text.find("package://meshes/collision/link7.stl"), std::string::npos);

  auto active = client_.Call(34);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->tool_params().name(), "Flange");
  EXPECT_EQ(active->tool_params().tcp_location()[3], 1.0f);

  // One parameter of each value shape.
  struct Shape {
    const char* param;
    std::size_t ints, floats, strings;
  };
  // One parameter of each value shape: a single int, a single float, a single string, three floats
  // and two strings.
  const Shape shapes[] = {{"mode", 1, 0, 0},     {"maxWidth", 0, 1, 0}, {"name", 0, 0, 1},
                          {"tcpOffset", 0, 3, 0}, {"fingers", 0, 0, 2}};
  OpRequest names = Request(43);
  names.string_args({"Gripper"});
  auto listed = client_.Call(names);
  ASSERT_TRUE(listed);
  // Every param (the gripper's ranges too) and the unsupported one.
  EXPECT_EQ(listed->string_container().size(), arm_.GetDevice("Gripper")->params.size() + 1);
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.param);
    OpRequest q = Request(44);
    q.string_args({"Gripper", s.param});
    auto r = client_.Call(q);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success());
    EXPECT_EQ(r->int_container().size(), s.ints);
    EXPECT_EQ(r->float_container().size(), s.floats);
    EXPECT_EQ(r->string_container().size(), s.strings);
  }

  // Fourteen floats: seven zeros, then 0.0, 0.1, ..., 0.6; the reply carries one int and the last
  // seven floats back.
  OpRequest reach = Request(10);
  reach.int_args({0});
  std::vector<float> args(7, 0.0f);
  for (int i = 0; i < 7; ++i) args.push_back(0.1f * static_cast<float>(i));
  reach.float_args(args);
  auto reachable = client_.Call(reach);
  ASSERT_TRUE(reachable);
  EXPECT_EQ(reachable->int_container().size(), 1u);
  EXPECT_EQ(reachable->float_container(), std::vector<float>(args.begin() + 7, args.end()));

  auto plan_info = client_.Query(3);
  ASSERT_TRUE(plan_info);
  // Eight strings, the seventh of which parses to 0.5.
  EXPECT_EQ(plan_info->string_container().size(), 8u);
  EXPECT_EQ(std::stod(plan_info->string_container()[6]), 0.5);
  auto manipulability = client_.Query(8);
  ASSERT_TRUE(manipulability);
  EXPECT_EQ(manipulability->float_container().size(), 8u);
}

TEST_F(SimArmTest, UploadsAreStoredOnlyWithTheirCrc) {
  const std::vector<uint8_t> bytes{'a', 'b', 'c', 0, 255};
  struct Case {
    const char* name;
    uint32_t crc;
    bool stored;
  };
  // Flipping the lowest bit of the CRC makes the second upload's check fail, so it is neither
  // stored nor downloadable.
  const Case cases[] = {{"good.traj", Crc32(bytes), true}, {"bad.traj", Crc32(bytes) ^ 1u, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpRequest up = Request(61);
    up.long_string_arg() = c.name;
    up.int_args({static_cast<int32_t>(c.crc)});
    up.raw_bytes_arg(bytes);
    auto reply = client_.Call(up);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->success(), c.stored);
    // The stored file is looked up directly in the arm, by kind and name.
    EXPECT_EQ(arm_.GetFile(FileKind::kTrajectory, c.name).has_value(), c.stored);

    OpRequest down = Request(62);
    down.long_string_arg() = c.name;
    auto back = client_.Call(down);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->success(), c.stored);
    if (c.stored) {
      EXPECT_EQ(back->raw_bytes_container(), bytes);
    }
  }
  // A CRC of no bytes is 0, and "123456789" gives the standard CRC-32 check value, which pins down
  // the variant Crc32 computes.
  EXPECT_EQ(Crc32({}), 0u);
  EXPECT_EQ(Crc32({'1', '2', '3', '4', '5', '6', '7', '8', '9'}), 0xCBF43926u);
}

TEST_F(SimArmTest, JournalKeepsEveryArgument) {
  // Every field a request can carry is set, so the equality below shows none is lost in the
  // journal.
  OpRequest r = Request(42);
  r.long_string_arg() = "Gripper";
  r.string_args({"open<bool>"});
  r.int_args({1});
  r.float_args({0});
  r.raw_bytes_arg({9});
  r.tool_params().name("t");
  ASSERT_TRUE(client_.Call(r));
  ASSERT_TRUE(client_.Call(3));
  // Filtered by procedure id: only the 42 request, though procedure 3 was called after it.
  auto journal = arm_.OperationRequests(42);
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0], r);
  // Unfiltered, both operation requests; data requests are journalled apart.
  EXPECT_EQ(arm_.OperationRequests().size(), 2u);
  ASSERT_TRUE(client_.Query(2));
  EXPECT_EQ(arm_.DataRequests(2).size(), 1u);
  // Clearing empties both journals.
  arm_.ClearJournal();
  EXPECT_TRUE(arm_.OperationRequests().empty());
  EXPECT_TRUE(arm_.DataRequests().empty());
}

TEST_F(SimArmTest, InjectedFaultsShapeTheReplies) {
  struct Case {
    const char* name;
    OperationFault fault;
    uint32_t want_id;
    bool want_success;
  };
  // Three faults on procedure 3: refuse it, echo a wrong id, or edit the reply before it is sent.
  OperationFault fail;
  fail.fail = true;
  OperationFault echo;
  // 65539 lies beyond the uint16 ids that requests carry, so the echoed id matches no request.
  echo.echo_id = 65536u + 3u;
  OperationFault edit;
  edit.edit = [](OpReply& r) { r.string_container().clear(); };
  const Case cases[] = {{"fail", fail, 3, false}, {"wrong id", echo, 65539, true}, {"edit", edit, 3, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    arm_.InjectOperationFault(3, c.fault);
    auto reply = client_.Call(3);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->procedure_id(), c.want_id);
    EXPECT_EQ(reply->success(), c.want_success);
    // Cleared after each case so the next starts with no fault on procedure 3.
    arm_.ClearFaults();
  }
  // The fixture sends nothing before the test, so the three loop replies are the first three and
  // index 2 is the edited one, already there, hence no wait.
  auto edited = client_.op_replies.Next(2, 0ms);
  ASSERT_TRUE(edited);
  EXPECT_TRUE(edited->string_container().empty());

  // Reply twice: the second copy arrives too.
  OperationFault twice;
  twice.reply_twice = true;
  // With times = 1 only the next request is doubled.
  twice.times = 1;
  arm_.InjectOperationFault(1, twice);
  const std::size_t before = client_.op_replies.size();
  ASSERT_TRUE(client_.Call(1));
  // The second copy of the doubled reply, one past the reply Call returned.
  ASSERT_TRUE(client_.op_replies.Next(before + 1, RawClient::kTimeout));
  // times = 1: the next request is answered once again.
  ASSERT_TRUE(client_.Call(1));
  // Replies sent: three from the fault loop, two for the doubled request, one for the plain one
  // after it, so 6.
  EXPECT_TRUE(WaitFor([&] { return arm_.operation_replies_sent() == 3u + 3u; }));

  // Drop the first two requests, answer the third.
  OperationFault drop;
  drop.drop_first = 2;
  arm_.InjectOperationFault(6, drop);
  // Each dropped request times out after 300 ms with no reply.
  EXPECT_FALSE(client_.Call(Request(6), 300ms));
  EXPECT_FALSE(client_.Call(Request(6), 300ms));
  auto third = client_.Call(6);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->procedure_id(), 6u);
  // All three requests were journalled, the dropped ones included.
  EXPECT_EQ(arm_.OperationRequests(6).size(), 3u);

  // A delayed reply misses a short wait and arrives later.
  OperationFault slow;
  slow.delay = 300ms;
  slow.times = 1;
  arm_.InjectOperationFault(2, slow);
  const std::size_t seen = client_.op_replies.size();
  // A 50 ms wait misses the 300 ms delay; seen was taken before, so the late reply is found below.
  EXPECT_FALSE(client_.Call(Request(2), 50ms));
  auto late = client_.op_replies.Next(seen, RawClient::kTimeout);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->procedure_id(), 2u);

  // The data channel takes the same faults.
  DataFault data_echo;
  data_echo.echo_id = 7;
  // The data reply carries 7 as its request id though 8 was asked.
  arm_.InjectDataFault(8, data_echo);
  auto data_reply = client_.Query(8);
  ASSERT_TRUE(data_reply);
  EXPECT_EQ(data_reply->request_id(), 7);
  DataFault data_drop;
  data_drop.drop_first = 1;
  arm_.InjectDataFault(3, data_drop);
  // The first data request to 3 is dropped; the second is answered.
  EXPECT_FALSE(client_.Query(3, 300ms));
  EXPECT_TRUE(client_.Query(3));
}

TEST_F(SimArmTest, HandlersCanBeReplacedAndRestored) {
  // A handler replaces the default reply for procedure 3.
  arm_.SetOperationHandler(3, [](const OpRequest&, OpReply& r) { r.string_container({"v2.0"}); });
  auto custom = client_.Call(3);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->string_container().at(0), "v2.0");
  // A throwing handler still yields a reply, refused.
  arm_.SetOperationHandler(3, [](const OpRequest&, OpReply&) { throw std::runtime_error("boom"); });
  auto thrown = client_.Call(3);
  ASSERT_TRUE(thrown);
  EXPECT_FALSE(thrown->success());
  // nullptr puts the default handler back, whose reply carries "v1.9" again.
  arm_.SetOperationHandler(3, nullptr);
  EXPECT_EQ(client_.Call(3).value().string_container().at(0), "v1.9");

  arm_.SetDataHandler(3, [](const orvane_wpx_msgs::msg::RPCRequest&, orvane_wpx_msgs::msg::RPCReply& r) {
    r.string_container({"only one"});
  });
  EXPECT_EQ(client_.Query(3).value().string_container().size(), 1u);
}

// Whatever a test's handler, fault edit or sample edit throws, the request is
// refused or the sample skipped, and the error is counted and logged: the
// test program goes on to report it.
TEST_F(SimArmTest, ThrowingTestFunctionsAreCountedNotFatal) {
  orvane::test::LogCapture log;
  // A thrown non-exception value is caught and counted like any other.
  arm_.SetOperationHandler(3, [](const OpRequest&, OpReply&) { throw 42; });
  EXPECT_FALSE(client_.Call(3).value().success());
  EXPECT_EQ(arm_.callback_errors(), 1u);
  EXPECT_EQ(log.Count("[orvane::sim::Arm] operation handler or fault edit for 3 threw"), 1u);
  arm_.SetOperationHandler(3, nullptr);

  OperationFault fault;
  fault.edit = [](OpReply&) { throw std::runtime_error("edit"); };
  // times = 1: only the next reply is edited, so the call after it succeeds.
  fault.times = 1;
  arm_.InjectOperationFault(3, fault);
  EXPECT_FALSE(client_.Call(3).value().success());
  EXPECT_EQ(arm_.callback_errors(), 2u);
  EXPECT_TRUE(client_.Call(3).value().success());

  DataFault data_fault;
  data_fault.edit = [](orvane_wpx_msgs::msg::RPCReply&) { throw 'x'; };
  data_fault.times = 1;
  // The data channel's edit throws a char; the count reaches 3.
  arm_.InjectDataFault(3, data_fault);
  EXPECT_FALSE(client_.Query(3).value().success());
  EXPECT_EQ(arm_.callback_errors(), 3u);

  // Samples whose edit throws are skipped; publishing goes on.
  arm_.EditStates([](zkt_msgs::msg::RealtimeStates&) { throw std::runtime_error("states"); });
  arm_.EditStream([](orvane_wpx_msgs::msg::AllBasicStreamData&) { throw 0; });
  ASSERT_TRUE(WaitFor([&] { return arm_.callback_errors() >= 13u; }));
  // Counters snapshotted once the edits are seen to fail.
  const uint64_t states = arm_.states_published(), stream = arm_.stream_published();
  EXPECT_TRUE(log.Count("[orvane::sim::Arm] states edit function threw: states") > 0);
  EXPECT_TRUE(log.Count("[orvane::sim::Arm] stream edit function threw") > 0);
  // With the edits removed, each counter must rise by more than five samples.
  arm_.EditStates(nullptr);
  arm_.EditStream(nullptr);
  EXPECT_TRUE(WaitFor([&] {
    return arm_.states_published() > states + 5 && arm_.stream_published() > stream + 5;
  }));
}

// An endpoint that cannot be made leaves nothing on its participant, so the
// participant can still be deleted (a leftover kept it alive, threads and
// sockets included).
TEST(SimEndpoints, FailureAtCreationLeavesTheParticipantDeletable) {
  namespace dds = eprosima::fastdds::dds;
  struct Case {
    const char* name;
    bool writer;
  };
  // One case for a writer and one for a reader, each with a node of its own.
  const Case kCases[] = {{"writer", true}, {"reader", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto node = std::make_unique<middleware2::DefaultNode>("sim_endpoints", 0, 10,
                                                           std::vector<std::string>{"127.0.0.1"});
    // Persistent durability needs a plugin the nodes do not load.
    auto writer_qos = detail::WriterQos(detail::Reliability::kReliable, 10, false);
    // The same QoS as the sim endpoints, but with persistent durability, so creation fails and
    // throws.
    writer_qos.durability().kind = dds::PERSISTENT_DURABILITY_QOS;
    auto reader_qos = detail::ReaderQos(detail::Reliability::kReliable, 10, false);
    reader_qos.durability().kind = dds::PERSISTENT_DURABILITY_QOS;
    // A fresh topic per case, so one case's entities cannot clash with the other's.
    const std::string topic = "rt/" + orvane::test::NextTestSerial();
    if (c.writer) {
      EXPECT_THROW(detail::Writer<std_msgs::msg::BoolPubSubType>(node->participant_, topic,
                                                                 writer_qos),
                   std::runtime_error);
    } else {
      EXPECT_THROW(detail::Reader<std_msgs::msg::BoolPubSubType>(
                       node->participant_, topic, reader_qos, [](const std_msgs::msg::Bool&) {}),
                   std::runtime_error);
    }
    // Deletion succeeds only when the participant holds no entities, so RETCODE_OK shows that the
    // failed creation left none behind.
    EXPECT_EQ(dds::DomainParticipantFactory::get_instance()->delete_participant(node->participant_),
              eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
    // The participant is gone, so the node is not left holding it.
    node->participant_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// states, stream, motion, log

TEST_F(SimArmTest, StatesCarryControlModeAndSettings) {
  // Procedure 7 with the argument 5 sets the control mode, as control_mode() shows.
  OpRequest mode = Request(7);
  mode.int_args({5});
  ASSERT_TRUE(client_.Call(mode).value().success());
  EXPECT_EQ(arm_.control_mode(), 5);
  arm_.SetProgramRunning(true);
  arm_.SetTimelinessFailures(40);
  arm_.SetGripper(0.1f, 2.5f, true);
  // Each setter must show in the latest states sample the client holds.
  ASSERT_TRUE(WaitFor([&] {
    auto s = client_.states.Last();
    return s && s->system_status().ctrl_mode() == 5 && s->system_status().program_running() &&
           s->system_status().timeliness_failures() == 40 && s->gripper_states().width() == 0.1f &&
           s->gripper_states().force() == 2.5f && s->gripper_states().is_moving();
  }));

  arm_.PauseStates();
  const uint64_t paused_at = arm_.states_published();
  // At 200 Hz, 50 ms would be about ten samples had the pause not held.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(arm_.states_published(), paused_at);
  arm_.ResumeStates();
  EXPECT_TRUE(WaitFor([&] { return arm_.states_published() > paused_at; }));
}

// With a lag the states go on reporting the old mode after the reply: the new
// one shows no sooner than the lag after it was taken, and samples flow meanwhile.
TEST_F(SimArmTest, LaggingStatesShowAModeOnlyAfterTheLag) {
  constexpr auto kLag = 200ms;
  const std::size_t before = client_.states.size();
  arm_.SetStatesLag(kLag);
  // More than one new sample shows the states are flowing again with the lag set.
  ASSERT_TRUE(WaitFor([&] { return client_.states.size() > before + 1; }));  // through the lag
  // The mode before the request is 1.
  ASSERT_EQ(client_.states.Last()->system_status().ctrl_mode(), 1);
  OpRequest mode = Request(7);
  mode.int_args({5});
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(client_.Call(mode).value().success());
  // Samples counted at the reply; more than one more must arrive before the new mode shows.
  const std::size_t at_reply = client_.states.size();
  ASSERT_TRUE(WaitFor([&] {
    auto s = client_.states.Last();
    return s && s->system_status().ctrl_mode() == 5;
  }));
  // The new mode shows no sooner than the lag after the request was sent.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, kLag);
  EXPECT_GT(client_.states.size(), at_reply + 1) << "no samples during the lag";

  // Without the lag the next mode shows as soon as the states go out.
  arm_.SetStatesLag(0ms);
  // With no lag the mode set directly on the arm shows in the next samples.
  arm_.SetControlMode(6);
  EXPECT_TRUE(WaitFor([&] { return client_.states.Last()->system_status().ctrl_mode() == 6; }));
}

TEST_F(SimArmTest, ProgramsRunAfterTheStartDelayOrNever) {
  OpRequest plan = Request(22);
  plan.long_string_arg() = "PLAN-Pick";
  plan.int_args({0});
  OpRequest primitive = Request(21);
  primitive.long_string_arg() = "Home()";

  // Never: the start is accepted, and many states samples later nothing runs.
  arm_.SetProgramStartDelay(std::nullopt);
  ASSERT_TRUE(client_.Call(plan).value().success());
  const uint64_t after_start = arm_.states_published();
  // Twenty samples at 200 Hz, about 100 ms.
  ASSERT_TRUE(WaitFor([&] { return arm_.states_published() > after_start + 20; }));
  EXPECT_FALSE(arm_.program_running());

  // A delay: running once it has passed; a stop in between cancels the start.
  arm_.SetProgramStartDelay(30ms);
  ASSERT_TRUE(client_.Call(primitive).value().success());
  EXPECT_TRUE(WaitFor([&] { return arm_.program_running(); }));
  // 200 ms, with procedure 26 sent before and after the plan start.
  arm_.SetProgramStartDelay(200ms);
  ASSERT_TRUE(client_.Call(Request(26)).value().success());
  ASSERT_TRUE(client_.Call(plan).value().success());
  ASSERT_TRUE(client_.Call(Request(26)).value().success());
  const uint64_t after_stop = arm_.states_published();
  // Sixty samples at 200 Hz is about 300 ms, past the 200 ms delay, so a start still pending would
  // have run by now.
  ASSERT_TRUE(WaitFor([&] { return arm_.states_published() > after_stop + 60; }));
  EXPECT_FALSE(arm_.program_running());
}

TEST_F(SimArmTest, StreamHasJointCountListsAndOverrides) {
  ASSERT_TRUE(WaitFor([&] { return client_.stream.size() > 0; }));
  auto first = client_.stream.Last();
  // Defaults: seven joints in each list, system state 4 and safety state 12.
  EXPECT_EQ(first->joint().link_position().size(), 7u);
  EXPECT_EQ(first->joint().link_contact_pos().size(), 7u);
  EXPECT_EQ(first->system_status().system_state(), 4);
  EXPECT_EQ(first->system_status().safety_state(), 12);

  // Only the torque list is shortened; link positions stay at seven.
  arm_.SetListLength(JointList::kTorque, 3);
  arm_.SetSafetyState(-1);
  arm_.SetSafetyInput(7, true);
  arm_.SetDigitalInput(17, true);
  ASSERT_TRUE(WaitFor([&] {
    auto s = client_.stream.Last();
    return s->joint().torque().size() == 3 && s->joint().link_position().size() == 7 &&
           s->system_status().safety_state() == -1 && s->system_status().safety_inputs()[7] &&
           s->system_status().digital_inputs()[17];
  }));
  // nullopt puts the torque list back to the joint count.
  arm_.SetListLength(JointList::kTorque, std::nullopt);
  EXPECT_TRUE(WaitFor([&] { return client_.stream.Last().value().joint().torque().size() == 7; }));
}

TEST_F(SimArmTest, JointsFollowCommandsAtBoundedSpeed) {
  zkt_msgs::msg::MotionCommands command;
  command.sequence_num(1);
  // Every joint to 0.2 rad at no more than 0.5 rad/s.
  command.joint_commands().position(std::vector<float>(7, 0.2f));
  command.joint_commands().max_vel(std::vector<float>(7, 0.5f));
  ASSERT_TRUE(client_.SendMotion(command));
  ASSERT_TRUE(arm_.WaitForMotionCommands(1, 5s));
  // The arm keeps the command exactly as it arrived.
  EXPECT_EQ(arm_.motion_commands().at(0), command);

  ASSERT_TRUE(WaitFor([&] {
    auto s = client_.stream.Last();
    // Joint 7 reaching 0.2 exactly marks the move as finished.
    return s && s->joint().link_position().at(6) == 0.2f;
  }));
  // Every sample seen on the way moved no faster than the command allowed.
  for (std::size_t i = 0; i < client_.stream.size(); ++i) {
    auto s = client_.stream.Next(i, 0ms);
    // Each joint's velocity stays within the commanded 0.5, with a small float tolerance.
    for (float v : s->joint().link_velocity()) EXPECT_LE(std::fabs(v), 0.5f + 1e-4f);
  }
  // A mode switch stops the motion where it is.
  command.sequence_num(2);
  // A new target at -2.0, far from where the joints are.
  command.joint_commands().position(std::vector<float>(7, -2.0f));
  ASSERT_TRUE(client_.SendMotion(command));
  ASSERT_TRUE(arm_.WaitForMotionCommands(2, 5s));
  OpRequest mode = Request(7);
  mode.int_args({1});
  // Procedure 7 with the argument 1 switches the mode while that move is under way.
  ASSERT_TRUE(client_.Call(mode).value().success());
  const auto held = arm_.joint_positions();
  std::this_thread::sleep_for(30ms);
  // Thirty milliseconds later the joints have not moved.
  EXPECT_EQ(arm_.joint_positions(), held);
  // Joint 1 stopped short of the -2.0 target.
  EXPECT_GT(held.at(0), -2.0f);
}

// The limits of each `<limit .../>` of a URDF, in order: lower, upper,
// velocity, effort.
std::vector<std::array<float, 4>> UrdfLimits(const std::string& urdf) {
  // Each attribute is searched for separately after the tag, so attribute order does not matter:
  // `<limit effort="10" lower="-1" upper="1" velocity="2"/>` gives {-1, 1, 2, 10}.
  std::vector<std::array<float, 4>> limits;
  const char* kNames[] = {"lower=\"", "upper=\"", "velocity=\"", "effort=\""};
  for (std::size_t at = urdf.find("<limit "); at != std::string::npos;
       at = urdf.find("<limit ", at + 1)) {
    std::array<float, 4> limit{};
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t value = urdf.find(kNames[k], at) + std::strlen(kNames[k]);
      // strtof reads the number after the opening quote and stops at the closing one.
      limit[k] = std::strtof(urdf.c_str() + value, nullptr);
    }
    limits.push_back(limit);
  }
  return limits;
}

// The robot information and the URDF the arm serves give its joints the same
// limits, by default and as configured; external axes, which the URDF does
// not describe, come first in the information.
TEST(SimArm, RobotInformationGivesTheLimitsOfItsUrdf) {
  ArmOptions configured;
  configured.q_max = {2.5f, 2.0f, 2.5f, 2.0f, 2.5f, 3.5f, 2.5f};
  configured.q_min = {-2.5f, -2.0f, -2.5f, -1.5f, -2.5f, -1.0f, -2.5f};
  configured.dq_max = std::vector<float>(7, 1.5f);
  // Every joint's four limits differ from the defaults, so the "configured" case checks that
  // options reach both the information and the URDF.
  configured.tau_max = std::vector<float>(7, 80.0f);
  ArmOptions external;
  external.external_axes = 1;
  struct Case {
    const char* name;
    ArmOptions options;
    float joint4_lower;  // from the information
  };
  const Case kCases[] = {
      {"by default", ArmOptions{}, -2.8f},
      {"configured", configured, -1.5f},
      {"with an external axis", external, -2.8f},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string serial = orvane::test::NextTestSerial();
    Arm arm(serial, c.options);
    RawClient client(serial);
    ASSERT_TRUE(arm.WaitMatched(kLiteClient));
    ASSERT_TRUE(client.WaitMatched());
    const auto info = client.Call(6);
    ASSERT_TRUE(info);
    // The information holds four lists of n = 7 + ext values: q_max, q_min, dq_max, tau_max;
    // external axes take the first ext slots of each list, so URDF joint i sits at j = ext + i.
    const std::size_t ext = c.options.external_axes, n = 7 + ext;
    const auto& f = info->float_container();
    ASSERT_EQ(f.size(), 4 * n);
    OpRequest urdf_request;
    urdf_request.procedure_id(5);
    urdf_request.long_string_arg() = serial + ".urdf";
    const auto urdf = client.Call(urdf_request);
    ASSERT_TRUE(urdf);
    const auto limits = UrdfLimits(
        std::string(urdf->raw_bytes_container().begin(), urdf->raw_bytes_container().end()));
    // The URDF always describes seven joints, external axes or not.
    ASSERT_EQ(limits.size(), 7u);
    for (std::size_t i = 0; i < 7; ++i) {
      SCOPED_TRACE("joint " + std::to_string(i + 1));
      const std::size_t j = ext + i;
      EXPECT_EQ(f[n + j], limits[i][0]);      // q_min
      EXPECT_EQ(f[j], limits[i][1]);          // q_max
      EXPECT_EQ(f[2 * n + j], limits[i][2]);  // dq_max
      EXPECT_EQ(f[3 * n + j], limits[i][3]);  // tau_max
    }
    // Joint 4's lower limit, index 3 after the external axes: with one axis, n = 8 and it is f[8 +
    // 1 + 3] = f[12]; the "configured" case expects q_min[3] = -1.5.
    EXPECT_EQ(f[n + ext + 3], c.joint4_lower);
  }
}

// A Cartesian motion command to `pose`, at the arm's own speed caps.
zkt_msgs::msg::MotionCommands CartesianCommand(uint64_t sequence, const std::array<double, 7>& pose) {
  zkt_msgs::msg::MotionCommands command;
  command.sequence_num(sequence);
  // Only the pose is set; the seven doubles are narrowed to floats.
  msgs::FloatArray<7> target;
  for (std::size_t i = 0; i < 7; ++i) target[i] = static_cast<float>(pose[i]);
  command.cartesian_commands().pose(target);
  return command;
}

// How far the flange at `at` is from the segment between two poses (m).
double OffLine(const std::array<double, 7>& at, const std::array<double, 7>& from,
               const std::array<double, 7>& to) {
  // along is the dot product of (at - from) and (to - from), length the squared length of the
  // segment; only the first three values, the position, are used.
  double along = 0, length = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    along += (at[i] - from[i]) * (to[i] - from[i]);
    length += (to[i] - from[i]) * (to[i] - from[i]);
  }
  // Divided by the squared length it is the fraction of the way along; clamped to [0, 1] so points
  // beyond either end measure to that end.
  along = std::clamp(along / length, 0.0, 1.0);
  double off = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // The distance from the nearest point on the segment, by component.
    const double d = at[i] - (from[i] + along * (to[i] - from[i]));
    off += d * d;
  }
  return std::sqrt(off);
}

// The way of a Cartesian move is planned beside the steps: while the
// planning waits, the arm goes on publishing and answering, and a stop
// (IDLE) ends the move: nothing moves once planning goes on.
TEST_F(SimArmTest, StatesAndAnswersGoOnWhilePlanningWaits) {
  // A posture from which the move down is planned; mode 10 is one of the two Cartesian modes that
  // the streamed-targets test runs in.
  arm_.SetJointPositions({0, 0.3f, 0, -1.8f, 0, -0.75f, 0});
  arm_.SetControlMode(10);
  std::array<double, 7> goal = arm_.tcp_pose();
  // 0.2 m down in z.
  goal[2] -= 0.2;
  arm_.HoldPlanning(true);
  ASSERT_TRUE(client_.SendMotion(CartesianCommand(1, goal)));
  ASSERT_TRUE(arm_.WaitForMotionCommands(1, 5s));
  const uint64_t published = arm_.states_published();
  // Twenty more states samples while planning is held show publishing goes on.
  ASSERT_TRUE(WaitFor([&] { return arm_.states_published() > published + 20; }));
  OpRequest idle = Request(7);
  idle.int_args({1});
  ASSERT_TRUE(client_.Call(idle).value().success());
  // Joints taken right after the stop's reply, before planning is released.
  const std::vector<float> held = arm_.joint_positions();
  arm_.HoldPlanning(false);
  const uint64_t streamed = arm_.stream_published();
  // Twenty stream samples after planning is released, and the joints have not moved.
  ASSERT_TRUE(WaitFor([&] { return arm_.stream_published() > streamed + 20; }));
  EXPECT_EQ(arm_.joint_positions(), held);

  // Its neighbour: the same command without the stop moves the arm there.
  arm_.SetControlMode(10);
  ASSERT_TRUE(client_.SendMotion(CartesianCommand(2, goal)));
  EXPECT_TRUE(WaitFor([&] {
    const auto at = arm_.tcp_pose();
    return std::fabs(at[2] - goal[2]) < 1e-4;
  }));
}

// Where the flange is, sample by sample of the arm's stream, with the
// motion commands the arm had received before the step the sample shows.
class ToolTrace {
 public:
  struct Sample {
    std::array<double, 3> at;
    uint64_t received;
  };
  // Hooks the arm's stream edit, which runs on the arm's publishing thread, hence the mutex; each
  // sample also records how many motion commands the arm had then.
  explicit ToolTrace(Arm& arm) : arm_(arm) {
    arm.EditStream([this](orvane_wpx_msgs::msg::AllBasicStreamData& d) {
      const auto& p = d.cartesian().tcp_pose();
      std::lock_guard<std::mutex> lock(mu_);
      samples_.push_back({{p[0], p[1], p[2]}, arm_.motion_command_count()});
    });
  }
  // Unhooks the edit so the lambda, which captures this, is no longer called once the trace is
  // gone.
  ~ToolTrace() { arm_.EditStream({}); }
  std::vector<Sample> samples() const {
    std::lock_guard<std::mutex> lock(mu_);
    return samples_;
  }
  // How far the last sample's flange is from `p` (infinite before one).
  double From(const std::array<double, 7>& p) const {
    std::lock_guard<std::mutex> lock(mu_);
    // INFINITY before any sample, so a wait on From keeps waiting.
    if (samples_.empty()) return INFINITY;
    const auto& at = samples_.back().at;
    return std::hypot(at[0] - p[0], at[1] - p[1], at[2] - p[2]);
  }

 private:
  Arm& arm_;
  mutable std::mutex mu_;
  std::vector<Sample> samples_;
};

// Targets streamed along a line, each 2 mm on and sent while the tool is
// still 1 mm short of the last, with the planner held back as on a machine
// too busy to plan: the steps take the tool on toward the newest target,
// nearer with every step, and it reaches the last; in either Cartesian mode.
TEST_F(SimArmTest, StreamedTargetsAreFollowedWhilePlanningWaits) {
  // Each target is 1.5 mm in x and 1.3 mm in -y from the last, about 1.98 mm apart.
  constexpr int kTargets = 12;
  for (const uint16_t mode : {10, 9}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    arm_.SetJointPositions({0, 0.3f, 0, -1.8f, 0, -0.75f, 0});
    arm_.SetControlMode(mode);
    arm_.HoldPlanning(true);
    const std::array<double, 7> start = arm_.tcp_pose();
    // Commands already received before this mode's run, so targets are numbered from here.
    const uint64_t before = arm_.motion_command_count();
    std::vector<std::array<double, 7>> targets;
    std::vector<ToolTrace::Sample> samples;
    {
      // The trace lives only while the targets are sent; its destructor unhooks the stream edit
      // before planning is released.
      ToolTrace trace(arm_);
      for (int k = 1; k <= kTargets; ++k) {
        std::array<double, 7> target = start;
        target[0] += 0.0015 * k;
        target[1] -= 0.0013 * k;
        targets.push_back(target);
        ASSERT_TRUE(client_.SendMotion(CartesianCommand(before + k, target)));
        // Each target is followed by the next once the tool is within 1 mm of it; the last must be
        // reached to within 0.05 mm.
        const double near = k < kTargets ? 1e-3 : 5e-5;
        ASSERT_TRUE(WaitFor([&] { return trace.From(target) < near; })) << "target " << k;
      }
      samples = trace.samples();
    }
    arm_.HoldPlanning(false);
    int pending = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
      // How many of this run's targets the arm had when the sample was made; 0 means none yet and
      // the sample is skipped.
      const uint64_t received = samples[i].received - before;
      if (received == 0) continue;
      // The newest target the arm had then, which the step should be heading for.
      const auto& target = targets.at(received - 1);
      const auto apart = [&](const std::array<double, 3>& at) {
        return std::hypot(at[0] - target[0], at[1] - target[1], at[2] - target[2]);
      };
      const double was = apart(samples[i - 1].at);
      // A sample whose predecessor was already within 0.05 mm of its target counts as reached and
      // is not checked.
      if (was < 5e-5) continue;  // reached
      ++pending;
      // Every other sample must be at least 1 µm nearer the target than the one before.
      EXPECT_LT(apart(samples[i].at), was - 1e-6) << "sample " << i << " of target " << received;
    }
    // More checked steps than targets: on average more than one moving step per target.
    EXPECT_GT(pending, kTargets);
  }
}

// From the start posture (upright, its joints at 0) the line along +y
// cannot be followed: the arm must first take another posture for the same
// pose, which the planner finds. Targets streamed along it faster than the
// planner starts (each as soon as the arm has the last, each a little apart
// from the last) leave it that planning: the arm gets out and comes to them.
TEST(SimArm, TargetsFasterThanThePlannerLeaveItTheWayOut) {
  const std::string serial = orvane::test::NextTestSerial();
  // Default options, not the slowed ones of the fixture.
  Arm arm(serial);
  RawClient client(serial);
  ASSERT_TRUE(arm.WaitMatched(kFullClient));
  ASSERT_TRUE(client.WaitMatched());
  arm.SetControlMode(10);
  // Planning is delayed by 100 ms rather than held.
  arm.DelayPlanning(100ms);
  const std::array<double, 7> start = arm.tcp_pose();
  // Out once the tool is 4.5 mm along +y from the start.
  const auto out = [&] { return arm.tcp_pose()[1] > start[1] + 0.0045; };
  const auto until = std::chrono::steady_clock::now() + orvane::test::kDefaultWait;
  for (uint64_t sent = 1; !out() && std::chrono::steady_clock::now() < until; ++sent) {
    std::array<double, 7> target = start;
    // Targets alternate between 5 mm and 5.05 mm along +y, so each differs a little from the last.
    target[1] += sent % 2 == 0 ? 0.005 : 0.00505;
    ASSERT_TRUE(client.SendMotion(CartesianCommand(sent, target)));
    // Each target is sent only once the arm has the one before; the loop ends when the tool is out
    // or the default wait has passed.
    ASSERT_TRUE(arm.WaitForMotionCommands(sent, 5s));
  }
  EXPECT_TRUE(out());
}

// Its neighbour: a target the arm can go to straight from where it waits
// (+x from the start posture) is not held back behind the planning for the
// one it cannot (+y): with the planner held, the arm goes there.
TEST_F(SimArmTest, ATargetTheLineReachesIsNotHeldBackByTheWaitForAnother) {
  arm_.SetControlMode(10);
  arm_.HoldPlanning(true);
  const std::array<double, 7> start = arm_.tcp_pose();
  std::array<double, 7> blocked = start, open = start;
  // 5 mm along +y, the way the start posture cannot follow, against 5 mm along +x, which it can.
  blocked[1] += 0.005;
  open[0] += 0.005;
  ASSERT_TRUE(client_.SendMotion(CartesianCommand(1, blocked)));
  ASSERT_TRUE(arm_.WaitForMotionCommands(1, 5s));
  const uint64_t streamed = arm_.stream_published();
  ASSERT_TRUE(WaitFor([&] { return arm_.stream_published() > streamed + 5; }));
  // Over five stream samples the tool has not moved at all toward the blocked target.
  EXPECT_EQ(arm_.tcp_pose(), start);
  ASSERT_TRUE(client_.SendMotion(CartesianCommand(2, open)));
  EXPECT_TRUE(WaitFor([&] {
    const auto at = arm_.tcp_pose();
    // The open target is reached to within 0.05 mm with planning still held.
    return std::hypot(at[0] - open[0], at[1] - open[1], at[2] - open[2]) < 5e-5;
  }));
  arm_.HoldPlanning(false);
}

// A stop during a move through the joints (the line from this posture, its
// first joint at a limit, cannot be followed) holds the joints in the step
// that handles it: they stand where the stop's answer found them.
TEST_F(SimArmTest, StopDuringAMoveThroughTheJointsHoldsAtOnce) {
  // A posture with joint 1 at -2.77 rad.
  arm_.SetJointPositions({-2.77f, 0.4f, 0, 1.0f, 0, 2.7f, 0});
  arm_.SetControlMode(10);
  const std::array<double, 7> start = arm_.tcp_pose();
  std::array<double, 7> goal = start;
  goal[0] += 0.25;
  // 0.25 m along x, and 0.2 m down or 0.1 m up depending on whether the start is above 0.9 m.
  goal[2] += start[2] > 0.9 ? -0.2 : 0.1;
  ASSERT_TRUE(client_.SendMotion(CartesianCommand(1, goal)));
  // More than 1 cm off the straight line shows the tool is moving through the joints.
  ASSERT_TRUE(WaitFor([&] { return OffLine(arm_.tcp_pose(), start, goal) > 0.01; }));
  OpRequest idle = Request(7);
  idle.int_args({1});
  ASSERT_TRUE(client_.Call(idle).value().success());
  // Procedure 7 with the argument 1, then the joints as they stand after its reply.
  const std::vector<float> held = arm_.joint_positions();
  const uint64_t streamed = arm_.stream_published();
  ASSERT_TRUE(WaitFor([&] { return arm_.stream_published() > streamed + 20; }));
  EXPECT_EQ(arm_.joint_positions(), held);
  const auto at = arm_.tcp_pose();
  // The stop came well before the goal: still more than 1 cm from it.
  EXPECT_GT(std::hypot(at[0] - goal[0], at[1] - goal[1], at[2] - goal[2]), 0.01);
}

// A joint command holding a position that is not finite gives the joints
// nowhere to go: the arm stops where it stands with a fault, which clearing
// ends, and finite targets move it again. The arm's own calls refuse such
// positions and change nothing.
TEST_F(SimArmTest, JointTargetsThatAreNotFiniteMoveNoJoint) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> posture{0.1f, -0.2f, 0.3f, 0.4f, -0.5f, 0.6f, -0.7f};
  // The latest stream sample's system state, -1 before any sample has arrived.
  const auto system_state = [&] {
    const auto s = client_.stream.Last();
    return s ? s->system_status().system_state() : -1;
  };
  struct Case {
    const char* name;
    std::vector<float> targets;
  };
  // One non-finite value in each case, at a different joint.
  const Case kCases[] = {
      {"NaN", {0.5f, 0.5f, nan, 0.5f, 0.5f, 0.5f, 0.5f}},
      {"infinity", {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, inf}},
      {"minus infinity", {-inf, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}},
  };
  uint64_t sequence = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    arm_.SetJointPositions(posture);
    zkt_msgs::msg::MotionCommands command;
    command.sequence_num(++sequence);
    command.joint_commands().position(c.targets);
    const uint64_t received = arm_.motion_command_count();
    ASSERT_TRUE(client_.SendMotion(command));
    ASSERT_TRUE(arm_.WaitForMotionCommands(received + 1, 5s));
    // State 15 follows the command with the non-finite target.
    ASSERT_TRUE(WaitFor([&] { return system_state() == 15; }));
    const uint64_t published = arm_.stream_published();
    ASSERT_TRUE(WaitFor([&] { return arm_.stream_published() > published + 20; }));
    // Twenty more samples and the joints are exactly where the posture put them.
    EXPECT_EQ(arm_.joint_positions(), posture);

    // Procedure 2 returns the system state to 4.
    ASSERT_TRUE(client_.Call(Request(2)).value().success());
    ASSERT_TRUE(WaitFor([&] { return system_state() == 4; }));
    command.sequence_num(++sequence);
    command.joint_commands().position(std::vector<float>(7, 0.15f));
    ASSERT_TRUE(client_.SendMotion(command));
    // A finite command afterwards moves every joint to 0.15 exactly.
    EXPECT_TRUE(WaitFor([&] { return arm_.joint_positions() == std::vector<float>(7, 0.15f); }));
  }

  arm_.SetJointPositions(posture);
  const std::vector<float> with_nan{0, 0, 0, nan, 0, 0, 0};
  const std::function<void()> kCalls[] = {
      [&] { arm_.SetJointTargets(with_nan); },
      [&] { arm_.SetJointPositions(with_nan); },
      [&] { arm_.SetTcpPose({0.4, 0.0, 0.5, 1, 0, 0, nan}); },
  };
  // Each of the arm's own calls throws invalid_argument on a NaN.
  for (const auto& call : kCalls) EXPECT_THROW(call(), std::invalid_argument);
  const uint64_t published = arm_.stream_published();
  ASSERT_TRUE(WaitFor([&] { return arm_.stream_published() > published + 20; }));
  EXPECT_EQ(arm_.joint_positions(), posture);
  // Twenty samples later the posture and state 4 are unchanged.
  EXPECT_EQ(system_state(), 4);
}

TEST_F(SimArmTest, HeartbeatsAndEventsFlow) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client_.SendHeartbeat());
  // The arm counts three heartbeats within five seconds.
  EXPECT_TRUE(arm_.WaitForHeartbeats(3, 5s));

  ASSERT_TRUE(arm_.PublishEvent(2, 17, "joint hot", "slows down", "load", "cool it"));
  // The first event sample the client received.
  auto event = client_.events.Next(0, RawClient::kTimeout);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->level(), 2);
  EXPECT_EQ(event->id(), 17);
  EXPECT_EQ(event->description(), "joint hot");
  EXPECT_EQ(event->recommended_actions(), "cool it");
}

TEST(SimArm, LiteClientMatchesWithoutTheRealtimeExtras) {
  const std::string serial = orvane::test::NextTestSerial();
  Arm arm(serial, SlowOptions());
  RawClient client(serial, /*full=*/false);
  // The arm matches the lite set of endpoints.
  EXPECT_TRUE(arm.WaitMatched(kLiteClient));
  // A lite client has no heartbeat writer, so that match fails within 100 ms.
  EXPECT_FALSE(arm.WaitMatched(kHeartbeat, 100ms));
}

// ---------------------------------------------------------------------------
// the executable, in a second process

std::vector<std::string> ServerArgs(std::vector<std::string> serials) {
  // Both rates at 100 Hz; the serials follow as positional arguments.
  std::vector<std::string> args{"--states-rate", "100", "--stream-rate", "100"};
  args.insert(args.end(), serials.begin(), serials.end());
  return args;
}

TEST(SimServer, ServesTwoArmsAndStopsOnSigterm) {
  const std::string a = orvane::test::NextTestSerial();
  const std::string b = orvane::test::NextTestSerial();
  orvane::test::ChildProcess server(orvane::test::BuiltProgram("sim/orvane_sim_server"),
                                    ServerArgs({a, b}));
  // One ready line per served serial.
  ASSERT_TRUE(server.WaitForLine("orvane_sim_server: ready " + a));
  ASSERT_TRUE(server.WaitForLine("orvane_sim_server: ready " + b));
  // SIGTERM ends the server; -1 means no status was obtained.
  const int status = server.Stop(SIGTERM);
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status));
  // A clean exit with status 0.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(SimServer, StopsOnSigintAndRefusesBadCommandLines) {
  const std::string a = orvane::test::NextTestSerial();
  orvane::test::ChildProcess server(orvane::test::BuiltProgram("sim/orvane_sim_server"),
                                    ServerArgs({a}));
  ASSERT_TRUE(server.WaitForLine("ready " + a));
  const int status = server.Stop(SIGINT);
  // SIGINT likewise gives a clean exit 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Refused before anything is served. A whitelist entry that is not an
  // address of this machine would filter every interface out.
  const std::vector<std::vector<std::string>> bad = {
      {}, {"--joints", "0", "X-1"}, {"--bogus", "X-1"}, {"--states-rate", "fast", "X-1"},
      {"--whitelist", "10.255.255.1", "X-1"}, {"--whitelist", "127.0.0.2", "X-1"},
      {"--whitelist", "localhost", "X-1"}, {"--whitelist", "::1", "X-1"}, {"X-1", "Y-2", "X-1"}};
  for (const auto& args : bad) {
    SCOPED_TRACE(::testing::PrintToString(args));
    orvane::test::ChildProcess wrong(orvane::test::BuiltProgram("sim/orvane_sim_server"), args);
    // No ready line within five seconds.
    EXPECT_FALSE(wrong.WaitForLine("ready", std::chrono::seconds(5)));
    const int s = wrong.Stop(0 /* just wait */);
    // Each bad command line ends the server with exit status 2.
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 2);
  }
}

TEST(SimServer, HelpListsTheDefaults) {
  orvane::test::ChildProcess help(orvane::test::BuiltProgram("sim/orvane_sim_server"), {"--help"});
  // The help text is printed and the program exits with 0.
  ASSERT_TRUE(help.WaitForLine("--whitelist IPV4"));
  const int s = help.Stop(0 /* just wait */);
  EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0);
  // The listed options and defaults must each appear somewhere in the help text.
  const char* kDefaults[] = {"--joints N", "(default 7)", "--states-rate HZ", "(default 1000)",
                             "--stream-rate HZ", "(default 127.0.0.1)", "--control"};
  std::string text;
  // Lines joined so each expected text is found wherever it stands.
  for (const auto& line : help.Lines()) text += line + "\n";
  for (const char* d : kDefaults) EXPECT_NE(text.find(d), std::string::npos) << d << "\n" << text;
}

// The arm reads program texts by its separators alone, as a controller does:
// a value holding one becomes entries of its own.
TEST(SimProgramText, SplitsAtTheSeparatorsWhateverTheValuesMeant) {
  using Entries = std::vector<std::pair<std::string, std::string>>;
  // Entries split at ", " and each entry at its first '=' with spaces trimmed, so "b=c" stays a
  // whole value.
  EXPECT_EQ(program_text::SplitAssignments("counter = a, speed = b=c"),
            (Entries{{"counter", "a"}, {"speed", "b=c"}}));
  // A comma with no space after it does not separate, so "a,b" stays one value.
  EXPECT_EQ(program_text::SplitAssignments("counter = a,b"), (Entries{{"counter", "a,b"}}));
  // " b" as an entry has no '=', so the whole text is refused.
  EXPECT_FALSE(program_text::SplitAssignments("counter = a, b"));

  // The name runs up to the first '(' and the final ')' is dropped; the rest splits at ", ",
  // giving "target = x)" and "MoveL(target=1" as entries.
  const auto injected = program_text::SplitPrimitive("Home(target = x), MoveL(target=1)");
  ASSERT_TRUE(injected);
  EXPECT_EQ(injected->name, "Home");
  EXPECT_EQ(injected->params,
            (std::map<std::string, std::string>{{"target", "x)"}, {"MoveL(target", "1"}}));
  const auto bare = program_text::SplitPrimitive("Home()");
  ASSERT_TRUE(bare);
  // Empty parentheses give no parameters.
  EXPECT_TRUE(bare->params.empty());
  // Refused: an empty text, no '(', no closing ')', or an entry without '='.
  for (const char* text : {"", "Home", "Home(", "Home(a)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(program_text::SplitPrimitive(text));
  }

  const std::string zeros13 = "0 0 0 0 0 0 0 0 0 0 0 0 0";
  struct Case {
    const char* text;
    std::string stored;
  };
  // Six numbers and two names make a record whose trailing numbers are padded with zeros to
  // thirteen, "7" giving six zeros; records joined by " : " become space-separated; texts that are
  // not records come back unchanged.
  const Case kCases[] = {
      {"1 2 3 4 5 6 WORLD WORLD", "1 2 3 4 5 6 WORLD WORLD " + zeros13},
      {"1 2 3 4 5 6 A B 1 2 3 4 5 6 7", "1 2 3 4 5 6 A B 1 2 3 4 5 6 7 0 0 0 0 0 0"},
      {"1 2 3 4 5 6 A B : -1 2.5 3e-3 4 5 6 A B",
       "1 2 3 4 5 6 A B " + zeros13 + " -1 2.5 3e-3 4 5 6 A B " + zeros13},
      {"1 2 3 4 5 6 7 8 9 10 11 12 13 : 0 0 0 0 0 0 0 0 0 0 0 0 .5",
       "1 2 3 4 5 6 7 8 9 10 11 12 13 0 0 0 0 0 0 0 0 0 0 0 0 .5"},
      // not records: kept as sent
      {"1 2 3 4 5 6 7 8 9 10 11 12 13", "1 2 3 4 5 6 7 8 9 10 11 12 13"},
      {"a : b", "a : b"},
      {"1 2 : 3 4", "1 2 : 3 4"},
      {"1 2 3 4 5 6 WORLD", "1 2 3 4 5 6 WORLD"},
      {"1 2 3 4 5 6 inf WORLD WORLD", "1 2 3 4 5 6 inf WORLD WORLD"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(program_text::StoredValue(c.text), c.stored);
  }
}

TEST(SimArm, ASerialIsServedOnceInAProcess) {
  const std::string serial = orvane::test::NextTestSerial();
  {
    Arm first(serial, SlowOptions());
    try {
      // A second arm on the same serial in the same process throws invalid_argument with this
      // message.
      Arm second(serial, SlowOptions());
      ADD_FAILURE() << "a second arm with the same serial";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                "[orvane::sim::Arm] serial " + serial + " is already served in this process");
    }
  }
  // Destroying the first arm frees its serial for a new one.
  Arm again(serial, SlowOptions());  // free once the first is gone
  EXPECT_EQ(again.serial(), serial);
}

TEST(SimServer, RawRequestsGetEchoedRepliesAcrossProcesses) {
  const std::string serial = orvane::test::NextTestSerial();
  // Six joints, so the information and stream below show six instead of seven.
  orvane::test::ChildProcess server(orvane::test::BuiltProgram("sim/orvane_sim_server"),
                                    {"--joints", "6", "--states-rate", "100", "--stream-rate", "100",
                                     serial});
  ASSERT_TRUE(server.WaitForLine("ready " + serial));
  RawClient client(serial);
  ASSERT_TRUE(client.WaitMatched());

  auto version = client.Call(3);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->procedure_id(), 3u);
  EXPECT_TRUE(version->success());
  EXPECT_EQ(version->string_container().at(0), "v1.9");
  auto info = client.Call(6);
  ASSERT_TRUE(info);
  // The joint count shows in the middle two values.
  EXPECT_EQ(info->int_container(), (std::vector<int32_t>{0, 6, 6, 0}));

  // A megabyte upload and download crosses the transport whole.
  std::vector<uint8_t> big(1000000);
  // i * 7 wraps modulo 256, giving bytes of every value through the megabyte.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  OpRequest up;
  up.procedure_id(64);
  up.long_string_arg() = "big.prj";
  // The upload is stored only with the right CRC.
  up.int_args({static_cast<int32_t>(Crc32(big))});
  up.raw_bytes_arg(big);
  auto stored = client.Call(up);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->success());
  OpRequest down;
  down.procedure_id(65);
  down.long_string_arg() = "big.prj";
  auto back = client.Call(down);
  ASSERT_TRUE(back);
  // The download holds the same million bytes.
  EXPECT_EQ(back->raw_bytes_container(), big);

  auto manipulability = client.Query(8);
  ASSERT_TRUE(manipulability);
  EXPECT_EQ(manipulability->request_id(), 8);
  EXPECT_EQ(manipulability->float_container().size(), 8u);
  ASSERT_TRUE(WaitFor([&] { return client.stream.size() > 0 && client.states.size() > 0; }));
  // Stream lists follow the server's six joints.
  EXPECT_EQ(client.stream.Last().value().joint().link_position().size(), 6u);

  // SIGTERM gives exit status 0 with this client still connected.
  EXPECT_EQ(WEXITSTATUS(server.Stop(SIGTERM)), 0);
}

}  // namespace
}  // namespace orvane::sim
