#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/qmv_state.h"
#include "middleware2/fastdds_publisher.h"
#include "middleware2/nodes.h"
#include "middleware2/topics.h"
#include "msgs/std_msgs/msg/Bool.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "zkt_impl/monitors.h"
#include "zkt_impl/motion_commands_pub.h"
#include "zkt_impl/operations_rpc.h"
#include "zkt_impl/realtime_states_sub.h"
#include "zkt_impl/wpx_data_rpc.h"
#include "zkt_impl/wpx_data_stream.h"
#include "zkt_impl/wpx_log_event.h"

namespace orvane::zkt_impl {

using middleware2::kHeartbeatTopic;

// One arm's connection to its controller: two participants, six workers, the
// heartbeat and the two monitor threads. The robot interface and its companion
// classes share it through a shared pointer and use the workers and flags
// directly, so the members are public. Declaration order is construction
// order: every endpoint is destroyed before the node it was made on.
class ZKTClient {
 public:
  ZKTClient(const std::vector<std::string>& interface_whitelist, bool verbose);
  virtual ~ZKTClient();
  ZKTClient(const ZKTClient&) = delete;
  ZKTClient& operator=(const ZKTClient&) = delete;

  // Makes the arm's endpoints; the first worker result of 300000 or more stops it.
  QmvState InitMiddleware(const std::string& serial_number, bool lite);
  // Starts the middleware and, unless lite, the monitors, then waits about 2 s
  // for the controller's first real-time states. Throws std::runtime_error.
  void Init(const std::string& serial_number, bool lite);

  // Thread bodies; see monitors.cpp.
  void MonitorConnection(const RealtimeStatesSub& sub);
  void MonitorTimeliness(RealtimeStatesSub& sub);

  middleware2::DefaultNode default_node_;
  middleware2::RealtimeUdpNode rt_udp_node_;
  WPXDataRpc wpx_data_rpc_;
  WPXDataStream wpx_data_stream_;
  WPXLogEvent wpx_log_event_;
  RealtimeStatesSub realtime_states_sub_;
  MotionCommandsPub motion_commands_pub_;
  OperationsRPC operations_rpc_;
  std::thread connection_monitor_thread_;
  std::thread timeliness_monitor_thread_;
  std::atomic<bool> connected_{false};
  // Connections begun: raised by the connection monitor each time it finds
  // the controller after a silence (the first time included), before
  // connected_ turns true. What the controller was told in an earlier one may
  // be gone: a restarted controller has disabled its devices.
  std::atomic<std::uint64_t> connections_{0};
  std::atomic<bool> timeliness_limit_reached_{false};
  std::atomic<bool> stop_{false};
  std::shared_ptr<middleware2::FastDDSPublisher<std_msgs::msg::BoolPubSubType>> heartbeat_pub_;
  bool verbose_;
  std::atomic<double> timeliness_failure_limit_{2.0};  // percent of 1000 failures per second
  TimelinessWindow timeliness_window_;
};

// The arm's topic suffix: the serial number with every '-' replaced by '_'.
std::string TopicSuffix(const std::string& serial_number);

}  // namespace orvane::zkt_impl
