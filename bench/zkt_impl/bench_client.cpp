// The robot link client against a simulated controller in a second process at
// 1 kHz: state reads, the one-way latency of motion commands beside a raw
// Fast DDS write, the CPU time of the monitor threads and resident memory.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "bench/support/allocation_counter.h"
#include "bench/support/brief_run.h"
#include "middleware2/dds_endpoint.h"
#include "middleware2/nodes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "support/child_process.h"
#include "zkt_impl/zkt_client.h"

namespace {

using namespace std::chrono_literals;
using orvane::zkt_impl::ZKTClient;
namespace dds = eprosima::fastdds::dds;
const std::vector<std::string> kLoopback{"127.0.0.1"};

std::string Serial(const char* tag) {
  return std::string("BENCH-") + std::to_string(::getpid()) + "-" + tag;
}

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Two simulated arms in a second process and one connected client, shared by
// the benchmarks that need a streaming controller.
struct Env {
  std::string serial_a = Serial("A");
  std::string serial_b = Serial("B");
  std::unique_ptr<orvane::test::ChildProcess> server;
  std::unique_ptr<ZKTClient> client;
  std::string error;

  Env() {
    server = std::make_unique<orvane::test::ChildProcess>(
        orvane::test::BuiltProgram("sim/orvane_sim_server"),
        std::vector<std::string>{"--states-rate", "1000", "--stream-rate", "1000", serial_a,
                                 serial_b});
    if (!server->WaitForLine("ready " + serial_b)) {
      error = "orvane_sim_server did not start";
      return;
    }
    try {
      client = std::make_unique<ZKTClient>(kLoopback, false);
      client->Init(serial_a, false);
    } catch (const std::exception& e) {
      error = e.what();
      client.reset();
    }
  }
};

Env& GetEnv() {
  static Env env;
  return env;
}

void BM_GetRobotStates(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.client) return state.SkipWithError(env.error.c_str());
  auto& stream = env.client->wpx_data_stream_;
  for (auto _ : state) {
    auto s = stream.GetRobotStates();
    benchmark::DoNotOptimize(s);
  }
  state.counters["joints"] = static_cast<double>(stream.GetRobotStates().link_position.size());
}
BENCHMARK(BM_GetRobotStates);

std::vector<double> ParseNumbers(const std::string& line) {
  std::istringstream in(line);
  std::vector<double> out;
  std::string word;
  while (in >> word) {
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') out.push_back(v);
  }
  return out;
}

