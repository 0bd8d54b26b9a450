// Round trip of the request/reply client against a raw Fast DDS writer/reader
// pair with the same QoS and payload, and one-way latency of a best-effort
// real-time states sample; both against the test peer in a second process.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/paired_round_trips.h"
#include "bench/support/raw_requester.h"
#include "middleware2/fastdds_publisher.h"
#include "middleware2/fastdds_rpc_client.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "middleware2/qos_profiles.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "support/test_serial.h"
#include "tests/middleware2/test_support.h"

namespace {

namespace mw = orvane::middleware2;
namespace peer = orvane::test::peer;
using Clock = std::chrono::steady_clock;
using OpsClient = mw::FastDDSRpcClient<zkt_msgs::msg::RPCRequestPubSubType,
                                       zkt_msgs::msg::RPCReplyPubSubType>;
using RtStates = zkt_msgs::msg::RealtimeStatesPubSubType;

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Waits for the next sample of a reader and counts it.
struct Signal {
  std::mutex mutex;
  std::condition_variable cv;
  uint64_t count = 0;
  void Notify() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++count;
    }
    cv.notify_all();
  }
  bool WaitBeyond(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return count > seen; });
  }
  uint64_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

struct Setup {
  std::string serial = orvane::test::NextTestSerial();
  std::unique_ptr<orvane::test::ChildProcess> peer_process;
  std::unique_ptr<mw::DefaultNode> node;
  std::unique_ptr<mw::RealtimeUdpNode> rt_node;
  std::unique_ptr<OpsClient> client;
  std::unique_ptr<orvane::bench::RawRequester> raw;
  zkt_msgs::msg::RPCReply raw_reply;
  zkt_msgs::msg::RealtimeStates echo;  // written by the reader's thread only
  Signal echo_signal;
  int64_t echo_stamp = 0;  // guarded by echo_signal.mutex
  std::shared_ptr<mw::FastDDSSubscriber<RtStates>> rt_sub;
  std::shared_ptr<mw::FastDDSPublisher<RtStates>> rt_pub;
  orvane::bench::PairedResult round_trips;  // of the last run
  std::vector<double> one_way_us;
};
Setup* g = nullptr;

zkt_msgs::msg::RPCRequest BenchRequest() {
  zkt_msgs::msg::RPCRequest request;
  request.procedure_id(1);
  request.int_args() = {peer::kEcho};
  request.string_args() = {"bench"};
  return request;
}

using orvane::bench::Percentile;

// The request/reply client beside the raw pair on the peer's echo channels,
// one call of each per iteration.
void BM_RpcClientVsRawPair(benchmark::State& state) {
  auto request = BenchRequest();
  auto raw_request = BenchRequest();
  zkt_msgs::msg::RPCReply reply;
  auto result = orvane::bench::MeasurePaired(
      state, [&] { return g->client->SendRequestAndGetReply(request, reply, 2.0); },
      [&] { return g->raw->RoundTrip(raw_request, g->raw_reply); });
  if (result) g->round_trips = *result;
}

// The peer stamps its receive time into timeliness_failures; both processes
// read the same steady clock.
void BM_RealtimeStatesOneWay(benchmark::State& state) {
  zkt_msgs::msg::RealtimeStates sample;
  std::vector<double> us;
  int64_t lost = 0;
  for (auto _ : state) {
    const uint64_t seen = g->echo_signal.Count();
    const int64_t t0 = NowNs();
    g->rt_pub->writer_->write(&sample);
    if (!g->echo_signal.WaitBeyond(seen, std::chrono::milliseconds(100))) {
      ++lost;  // best effort: a lost sample is a result, not an error
      continue;
    }
    int64_t stamp;
    {
      std::lock_guard<std::mutex> lock(g->echo_signal.mutex);
      stamp = g->echo_stamp;
    }
    us.push_back(static_cast<double>(stamp - t0) / 1000.0);
  }
  state.counters["samples"] = static_cast<double>(us.size());
  state.counters["lost"] = static_cast<double>(lost);
  g->one_way_us.insert(g->one_way_us.end(), us.begin(), us.end());
}

