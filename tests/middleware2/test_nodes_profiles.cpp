// Participant nodes, QoS profiles and endpoint creation, read back from the library.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "middleware2/dds_endpoint.h"
#include "middleware2/fastdds_publisher.h"
#include "middleware2/fastdds_rpc_client.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "support/expect_throw.h"
#include "support/log_capture.h"
#include "support/scheduling.h"
#include "support/test_serial.h"
#include "support/wait_for.h"

namespace orvane::middleware2 {
namespace {

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastdds::rtps;
using test::NextTestSerial;

// Whitelist that limits UDP to loopback. Tests read it back from the participant's UDP transport.
const std::vector<std::string> kLoopback{"127.0.0.1"};

// The library deletes a participant only when no publisher, subscriber or
// topic is left on it: true when it did. The node then has nothing to delete.
template <class Node>
bool DeletedEmpty(Node& node) {
  // Deletes through the factory rather than through the node, so failure shows as a return code.
  // RETCODE_OK comes back only when nothing was left on the participant.
  const auto ret =
      dds::DomainParticipantFactory::get_instance()->delete_participant(node.participant_);
  if (ret != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) return false;
  node.participant_ = nullptr;
  return true;
}

// ---------------------------------------------------------------- nodes

TEST(NodesTest, TransportsInOrderWithTheirSettings) {
  struct Case {
    const char* name;
    bool realtime;
    uint32_t shm_size;
    std::vector<std::string> whitelist;
  };
  // A non-zero shm_size adds a shared-memory transport ahead of UDP. The empty-whitelist case
  // checks that the list is passed through unchanged.
  const Case kCases[] = {
      {"default, no shared memory", false, 0, kLoopback},
      {"default, shared memory first", false, 1 << 20, {"127.0.0.1", "127.0.0.2"}},
      {"default, empty whitelist", false, 0, {}},
      {"real-time", true, 0, kLoopback},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<DefaultNode> def;
    std::unique_ptr<RealtimeUdpNode> rt;
    dds::DomainParticipant* participant;
    if (c.realtime) {
      rt = std::make_unique<RealtimeUdpNode>("node_rt", 10, c.whitelist);
      participant = rt->participant_;
    } else {
      def = std::make_unique<DefaultNode>("node_default", c.shm_size, 10, c.whitelist);
      participant = def->participant_;
    }
    ASSERT_NE(participant, nullptr);
    EXPECT_EQ(participant->get_domain_id(), 10u);
    const auto qos = participant->get_qos();
    EXPECT_EQ(qos.name().to_string(), c.realtime ? "node_rt" : "node_default");
    // Built-in transports are off, so only the user transports checked below carry traffic.
    EXPECT_FALSE(qos.transport().use_builtin_transports);
    const auto& discovery = qos.wire_protocol().builtin.discovery_config;
    // Every node announces itself 100 times at start and uses simple participant and endpoint
    // discovery.
    EXPECT_EQ(discovery.initial_announcements.count, 100u);
    EXPECT_EQ(discovery.discoveryProtocol, eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE);
    EXPECT_TRUE(discovery.use_SIMPLE_EndpointDiscoveryProtocol);

    const auto& transports = qos.transport().user_transports;
    // There is always exactly one UDP transport, plus shared memory when shm_size is not zero.
    // With 1 << 20 that makes two, the first sized 1,048,576 octets.
    const size_t expected = c.shm_size != 0 ? 2 : 1;
    ASSERT_EQ(transports.size(), expected);
    if (c.shm_size != 0) {
      auto shm = std::dynamic_pointer_cast<rtps::SharedMemTransportDescriptor>(transports[0]);
      ASSERT_NE(shm, nullptr);
      EXPECT_EQ(shm->segment_size(), c.shm_size);
    }
    // UDP is always the last transport, hence back(), whether or not shared memory precedes it.
    auto udp = std::dynamic_pointer_cast<rtps::UDPv4TransportDescriptor>(transports.back());
    ASSERT_NE(udp, nullptr);
    EXPECT_EQ(udp->interfaceWhiteList, c.whitelist);
    // Only the real-time node sends without blocking.
    EXPECT_EQ(udp->non_blocking_send, c.realtime);
  }
}

TEST(NodesTest, LongParticipantNameIsCutAt255) {
  // Letters cycle from a to z, so the stored text would differ from name.substr(0, 255) if the cut
  // came at any other length.
  std::string name(300, 'x');
  for (size_t i = 0; i < name.size(); ++i) name[i] = static_cast<char>('a' + i % 26);
  DefaultNode node(name, 0, 10, kLoopback);
  const std::string stored = node.participant_->get_qos().name().to_string();
  EXPECT_EQ(stored, name.substr(0, 255));
}

// The threads a node's participant starts: those of the process that came
// with it.
template <class Make>
std::vector<int> PoliciesOfThreadsStartedBy(Make make) {
  // Snapshots the process's thread ids before and after making the node, and counts any new id as
  // the node's. The node is still alive while their policies are read.
  const std::set<pid_t> before = test::Threads();
  auto node = make();
  std::vector<pid_t> started;
  for (pid_t id : test::Threads()) {
    if (before.count(id) == 0) started.push_back(id);
  }
  return test::PoliciesOf(started);
}

// A node's participant starts its threads at ordinary priority whoever makes
// it: one of them waits for other threads by spinning (the asynchronous
// writers' thread, while a writer removes a sample), and at a real-time
// priority it kept them from their cores, on two cores for good. The thread
// that makes the node keeps its own priority.
TEST(NodesTest, TheRealTimeNodesThreadsStartAtOrdinaryPriorityEvenWhenARealTimeThreadMakesIt) {
  // The library's process-wide threads, started by the first participant,
  // are no node's.
  DefaultNode first("first", 0, 10, kLoopback);
  std::thread([] {
    // The lowest SCHED_FIFO priority is enough to make this a real-time thread. Raising succeeds
    // only where the process may, which the next check ties to ProcessMayRaise.
    sched_param lowest{};
    lowest.sched_priority = sched_get_priority_min(SCHED_FIFO);
    const bool raised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &lowest) == 0;
    EXPECT_EQ(raised, test::ProcessMayRaise());
    // The policy the creating thread must still have after making both nodes.
    const int creator = raised ? SCHED_FIFO : SCHED_OTHER;
    const auto realtime = PoliciesOfThreadsStartedBy(
        [] { return std::make_unique<RealtimeUdpNode>("realtime", 10, kLoopback); });
    ASSERT_FALSE(realtime.empty());
    // Every new thread must be SCHED_OTHER, even when its creator runs SCHED_FIFO.
    EXPECT_EQ(realtime, std::vector<int>(realtime.size(), SCHED_OTHER));
    const auto ordinary_node = PoliciesOfThreadsStartedBy(
        [] { return std::make_unique<DefaultNode>("default", 0, 10, kLoopback); });
    ASSERT_FALSE(ordinary_node.empty());
    EXPECT_EQ(ordinary_node, std::vector<int>(ordinary_node.size(), SCHED_OTHER));
    // sched_getscheduler(0) reads the calling thread's policy.
    EXPECT_EQ(sched_getscheduler(0), creator);
  }).join();
}

// A sample written in this process may be handed to a real-time reader on
// the writer's own thread: that thread is the program's and keeps its
// priority (only the participant's receiving thread is raised, which the
// echo through another process shows).
TEST(NodesTest, TheRealTimeNodeLeavesAThreadThatHandsItASampleAsItWas) {
  using Type = zkt_msgs::msg::RealtimeStatesPubSubType;
  const std::string topic = NextTestSerial() + "/in_process";
  const RealtimeUdpNode node("realtime", 10, kLoopback);
  // Reader and writer sit on two participants in the same process, so a sample can be delivered on
  // the writing thread.
  const RealtimeUdpNode peer("realtime peer", 10, kLoopback);
  std::thread([&] {
    std::atomic<bool> delivered{false};
    Type::type buffer;
    // delivered is atomic because the library's delivering thread sets it while the WaitFor loop
    // reads it.
    FastDDSSubscriber<Type> sub(node.participant_, topic, [&] { delivered = true; }, &buffer, 1);
    sub.InitializeRealtimeSocketProfile();
    FastDDSPublisher<Type> pub(peer.participant_, topic);
    pub.InitializeRealtimeSocketProfile(true);
    Type::type sample;
    // Best effort: a sample written before the reader matched is lost.
    EXPECT_TRUE(test::WaitFor([&] {
      // Writes again on every poll until one sample has been delivered.
      pub.writer_->write(&sample);
      return delivered.load();
    }));
    // This thread started ordinary and must still be ordinary after delivery.
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
  }).join();
}

// ---------------------------------------------------------------- profiles

class ProfilesTest : public ::testing::Test {
 protected:
  // Each test gets its own participant on domain 10 and a fresh serial for its topic names.
  DefaultNode node_{"profiles", 0, 10, kLoopback};
  std::string serial_ = NextTestSerial();
  zkt_msgs::msg::RealtimeStates buffer_;
};

// Holds the reliability and the four history and resource figures that differ between profiles.
// ExpectProfile checks everything else, which both profiles share.
struct Expected {
  dds::ReliabilityQosPolicyKind reliability;
  int32_t depth, max_samples, per_instance, allocated;
};

template <class Qos>
void ExpectProfile(const Qos& qos, const Expected& e) {
  // Common to both profiles: volatile durability, keep-last history, one extra sample,
  // preallocated-with-realloc history memory, and data sharing off with no directory or domain
  // ids.
  EXPECT_EQ(qos.durability().kind, dds::VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(qos.reliability().kind, e.reliability);
  EXPECT_EQ(qos.history().kind, dds::KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(qos.history().depth, e.depth);
  EXPECT_EQ(qos.resource_limits().max_samples, e.max_samples);
  EXPECT_EQ(qos.resource_limits().max_samples_per_instance, e.per_instance);
  EXPECT_EQ(qos.resource_limits().allocated_samples, e.allocated);
  EXPECT_EQ(qos.resource_limits().extra_samples, 1);
  EXPECT_EQ(qos.endpoint().history_memory_policy,
            eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE);
  EXPECT_EQ(qos.data_sharing().kind(), dds::OFF);
  EXPECT_TRUE(qos.data_sharing().shm_directory().empty());
  EXPECT_TRUE(qos.data_sharing().domain_ids().empty());
}

TEST_F(ProfilesTest, DefaultProfileClampsDepth) {
  struct Case {
    int depth;
    int32_t want;
  };
  // Depths below 1 become 1, so 0 and -7 both give 1, while 10 and 1 are kept as they are.
  const Case kCases[] = {{10, 10}, {1, 1}, {0, 1}, {-7, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.depth);
    // Each case takes its own topic name, since one participant can hold a given topic name only
    // once.
    const std::string topic = serial_ + "/depth" + std::to_string(c.depth);
    FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType> sub(node_.participant_, topic,
                                                                   nullptr, &buffer_, 1);
    sub.InitializeDefaultProfile(c.depth);
    FastDDSPublisher<zkt_msgs::msg::RealtimeStatesPubSubType> pub(node_.participant_,
                                                                  topic + "/pub");
    pub.InitializeDefaultProfile(c.depth);
    // For depth 10 this expects history 10, max_samples 100, and per-instance and allocated 10.
    // For depth 0 the clamped 1 gives 1, 10, 1 and 1.
    const Expected e{dds::RELIABLE_RELIABILITY_QOS, c.want, 10 * c.want, c.want, c.want};
    ExpectProfile(sub.reader_->get_qos(), e);
    ExpectProfile(pub.writer_->get_qos(), e);
    // Default-profile writers always publish asynchronously.
    EXPECT_EQ(pub.writer_->get_qos().publish_mode().kind, dds::ASYNCHRONOUS_PUBLISH_MODE);
    // Only the real-time profile shortens the blocking time.
    EXPECT_EQ(sub.reader_->get_qos().reliability().max_blocking_time,
              sub.dds_subscriber_->get_default_datareader_qos().reliability().max_blocking_time);
    EXPECT_EQ(pub.writer_->get_qos().reliability().max_blocking_time,
              pub.dds_publisher_->get_default_datawriter_qos().reliability().max_blocking_time);
    // The topic carries the "rt/" prefix, and its type is the generated DDS name of
    // RealtimeStates.
    EXPECT_EQ(sub.topic_->get_name(), "rt/" + topic);
    EXPECT_EQ(sub.topic_->get_type_name(), "zkt_msgs::msg::dds_::RealtimeStates_");
  }
}

TEST(ProfileDepthTest, TenfoldOfDepthFitsTheSampleCount) {
  // INT_MAX clamps to INT_MAX / 10 = 214748364, whose tenfold 2147483640 still fits max_samples in
  // int32. INT_MIN clamps to 1, like any depth below 1.
  EXPECT_EQ(ClampDefaultDepth(INT_MAX), INT_MAX / 10);
  EXPECT_EQ(ClampDefaultDepth(INT_MAX / 10), INT_MAX / 10);
  EXPECT_EQ(ClampDefaultDepth(INT_MIN), 1);
}

TEST_F(ProfilesTest, RealtimeProfileForReadersAndBothWriterModes) {
  // The real-time profile: best effort, depth 1, max_samples 10, and per-instance and allocated 1.
  const Expected e{dds::BEST_EFFORT_RELIABILITY_QOS, 1, 10, 1, 1};
  FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType> sub(node_.participant_, serial_,
                                                                 nullptr, &buffer_, 1);
  sub.InitializeRealtimeSocketProfile();
  ExpectProfile(sub.reader_->get_qos(), e);
  // Duration_t(0, 50000) is 50,000 ns, that is 50 µs.
  EXPECT_EQ(sub.reader_->get_qos().reliability().max_blocking_time,
            eprosima::fastrtps::Duration_t(0, 50000));
  // The reader calls back through the endpoint's own listener; writers have none.
  EXPECT_EQ(sub.reader_->get_listener(), &sub.listener_);

  // true selects synchronous publishing and false asynchronous. The rest of the profile is the
  // same in both modes.
  for (bool synchronous : {true, false}) {
    SCOPED_TRACE(synchronous);
    FastDDSPublisher<zkt_msgs::msg::RealtimeStatesPubSubType> pub(
        node_.participant_, serial_ + (synchronous ? "/sync" : "/async"));
    pub.InitializeRealtimeSocketProfile(synchronous);
    const auto qos = pub.writer_->get_qos();
    ExpectProfile(qos, e);
    EXPECT_EQ(qos.reliability().max_blocking_time, eprosima::fastrtps::Duration_t(0, 50000));
    EXPECT_EQ(qos.publish_mode().kind,
              synchronous ? dds::SYNCHRONOUS_PUBLISH_MODE : dds::ASYNCHRONOUS_PUBLISH_MODE);
    EXPECT_EQ(pub.writer_->get_listener(), nullptr);
  }
}

TEST_F(ProfilesTest, TopicNamesCarryThePrefix) {
  FastDDSSubscriber<std_msgs::msg::BoolPubSubType>::MessageType flag;
  // An empty name still gets the prefix, giving exactly "rt/".
  FastDDSSubscriber<std_msgs::msg::BoolPubSubType> empty(node_.participant_, "", nullptr, &flag, 1);
  EXPECT_EQ(empty.topic_name_, "rt/");
  // The RPC client derives both topics from one base, with "_request" and "_reply" after the
  // prefix.
  FastDDSRpcClient<zkt_msgs::msg::RPCRequestPubSubType, zkt_msgs::msg::RPCReplyPubSubType> client(
      node_.participant_, serial_);
  EXPECT_EQ(client.request_pub_->topic_->get_name(), "rt/" + serial_ + "_request");
  EXPECT_EQ(client.reply_sub_->topic_->get_name(), "rt/" + serial_ + "_reply");
}

// ---------------------------------------------------------------- creation failures

TEST_F(ProfilesTest, SubscriberArgumentChecks) {
  struct Case {
    const char* name;
    bool null_buffer;
    unsigned factor;
    const char* text;
  };
  // A null buffer is checked first. With a null buffer and factor 0 the error is still
  // invalid_argument about <message>, and a zero factor alone gives out_of_range.
  const Case kCases[] = {
      {"null buffer", true, 1, "Input param <message> is nullptr"},
      {"null buffer and factor 0: the buffer comes first", true, 0,
       "Input param <message> is nullptr"},
      {"factor 0", false, 0, "Input param <filtering_factor> must be positive"},
  };
  using Sub = FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType>;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto* buffer = c.null_buffer ? nullptr : &buffer_;
    const std::type_info& type =
        c.null_buffer ? typeid(std::invalid_argument) : typeid(std::out_of_range);
    // The exception type must match exactly, not merely derive from the expected one, and its text
    // must match too.
    test::ExpectThrowExactly(
        [&] { Sub sub(node_.participant_, serial_, [] {}, buffer, c.factor); }, type, c.text);
  }
}

// A failed profile leaves nothing on the participant: once the endpoints that
// did get made are gone, the participant holds no entity at all.
TEST_F(ProfilesTest, DuplicateTopicFailsAndLeavesNothing) {
  using Type = zkt_msgs::msg::RealtimeStatesPubSubType;
  {
    // The first endpoints take both topic names, so the second ones below collide with them.
    FastDDSSubscriber<Type> first_sub(node_.participant_, serial_, nullptr, &buffer_, 1);
    first_sub.InitializeRealtimeSocketProfile();
    FastDDSPublisher<Type> first_pub(node_.participant_, serial_ + "/pub");
    first_pub.InitializeRealtimeSocketProfile(true);

    FastDDSSubscriber<Type> second_sub(node_.participant_, serial_, nullptr, &buffer_, 1);
    // The second subscriber constructs without error and fails only at Initialize, when it creates
    // its topic.
    test::ExpectThrow<std::runtime_error>([&] { second_sub.InitializeDefaultProfile(10); },
                                          "Failed to create DDS subscriber topic");
    // After the failure every handle is null, so nothing partly made is kept.
    EXPECT_EQ(second_sub.dds_subscriber_, nullptr);
    EXPECT_EQ(second_sub.topic_, nullptr);
    EXPECT_EQ(second_sub.reader_, nullptr);

    FastDDSPublisher<Type> second_pub(node_.participant_, serial_ + "/pub");
    test::ExpectThrow<std::runtime_error>(
        [&] { second_pub.InitializeRealtimeSocketProfile(false); },
        "Failed to create DDS publisher topic");
    EXPECT_EQ(second_pub.dds_publisher_, nullptr);
    EXPECT_EQ(second_pub.writer_, nullptr);
    // The first endpoints are untouched.
    EXPECT_EQ(node_.participant_->lookup_topicdescription("rt/" + serial_), first_sub.topic_);
  }
  // Once the scope's endpoints are destroyed the participant can be deleted. That shows the failed
  // endpoints left no entity behind.
  EXPECT_TRUE(DeletedEmpty(node_));
}

TEST_F(ProfilesTest, UnregisteredTypeFailsAtTheTopic) {
  using Type = zkt_msgs::msg::RPCReplyPubSubType;
  const std::string type_name = "zkt_msgs::msg::dds_::RPCReply_";
  zkt_msgs::msg::RPCReply reply;
  {
    // Constructing the subscriber registers the type, which is why unregister succeeds. After
    // that, topic creation in Initialize fails.
    FastDDSSubscriber<Type> sub(node_.participant_, serial_, nullptr, &reply, 1);
    ASSERT_EQ(node_.participant_->unregister_type(type_name), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
    test::ExpectThrow<std::runtime_error>([&] { sub.InitializeDefaultProfile(10); },
                                          "Failed to create DDS subscriber topic");
    EXPECT_EQ(sub.dds_subscriber_, nullptr);
  }
  {
    // The publisher registers the type again on construction, hence the second unregister.
    FastDDSPublisher<Type> pub(node_.participant_, serial_);
    ASSERT_EQ(node_.participant_->unregister_type(type_name), eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
    test::ExpectThrow<std::runtime_error>([&] { pub.InitializeDefaultProfile(10); },
                                          "Failed to create DDS publisher topic");
    EXPECT_EQ(pub.dds_publisher_, nullptr);
  }
  // Neither failure left a topic behind on the participant.
  EXPECT_EQ(node_.participant_->lookup_topicdescription("rt/" + serial_), nullptr);
  EXPECT_TRUE(DeletedEmpty(node_));
}

// The endpoint core, at each step where creation can fail: what it made is
// gone before the exception leaves, so the participant can be deleted.
TEST(EndpointCoreTest, FailureAtAnyStepLeavesTheParticipantEmpty) {
  using Type = zkt_msgs::msg::RealtimeStatesPubSubType;
  // Persistent durability needs a plugin the nodes do not load: refused at the writer or reader.
  dds::DataWriterQos bad_writer = dds::DATAWRITER_QOS_DEFAULT;
  // Persistent durability is refused when the writer or reader is created, after its topic and
  // publisher or subscriber already exist.
  bad_writer.durability().kind = dds::PERSISTENT_DURABILITY_QOS;
  dds::DataReaderQos bad_reader = dds::DATAREADER_QOS_DEFAULT;
  bad_reader.durability().kind = dds::PERSISTENT_DURABILITY_QOS;
  dds::DataWriterQos good_writer = dds::DATAWRITER_QOS_DEFAULT;
  dds::DataReaderQos good_reader = dds::DATAREADER_QOS_DEFAULT;

  struct Case {
    const char* name;
    bool writer;
    bool registered;
    bool bad_qos;
    const char* text;
  };
  const Case kCases[] = {
      {"writer: unregistered type", true, false, false, "Failed to create DDS publisher topic"},
      {"writer: inconsistent QoS", true, true, true, "Failed to create DDS data writer"},
      {"reader: unregistered type", false, false, false, "Failed to create DDS subscriber topic"},
      {"reader: inconsistent QoS", false, true, true, "Failed to create DDS reader"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DefaultNode node("core", 0, 10, kLoopback);
    auto* participant = node.participant_;
    // "not_registered" makes the topic step fail. With registered set, the real name gets past the
    // topic, and the bad QoS makes the writer or reader step fail instead.
    std::string type_name = "not_registered";
    if (c.registered) type_name = RegisterType<Type>(participant).get_type_name();
    // DdsWriter and DdsReader take the full topic name, so the prefix is added here by hand.
    const std::string topic = "rt/" + NextTestSerial();
    test::ExpectThrow<std::runtime_error>(
        [&] {
          if (c.writer) {
            DdsWriter w(participant, topic, type_name, c.bad_qos ? bad_writer : good_writer);
          } else {
            DdsReader r(participant, topic, type_name, c.bad_qos ? bad_reader : good_reader);
          }
        },
        c.text);
    // Each case uses a fresh node. Successful deletion shows that the failing step undid
    // everything made before it.
    EXPECT_TRUE(DeletedEmpty(node));
  }
}

TEST(EndpointCoreTest, ChannelEndpointsUseTheChannelTopicsAndUndoAHalfMadePair) {
  using Req = zkt_msgs::msg::RPCRequestPubSubType;
  using Rep = zkt_msgs::msg::RPCReplyPubSubType;
  DefaultNode node("core", 0, 10, kLoopback);
  // Carries the two type names and the writer and reader QoS that requester and replier share.
  ChannelSetup setup{RegisterType<Req>(node.participant_).get_type_name(),
                   RegisterType<Rep>(node.participant_).get_type_name(),
                   dds::DATAWRITER_QOS_DEFAULT, dds::DATAREADER_QOS_DEFAULT};
  const std::string base = NextTestSerial();
  {
    RequesterEndpoints requester(node.participant_, base, setup, nullptr);
    EXPECT_EQ(requester.request().topic()->get_name(), "rt/" + base + "_request");
    EXPECT_EQ(requester.reply().topic()->get_name(), "rt/" + base + "_reply");
    // The serving side on another participant matches it.
    DefaultNode other("core_other", 0, 10, kLoopback);
    // Registration is per participant, so both types are registered again on other before its
    // replier is made.
    setup.request_type = RegisterType<Req>(other.participant_).get_type_name();
    setup.reply_type = RegisterType<Rep>(other.participant_).get_type_name();
    {
      ReplierEndpoints replier(other.participant_, base, setup, nullptr);
      EXPECT_EQ(replier.request().topic()->get_name(), "rt/" + base + "_request");
      // Each of the four endpoints must see exactly one match, its counterpart on the other
      // participant.
      EXPECT_TRUE(test::WaitFor([&] {
        return requester.request().matched() == 1 && requester.reply().matched() == 1 &&
               replier.request().matched() == 1 && replier.reply().matched() == 1;
      }));
    }
    // With the replier destroyed at the end of its scope, the other participant deletes cleanly.
    EXPECT_TRUE(DeletedEmpty(other));
  }
  // The second endpoint of a pair fails (its topic already exists): the first goes too.
  auto* taken = node.participant_->create_topic("rt/" + base + "_reply", setup.reply_type,
                                                dds::TOPIC_QOS_DEFAULT);
  // taken occupies the reply topic name, so the requester's second endpoint fails after the
  // request endpoint was already made.
  ASSERT_NE(taken, nullptr);
  EXPECT_THROW(RequesterEndpoints(node.participant_, base, setup, nullptr), std::runtime_error);
  // The request topic made first is gone again after the throw.
  EXPECT_EQ(node.participant_->lookup_topicdescription("rt/" + base + "_request"), nullptr);
  // taken was made by hand and must be removed by hand before the participant can be deleted.
  node.participant_->delete_topic(taken);
  EXPECT_TRUE(DeletedEmpty(node));
}

// A participant that still holds entities cannot be deleted; the node says so
// instead of leaking it silently.
TEST(NodesTest, FailedParticipantDeletionIsLogged) {
  auto node = std::make_unique<DefaultNode>("leftover", 0, 10, kLoopback);
  auto* participant = node->participant_;
  // A publisher the node does not know about keeps the participant from being deleted in the
  // node's destructor.
  auto* leftover = participant->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  ASSERT_NE(leftover, nullptr);
  test::LogCapture capture;
  // The destructor reports the failure through the log at error level and does not throw.
  node.reset();
  EXPECT_TRUE(capture.Has(spdlog::level::err,
                          "Failed to delete DDS participant leftover (code 4): entities remain on it"))
      << (capture.lines().empty() ? "no line" : capture.lines().front().text);
  // Still alive: clean up by hand.
  participant->delete_publisher(leftover);
  // Once the leftover publisher is gone, deletion succeeds.
  EXPECT_EQ(dds::DomainParticipantFactory::get_instance()->delete_participant(participant),
            eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK);
}

TEST_F(ProfilesTest, DestroyingAnEndpointWithoutProfileLeavesNothing) {
  {
    // Constructing endpoints without calling any Initialize, then destroying them, must leave no
    // topic behind.
    FastDDSPublisher<zkt_msgs::msg::RealtimeStatesPubSubType> pub(node_.participant_, serial_);
    FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType> sub(node_.participant_, serial_,
                                                                   nullptr, &buffer_, 1);
  }
  // Only the registered type remains, so the topic can still be made.
  auto* topic = node_.participant_->create_topic("rt/" + serial_,
                                                 "zkt_msgs::msg::dds_::RealtimeStates_",
                                                 dds::TOPIC_QOS_DEFAULT);
  ASSERT_NE(topic, nullptr);
  node_.participant_->delete_topic(topic);
}

// ---------------------------------------------------------------- request timeouts (no peer)

TEST(RpcWaitTest, MillisecondCountOfTimeouts) {
  struct Case {
    const char* name;
    double timeout;
    uint32_t want;
  };
  // Seconds become whole milliseconds, truncated and saturated. 2 s gives 2000, and 0.0005 s is
  // 0.5 ms, which gives 0, as NaN does. 4294967 s gives 4294967000, under UINT32_MAX (4294967295).
  // 1e7 s is 1e10 ms and saturates to UINT32_MAX.
  const Case kCases[] = {
      {"2 s", 2.0, 2000},
      {"below 1 ms", 0.0005, 0},
      {"NaN", std::nan(""), 0},
      {"within the 32-bit count", 4294967.0, 4294967000u},
      {"beyond the 32-bit count", 1e7, UINT32_MAX},
      {"huge", 1e300, UINT32_MAX},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::RpcWaitMilliseconds(c.timeout), c.want);
  }
}

}  // namespace
}  // namespace orvane::middleware2
