// Whole clients against the simulated controller (in this process).
#include <gtest/gtest.h>

#include <csignal>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>

#include "sim/sim_arm.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/wait_for.h"
#include "support/test_serial.h"
#include "zkt_impl/zkt_client.h"

namespace orvane::zkt_impl {
namespace {

using namespace std::chrono_literals;
// Each client these tests build is given this single-address interface list, so every test stays
// on the local machine.
const std::vector<std::string> kLoopback{"127.0.0.1"};

using test::WaitFor;

// The exact message Init's std::runtime_error must carry when no controller answers for `serial`.
// The test below compares it whole, so any change of wording in the client has to be made here
// too.
std::string ConnectFailureText(const std::string& serial) {
  return "[orvane::zkt::Robot] Failed to connect to [" + serial +
         "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
         "Ethernet connection with the target robot is established; c) The specified serial "
         "number of the target robot is correct; d) No firewall is active or this ZKT program is "
         "whitelisted; e) ZKT version is compatible with the target robot's software version";
}

// Counts the writers this reader matches right now, read from the DDS subscription-matched status.
// current_count falls again when a peer leaves, so a value of 1 means exactly one live peer.
int ReaderMatches(eprosima::fastdds::dds::DataReader* reader) {
  eprosima::fastdds::dds::SubscriptionMatchedStatus status;
  reader->get_subscription_matched_status(status);
  return status.current_count;
}

// The writer-side counterpart of ReaderMatches: the number of readers currently matched, from the
// publication-matched status.
int WriterMatches(eprosima::fastdds::dds::DataWriter* writer) {
  eprosima::fastdds::dds::PublicationMatchedStatus status;
  writer->get_publication_matched_status(status);
  return status.current_count;
}

class ClientTest : public ::testing::Test {
 protected:
  // Builds a full client (Init's second argument false, unlike the lite start below) for the arm's
  // serial. It expects the simulated arm to see every full-client endpoint matched. EXPECT_TRUE
  // does not end the test, so the client is returned even if matching times out.
  std::unique_ptr<ZKTClient> Connect(sim::Arm& arm, bool verbose = false) {
    auto client = std::make_unique<ZKTClient>(kLoopback, verbose);
    client->Init(arm.serial(), false);
    EXPECT_TRUE(arm.WaitMatched(sim::kFullClient));
    return client;
  }
};

// Each '-' becomes '_', including leading, trailing and adjacent dashes; other characters such as
// '.' and '_' are kept as they are.
TEST(TopicSuffix, ReplacesEveryDash) {
  EXPECT_EQ(TopicSuffix("AB-12-C"), "AB_12_C");
  EXPECT_EQ(TopicSuffix("-A--B-"), "_A__B_");
  EXPECT_EQ(TopicSuffix("ABC.12_x"), "ABC.12_x");
}

TEST_F(ClientTest, FullStartMatchesEveryEndpointAndSendsHeartbeats) {
  sim::Arm arm(test::NextTestSerial());
  test::LogCapture capture;
  auto client = Connect(arm);
  EXPECT_TRUE(client->connected_.load());
  EXPECT_FALSE(client->timeliness_limit_reached_.load());

  // Every endpoint of the client sees its peer on the controller's side as well.
  EXPECT_TRUE(WaitFor([&] {
    return WriterMatches(client->heartbeat_pub_->writer_) == 1 &&
           WriterMatches(client->motion_commands_pub_.publisher_->writer_) == 1 &&
           ReaderMatches(client->realtime_states_sub_.subscriber_->reader_) == 1 &&
           ReaderMatches(client->wpx_data_stream_.subscriber_->reader_) == 1 &&
           ReaderMatches(client->wpx_log_event_.subscriber_->reader_) == 1;
  }));

  // Heartbeats keep coming (one per 50 ms); waiting for a count, not a rate.
  const auto before = arm.heartbeat_count();
  EXPECT_TRUE(WaitFor([&] { return arm.heartbeat_count() >= before + 5; }));

  // Start-up lines, in order, with the base topic names.
  const std::string s = arm.topic_suffix();
  // Each base name must be logged exactly once with the arm's suffix appended, one line per topic
  // the full client opens.
  const char* kTopics[] = {"orvane_zkt/motion_commands/", "orvane_zkt/rt_states/",
                           "orvane_wpx/basic_stream_data/", "orvane_wpx/robot_log/"};
  for (const char* t : kTopics) {
    EXPECT_EQ(capture.Count(std::string(t) + s), 1u) << t;
  }
  EXPECT_TRUE(capture.Has(spdlog::level::debug,
                          "[orvane::zkt::Robot] Middleware topic suffix: [" + s + "]"));
  EXPECT_TRUE(capture.Has(spdlog::level::debug, "[orvane::zkt::Robot] Communication services started"));

  // Clearing before the reset means the exit lines checked below can only come from destroying the
  // client.
  capture.Clear();
  client.reset();
  EXPECT_TRUE(capture.Has(spdlog::level::debug, "Connection monitor thread exited"));
  EXPECT_TRUE(capture.Has(spdlog::level::debug, "Timeliness monitor thread exited"));
  // The exit banner comes only from verbose clients: the lite test's verbose client expects it at
  // info level.
  EXPECT_EQ(capture.Count(">>>>> Orvane ZKT exited <<<<<"), 0u);  // not verbose
}

// The real transport path: the controller in a second process.
TEST_F(ClientTest, ConnectsToAControllerInAnotherProcess) {
  // Topic names derive from the serial through TopicSuffix, so a fresh serial per test keeps this
  // controller's traffic apart from other tests' arms.
  const std::string serial = test::NextTestSerial();
  test::ChildProcess server(test::BuiltProgram("sim/orvane_sim_server"),
                            {"--joints", "6", serial});
  // Init is called only after the server reports ready, because Init without a controller throws
  // (see NoControllerGivesTheConnectFailure).
  ASSERT_TRUE(server.WaitForLine("orvane_sim_server: ready " + serial));
  ZKTClient client(kLoopback, false);
  client.Init(serial, false);
  EXPECT_TRUE(client.connected_.load());
  EXPECT_TRUE(WaitFor([&] {
    // Six link positions, because the server was started with --joints 6.
    return client.wpx_data_stream_.GetRobotStates().link_position.size() == 6;
  }));
  const auto count = client.realtime_states_sub_.msg_counter_.load();
  // A counter that keeps climbing shows states keep crossing the process boundary, not just one
  // early sample.
  EXPECT_TRUE(WaitFor([&] { return client.realtime_states_sub_.msg_counter_.load() > count + 50; }));
  // The server must exit with status 0 on SIGTERM; the client then has up to 5 s to notice the
  // silence and clear connected_.
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_TRUE(WaitFor([&] { return !client.connected_.load(); }, 5s));
}

TEST_F(ClientTest, LiteStartMakesOnlyItsThreeChannelsAndNoHeartbeat) {
  sim::Arm arm(test::NextTestSerial());
  test::LogCapture capture;
  {
    ZKTClient client(kLoopback, true);
    client.Init(arm.serial(), true);
    EXPECT_TRUE(arm.WaitMatched(sim::kLiteClient));
    // In lite mode these endpoints are never created and stay null; only the real-time states
    // subscriber exists.
    EXPECT_EQ(client.heartbeat_pub_, nullptr);
    EXPECT_EQ(client.motion_commands_pub_.publisher_, nullptr);
    EXPECT_EQ(client.wpx_data_stream_.subscriber_, nullptr);
    EXPECT_EQ(client.wpx_log_event_.subscriber_, nullptr);
    EXPECT_NE(client.realtime_states_sub_.subscriber_, nullptr);
    // States flow, yet no monitor judges them.
    EXPECT_TRUE(WaitFor([&] { return client.realtime_states_sub_.msg_counter_.load() > 10; }));
    // This wait is expected to fail: none of the four full-mode endpoints may match within 300 ms.
    EXPECT_FALSE(arm.WaitMatched(sim::kHeartbeat | sim::kMotionCommands | sim::kStream |
                                 sim::kRobotLog, 300ms));
    EXPECT_EQ(arm.heartbeat_count(), 0u);
    EXPECT_FALSE(client.connected_.load());
    EXPECT_FALSE(client.timeliness_limit_reached_.load());
    EXPECT_TRUE(client.wpx_data_stream_.GetRobotStates().link_position.empty());
  }
  // Once the client's scope has ended, the log holds no monitor exit lines and no search line: a
  // lite start neither runs the monitors nor searches.
  EXPECT_EQ(capture.Count("monitor thread exited"), 0u);
  EXPECT_EQ(capture.Count("Searching for"), 0u);
  EXPECT_TRUE(capture.Has(spdlog::level::info, ">>>>> Orvane ZKT exited <<<<<"));
}

TEST_F(ClientTest, NoControllerGivesTheConnectFailure) {
  const std::string serial = test::NextTestSerial();
  test::LogCapture capture;
  ZKTClient client(kLoopback, true);
  try {
    client.Init(serial, false);
    // Reached only if Init returns normally instead of throwing.
    FAIL() << "Init returned without a controller";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), ConnectFailureText(serial));
  }
  EXPECT_FALSE(client.connected_.load());
  EXPECT_TRUE(capture.Has(spdlog::level::info, "[orvane::zkt::Robot] Searching for [" + serial + "] ..."));
  EXPECT_EQ(capture.Count("Connected to the robot"), 0u);
  EXPECT_EQ(capture.Count("Disconnected from the robot"), 0u);
}

