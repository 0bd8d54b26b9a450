// Test peer for the middleware: serves the request/reply channels in a second
// process (so traffic goes through the real transports), scripted by the
// request's int_args, and runs commands read from stdin. See peer_protocol.h.
//
//   middleware2_rpc_peer <serial> [--quiet]
//
// Prints "matched <channel>" once a channel's endpoints have matched the other
// side, "recv <n>"/"sent <n>" per request (unless --quiet) and "done <tag>"
// after each command.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/topic/TopicDataType.hpp>

#include "middleware2/dds_endpoint.h"
#include "middleware2/fastdds_publisher.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "support/wait_for.h"
#include "tests/middleware2/peer_protocol.h"
#include "tests/middleware2/test_support.h"

namespace {

namespace mw = orvane::middleware2;
namespace peer = orvane::test::peer;
using ZReq = zkt_msgs::msg::RPCRequestPubSubType;
using ZRep = zkt_msgs::msg::RPCReplyPubSubType;
using WReq = orvane_wpx_msgs::msg::RPCRequestPubSubType;
using WRep = orvane_wpx_msgs::msg::RPCReplyPubSubType;
using Rt = zkt_msgs::msg::RealtimeStatesPubSubType;

// Upper bound on each wait for acknowledgements in this file: five seconds. Write and the listen
// commands carry on whatever the outcome, and only the malformed command reports it.
const auto kAckWait = eprosima::fastrtps::Duration_t(5, 0);

// Lines come from the channel workers, the reader callbacks, the watcher and the command loop, so
// the mutex keeps them whole. The flush after each one makes it visible at once to a parent
// reading stdout through a pipe, which waits for lines such as "matched ops" or "done <tag>".
std::mutex g_print_mutex;
void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_print_mutex);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Nanoseconds on the steady clock, used to stamp echoed samples. Only differences between such
// stamps carry meaning, since the epoch is the clock's own and not calendar time.
int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A zkt RPCReply whose body stops after two octets: a reader cannot decode it.
struct Truncated {};
// Registered under the real RPCReply type name, so a reader of that type matches its writer. Every
// sample it writes is the same short payload, whatever data pointer it gets. It cannot read a
// sample back, because deserialize fails, and it has no key.
class TruncatedReplyPubSubType : public eprosima::fastdds::dds::TopicDataType {
 public:
  using type = Truncated;
  TruncatedReplyPubSubType() {
    setName("zkt_msgs::msg::dds_::RPCReply_");
    m_typeSize = 16;
  }
  // The data argument is ignored. Each write emits the same six octets, and the size provider
  // below reports the same six so the payload buffer fits them.
  bool serialize(void*, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    const unsigned char bytes[] = {0x00, 0x01, 0x00, 0x00, 0x07, 0x00};  // CDR_LE, 2 body octets
    std::copy(std::begin(bytes), std::end(bytes), payload->data);
    payload->length = sizeof bytes;
    payload->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override { return false; }
  std::function<uint32_t()> getSerializedSizeProvider(void*) override {
    return [] { return 6u; };
  }
  void* createData() override { return new Truncated(); }
  void deleteData(void* data) override { delete static_cast<Truncated*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

// The default profile with a quick heartbeat: the peer waits for
// acknowledgements to know a reply has arrived before it reports, and the
// library's heartbeat period would make each wait last seconds. Matching is
// unaffected.
template <class T>
std::unique_ptr<mw::DdsWriter> ReliableWriter(eprosima::fastdds::dds::DomainParticipant* participant,
                                              const std::string& name) {
  // Starts from the library defaults and applies the shared default profile with depth 10, so the
  // writer keeps only the last ten samples. That is why commands that must keep every sample wait
  // for acknowledgement between writes.
  eprosima::fastdds::dds::DataWriterQos qos = eprosima::fastdds::dds::DATAWRITER_QOS_DEFAULT;
  mw::ApplyDefaultProfile(qos, 10);
  // Duration_t(0, 10000000) is 10,000,000 ns, or 10 ms between heartbeats. With that, readers
  // acknowledge within milliseconds and wait_for_acknowledgments returns quickly.
  qos.reliable_writer_qos().times.heartbeatPeriod = eprosima::fastrtps::Duration_t(0, 10000000);
  // The type must be registered on this participant before the writer's topic can name it.
  // PrefixedTopic adds the "rt/" prefix to the name.
  const auto type = mw::RegisterType<T>(participant);
  return std::make_unique<mw::DdsWriter>(participant, mw::PrefixedTopic(name),
                                         type.get_type_name(), qos);
}

// One zkt request/reply channel served in request order by a worker thread,
// so that a delayed reply holds back the next request as a real server would.
class ZktChannel {
 public:
  // Replies go out on base + "_reply" and requests come in on base + "_request". The subscriber
  // decodes each request into request_ and, with factor 1, calls OnRequest for every sample.
  ZktChannel(const std::string& name, eprosima::fastdds::dds::DomainParticipant* participant,
             const std::string& base, bool quiet)
      : name_(name), quiet_(quiet) {
    pub_ = ReliableWriter<ZRep>(participant, base + "_reply");
    sub_ = std::make_shared<mw::FastDDSSubscriber<ZReq>>(
        participant, base + "_request", [this] { OnRequest(); }, &request_, 1u);
    sub_->InitializeDefaultProfile(10);
    // Started after pub_ exists, because Serve writes through it from this thread.
    worker_ = std::thread([this] { Work(); });
  }
  // The order matters. The subscriber goes first, so no callback can queue another job. Then the
  // worker is stopped and joined, and only after that is the writer it uses destroyed. Jobs still
  // queued are dropped, since Work returns on stop_ without taking them.
  ~ZktChannel() {
    sub_.reset();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
    pub_.reset();
  }

  // True only when both directions have a match: the request reader, and at least one reader of
  // the replies.
  bool Matched() const { return orvane::test::Matched(sub_->reader_) && pub_->matched() > 0; }
  int Received() const { return received_.load(); }

  // A reply no call asked for.
  void WriteUnsolicited(uint32_t procedure_id) {
    zkt_msgs::msg::RPCReply reply;
    reply.procedure_id(procedure_id);
    reply.success(true);
    // {-1, 0} is the protocol's marker for an unsolicited reply. A real answer starts with its
    // request number, which is always 1 or more.
    reply.int_container() = {-1, 0};
    Write(reply);
  }

 private:
  // Runs on the reader's thread. n is the 1-based request count for this channel. The request is
  // copied out of request_ under the lock because the subscriber overwrites that buffer with the
  // next sample.
  void OnRequest() {
    const int n = ++received_;
    if (!quiet_) Print("recv " + std::to_string(n) + " " + name_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({request_, n});
    }
    cv_.notify_one();
  }

  // In quiet mode writes never block. Otherwise the worker waits up to kAckWait for readers to
  // acknowledge, so "sent" follows only once the reply has arrived or the wait has run out.
  void Write(zkt_msgs::msg::RPCReply& reply) {
    pub_->writer()->write(&reply);
    if (!quiet_) pub_->writer()->wait_for_acknowledgments(kAckWait);
  }

  // Serves one job at a time in arrival order. The lock is released while serving, so OnRequest
  // keeps queueing, and a delayed request holds back every request behind it.
  void Work() {
    for (;;) {
      std::pair<zkt_msgs::msg::RPCRequest, int> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate guards against spurious wakeups. On stop the loop exits even with jobs
        // still queued.
        cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      Serve(job.first, job.second);
      // Printed after Serve returns, also for kNoReply, where nothing was written.
      if (!quiet_) Print("sent " + std::to_string(job.second) + " " + name_);
    }
  }

  // Missing int_args count as 0, and an empty list means echo. So {} echoes, {1, 250} sleeps 250
  // ms before replying, and {5} replies with success false. Every mode first builds the same
  // reply: id, success flag, echoed floats and strings, and {number, 1}.
  void Serve(const zkt_msgs::msg::RPCRequest& request, int number) {
    const auto& args = request.int_args();
    const int32_t mode = args.empty() ? peer::kEcho : args[0];
    const int32_t a = args.size() > 1 ? args[1] : 0;
    const int32_t b = args.size() > 2 ? args[2] : 0;
    const int32_t c = args.size() > 3 ? args[3] : 0;
    zkt_msgs::msg::RPCReply reply;
    // kWrongId adds one in unsigned arithmetic, so the reply carries an id other than the one
    // requested.
    reply.procedure_id(mode == peer::kWrongId ? request.procedure_id() + 1u
                                              : request.procedure_id());
    reply.success(mode != peer::kFailure);
    reply.float_container() = request.float_args();
    reply.string_container() = request.string_args();
    reply.int_container() = {number, 1};
    switch (mode) {
      case peer::kNoReply:
        // Returns before any write and before the "replying" line.
        return;
      case peer::kDelay:
        std::this_thread::sleep_for(std::chrono::milliseconds(a));
        break;
      case peer::kTwice:
        // The first reply goes out as {n, 1}. The shared Write at the end then sends the second as
        // {n, 2}.
        Write(reply);
        reply.int_container()[1] = 2;
        break;
      case peer::kFlood:
        // For a = 3, b = 8 the loop writes indices 1 and 2, each with eight octets equal to its
        // index, without waiting for acknowledgement. Index 3 is set up below and goes through the
        // shared Write, so only the last reply waits.
        for (int32_t i = 1; i < a; ++i) {
          reply.int_container()[1] = i;
          reply.raw_bytes_container().assign(static_cast<size_t>(b), static_cast<uint8_t>(i));
          pub_->writer()->write(&reply);
          if (c > 0) std::this_thread::sleep_for(std::chrono::microseconds(c));
        }
        reply.int_container()[1] = a;
        reply.raw_bytes_container().assign(static_cast<size_t>(b), static_cast<uint8_t>(a));
        break;
      default:
        break;
    }
    if (!quiet_) Print("replying " + std::to_string(number) + " " + name_);
    Write(reply);
  }

  std::string name_;
  bool quiet_;
  std::unique_ptr<mw::DdsWriter> pub_;
  std::shared_ptr<mw::FastDDSSubscriber<ZReq>> sub_;
  // The subscriber decodes each request into this buffer, and it is read only in OnRequest, on the
  // reader's thread.
  zkt_msgs::msg::RPCRequest request_;
  // Atomic because the command loop's "counts" reads it while reader threads increment it.
  std::atomic<int> received_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  // Requests waiting for the worker, each paired with its 1-based number. Guarded by mutex_, as is
  // stop_.
  std::deque<std::pair<zkt_msgs::msg::RPCRequest, int>> queue_;
  bool stop_ = false;
  std::thread worker_;
};

// The data channel answers at once, on the reader's thread.
class WpxChannel {
 public:
  // Same topic naming as ZktChannel, but with no worker. OnRequest replies on the reader's thread,
  // so replies follow requests one by one with no queue.
  WpxChannel(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& base,
             bool quiet)
      : quiet_(quiet) {
    pub_ = ReliableWriter<WRep>(participant, base + "_reply");
    sub_ = std::make_shared<mw::FastDDSSubscriber<WReq>>(
        participant, base + "_request", [this] { OnRequest(); }, &request_, 1u);
    sub_->InitializeDefaultProfile(10);
  }
  // The subscriber goes first, so no callback writes through a writer that is already gone.
  ~WpxChannel() {
    sub_.reset();
    pub_.reset();
  }
  bool Matched() const { return orvane::test::Matched(sub_->reader_) && pub_->matched() > 0; }
  int Received() const { return received_.load(); }

 private:
  // The reply copies the request's request_id so the client can pair the two. Its single float is
  // the running request count: the third request gets 3.0.
  void OnRequest() {
    const int n = ++received_;
    if (!quiet_) Print("recv " + std::to_string(n) + " wpx");
    orvane_wpx_msgs::msg::RPCReply reply;
    reply.request_id(request_.request_id());
    reply.success(true);
    reply.string_container() = {"wpx"};
    reply.float_container() = {static_cast<float>(n)};
    // Not followed by an acknowledgement wait, unlike the zkt channels' Write, so the reader's
    // thread is never held here.
    pub_->writer()->write(&reply);
  }

  bool quiet_;
  std::unique_ptr<mw::DdsWriter> pub_;
  std::shared_ptr<mw::FastDDSSubscriber<WReq>> sub_;
  orvane_wpx_msgs::msg::RPCRequest request_;
  std::atomic<int> received_{0};
};

// Best-effort real-time states in, stamped copy out.
class RtEcho {
 public:
  // Both endpoints use the real-time socket profile, which is best effort with depth 1. The writer
  // publishes synchronously (true).
  RtEcho(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& serial) {
    pub_ = std::make_shared<mw::FastDDSPublisher<Rt>>(participant, peer::RtOutTopic(serial));
    pub_->InitializeRealtimeSocketProfile(true);
    sub_ = std::make_shared<mw::FastDDSSubscriber<Rt>>(
        participant, peer::RtInTopic(serial), [this] { OnSample(); }, &sample_, 1u);
    sub_->InitializeRealtimeSocketProfile();
  }
  ~RtEcho() {
    sub_.reset();
    pub_.reset();
  }
  // Both sides go through test::Matched, since FastDDSPublisher exposes its writer_ directly.
  bool Matched() const {
    return orvane::test::Matched(sub_->reader_) && orvane::test::Matched(pub_->writer_);
  }
  int Received() const { return received_.load(); }

 private:
  void OnSample() {
    // Overwrites the field in the received buffer and writes that same buffer back. All other
    // fields therefore return exactly as they came, such as the ctrl_mode the listener test
    // checks.
    sample_.system_status().timeliness_failures(static_cast<uint64_t>(NowNs()));
    pub_->writer_->write(&sample_);
    // Counted after the echo is written, so the count covers samples already sent back.
    ++received_;
  }

  std::shared_ptr<mw::FastDDSPublisher<Rt>> pub_;
  std::shared_ptr<mw::FastDDSSubscriber<Rt>> sub_;
  zkt_msgs::msg::RealtimeStates sample_;
  std::atomic<int> received_{0};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <serial> [--quiet]\n", argv[0]);
    return 2;
  }
  const std::string serial = argv[1];
  // Only an exact second argument "--quiet" turns quiet mode on. Any further arguments are
  // ignored.
  const bool quiet = argc > 2 && std::string(argv[2]) == "--quiet";
  const std::vector<std::string> whitelist{peer::kWhitelist};

  // A shared-memory size of 0 leaves this node with the UDP transport only, limited to the
  // loopback whitelist. The channels' traffic therefore crosses real sockets.
  mw::DefaultNode node("middleware2_peer", 0, peer::kDomain, whitelist);
  // A separate real-time UDP participant for the echo endpoints and for the truncated writer.
  mw::RealtimeUdpNode rt_node("middleware2_peer_rt", peer::kDomain, whitelist);
  auto ops = std::make_unique<ZktChannel>("ops", node.participant_, peer::OpsBase(serial), quiet);
  auto raw = std::make_unique<ZktChannel>("raw", node.participant_, peer::RawBase(serial), quiet);
  auto wpx = std::make_unique<WpxChannel>(node.participant_, peer::WpxBase(serial), quiet);
  auto rt = std::make_unique<RtEcho>(rt_node.participant_, serial);
  // Also used by "create" to replace a dropped writer on the same topic.
  auto make_listen = [&] {
    return ReliableWriter<ZRep>(node.participant_, peer::ListenTopic(serial));
  };
  auto listen = make_listen();
  std::mutex listen_mutex;  // the watcher reads `listen` while commands replace it
  // Made by the first "malformed" command and kept for later ones.
  std::unique_ptr<mw::DdsWriter> truncated;
  // Printed once every channel endpoint exists. Tests wait for this line before anything else.
  Print("started");

  // Reports each channel once its endpoints have matched the other side.
  std::atomic<bool> stop{false};
  // Polls every 5 ms. Each flag latches once set, so a channel's line is printed once; after
  // "drop" and "create", the new listen writer's match is not reported again.
  std::thread watcher([&] {
    bool ops_m = false, raw_m = false, wpx_m = false, rt_m = false, listen_m = false;
    while (!stop) {
      if (!ops_m && (ops_m = ops->Matched())) Print("matched ops");
      if (!raw_m && (raw_m = raw->Matched())) Print("matched raw");
      if (!wpx_m && (wpx_m = wpx->Matched())) Print("matched wpx");
      if (!rt_m && (rt_m = rt->Matched())) Print("matched rt");
      {
        std::lock_guard<std::mutex> lock(listen_mutex);
        // listen is null between "drop" and "create". The lock keeps the command loop from
        // replacing it during this check.
        if (!listen_m && listen && (listen_m = listen->matched() > 0))
          Print("matched listen");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::string line;
  // Each line reads "<command> <tag> [argument]", and each known command ends with "done <tag>".
  // End of stdin ends the loop just as "quit" does.
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, tag;
    in >> command >> tag;
    if (command == "quit") break;
    if (command == "reply") {  // reply <tag> <procedure_id>
      uint32_t id = 0;
      in >> id;
      // Sent on the ops reply topic. The id is 0 when the argument is missing or unreadable.
      ops->WriteUnsolicited(id);
    } else if (command == "publish") {  // publish <tag> <n>: procedure ids 1..n
      int n = 0;
      in >> n;
      zkt_msgs::msg::RPCReply sample;
      // With n = 3 this writes ids 1, 2 and 3 in order, each acknowledged before the next.
      for (int i = 1; i <= n; ++i) {
        sample.procedure_id(static_cast<uint32_t>(i));
        listen->writer()->write(&sample);
        // Keep every sample: the writer history holds only ten.
        listen->writer()->wait_for_acknowledgments(kAckWait);
      }
    } else if (command == "malformed") {  // an undecodable sample, then procedure id 42
      if (!truncated) {
        // Made on rt_node's participant because node already holds the listen topic through
        // listen. Creating a topic of the same name twice on one participant fails.
        truncated =
            ReliableWriter<TruncatedReplyPubSubType>(rt_node.participant_, peer::ListenTopic(serial));
        // Waits up to five seconds for the reader to match. The result is not checked.
        orvane::test::WaitFor([&] { return truncated->matched() > 0; }, std::chrono::seconds(5));
      }
      Truncated bad;
      truncated->writer()->write(&bad);
      // Acknowledged means the other side's reader received it.
      const bool acked = truncated->writer()->wait_for_acknowledgments(kAckWait) ==
                         eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK;
      // The listener test checks this line as well as the sample with id 42 that follows.
      Print(std::string("malformed ") + (acked ? "acknowledged" : "not acknowledged"));
      // The good sample lets the reader show that it skipped the broken one and still delivers the
      // next.
      zkt_msgs::msg::RPCReply good;
      good.procedure_id(42);
      listen->writer()->write(&good);
      listen->writer()->wait_for_acknowledgments(kAckWait);
    } else if (command == "drop") {
      std::lock_guard<std::mutex> lock(listen_mutex);
      // Destroying the writer lowers the reader's matched count, which the listener test watches.
      listen.reset();
    } else if (command == "create") {
      std::lock_guard<std::mutex> lock(listen_mutex);
      if (!listen) listen = make_listen();
    } else if (command == "counts") {
      Print("counts " + tag + " ops=" + std::to_string(ops->Received()) +
            " raw=" + std::to_string(raw->Received()) + " wpx=" + std::to_string(wpx->Received()) +
            " rt=" + std::to_string(rt->Received()));
    } else {
      Print("unknown " + command);
      // Prints no "done" line, so a test waiting for one times out.
      continue;
    }
    Print("done " + tag);
  }

  // The watcher is stopped and joined before any endpoint it polls is destroyed.
  stop = true;
  watcher.join();
  // The endpoints go first because the nodes, destroyed at the end of main, cannot delete a
  // participant that still holds entities.
  truncated.reset();
  listen.reset();
  rt.reset();
  wpx.reset();
  raw.reset();
  ops.reset();
  return 0;
}
