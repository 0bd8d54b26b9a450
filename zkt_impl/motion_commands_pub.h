#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/qmv_state.h"
#include "middleware2/fastdds_publisher.h"
#include "middleware2/nodes.h"
#include "middleware2/topics.h"
#include "msgs/zkt_msgs/msg/MotionCommands.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"

namespace orvane::zkt_impl {

using middleware2::kMotionCommandsTopic;

// Holds one pending motion-command message and publishes it on demand.
class MotionCommandsPub {
 public:
  MotionCommandsPub() = default;
  virtual ~MotionCommandsPub();
  MotionCommandsPub(const MotionCommandsPub&) = delete;
  MotionCommandsPub& operator=(const MotionCommandsPub&) = delete;

  QmvState Init(const middleware2::RealtimeUdpNode& node, const std::string& suffix);
  // Only the given part and the number change; the other part keeps its content.
  void SetJointCommands(const zkt_msgs::msg::JointCommands& commands, std::uint64_t sequence_num);
  void SetCartesianCommands(const zkt_msgs::msg::CartesianCommands& commands,
                            std::uint64_t sequence_num);
  // Writes the pending message; a failure is logged (LogPublishFailure).
  QmvState Publish();
  // Publish without the line, for a caller that holds a lock a stop needs:
  // it logs the failure once it has let go of that lock.
  QmvState Write();
  static void LogPublishFailure();
  void Clear();

  using Publisher = middleware2::FastDDSPublisher<zkt_msgs::msg::MotionCommandsPubSubType>;

  std::shared_ptr<Publisher> publisher_;
  zkt_msgs::msg::MotionCommands pending_msg_;
  std::mutex mutex_;
};

}  // namespace orvane::zkt_impl
