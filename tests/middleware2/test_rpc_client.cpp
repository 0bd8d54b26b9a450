// Request/reply client against the peer in a second process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "middleware2/fastdds_rpc_client.h"
#include "middleware2/nodes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "support/expect_throw.h"
#include "support/test_serial.h"
#include "tests/middleware2/test_support.h"

namespace orvane::middleware2 {
namespace {

namespace peer = test::peer;
using OpsClient =
    FastDDSRpcClient<zkt_msgs::msg::RPCRequestPubSubType, zkt_msgs::msg::RPCReplyPubSubType>;
using WpxClient = FastDDSRpcClient<orvane_wpx_msgs::msg::RPCRequestPubSubType,
                                   orvane_wpx_msgs::msg::RPCReplyPubSubType>;

zkt_msgs::msg::RPCRequest Request(uint16_t id, std::vector<int32_t> script) {
  zkt_msgs::msg::RPCRequest request;
  request.procedure_id(id);
  request.int_args() = std::move(script);
  return request;
}

template <class Client>
bool ClientMatched(Client& client) {
  return test::Matched(client.request_pub_->writer_) && test::Matched(client.reply_sub_->reader_);
}

// Position of the first peer line containing `part`, or -1.
long LineIndex(const std::vector<std::string>& lines, const std::string& part) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(part) != std::string::npos) return static_cast<long>(i);
  return -1;
}

class RpcClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer is up first: a request written before its reader matched is lost.
    peer_ = test::StartPeer(serial_);
    ASSERT_TRUE(peer_->WaitForLine("started"));
    client_ = std::make_unique<OpsClient>(node_.participant_, peer::OpsBase(serial_));
    ASSERT_TRUE(peer_->WaitForLine("matched ops"));
    ASSERT_TRUE(test::WaitFor([&] { return ClientMatched(*client_); }));
  }
  void TearDown() override { client_.reset(); }

  // Runs a peer command and waits for its acknowledgement.
  void Command(const std::string& command, const std::string& tag, const std::string& args = "") {
    ASSERT_TRUE(peer_->WriteLine(command + " " + tag + " " + args));
    ASSERT_TRUE(peer_->WaitForLine("done " + tag));
  }

  std::string serial_ = test::NextTestSerial();
  DefaultNode node_{"middleware2_test", 0, peer::kDomain, {peer::kWhitelist}};
  std::unique_ptr<test::ChildProcess> peer_;
  std::unique_ptr<OpsClient> client_;
};

TEST_F(RpcClientTest, RoundTripHandsOverTheReplyAsSent) {
  struct Case {
    const char* name;
    peer::Mode mode;
    uint32_t want_id;
    bool want_success;
  };
  // The client returns its request's reply whatever it says; judging the flag
  // is its caller's job.
  const Case kCases[] = {
      {"echo", peer::kEcho, 7, true},
      {"failure flag", peer::kFailure, 7, false},
  };
  int32_t number = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto request = Request(7, {c.mode});
    request.string_args() = {"alpha", std::string(300, 'b')};
    request.float_args() = {1.5f, -2.25f};
    zkt_msgs::msg::RPCReply reply;
    ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, 2.0));
    EXPECT_FALSE(client_->waiting_);
    EXPECT_EQ(reply.procedure_id(), c.want_id);
    EXPECT_EQ(reply.success(), c.want_success);
    EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{++number, 1}));
    EXPECT_EQ(reply.string_container(), request.string_args());
    EXPECT_EQ(reply.float_container(), request.float_args());
  }
}

// A reply is tied to its request by the id it echoes alone. One naming
// another id (a late reply to an earlier call, or a reply to another client)
// is passed over, and the call goes on waiting for its own.
TEST_F(RpcClientTest, ReplyNamingAnotherRequestIsNoAnswer) {
  zkt_msgs::msg::RPCReply reply;
  reply.procedure_id(99);
  auto wrong = Request(7, {peer::kWrongId});
  EXPECT_FALSE(client_->SendRequestAndGetReply(wrong, reply, 0.3));
  EXPECT_EQ(reply.procedure_id(), 99u);  // untouched
  ASSERT_TRUE(peer_->WaitForLine("sent 1 ops"));  // its reply had arrived

  // The peer answers in order: the late reply comes first.
  auto late = Request(5, {peer::kDelay, 300});
  EXPECT_FALSE(client_->SendRequestAndGetReply(late, reply, 0.05));
  ASSERT_TRUE(peer_->WaitForLine("recv 2 ops"));
  auto request = Request(6, {peer::kEcho});
  ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 6u);
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{3, 1}));
  EXPECT_TRUE(peer_->WaitForLine("sent 2 ops"));
}

