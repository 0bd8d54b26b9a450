#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/qmv_state.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "middleware2/topics.h"
#include "msgs/orvane_wpx_msgs/msg/EventLog.h"
#include "msgs/orvane_wpx_msgs/msg/EventLogPubSubTypes.h"
#include "zkt/data_types.h"

namespace orvane::zkt_impl {

using middleware2::kRobotLogTopic;

// Collects the arm's robot events, oldest first, and logs each at its level.
// The robot interface copies events_ under events_mutex_.
class WPXLogEvent {
 public:
  WPXLogEvent() = default;
  virtual ~WPXLogEvent();
  WPXLogEvent(const WPXLogEvent&) = delete;
  WPXLogEvent& operator=(const WPXLogEvent&) = delete;

  QmvState Init(const middleware2::DefaultNode& node, const std::string& suffix);
  // Runs on a DDS thread right after the listener took a valid event into recv_msg_.
  void SubCallback();

  using Subscriber = middleware2::FastDDSSubscriber<orvane_wpx_msgs::msg::EventLogPubSubType>;

  orvane_wpx_msgs::msg::EventLog recv_msg_;
  std::shared_ptr<Subscriber> subscriber_;
  std::vector<orvane::zkt::RobotEvent> events_;
  std::mutex events_mutex_;
};

}  // namespace orvane::zkt_impl
