// The workers without DDS: samples are placed in their receive buffers and
// their callbacks run as the listener would run them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "support/log_capture.h"
#include "support/wait_for.h"
#include "zkt_impl/motion_commands_pub.h"
#include "zkt_impl/realtime_states_sub.h"
#include "zkt_impl/wpx_data_stream.h"
#include "zkt_impl/wpx_log_event.h"

namespace orvane::zkt_impl {
namespace {

// Widening keeps the float's exact binary value, so a comparison with 0.1 written as a double
// would fail; the widened getters are compared against this constant instead.
const double kWidened01 = 0.10000000149011612;  // the float 0.1f as a double

// A fresh subscriber answers every getter with zero or false and its message counter starts at
// zero, so a caller polling before any sample sees a defined idle state.
TEST(RealtimeStatesSub, ZerosBeforeTheFirstSample) {
  RealtimeStatesSub sub;
  EXPECT_EQ(sub.TimelinessFailures(), 0u);
  EXPECT_FALSE(sub.ProgramRunning());
  EXPECT_EQ(sub.CurrExtCtrlMode(), 0u);
  const auto g = sub.GripperStates();
  EXPECT_EQ(g.width, 0.0);
  EXPECT_EQ(g.force, 0.0);
  EXPECT_FALSE(g.is_moving);
  EXPECT_EQ(sub.msg_counter_.load(), 0u);
}

TEST(RealtimeStatesSub, KeepsTheLatestOfManySamplesWidened) {
  RealtimeStatesSub sub;
  for (std::uint64_t i = 1; i <= 50; ++i) {
    auto& s = sub.recv_msg_;
    s.system_status().program_running(i % 2 == 1);
    s.system_status().timeliness_failures(i * 1000);
    // 65535 is the largest uint16_t; the getter must pass it through as it is rather than clamp it
    // to a known mode.
    s.system_status().ctrl_mode(static_cast<std::uint16_t>(i == 50 ? 65535 : i));
    s.gripper_states().width(i == 50 ? 0.1f : 1.0f);
    s.gripper_states().force(i == 50 ? 0.1f : 2.0f);
    s.gripper_states().is_moving(i == 50);
    // SubCallback is called directly, as the listener would call it, to copy recv_msg_ into the
    // state the getters read; msg_counter_ grows by one per call.
    sub.SubCallback();
  }
  EXPECT_EQ(sub.msg_counter_.load(), 50u);
  EXPECT_EQ(sub.TimelinessFailures(), 50000u);
  EXPECT_FALSE(sub.ProgramRunning());
  EXPECT_EQ(sub.CurrExtCtrlMode(), 65535u);  // beyond the mode list, unchanged
  const auto g = sub.GripperStates();
  EXPECT_EQ(g.width, kWidened01);
  EXPECT_EQ(g.force, kWidened01);
  EXPECT_TRUE(g.is_moving);
}

// Before any sample, scalars are zero, boolean arrays are all false, joint lists are empty because
// their length comes from a sample, and fixed-size pose and wrench arrays are zero.
TEST(WPXDataStream, DefaultsBeforeTheFirstSample) {
  WPXDataStream stream;
  EXPECT_EQ(stream.GetSystemState(), 0u);
  EXPECT_EQ(stream.SafetyBoardState(), 0);
  for (bool b : stream.SafetyInputs()) EXPECT_FALSE(b);
  for (bool b : stream.GetDigitalInput()) EXPECT_FALSE(b);
  EXPECT_TRUE(stream.GetMultiContactForces().empty());
  EXPECT_TRUE(stream.GetMultiContactPos().empty());

  const auto s = stream.GetRobotStates();
  EXPECT_EQ(s.timestamp, (std::pair<int32_t, uint32_t>{0, 0}));
  // Pointers let one loop check each variable-length joint vector without copying it.
  for (const auto* v : {&s.link_position, &s.motor_position, &s.link_velocity, &s.motor_velocity,
                        &s.torque, &s.torque_des, &s.torque_dot, &s.torque_ext, &s.torque_interact,
                        &s.temperature}) {
    EXPECT_TRUE(v->empty());
  }
  for (double d : s.tcp_pose) EXPECT_EQ(d, 0.0);
  for (double d : s.flange_pose) EXPECT_EQ(d, 0.0);
  for (const auto* a : {&s.tcp_velocity, &s.ft_sensor_raw, &s.ext_wrench_in_tcp,
                        &s.ext_wrench_in_world, &s.ext_wrench_in_tcp_raw,
                        &s.ext_wrench_in_world_raw}) {
    for (double d : *a) EXPECT_EQ(d, 0.0);
  }
}

// The values every motion command and Stop check are read without the locks
// that the DDS threads hold while they copy a whole sample.
TEST(WPXDataStream, StatusReadsDoNotWaitForASampleBeingCopied) {
  WPXDataStream stream;
  RealtimeStatesSub sub;
  stream.recv_msg_.system_status().system_state(4);
  stream.recv_msg_.system_status().safety_state(-2);
  sub.recv_msg_.system_status().ctrl_mode(10);
  stream.SubCallback();
  sub.SubCallback();

  // Holding both mutexes mimics a DDS thread in the middle of a copy; a status getter that took
  // either lock would block the reader until WaitFor gives up after 2 s.
  std::unique_lock<std::mutex> copying_stream(stream.mutex_);
  std::unique_lock<std::mutex> copying_states(sub.mutex_);
  std::atomic<bool> done{false};
  std::uint16_t system_state = 0, ctrl_mode = 0;
  int safety_state = 0;
  std::thread reader([&] {
    system_state = stream.GetSystemState();
    safety_state = stream.SafetyBoardState();
    ctrl_mode = sub.CurrExtCtrlMode();
    done = true;
  });
  EXPECT_TRUE(orvane::test::WaitFor([&] { return done.load(); }, std::chrono::seconds(2)));
  // The locks are released only after the wait, so a getter that did lock could not finish in time
  // and pass; releasing before the join keeps a blocked reader from hanging the test.
  copying_stream.unlock();
  copying_states.unlock();
  reader.join();
  EXPECT_EQ(system_state, 4u);
  EXPECT_EQ(safety_state, -2);
  EXPECT_EQ(ctrl_mode, 10u);
}

// The getters return what SubCallback copied, so the later write to the receive buffer must not
// show; the single true entries at 7 and 17 prove each input array keeps its positions.
TEST(WPXDataStream, StatusValuesOfTheLatestSample) {
  WPXDataStream stream;
  auto& st = stream.recv_msg_.system_status();
  st.system_state(65535);
  st.safety_state(-1);
  st.safety_inputs()[7] = true;
  st.digital_inputs()[17] = true;
  stream.recv_msg_.joint().link_contact_force() = {0.1f, 2.0f};
  stream.recv_msg_.joint().link_contact_pos() = {3.0f};
  stream.SubCallback();
  // The receive buffer changes after the callback: the getters must not see it.
  st.system_state(1);

  EXPECT_EQ(stream.GetSystemState(), 65535u);
  EXPECT_EQ(stream.SafetyBoardState(), -1);
  const auto safety = stream.SafetyInputs();
  for (std::size_t i = 0; i < safety.size(); ++i) EXPECT_EQ(safety[i], i == 7) << i;
  const auto digital = stream.GetDigitalInput();
  for (std::size_t i = 0; i < digital.size(); ++i) EXPECT_EQ(digital[i], i == 17) << i;
  EXPECT_EQ(stream.GetMultiContactForces(), (std::vector<float>{0.1f, 2.0f}));
  EXPECT_EQ(stream.GetMultiContactPos(), (std::vector<float>{3.0f}));
}

// A stream sample is new only when the controller's time in it has gone on
// past the previous sample's: a repeated sample never is, and a controller
// clock stepped back costs only the sample that steps back. Each sample is
// still the latest for the getters.
TEST(WPXDataStream, OnlySamplesWhoseControllerTimeWentOnAreNew) {
  struct Step {
    const char* name;
    int32_t sec;
    uint32_t nanosec;
    bool is_new;
  };
  // Samples are compared on (sec, nanosec) together, so (1, 0) is after (0, 1000001); after
  // stepping back to (0, 2000000), the next sample (0, 3000000) is new, showing the comparison is
  // with the previous sample, not the latest time ever seen.
  const Step kSteps[] = {
      {"the first, at the clock's zero", 0, 0, true},
      {"repeated", 0, 0, false},
      {"1 ms on", 0, 1000000, true},
      {"1 ns on", 0, 1000001, true},
      {"repeated again", 0, 1000001, false},
      {"the next second, with fewer nanoseconds", 1, 0, true},
      {"stepped back", 0, 2000000, false},
      {"repeated after the step", 0, 2000000, false},
      {"on from where it stepped to", 0, 3000000, true},
      {"stepped back before the epoch", -1, 999000000, false},
      {"on from there", -1, 999001000, true},
  };
  WPXDataStream stream;
  // No arrival is this old: a store since shows.
  const auto kUnchanged = std::chrono::steady_clock::time_point{} + std::chrono::nanoseconds(1);
  float k = 0;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.name);
    stream.recv_msg_.server_time().sec(s.sec);
    stream.recv_msg_.server_time().nanosec(s.nanosec);
    // A fresh link_position value per step confirms that a sample not counted as new still
    // replaces what GetRobotStates returns.
    stream.recv_msg_.joint().link_position() = {++k};
    // Resetting new_sample_at_ to the sentinel before each callback means any change seen
    // afterwards can only come from this call marking the sample new.
    stream.new_sample_at_.store(kUnchanged);
    stream.SubCallback();
    EXPECT_EQ(stream.new_sample_at_.load() != kUnchanged, s.is_new);
    const auto states = stream.GetRobotStates();
    EXPECT_EQ(states.timestamp, (std::pair<int32_t, uint32_t>{s.sec, s.nanosec}));
    EXPECT_EQ(states.link_position, std::vector<double>{k});
  }
}