TEST_F(RpcClientTest, NoReplyTimesOutAfterTheRequestWasSent) {
  auto request = Request(3, {peer::kNoReply});
  zkt_msgs::msg::RPCReply reply;
  reply.procedure_id(99);
  EXPECT_FALSE(client_->SendRequestAndGetReply(request, reply, 0.2));
  EXPECT_FALSE(client_->waiting_);
  EXPECT_EQ(reply.procedure_id(), 99u);  // untouched
  EXPECT_TRUE(peer_->WaitForLine("recv 1 ops"));
}

TEST_F(RpcClientTest, TimeoutEdges) {
  zkt_msgs::msg::RPCReply reply;
  // Refused before anything is written.
  for (double timeout : {0.0, -1.0, -std::numeric_limits<double>::infinity(), 1e-17}) {
    SCOPED_TRACE(timeout);
    auto request = Request(1, {peer::kEcho});
    test::ExpectThrow<std::invalid_argument>(
        [&] { client_->SendRequestAndGetReply(request, reply, timeout); },
        "timeout_sec must be greater than 0");
    EXPECT_FALSE(client_->waiting_);
  }
  // Written, then given up at once: below 1 ms, and NaN.
  for (double timeout : {0.0005, std::nan("")}) {
    SCOPED_TRACE(timeout);
    auto request = Request(2, {peer::kNoReply});
    EXPECT_FALSE(client_->SendRequestAndGetReply(request, reply, timeout));
    EXPECT_FALSE(client_->waiting_);
  }
  ASSERT_TRUE(peer_->WaitForLine("recv 2 ops"));
  // Limits beyond the 32-bit millisecond count are capped, infinity waits without limit.
  int32_t number = 2;
  for (double timeout : {1e300, std::numeric_limits<double>::max(),
                         std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(timeout);
    auto request = Request(4, {peer::kEcho});
    ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, timeout));
    EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{++number, 1}));
  }
  EXPECT_EQ(LineIndex(peer_->Lines(), "recv 6 ops"), -1);
}

TEST_F(RpcClientTest, RepliesWhileNoCallWaitsAreIgnored) {
  zkt_msgs::msg::RPCReply reply;
  // A reply that comes after its call gave up...
  auto late = Request(5, {peer::kDelay, 300});
  EXPECT_FALSE(client_->SendRequestAndGetReply(late, reply, 0.05));
  ASSERT_TRUE(peer_->WaitForLine("sent 1 ops"));  // the peer saw it acknowledged
  // ... and one nobody asked for.
  Command("reply", "unsolicited", "77");

  auto request = Request(6, {peer::kEcho});
  ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 6u);
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{2, 1}));
}

// Replies that reached the reader before a call began never answer it, however
// late their notification comes (a repaired loss releases them together with
// the reply the call waits for).
TEST_F(RpcClientTest, RepliesReceivedBeforeTheCallBeganAreNotHandedToIt) {
  auto* reader = client_->reply_sub_->reader_;
  reader->set_listener(nullptr);  // they queue unnotified
  Command("reply", "first", "77");
  Command("reply", "second", "78");
  ASSERT_EQ(reader->get_unread_count(), 2u);
  reader->set_listener(&client_->reply_sub_->listener_);

  auto request = Request(6, {peer::kEcho});
  zkt_msgs::msg::RPCReply reply;
  ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 6u);
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{1, 1}));
}

