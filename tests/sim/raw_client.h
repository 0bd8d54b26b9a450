/*
 * Builds a bare client of one simulated arm: a fresh participant with writers and readers on
 * topics named by the arm's serial, each reader pushing its samples into a public Inbox that tests
 * wait on. Call and Query pair a write with a wait for the next reply, found by noting the inbox
 * size before writing. With full = false the stream, log, heartbeat and motion endpoints stay
 * null; WaitMatched skips them then, and SendHeartbeat and SendMotion need the full form. The
 * destructor removes every endpoint before the node whose participant they were made on.
 */
#pragma once
// A bare client of one simulated arm, built from raw endpoints with the QoS a
// robot link uses, so the sim can be tested without the robot link.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/EventLogPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "middleware2/nodes.h"
#include "sim/dds_endpoints.h"
#include "support/wait_for.h"

namespace orvane::sim::test {

namespace d = orvane::sim::detail;

// Collects samples of one topic and lets the test wait for them.
template <class Msg>
class Inbox {
 public:
  // Called from the reader callbacks, so samples may arrive on a middleware thread while a test
  // thread waits in Next.
  void Add(const Msg& m) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      items_.push_back(m);
    }
    // The notify comes after the lock is released, so a waiter that wakes does not block at once
    // on the mutex still held here.
    cv_.notify_all();
  }
  // Waits until more than `seen` samples have arrived; returns sample `seen`.
  std::optional<Msg> Next(std::size_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate guards against spurious wakeups and returns at once when the sample is already
    // there; `seen` is a zero-based index, so seen = 2 waits for a third sample and returns it.
    if (!cv_.wait_for(lock, timeout, [&] { return items_.size() > seen; })) return std::nullopt;
    // Returned by copy, so the caller keeps it even after later Adds grow and reallocate the
    // vector.
    return items_[seen];
  }
  std::size_t size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }
  std::optional<Msg> Last() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }

 private:
  // Mutable so the const size and Last can lock it too.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Msg> items_;
};

class RawClient {
 public:
  // Dashes in the serial become underscores for the topic names: "X-1" gives
  // "rt/orvane_zkt/RPC/X_1_request" and so on.
  explicit RawClient(const std::string& serial, bool full = true) {
    std::string suffix = serial;
    for (auto& c : suffix) c = c == '-' ? '_' : c;
    node_ = std::make_unique<middleware2::DefaultNode>("raw_client", 0, 10,
                                                       std::vector<std::string>{"127.0.0.1"});
    auto* participant = node_->participant_;
    const auto be = d::Reliability::kBestEffort;
    const auto rel = d::Reliability::kReliable;
    const std::string rpc = "rt/orvane_zkt/RPC/" + suffix;
    const std::string data = "rt/orvane_wpx/non_stream_rpc/" + suffix;
    // Both request/reply pairs are reliable with depth 10; they differ only in the third QoS
    // argument, true on the operation channel and false on the data channel.
    op_request_ = std::make_unique<d::Writer<zkt_msgs::msg::RPCRequestPubSubType>>(
        participant, rpc + "_request", d::WriterQos(rel, 10, true));
    // Each callback captures this and fills a member Inbox, so the endpoint must be gone before
    // the Inboxes are; the destructor resets it first.
    op_reply_ = std::make_unique<d::Reader<zkt_msgs::msg::RPCReplyPubSubType>>(
        participant, rpc + "_reply", d::ReaderQos(rel, 10, true),
        [this](const zkt_msgs::msg::RPCReply& m) { op_replies.Add(m); });
    data_request_ = std::make_unique<d::Writer<orvane_wpx_msgs::msg::RPCRequestPubSubType>>(
        participant, data + "_request", d::WriterQos(rel, 10, false));
    data_reply_ = std::make_unique<d::Reader<orvane_wpx_msgs::msg::RPCReplyPubSubType>>(
        participant, data + "_reply", d::ReaderQos(rel, 10, false),
        [this](const orvane_wpx_msgs::msg::RPCReply& m) { data_replies.Add(m); });
    // Best effort with depth 1: samples may be lost, so tests read the latest state with Last
    // rather than counting every sample.
    states_ = std::make_unique<d::Reader<zkt_msgs::msg::RealtimeStatesPubSubType>>(
        participant, "rt/orvane_zkt/rt_states/" + suffix, d::ReaderQos(be, 1, false),
        [this](const zkt_msgs::msg::RealtimeStates& m) { states.Add(m); });
    // The lite form ends here with five endpoints; stream_ left null is what WaitMatched uses to
    // tell the forms apart.
    if (!full) return;
    stream_ = std::make_unique<d::Reader<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>>(
        participant, "rt/orvane_wpx/basic_stream_data/" + suffix, d::ReaderQos(be, 1, false),
        [this](const orvane_wpx_msgs::msg::AllBasicStreamData& m) { stream.Add(m); });
    log_ = std::make_unique<d::Reader<orvane_wpx_msgs::msg::EventLogPubSubType>>(
        participant, "rt/orvane_wpx/robot_log/" + suffix, d::ReaderQos(rel, 10, false),
        [this](const orvane_wpx_msgs::msg::EventLog& m) { events.Add(m); });
    heartbeat_ = std::make_unique<d::Writer<std_msgs::msg::BoolPubSubType>>(
        participant, "rt/orvane_zkt/heartbeat/" + suffix, d::WriterQos(be, 1, false));
    motion_ = std::make_unique<d::Writer<zkt_msgs::msg::MotionCommandsPubSubType>>(
        participant, "rt/orvane_zkt/motion_commands/" + suffix, d::WriterQos(be, 1, false));
  }

