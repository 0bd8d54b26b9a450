// Subscriber listener fed by the peer in a second process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "middleware2/fastdds_publisher.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "support/scheduling.h"
#include "support/test_serial.h"
#include "tests/middleware2/test_support.h"

namespace orvane::middleware2 {
namespace {

namespace peer = test::peer;
using ReplySub = FastDDSSubscriber<zkt_msgs::msg::RPCReplyPubSubType>;

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = test::StartPeer(serial_);
    ASSERT_TRUE(peer_->WaitForLine("started"));
  }

  // A subscriber on the peer's sample topic that records the buffer's
  // procedure id at every callback (or has no callback at all).
  void Subscribe(unsigned factor, bool with_callback = true) {
    std::function<void()> record;
    if (with_callback) {
      record = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(buffer_.procedure_id());
        cv_.notify_all();
      };
    }
    sub_ = std::make_unique<ReplySub>(node_.participant_, peer::ListenTopic(serial_), record,
                                      &buffer_, factor);
    sub_->InitializeDefaultProfile(10);
    ASSERT_TRUE(peer_->WaitForLine("matched listen"));
    ASSERT_TRUE(test::WaitFor([&] { return test::Matched(sub_->reader_); }));
  }

  void Command(const std::string& command, const std::string& tag, const std::string& args = "") {
    ASSERT_TRUE(peer_->WriteLine(command + " " + tag + " " + args));
    ASSERT_TRUE(peer_->WaitForLine("done " + tag));
  }

  std::vector<uint32_t> WaitSeen(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    return seen_;
  }

  void TearDown() override { sub_.reset(); }  // before the buffer it writes

  std::string serial_ = test::NextTestSerial();
  DefaultNode node_{"middleware2_test", 0, peer::kDomain, {peer::kWhitelist}};
  std::unique_ptr<test::ChildProcess> peer_;
  zkt_msgs::msg::RPCReply buffer_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint32_t> seen_;
  std::unique_ptr<ReplySub> sub_;
};

TEST_F(ListenerTest, FactorThreeCallsBackOnEveryThirdSampleWithTheNewest) {
  Subscribe(3);
  Command("publish", "nine", "9");
  EXPECT_EQ(WaitSeen(3), (std::vector<uint32_t>{3, 6, 9}));
  std::lock_guard<std::mutex> lock(mutex_);  // ordered after the last callback
  EXPECT_EQ(sub_->listener_.sample_count_, 9u);
}

TEST_F(ListenerTest, WithoutCallbackSamplesStillLandInTheBufferUncounted) {
  Subscribe(1, /*with_callback=*/false);
  Command("publish", "two", "2");  // both acknowledged: both reached the reader
  // The take runs under the reader's lock, which get_unread_count takes too.
  ASSERT_TRUE(test::WaitFor([&] { return sub_->reader_->get_unread_count() == 0; }));
  EXPECT_EQ(buffer_.procedure_id(), 2u);
  EXPECT_EQ(sub_->listener_.sample_count_, 0u);
}

// A repaired loss releases every sample held back behind it with one
// notification: each is taken and reported, the buffer holding it.
TEST_F(ListenerTest, OneNotificationTakesEverySampleQueued) {
  Subscribe(1);
  sub_->reader_->set_listener(nullptr);  // the samples queue unnotified
  Command("publish", "four", "4");
  ASSERT_EQ(sub_->reader_->get_unread_count(), 4u);

  sub_->listener_.on_data_available(sub_->reader_);
  EXPECT_EQ(seen_, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(sub_->listener_.sample_count_, 4u);
  EXPECT_EQ(sub_->reader_->get_unread_count(), 0u);
}

TEST_F(ListenerTest, MalformedSampleIsDroppedAndTheNextDelivered) {
  Subscribe(1);
  Command("malformed", "bad");
  EXPECT_TRUE(peer_->WaitForLine("malformed acknowledged", std::chrono::milliseconds(0)));
  EXPECT_EQ(WaitSeen(1), (std::vector<uint32_t>{42}));
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(sub_->listener_.sample_count_, 1u);
}

TEST_F(ListenerTest, MatchedFollowsWritersComingAndGoing) {
  Subscribe(1);
  EXPECT_TRUE(sub_->listener_.matched_);
  Command("drop", "gone");
  EXPECT_TRUE(test::WaitFor([&] { return !sub_->listener_.matched_; }));
  Command("create", "back");
  EXPECT_TRUE(test::WaitFor([&] { return sub_->listener_.matched_.load(); }));
}

TEST(ListenerStatusTest, MatchedRecordsOnlyArrivalsAndDepartures) {
  struct Case {
    int32_t change;
    bool before, after;
  };
  const Case kCases[] = {
      {+1, false, true}, {-1, true, false}, {+2, false, false}, {+2, true, true},
      {0, true, true},   {0, false, false}, {-2, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.change);
    FastDDSListener<zkt_msgs::msg::RPCReplyPubSubType> listener;
    listener.matched_ = c.before;
    eprosima::fastdds::dds::SubscriptionMatchedStatus status;
    status.current_count_change = c.change;
    listener.on_subscription_matched(nullptr, status);
    EXPECT_EQ(listener.matched_, c.after);
  }
}

// Best-effort real-time states through two real-time nodes and back. The
// node's thread that delivers the echo runs at real-time priority where the
// process may, ahead of every thread of ordinary priority.
TEST(RealtimeEchoTest, BestEffortSampleReachesThePeerAndReturnsTakenAtRealTimeWhereTheProcessMay) {
  const std::string serial = test::NextTestSerial();
  auto peer_process = test::StartPeer(serial);
  ASSERT_TRUE(peer_process->WaitForLine("started"));
  RealtimeUdpNode node("middleware2_test_rt", peer::kDomain, {peer::kWhitelist});
  std::mutex mutex;
  std::condition_variable cv;
  zkt_msgs::msg::RealtimeStates received;
  int callbacks = 0;
  uint16_t mode = 0;
  int policy = -1;
  FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType> sub(
      node.participant_, peer::RtOutTopic(serial),
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++callbacks;
        mode = received.system_status().ctrl_mode();
        policy = sched_getscheduler(0);
        cv.notify_all();
      },
      &received, 1);
  sub.InitializeRealtimeSocketProfile();
  FastDDSPublisher<zkt_msgs::msg::RealtimeStatesPubSubType> pub(node.participant_,
                                                                peer::RtInTopic(serial));
  pub.InitializeRealtimeSocketProfile(true);
  ASSERT_TRUE(peer_process->WaitForLine("matched rt"));
  ASSERT_TRUE(test::WaitFor([&] { return test::Matched(pub.writer_); }));

  zkt_msgs::msg::RealtimeStates sample;
  sample.system_status().ctrl_mode(11);
  // Best effort may drop a sample: write until one comes back.
  bool echoed = false;
  for (int attempt = 0; attempt < 100 && !echoed; ++attempt) {
    ASSERT_TRUE(pub.writer_->write(&sample));
    std::unique_lock<std::mutex> lock(mutex);
    echoed = cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return callbacks > 0; });
  }
  ASSERT_TRUE(echoed);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(mode, 11);
  EXPECT_EQ(policy, test::ProcessMayRaise() ? SCHED_FIFO : SCHED_OTHER);
}

}  // namespace
}  // namespace orvane::middleware2
