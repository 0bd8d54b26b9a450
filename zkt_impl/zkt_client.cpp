/*
 * Builds and tears down one arm's connection to its controller. The constructor makes two
 * participants on domain 10, limited to the interface whitelist. Init calls InitMiddleware, which
 * derives the topic suffix from the serial number and starts the endpoints in a fixed order,
 * stopping at the first failed result. Unless lite, Init then starts the connection and timeliness
 * monitor threads and polls connected_ until it turns true or the wait runs out. The destructor
 * sets stop_ and joins both threads before any member is destroyed.
 */
#include "zkt_impl/zkt_client.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace orvane::zkt_impl {
namespace {

constexpr std::uint32_t kDomainId = 10;
// Ten passes of 200 ms each give the wait of about 2 s.
constexpr int kConnectWaitPasses = 10;
constexpr auto kConnectWaitPause = std::chrono::milliseconds(200);

// Codes of 300000 and above count as failure, so 100000 passes.
bool Failed(const QmvState& state) { return state.code >= 300000; }

}  // namespace

// For example, "AB-12" becomes "AB_12".
std::string TopicSuffix(const std::string& serial_number) {
  std::string suffix = serial_number;
  std::replace(suffix.begin(), suffix.end(), '-', '_');
  return suffix;
}

ZKTClient::ZKTClient(const std::vector<std::string>& interface_whitelist, bool verbose)
    : default_node_("orvane_zkt_default_node", 0, kDomainId, interface_whitelist),
      rt_udp_node_("orvane_zkt_rt_udp_node", kDomainId, interface_whitelist),
      verbose_(verbose) {}

ZKTClient::~ZKTClient() {
  // The joins run in the destructor body, which finishes before any member the threads use is
  // destroyed.
  stop_.store(true);
  if (connection_monitor_thread_.joinable()) {
    connection_monitor_thread_.join();
    spdlog::debug("Connection monitor thread exited");
  }
  if (timeliness_monitor_thread_.joinable()) {
    timeliness_monitor_thread_.join();
    spdlog::debug("Timeliness monitor thread exited");
  }
  if (verbose_) spdlog::info(">>>>> Orvane ZKT exited <<<<<");
  // The members go in reverse declaration order: endpoints, then the nodes.
}

QmvState ZKTClient::InitMiddleware(const std::string& serial_number, bool lite) {
  const std::string suffix = TopicSuffix(serial_number);
  spdlog::debug("[orvane::zkt::Robot] Middleware topic suffix: [{}]", suffix);
  spdlog::debug("[orvane::zkt::Robot] Starting communication services ...");

  if (!lite) {
    // The publisher is built in a local and stored only once its profile is set and the pause is
    // over. heartbeat_pub_ therefore stays empty in lite mode.
    auto heartbeat = std::make_shared<middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>>(
        rt_udp_node_.participant_, kHeartbeatTopic + suffix);
    heartbeat->InitializeRealtimeSocketProfile(false);
    std::this_thread::sleep_for(middleware2::kStartupPause);
    heartbeat_pub_ = std::move(heartbeat);
  }

  QmvState state = _MakeQmvState(QmvGeneralState::OK);
  if (!lite) {
    state = motion_commands_pub_.Init(rt_udp_node_, suffix);
    if (Failed(state)) return state;
  }
  // In full mode the states subscriber gets the address of the stream's new-sample time before its
  // Init; lite leaves stream_at_ as it was.
  if (!lite) realtime_states_sub_.stream_at_ = &wpx_data_stream_.new_sample_at_;
  state = realtime_states_sub_.Init(rt_udp_node_, suffix);
  if (Failed(state)) return state;
  // The operations RPC and the data RPC start in both modes; the stream and the event log start
  // only in full mode.
  state = operations_rpc_.Init(default_node_, suffix);
  if (Failed(state)) return state;
  if (!lite) {
    state = wpx_data_stream_.Init(rt_udp_node_, suffix);
    if (Failed(state)) return state;
    state = wpx_log_event_.Init(default_node_, suffix);
    if (Failed(state)) return state;
  }
  state = wpx_data_rpc_.Init(default_node_, suffix);
  if (Failed(state)) return state;

  spdlog::debug("[orvane::zkt::Robot] Communication services started");
  return _MakeQmvState(QmvGeneralState::OK);
}

void ZKTClient::Init(const std::string& serial_number, bool lite) {
  // Any code other than 100000 throws.
  if (InitMiddleware(serial_number, lite).code != 100000) {
    throw std::runtime_error("[orvane::zkt::Robot] Failed to start communication services");
  }
  // Lite mode starts no monitors and does not wait for a connection.
  if (lite) return;

  // Started only after the middleware, so the subscriber the threads read is already initialized.
  connection_monitor_thread_ = std::thread([this] { MonitorConnection(realtime_states_sub_); });
  timeliness_monitor_thread_ = std::thread([this] { MonitorTimeliness(realtime_states_sub_); });

  if (verbose_) spdlog::info("[orvane::zkt::Robot] Searching for [{}] ...", serial_number);

  for (int pass = 0; pass < kConnectWaitPasses; ++pass) {
    // Checked before each pause, so a client that is already connected does not sleep; the check
    // after the loop catches a connection made during the last pause.
    if (connected_.load()) break;
    std::this_thread::sleep_for(kConnectWaitPause);
  }
  if (connected_.load()) return;
  throw std::runtime_error(
      "[orvane::zkt::Robot] Failed to connect to [" + serial_number +
      "]. Please check that: a) Remote mode (Ethernet) is enabled on the target robot; b) "
      "Ethernet connection with the target robot is established; c) The specified serial number "
      "of the target robot is correct; d) No firewall is active or this ZKT program is "
      "whitelisted; e) ZKT version is compatible with the target robot's software version");
}

}  // namespace orvane::zkt_impl
