// Second-process helper of the robot link client's benchmark.
//
//   zkt_impl_client_peer receiver SERIAL
//     Stands in for the controller's motion-command reader: subscribes to the
//     arm's motion-command topic and to a raw comparison topic, and takes the
//     one-way latency of every sample as now minus its sequence number (the
//     sender puts its steady-clock time in ns there; the clock is system-wide).
//     Prints "ready"; then reads commands on stdin: "reset" forgets the
//     samples so far, "report" prints
//       "latency publish N P50 P99 raw N P50 P99" (nanoseconds),
//     "quit" ends.
//
//   zkt_impl_client_peer rss SERIAL...
//     Prints "rss 0 KB" before any client, then connects one client per
//     serial and prints "rss N KB" after the N-th; waits for "quit".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "zkt_impl/zkt_client.h"

namespace {

using namespace orvane;
using MotionSub = middleware2::FastDDSSubscriber<zkt_msgs::msg::MotionCommandsPubSubType>;
const std::vector<std::string> kLoopback{"127.0.0.1"};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Latencies {
  std::mutex mutex;
  std::vector<std::int64_t> publish, raw;
};

std::string Summary(std::vector<std::int64_t> v) {
  if (v.empty()) return "0 0 0";
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * (v.size() - 1))]; };
  return std::to_string(v.size()) + " " + std::to_string(at(0.5)) + " " + std::to_string(at(0.99));
}

int Receiver(const std::string& serial) {
  const std::string suffix = zkt_impl::TopicSuffix(serial);
  middleware2::RealtimeUdpNode node("orvane_bench_peer", 10, kLoopback);
  Latencies lat;
  lat.publish.reserve(100000);
  lat.raw.reserve(100000);
  zkt_msgs::msg::MotionCommands publish_buf, raw_buf;
  auto record = [&lat](std::vector<std::int64_t>& into, const zkt_msgs::msg::MotionCommands& m) {
    const std::int64_t now = NowNs();
    std::lock_guard<std::mutex> lock(lat.mutex);
    into.push_back(now - static_cast<std::int64_t>(m.sequence_num()));
  };
  MotionSub publish_sub(node.participant_, zkt_impl::kMotionCommandsTopic + suffix,
                        [&] { record(lat.publish, publish_buf); }, &publish_buf, 1);
  publish_sub.InitializeRealtimeSocketProfile();
  MotionSub raw_sub(node.participant_, "orvane_bench/raw_motion_commands/" + suffix,
                    [&] { record(lat.raw, raw_buf); }, &raw_buf, 1);
  raw_sub.InitializeRealtimeSocketProfile();
  std::cout << "ready" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    std::lock_guard<std::mutex> lock(lat.mutex);
    if (line == "reset") {
      lat.publish.clear();
      lat.raw.clear();
    } else if (line == "report") {
      std::cout << "latency publish " << Summary(lat.publish) << " raw " << Summary(lat.raw)
                << std::endl;
    } else if (line == "quit") {
      break;
    }
  }
  return 0;
}

long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      status >> kb;
      return kb;
    }
    status.ignore(4096, '\n');
  }
  return -1;
}

int Rss(const std::vector<std::string>& serials) {
  std::cout << "rss 0 " << ResidentKb() << std::endl;
  std::vector<std::unique_ptr<zkt_impl::ZKTClient>> clients;
  for (const auto& serial : serials) {
    clients.push_back(std::make_unique<zkt_impl::ZKTClient>(kLoopback, false));
    clients.back()->Init(serial, false);
    std::cout << "rss " << clients.size() << " " << ResidentKb() << std::endl;
  }
  std::string line;
  while (std::getline(std::cin, line) && line != "quit") {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 2 && args[0] == "receiver") return Receiver(args[1]);
    if (args.size() >= 2 && args[0] == "rss") return Rss({args.begin() + 1, args.end()});
  } catch (const std::exception& e) {
    std::cout << "error " << e.what() << std::endl;
    return 1;
  }
  std::cerr << "usage: zkt_impl_client_peer receiver SERIAL | rss SERIAL...\n";
  return 2;
}