TEST_F(ClientTest, TwoClientsForTwoArmsKeepTheirTrafficApart) {
  sim::Arm arm_a(test::NextTestSerial());
  sim::Arm arm_b(test::NextTestSerial());
  // Distinct control modes and list lengths let each client's values show which arm they came
  // from. arm_b, whose list length is not set, is expected to report seven link positions.
  arm_a.SetControlMode(3);
  arm_b.SetControlMode(7);
  arm_a.SetListLength(sim::JointList::kLinkPosition, 5);
  auto a = Connect(arm_a);
  auto b = Connect(arm_b);

  EXPECT_TRUE(WaitFor([&] {
    return a->realtime_states_sub_.CurrExtCtrlMode() == 3 &&
           b->realtime_states_sub_.CurrExtCtrlMode() == 7 &&
           a->wpx_data_stream_.GetRobotStates().link_position.size() == 5 &&
           b->wpx_data_stream_.GetRobotStates().link_position.size() == 7;
  }));

  zkt_msgs::msg::JointCommands j;
  j.position() = {1, 2, 3, 4, 5, 6, 7};
  a->motion_commands_pub_.SetJointCommands(j, 1);
  ASSERT_EQ(a->motion_commands_pub_.Publish().code, 100000);
  ASSERT_TRUE(arm_a.WaitForMotionCommands(1, 5s));

  ASSERT_TRUE(arm_b.PublishEvent(2, 42, "only b"));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(b->wpx_log_event_.events_mutex_);
    return b->wpx_log_event_.events_.size() == 1;
  }));
  // This pause gives any crossed traffic time to show up. Then the checks confirm that no command
  // reached arm_b and no event reached client a.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(arm_b.motion_command_count(), 0u);
  std::lock_guard<std::mutex> lock(a->wpx_log_event_.events_mutex_);
  EXPECT_TRUE(a->wpx_log_event_.events_.empty());
}