bool Connect(Setup& s) {
  const std::vector<std::string> whitelist{peer::kWhitelist};
  s.peer_process = orvane::test::StartPeer(s.serial, /*quiet=*/true);
  if (!s.peer_process->WaitForLine("started")) return false;
  s.node = std::make_unique<mw::DefaultNode>("bench_middleware2", 0, peer::kDomain, whitelist);
  s.rt_node = std::make_unique<mw::RealtimeUdpNode>("bench_middleware2_rt", peer::kDomain, whitelist);
  s.client = std::make_unique<OpsClient>(s.node->participant_, peer::OpsBase(s.serial));
  s.raw = std::make_unique<orvane::bench::RawRequester>(s.node->participant_, peer::RawBase(s.serial));
  s.rt_sub = std::make_shared<mw::FastDDSSubscriber<RtStates>>(
      s.rt_node->participant_, peer::RtOutTopic(s.serial),
      [&s] {
        // The stamp is copied out under the signal's mutex: a late echo may
        // already be taken into the buffer while the benchmark reads.
        std::lock_guard<std::mutex> lock(s.echo_signal.mutex);
        s.echo_stamp = static_cast<int64_t>(s.echo.system_status().timeliness_failures());
        ++s.echo_signal.count;
        s.echo_signal.cv.notify_all();
      },
      &s.echo, 1u);
  s.rt_sub->InitializeRealtimeSocketProfile();
  s.rt_pub = std::make_shared<mw::FastDDSPublisher<RtStates>>(s.rt_node->participant_,
                                                              peer::RtInTopic(s.serial));
  s.rt_pub->InitializeRealtimeSocketProfile(true);
  using orvane::test::Matched;
  for (const char* line : {"matched ops", "matched raw", "matched rt"})
    if (!s.peer_process->WaitForLine(line)) return false;
  return orvane::test::WaitFor([&] {
    return Matched(s.client->request_pub_->writer_) && Matched(s.client->reply_sub_->reader_) &&
           Matched(s.raw->writer()) && Matched(s.raw->reader()) && Matched(s.rt_pub->writer_) &&
           Matched(s.rt_sub->reader_);
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Setup setup;
  g = &setup;
  if (!Connect(setup)) {
    std::fprintf(stderr, "bench_middleware2: the peer did not match\n");
    return 1;
  }
  // Warm both paths up first, so a brief run does not charge the first one alone.
  {
    auto request = BenchRequest();
    zkt_msgs::msg::RPCReply reply;
    for (int i = 0; i < 50; ++i) {
      setup.client->SendRequestAndGetReply(request, reply, 2.0);
      setup.raw->RoundTrip(request, reply);
    }
  }
  benchmark::RegisterBenchmark("RpcClientVsRawPair", BM_RpcClientVsRawPair)
      ->Unit(benchmark::kMicrosecond)
      ->UseRealTime()
      ->MinTime(orvane::bench::RoundTripSeconds());
  benchmark::RegisterBenchmark("RealtimeStatesOneWay", BM_RealtimeStatesOneWay)
      ->Unit(benchmark::kMicrosecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (setup.round_trips.pairs > 0) {
    orvane::bench::PrintPaired("request/reply round trip (target ratio <= 1.2)", "client",
                               setup.round_trips);
  }
  if (!setup.one_way_us.empty())
    std::printf("real-time states one way: p50 %.1f us, p99 %.1f us over %zu samples\n",
                Percentile(setup.one_way_us, 0.5), Percentile(setup.one_way_us, 0.99),
                setup.one_way_us.size());
  // Endpoints before their nodes, the nodes before the peer goes.
  setup.rt_pub.reset();
  setup.rt_sub.reset();
  setup.raw.reset();
  setup.client.reset();
  setup.rt_node.reset();
  setup.node.reset();
  setup.peer_process->WriteLine("quit");
  setup.peer_process->Stop(SIGTERM);
  return 0;
}