TEST_F(RpcClientTest, SecondReplyOfOneCallIsIgnored) {
  zkt_msgs::msg::RPCReply reply;
  auto twice = Request(8, {peer::kTwice});
  ASSERT_TRUE(client_->SendRequestAndGetReply(twice, reply, 2.0));
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{1, 1}));
  ASSERT_TRUE(peer_->WaitForLine("sent 1 ops"));  // both replies acknowledged
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{1, 1}));

  auto next = Request(9, {peer::kEcho});
  ASSERT_TRUE(client_->SendRequestAndGetReply(next, reply, 2.0));
  EXPECT_EQ(reply.procedure_id(), 9u);
  EXPECT_EQ(reply.int_container(), (std::vector<int32_t>{2, 1}));
}

TEST_F(RpcClientTest, SecondCallerWaitsForTheFirstCall) {
  zkt_msgs::msg::RPCReply first_reply, second_reply;
  bool first_ok = false;
  std::thread first([&] {
    auto request = Request(10, {peer::kDelay, 300});
    first_ok = client_->SendRequestAndGetReply(request, first_reply, 5.0);
  });
  ASSERT_TRUE(peer_->WaitForLine("recv 1 ops"));
  auto request = Request(11, {peer::kEcho});
  const bool second_ok = client_->SendRequestAndGetReply(request, second_reply, 5.0);
  first.join();

  ASSERT_TRUE(first_ok);
  ASSERT_TRUE(second_ok);
  EXPECT_EQ(first_reply.procedure_id(), 10u);
  EXPECT_EQ(second_reply.procedure_id(), 11u);
  EXPECT_EQ(second_reply.int_container(), (std::vector<int32_t>{2, 1}));
  // The second request left only after the first call had its reply.
  ASSERT_TRUE(peer_->WaitForLine("recv 2 ops"));
  const auto lines = peer_->Lines();
  EXPECT_LT(LineIndex(lines, "replying 1 ops"), LineIndex(lines, "recv 2 ops"));
}

// Replies keep arriving while the caller copies the one it got: each copy must
// be one whole reply (all raw octets equal to its index), never a mix.
TEST_F(RpcClientTest, FloodOfRepliesNeverTearsTheCopy) {
  // Paced, so that replies are still being taken while the caller copies.
  constexpr int32_t kReplies = 60, kOctets = 64 * 1024, kPaceUs = 200;
  for (int call = 0; call < 8; ++call) {
    SCOPED_TRACE(call);
    auto request = Request(12, {peer::kFlood, kReplies, kOctets, kPaceUs});
    zkt_msgs::msg::RPCReply reply;
    ASSERT_TRUE(client_->SendRequestAndGetReply(request, reply, 5.0));
    ASSERT_EQ(reply.int_container().size(), 2u);
    const auto index = static_cast<uint8_t>(reply.int_container()[1]);
    ASSERT_EQ(reply.raw_bytes_container().size(), static_cast<size_t>(kOctets));
    EXPECT_TRUE(std::all_of(reply.raw_bytes_container().begin(),
                            reply.raw_bytes_container().end(),
                            [&](uint8_t octet) { return octet == index; }));
  }
}

TEST(WpxRpcClientTest, RoundTripOnTheDataChannel) {
  const std::string serial = test::NextTestSerial();
  auto peer_process = test::StartPeer(serial);
  ASSERT_TRUE(peer_process->WaitForLine("started"));
  DefaultNode node("middleware2_test", 0, peer::kDomain, {peer::kWhitelist});
  WpxClient client(node.participant_, peer::WpxBase(serial));
  ASSERT_TRUE(peer_process->WaitForLine("matched wpx"));
  ASSERT_TRUE(test::WaitFor([&] { return ClientMatched(client); }));

  orvane_wpx_msgs::msg::RPCRequest request;
  request.request_id(3);
  orvane_wpx_msgs::msg::RPCReply reply;
  ASSERT_TRUE(client.SendRequestAndGetReply(request, reply, 2.0));
  EXPECT_EQ(reply.request_id(), 3);
  EXPECT_TRUE(reply.success());
  EXPECT_EQ(reply.string_container(), std::vector<std::string>{"wpx"});
  EXPECT_EQ(reply.float_container(), std::vector<float>{1.0f});
}

}  // namespace
}  // namespace orvane::middleware2