TEST_F(ClientTest, PausedStatesDisconnectAndResumedStatesReconnect) {
  sim::Arm arm(test::NextTestSerial());
  test::LogCapture capture;
  auto client = Connect(arm, true);
  EXPECT_TRUE(capture.Has(spdlog::level::info, "[orvane::zkt::Robot] Connected to the robot"));

  // The stream keeps flowing: only the real-time states decide.
  arm.PauseStates();
  EXPECT_TRUE(WaitFor([&] { return !client->connected_.load(); }, 5s));
  EXPECT_TRUE(capture.Has(spdlog::level::warn,
                          "[orvane::zkt::Robot] Disconnected from the robot, waiting for "
                          "reconnection ..."));
  arm.ResumeStates();
  EXPECT_TRUE(WaitFor([&] { return client->connected_.load(); }, 5s));
  // Two connect lines: one from the first start and one after the states resume.
  EXPECT_EQ(capture.Count("Connected to the robot"), 2u);
  EXPECT_EQ(capture.Count("Disconnected from the robot"), 1u);
}

// A controller whose cumulative failure count is already high when its first
// sample arrives has not failed within the last second.
TEST_F(ClientTest, HighCountInTheFirstSampleRaisesNoTimelinessAlarm) {
  sim::Arm arm(test::NextTestSerial());
  // States are paused before the count is set, so the very first sample the client ever sees
  // already carries 5000.
  arm.PauseStates();
  arm.SetTimelinessFailures(5000);
  ZKTClient client(kLoopback, false);
  auto init = std::async(std::launch::async, [&] { client.Init(arm.serial(), false); });
  // The monitors are running once the heartbeat arrives; only then the states start.
  ASSERT_TRUE(arm.WaitForHeartbeats(2, 5s));
  arm.ResumeStates();
  // get() rethrows here any exception Init raised on the async thread.
  init.get();

  // Watch every millisecond for a bit more than one window.
  const auto end = std::chrono::steady_clock::now() + 1200ms;
  bool raised = false;
  // Polling every millisecond catches a flag that is raised only briefly, which a single read at
  // the end would miss.
  while (std::chrono::steady_clock::now() < end) {
    raised = raised || client.timeliness_limit_reached_.load();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(raised);

  // Real failures still raise it, and it clears once they leave the window.
  arm.AddTimelinessFailures(21);
  EXPECT_TRUE(WaitFor([&] { return client.timeliness_limit_reached_.load(); }, 5s));
  EXPECT_TRUE(WaitFor([&] { return !client.timeliness_limit_reached_.load(); }, 5s));
  // A limit of 0 flags a single failure.
  client.timeliness_failure_limit_.store(0.0);
  arm.AddTimelinessFailures(1);
  EXPECT_TRUE(WaitFor([&] { return client.timeliness_limit_reached_.load(); }, 5s));
}

TEST_F(ClientTest, MotionCommandSequencesReachTheController) {
  sim::Arm arm(test::NextTestSerial());
  auto client = Connect(arm);
  auto& pub = client->motion_commands_pub_;

  zkt_msgs::msg::JointCommands j;
  j.position() = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f};
  j.torque().assign(7, 0.0f);
  zkt_msgs::msg::CartesianCommands c;
  c.pose() = {0.4f, 0.0f, 0.3f, 1, 0, 0, 0};
  c.max_linear_vel(0.5f);

  std::uint64_t received = 0;
  // `received` holds the running total. Each publish waits until the arm has counted that many
  // commands, so the order of sends is kept.
  auto publish = [&] {
    ASSERT_EQ(pub.Publish().code, 100000);
    ASSERT_TRUE(arm.WaitForMotionCommands(++received, 5s));
  };

  pub.Clear();
  pub.SetJointCommands(j, 5);
  publish();
  pub.SetCartesianCommands(c, 6);
  publish();
  // Publishing again without changes resends the previous message unchanged; got[2] must equal
  // got[1].
  publish();  // the same message again
  pub.Clear();
  // After Clear, the message sent equals a default-constructed MotionCommands: sequence number and
  // both command kinds are reset.
  publish();

  const auto got = arm.motion_commands();
  ASSERT_EQ(got.size(), 4u);
  zkt_msgs::msg::MotionCommands want;
  want.sequence_num(5);
  want.joint_commands(j);
  EXPECT_EQ(got[0], want);
  want.sequence_num(6);
  // `want` keeps the joint commands set at 955, so got[1] is expected to carry both kinds.
  // SetCartesianCommands adds to the message rather than replacing it.
  want.cartesian_commands(c);
  EXPECT_EQ(got[1], want);
  EXPECT_EQ(got[2], want);
  EXPECT_EQ(got[3], zkt_msgs::msg::MotionCommands());
}