bool WaitMatched(dds::DataWriter* writer) {
  for (int i = 0; i < 500; ++i) {
    dds::PublicationMatchedStatus status;
    writer->get_publication_matched_status(status);
    if (status.current_count > 0) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Commands are paced at 1 kHz, alternating between the worker's Publish and a
// raw best-effort write of the same message, so both meet the same conditions.
// The peer records receipt time minus the send time carried in sequence_num.
void BM_MotionCommandLatency(benchmark::State& state) {
  const std::string serial = Serial("L");
  orvane::test::ChildProcess peer(orvane::test::BuiltProgram("tests/bin/zkt_impl_client_peer"),
                                  {"receiver", serial});
  if (!peer.WaitForLine("ready")) return state.SkipWithError("latency peer did not start");

  orvane::middleware2::RealtimeUdpNode node("orvane_bench_sender", 10, kLoopback);
  orvane::zkt_impl::MotionCommandsPub pub;
  pub.Init(node, orvane::zkt_impl::TopicSuffix(serial));

  // The raw comparison: a plain best-effort, keep-last-1, synchronous writer.
  const dds::TypeSupport type =
      orvane::middleware2::RegisterType<zkt_msgs::msg::MotionCommandsPubSubType>(node.participant_);
  auto* publisher = node.participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  auto* topic = node.participant_->create_topic(
      "rt/orvane_bench/raw_motion_commands/" + orvane::zkt_impl::TopicSuffix(serial),
      type.get_type_name(), dds::TOPIC_QOS_DEFAULT);
  dds::DataWriterQos qos = publisher->get_default_datawriter_qos();
  qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = 1;
  qos.publish_mode().kind = dds::SYNCHRONOUS_PUBLISH_MODE;
  qos.data_sharing().off();
  auto* raw_writer = publisher->create_datawriter(topic, qos);

  auto cleanup = [&] {
    publisher->delete_datawriter(raw_writer);
    node.participant_->delete_publisher(publisher);
    node.participant_->delete_topic(topic);
    peer.WriteLine("quit");
  };
  if (!WaitMatched(pub.publisher_->writer_) || !WaitMatched(raw_writer)) {
    cleanup();
    return state.SkipWithError("latency peer did not match");
  }

  zkt_msgs::msg::JointCommands j;
  j.position().assign(7, 0.1f);
  j.velocity().assign(7, 0.0f);
  j.acceleration().assign(7, 0.0f);
  j.torque().assign(7, 0.0f);
  zkt_msgs::msg::MotionCommands raw_msg;
  raw_msg.joint_commands(j);

  const int warmup = 200;
  const int commands = orvane::bench::BriefRun() ? 500 : 5000;
  std::uint64_t publish_allocations = 0;
  std::int64_t publish_call_ns = 0;
  auto next = std::chrono::steady_clock::now();
  auto pace = [&] {
    next += 500us;
    std::this_thread::sleep_until(next);
  };
  for (auto _ : state) {
    for (int i = 0; i < warmup + commands; ++i) {
      if (i == warmup) {
        peer.WriteLine("reset");
        std::this_thread::sleep_for(20ms);
        next = std::chrono::steady_clock::now();
      }
      const bool measured = i >= warmup;
      std::int64_t t0 = NowNs();
      pub.SetJointCommands(j, static_cast<std::uint64_t>(t0));
      const std::uint64_t allocations_before = orvane::bench::ThreadAllocations();
      pub.Publish();
      if (measured) {
        publish_allocations += orvane::bench::ThreadAllocations() - allocations_before;
        publish_call_ns += NowNs() - t0;
      }
      pace();
      raw_msg.sequence_num(static_cast<std::uint64_t>(NowNs()));
      raw_writer->write(&raw_msg);
      pace();
    }
  }
  std::this_thread::sleep_for(50ms);
  const std::size_t before = peer.Lines().size();
  peer.WriteLine("report");
  if (!peer.WaitForLine("latency", 5s) || peer.Lines().size() <= before) {
    cleanup();
    return state.SkipWithError("no report from the latency peer");
  }
  // "latency publish N P50 P99 raw N P50 P99"
  const auto v = ParseNumbers(peer.Lines().back());
  cleanup();
  if (v.size() != 6) return state.SkipWithError("malformed latency report");
  state.counters["publish_received"] = v[0];
  state.counters["publish_p50_us"] = v[1] / 1e3;
  state.counters["publish_p99_us"] = v[2] / 1e3;
  state.counters["raw_received"] = v[3];
  state.counters["raw_p50_us"] = v[4] / 1e3;
  state.counters["raw_p99_us"] = v[5] / 1e3;
  state.counters["p99_ratio"] = v[5] > 0 ? v[2] / v[5] : 0;
  state.counters["publish_call_us"] = publish_call_ns / 1e3 / commands;
  state.counters["allocs_per_publish"] = static_cast<double>(publish_allocations) / commands;
}
BENCHMARK(BM_MotionCommandLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

double ThreadCpuSeconds(std::thread& t) {
  clockid_t clock;
  if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0;
  timespec ts{};
  clock_gettime(clock, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_MonitorThreadsCpu(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.client) return state.SkipWithError(env.error.c_str());
  auto& c = *env.client;
  const auto span = orvane::bench::BriefRun() ? 1s : 10s;
  double conn = 0, time = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = ThreadCpuSeconds(c.connection_monitor_thread_);
    const double t0 = ThreadCpuSeconds(c.timeliness_monitor_thread_);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    conn = ThreadCpuSeconds(c.connection_monitor_thread_) - c0;
    time = ThreadCpuSeconds(c.timeliness_monitor_thread_) - t0;
  }
  state.counters["connection_cpu_pct"] = 100 * conn / wall;
  state.counters["timeliness_cpu_pct"] = 100 * time / wall;
  state.counters["both_cpu_pct"] = 100 * (conn + time) / wall;
  state.counters["still_connected"] = c.connected_.load();
}
BENCHMARK(BM_MonitorThreadsCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

// Runs the rss peer once; true with the three figures when both clients
// connected, else false with the peer's last line in `error`.
bool MeasureResidentMemory(const Env& env, std::vector<double>& kb, std::string& error) {
  orvane::test::ChildProcess peer(orvane::test::BuiltProgram("tests/bin/zkt_impl_client_peer"),
                                  {"rss", env.serial_a, env.serial_b});
  const bool connected = peer.WaitForLine("rss 2", 20s);
  const auto lines = peer.Lines();
  peer.WriteLine("quit");
  if (!connected) {
    error = "rss peer did not connect: " + (lines.empty() ? "no output" : lines.back());
    return false;
  }
  for (const auto& line : lines) {
    const auto v = ParseNumbers(line);
    if (line.rfind("rss ", 0) == 0 && v.size() == 2 && v[0] >= 0 && v[0] <= 2)
      kb[static_cast<std::size_t>(v[0])] = v[1];
  }
  return true;
}

// A fresh process, so the figures hold only the clients and what they load.
// Once the controller's participants are past their initial announcements, a
// new participant may wait for their next periodic one before it discovers
// them, which now and then exceeds the client's 2 s connect wait. A new process
// is then tried, so the figures never include a failed client.
void BM_ResidentMemory(benchmark::State& state) {
  Env& env = GetEnv();
  if (!env.client) return state.SkipWithError(env.error.c_str());
  constexpr int kAttempts = 3;
  std::vector<double> kb(3, 0);
  int attempts = 0;
  for (auto _ : state) {
    std::string error;
    bool measured = false;
    while (!measured && attempts < kAttempts) {
      ++attempts;
      measured = MeasureResidentMemory(env, kb, error);
    }
    if (!measured) return state.SkipWithError(error.c_str());
  }
  state.counters["attempts"] = attempts;
  state.counters["rss_no_client_mb"] = kb[0] / 1024;
  state.counters["rss_one_client_mb"] = kb[1] / 1024;
  state.counters["rss_two_clients_mb"] = kb[2] / 1024;
  state.counters["per_client_mb"] = (kb[2] - kb[1]) / 1024;
}
BENCHMARK(BM_ResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