// Every wire list gets its own values, so a list copied into the wrong field
// shows (the record's order differs from the wire's around torque_des).
TEST(WPXDataStream, GetRobotStatesMapsEveryListAndArray) {
  WPXDataStream stream;
  auto& m = stream.recv_msg_;
  // Each list gets its own base, 100 to 1000, plus its index, so a list copied into the wrong
  // field shows up as the wrong hundreds.
  auto fill = [](std::vector<float>& v, float base, std::size_t n) {
    v.resize(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = base + static_cast<float>(i);
  };
  auto& j = m.joint();
  fill(j.link_position(), 100, 7);
  fill(j.motor_position(), 200, 7);
  fill(j.link_velocity(), 300, 7);
  fill(j.motor_velocity(), 400, 7);
  fill(j.torque(), 500, 7);
  fill(j.torque_dot(), 600, 7);
  fill(j.torque_ext(), 700, 7);
  fill(j.torque_interact(), 800, 7);
  fill(j.torque_des(), 900, 7);
  fill(j.temperature(), 1000, 7);
  // Overwriting one element with 0.1f checks the float-to-double widening inside a list; the check
  // loop below skips index 0 of the base-100 list for this reason.
  j.link_position()[0] = 0.1f;
  auto& c = m.cartesian();
  // The quaternion part (w, x, y, z) = (1, 0, 0, 0) is the identity, so the world wrenches must
  // equal the tool ones.
  c.tcp_pose() = {1, 2, 3, 1, 0, 0, 0};
  for (std::size_t i = 0; i < 6; ++i) {
    c.tcp_velocity()[i] = 10.0f + i;
    c.ft_sensor_raw()[i] = 30.0f + i;
    c.ext_wrench_in_tcp()[i] = 40.0f + i;
    c.ext_wrench_in_tcp_raw()[i] = 50.0f + i;
  }
  for (std::size_t i = 0; i < 7; ++i) c.flange_pose()[i] = 20.0f + i;
  // A negative second and the largest uint32_t nanosecond check that the timestamp is copied as it
  // stands, without normalising.
  m.server_time().sec(-1);
  m.server_time().nanosec(4294967295u);
  stream.SubCallback();

  const auto s = stream.GetRobotStates();
  EXPECT_EQ(s.timestamp, (std::pair<int32_t, uint32_t>{-1, 4294967295u}));
  struct ListCase {
    const char* name;
    const std::vector<double>* field;
    double base;
  };
  const ListCase kLists[] = {
      {"link_position", &s.link_position, 100}, {"motor_position", &s.motor_position, 200},
      {"link_velocity", &s.link_velocity, 300}, {"motor_velocity", &s.motor_velocity, 400},
      {"torque", &s.torque, 500},               {"torque_dot", &s.torque_dot, 600},
      {"torque_ext", &s.torque_ext, 700},       {"torque_interact", &s.torque_interact, 800},
      {"torque_des", &s.torque_des, 900},       {"temperature", &s.temperature, 1000},
  };
  for (const auto& l : kLists) {
    SCOPED_TRACE(l.name);
    ASSERT_EQ(l.field->size(), 7u);
    for (std::size_t i = l.base == 100 ? 1 : 0; i < 7; ++i) EXPECT_EQ((*l.field)[i], l.base + i);
  }
  EXPECT_EQ(s.link_position[0], kWidened01);
  EXPECT_EQ(s.tcp_pose, (std::array<double, 7>{1, 2, 3, 1, 0, 0, 0}));
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.tcp_velocity[i], 10.0 + i);
    EXPECT_EQ(s.ft_sensor_raw[i], 30.0 + i);
    EXPECT_EQ(s.ext_wrench_in_tcp[i], 40.0 + i);
    EXPECT_EQ(s.ext_wrench_in_tcp_raw[i], 50.0 + i);
    // Identity orientation: the world wrenches equal the tool ones.
    EXPECT_EQ(s.ext_wrench_in_world[i], 40.0 + i);
    EXPECT_EQ(s.ext_wrench_in_world_raw[i], 50.0 + i);
  }
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(s.flange_pose[i], 20.0 + i);
}