TEST_F(ClientTest, RobotEventsArriveInOrderAndAreLogged) {
  sim::Arm arm(test::NextTestSerial());
  auto client = Connect(arm);
  // The capture starts after Connect, so it counts only the event lines.
  test::LogCapture capture;
  ASSERT_TRUE(arm.PublishEvent(2, 17, "Joint 3 hot", "slows", "fan", "cool down"));
  ASSERT_TRUE(arm.PublishEvent(2, 17, "Joint 3 hot", "slows", "fan", "cool down"));
  ASSERT_TRUE(arm.PublishEvent(9, 18, ""));
  auto& log = client->wpx_log_event_;
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(log.events_mutex_);
    return log.events_.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(log.events_mutex_);
  EXPECT_EQ(log.events_[0].recommended_actions, "cool down");
  EXPECT_EQ(log.events_[1].probable_causes, "fan");
  EXPECT_EQ(log.events_[2].level, 9);
  EXPECT_EQ(log.events_[2].description, "");
  EXPECT_EQ(capture.Count("[Event Log] [17] Joint 3 hot"), 2u);
  // The third event (level 9, empty description) is stored but logs no "[18]" line, while both
  // identical events are logged.
  EXPECT_EQ(capture.Count("[Event Log] [18]"), 0u);
}