  // Endpoints go first, node last, while the Inboxes their callbacks fill are still alive.
  ~RawClient() {
    op_request_.reset();
    op_reply_.reset();
    data_request_.reset();
    data_reply_.reset();
    states_.reset();
    stream_.reset();
    log_.reset();
    heartbeat_.reset();
    motion_.reset();
    node_.reset();
  }

  // True once every endpoint of this client has matched the arm's peer.
  bool WaitMatched(std::chrono::milliseconds timeout = kTimeout) const {
    // The predicate is re-evaluated until it holds or the timeout passes; each endpoint needs at
    // least one matched peer.
    return orvane::test::WaitFor(
        [this] {
          bool all = op_request_->matched() > 0 && op_reply_->matched() > 0 &&
                     data_request_->matched() > 0 && data_reply_->matched() > 0 &&
                     states_->matched() > 0;
          // Only in the full form are the four extra endpoints non-null and checked.
          if (stream_) {
            all = all && stream_->matched() > 0 && log_->matched() > 0 &&
                  heartbeat_->matched() > 0 && motion_->matched() > 0;
          }
          return all;
        },
        timeout);
  }

  // Sends one request and returns the next reply (nullopt after the timeout).
  std::optional<zkt_msgs::msg::RPCReply> Call(zkt_msgs::msg::RPCRequest request,
                                              std::chrono::milliseconds timeout = kTimeout) {
    // Taken before the write so a reply that comes back quickly is still seen; any reply arriving
    // after this point, a late one for an earlier request included, is returned as this call's
    // reply.
    const std::size_t seen = op_replies.size();
    // A failed write returns at once without waiting.
    if (!op_request_->Write(request)) return std::nullopt;
    return op_replies.Next(seen, timeout);
  }
  // A request carrying only the procedure id, with the default timeout.
  std::optional<zkt_msgs::msg::RPCReply> Call(uint16_t id) {
    zkt_msgs::msg::RPCRequest request;
    request.procedure_id(id);
    return Call(request);
  }
  // The same pattern as Call, on the data channel, where the id goes in request_id.
  std::optional<orvane_wpx_msgs::msg::RPCReply> Query(uint16_t id,
                                                      std::chrono::milliseconds timeout = kTimeout) {
    orvane_wpx_msgs::msg::RPCRequest request;
    request.request_id(id);
    const std::size_t seen = data_replies.size();
    if (!data_request_->Write(request)) return std::nullopt;
    return data_replies.Next(seen, timeout);
  }
  bool SendHeartbeat() {
    // A default-constructed Bool: only its arrival matters to the arm's heartbeat count.
    std_msgs::msg::Bool beat;
    return heartbeat_->Write(beat);
  }
  // Needs the full form; motion_ is null in the lite one.
  bool SendMotion(zkt_msgs::msg::MotionCommands m) { return motion_->Write(m); }

  // Default wait for matching and replies: five seconds.
  static constexpr std::chrono::milliseconds kTimeout{5000};

  // Public so tests can read replies and samples directly, for example op_replies.Next(2, 0ms) to
  // fetch the third reply without waiting.
  Inbox<zkt_msgs::msg::RPCReply> op_replies;
  Inbox<orvane_wpx_msgs::msg::RPCReply> data_replies;
  Inbox<zkt_msgs::msg::RealtimeStates> states;
  Inbox<orvane_wpx_msgs::msg::AllBasicStreamData> stream;
  Inbox<orvane_wpx_msgs::msg::EventLog> events;

 private:
  std::unique_ptr<middleware2::DefaultNode> node_;
  std::unique_ptr<d::Writer<zkt_msgs::msg::RPCRequestPubSubType>> op_request_;
  std::unique_ptr<d::Reader<zkt_msgs::msg::RPCReplyPubSubType>> op_reply_;
  std::unique_ptr<d::Writer<orvane_wpx_msgs::msg::RPCRequestPubSubType>> data_request_;
  std::unique_ptr<d::Reader<orvane_wpx_msgs::msg::RPCReplyPubSubType>> data_reply_;
  std::unique_ptr<d::Reader<zkt_msgs::msg::RealtimeStatesPubSubType>> states_;
  std::unique_ptr<d::Reader<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>> stream_;
  std::unique_ptr<d::Reader<orvane_wpx_msgs::msg::EventLogPubSubType>> log_;
  std::unique_ptr<d::Writer<std_msgs::msg::BoolPubSubType>> heartbeat_;
  std::unique_ptr<d::Writer<zkt_msgs::msg::MotionCommandsPubSubType>> motion_;
};

}  // namespace orvane::sim::test