TEST(WPXDataStream, JointVectorsFollowTheListLengthOfEachSample) {
  WPXDataStream stream;
  // Lengths 7, 6, 8 and 0 in turn show that the output vector takes each sample's list length
  // rather than a fixed joint count; link_position, never filled, stays empty.
  for (std::size_t n : {7u, 6u, 8u, 0u}) {
    SCOPED_TRACE(n);
    stream.recv_msg_.joint().torque_ext().assign(n, 1.5f);
    stream.SubCallback();
    const auto s = stream.GetRobotStates();
    EXPECT_EQ(s.torque_ext, std::vector<double>(n, 1.5));
    EXPECT_TRUE(s.link_position.empty());
  }
}

// SetExtWrenchInWorld takes the quaternion from tcp_pose[3..6] and rotates force (0..2) and torque
// (3..5) as separate vectors. A half turn about z maps (1, 2, 3) to (-1, -2, 3); (3, 0, 3, 0)
// normalises to (h, 0, h, 0), a quarter turn about y taking (1, 2, 3) to (3, 2, -1); a zero
// quaternion counts as identity.
TEST(WPXDataStream, WrenchRotationTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::array<double, 6> f = {1, 2, 3, 4, 5, 6};
  const double h = 0.7071068;
  struct Case {
    const char* name;
    std::array<double, 4> q;  // w, x, y, z
    std::array<double, 6> want;
  };
  const Case kCases[] = {
      {"zero quaternion: identity", {0, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
      {"scaled identity is normalised", {2, 0, 0, 0}, {1, 2, 3, 4, 5, 6}},
      {"half turn about z", {0, 0, 0, 1}, {-1, -2, 3, -4, -5, 6}},
      {"quarter turn about z", {h, 0, 0, h}, {-2, 1, 3, -5, 4, 6}},
      {"half turn about x", {0, 1, 0, 0}, {1, -2, -3, 4, -5, -6}},
      {"quarter turn about y, not normalised", {3, 0, 3, 0}, {3, 2, -1, 6, 5, -4}},
  };
  WPXDataStream stream;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    orvane::zkt::RobotStates s{};
    s.tcp_pose = {9, 9, 9, c.q[0], c.q[1], c.q[2], c.q[3]};
    s.ext_wrench_in_tcp = f;
    for (std::size_t i = 0; i < 6; ++i) s.ext_wrench_in_tcp_raw[i] = 10 * f[i];
    stream.SetExtWrenchInWorld(s);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_NEAR(s.ext_wrench_in_world[i], c.want[i], 1e-6) << i;
      EXPECT_NEAR(s.ext_wrench_in_world_raw[i], 10 * c.want[i], 1e-5) << i;
    }
    // The pose itself is not normalised in place.
    EXPECT_EQ(s.tcp_pose[3], c.q[0]);
  }

  orvane::zkt::RobotStates s{};
  // With a NaN component the test requires NaN in every world component, not the identity used for
  // a zero quaternion.
  s.tcp_pose = {0, 0, 0, nan, 0, 0, 1};
  s.ext_wrench_in_tcp = f;
  stream.SetExtWrenchInWorld(s);
  for (double d : s.ext_wrench_in_world) EXPECT_TRUE(std::isnan(d));
}