// Every field of sample k carries k, so a reader that ever mixes two samples sees it.
TEST_F(ClientTest, ReadersAlwaysSeeOneWholeSampleAt1kHz) {
  sim::Arm arm(test::NextTestSerial());
  auto stream_k = std::make_shared<std::uint32_t>(0);
  arm.EditStream([stream_k](orvane_wpx_msgs::msg::AllBasicStreamData& m) {
    // Taking k modulo 100000 keeps it well below 2^24, so the float holds it exactly and the
    // double comparisons in the reader are exact.
    const float k = static_cast<float>(++*stream_k % 100000);
    auto& j = m.joint();
    for (auto* l : {&j.link_position(), &j.motor_position(), &j.link_velocity(),
                    &j.motor_velocity(), &j.torque(), &j.torque_dot(), &j.torque_ext(),
                    &j.torque_interact(), &j.torque_des(), &j.temperature()}) {
      l->assign(7, k);
    }
    auto& c = m.cartesian();
    c.tcp_pose() = {k, k, k, 1, 0, 0, 0};
    c.ext_wrench_in_tcp().fill(k);
    c.ext_wrench_in_tcp_raw().fill(k);
    m.server_time().sec(static_cast<int32_t>(k));
  });
  auto states_k = std::make_shared<std::uint32_t>(0);
  arm.EditStates([states_k](zkt_msgs::msg::RealtimeStates& m) {
    // Taking k modulo 60000 keeps it inside the 16-bit control mode (max 65535).
    const std::uint32_t k = ++*states_k % 60000;
    m.system_status().timeliness_failures(0);
    m.system_status().ctrl_mode(static_cast<std::uint16_t>(k));
    m.gripper_states().width(static_cast<float>(k));
    // Width and force both carry k, so a reader that sees them differ has read two samples mixed.
    m.gripper_states().force(static_cast<float>(k));
    m.gripper_states().is_moving(k % 2 == 1);
  });
  auto client = Connect(arm);

  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  auto reader = [&] {
    while (!stop.load()) {
      const auto s = client->wpx_data_stream_.GetRobotStates();
      // The sample's own k is taken from its timestamp, which follows server_time.sec. Every other
      // field is then compared with it.
      const double k = s.timestamp.first;
      bool whole = s.link_position.size() == 7 && s.temperature.size() == 7 &&
                   s.tcp_pose[0] == k && s.ext_wrench_in_world[5] == k;
      for (const auto* l : {&s.link_position, &s.motor_position, &s.torque_des, &s.temperature})
        for (double d : *l) whole = whole && d == k;
      const auto g = client->realtime_states_sub_.GripperStates();
      whole = whole && g.width == g.force;
      if (!whole) ++torn;
      ++reads;
    }
  };
  // Two readers race each other and the arriving callbacks, which is what a torn read needs in
  // order to show.
  std::thread r1(reader), r2(reader);
  const auto start = arm.stream_published();
  // Let at least a few hundred samples arrive while the readers run.
  EXPECT_TRUE(WaitFor([&] { return arm.stream_published() > start + 500; }, 10s));
  stop = true;
  r1.join();
  r2.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // More than 100 states messages show that the states stream also ran during the window, not only
  // the basic stream.
  EXPECT_GT(client->realtime_states_sub_.msg_counter_.load(), 100u);
}

TEST_F(ClientTest, DestroyedWhileTheControllerStreamsAt1kHz) {
  sim::Arm arm(test::NextTestSerial());
  // Three rounds reuse one arm, so a client's teardown must leave the arm ready for the next
  // connect.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Readers share the client (as the robot classes do): the last holder
    // destroys it, here while the other one is still reading and the stream's
    // callbacks keep arriving.
    std::shared_ptr<ZKTClient> client = Connect(arm);
    EXPECT_TRUE(WaitFor([&] { return !client->wpx_data_stream_.GetRobotStates().torque.empty(); }));
    // The thread holds its own copy of the pointer, so whichever of the two releases last runs the
    // destructor, possibly on this thread.
    std::thread reader([shared = client] () mutable {
      for (int i = 0; i < 200; ++i) shared->wpx_data_stream_.GetRobotStates();
      shared.reset();
    });
    // The main reference is dropped while the reader may still be looping. Destruction then
    // happens mid-stream, with callbacks still arriving.
    client.reset();
    reader.join();
  }
}

}  // namespace
}  // namespace orvane::zkt_impl