// Levels 1 to 4 are logged at info, warn, err and critical; 0, 5 and 65535 produce no line. Each
// event is appended to events_ whatever its level, and probable_causes, never set, stays empty.
TEST(WPXLogEvent, LevelDecidesTheLogLevelEveryEventIsStored) {
  struct Case {
    std::uint16_t level;
    std::optional<spdlog::level::level_enum> logged;
  };
  const Case kCases[] = {
      {0, std::nullopt},
      {1, spdlog::level::info},
      {2, spdlog::level::warn},
      {3, spdlog::level::err},
      {4, spdlog::level::critical},
      {5, std::nullopt},
      {65535, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    // A fresh capture and log object per case keep the expected counts at one line and one event.
    test::LogCapture capture;
    WPXLogEvent log;
    log.recv_msg_.level(c.level);
    log.recv_msg_.id(17);
    log.recv_msg_.description("Joint 3 over temperature");
    log.recv_msg_.consequences("stop");
    log.SubCallback();
    ASSERT_EQ(log.events_.size(), 1u);
    EXPECT_EQ(log.events_[0].level, c.level);
    EXPECT_EQ(log.events_[0].id, 17);
    EXPECT_EQ(log.events_[0].description, "Joint 3 over temperature");
    EXPECT_EQ(log.events_[0].consequences, "stop");
    EXPECT_EQ(log.events_[0].probable_causes, "");
    const auto lines = capture.lines();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, *c.logged);
      EXPECT_EQ(lines[0].text, "[Event Log] [17] Joint 3 over temperature");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// Identical events are not merged: both copies are stored and logged, and their timestamps do not
// decrease in arrival order.
TEST(WPXLogEvent, DuplicatesAreKeptInArrivalOrder) {
  test::LogCapture capture;
  WPXLogEvent log;
  log.recv_msg_.level(1);
  log.recv_msg_.id(5);
  log.recv_msg_.description("same");
  log.SubCallback();
  log.SubCallback();
  log.recv_msg_.id(6);
  log.SubCallback();
  ASSERT_EQ(log.events_.size(), 3u);
  EXPECT_EQ(log.events_[0].id, 5);
  EXPECT_EQ(log.events_[1].id, 5);
  EXPECT_EQ(log.events_[2].id, 6);
  EXPECT_LE(log.events_[0].timestamp, log.events_[1].timestamp);
  EXPECT_EQ(capture.Count("[Event Log] [5] same"), 2u);
}

// Setting the cartesian commands after the joint ones replaces only the cartesian part and the
// sequence number (6 replaces 5) of the pending message; Clear resets it to a default-constructed
// message.
TEST(MotionCommandsPub, PendingMessageKeepsTheOtherPart) {
  MotionCommandsPub pub;
  zkt_msgs::msg::JointCommands j;
  j.position() = {1, 2, 3};
  zkt_msgs::msg::CartesianCommands c;
  c.pose()[0] = 4;
  pub.SetJointCommands(j, 5);
  pub.SetCartesianCommands(c, 6);
  EXPECT_EQ(pub.pending_msg_.sequence_num(), 6u);
  EXPECT_EQ(pub.pending_msg_.joint_commands(), j);
  EXPECT_EQ(pub.pending_msg_.cartesian_commands(), c);
  pub.Clear();
  EXPECT_EQ(pub.pending_msg_, zkt_msgs::msg::MotionCommands());
}

// Without Init there is no publisher, so Publish returns 300000, the value the RPC fixture names
// kFailed, and logs an error.
TEST(MotionCommandsPub, PublishWithoutPublisherFails) {
  test::LogCapture capture;
  MotionCommandsPub pub;
  EXPECT_EQ(pub.Publish().code, 300000);
  EXPECT_TRUE(capture.Has(spdlog::level::err,
                          "[orvane::zkt::Robot] Failed to publish motion commands message"));
}

}  // namespace
}  // namespace orvane::zkt_impl
