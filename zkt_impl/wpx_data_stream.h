#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/qmv_state.h"
#include "base/realtime.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "middleware2/topics.h"
#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamData.h"
#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "zkt/data_types.h"

namespace orvane::zkt_impl {

using middleware2::kBasicStreamDataTopic;

// Follows the arm's basic stream data: keeps the latest sample and turns it into
// single status values or the full RobotStates record on request. Getters must
// not run while the worker is destroyed (its owner outlives their callers).
class WPXDataStream {
 public:
  WPXDataStream() = default;
  virtual ~WPXDataStream();
  WPXDataStream(const WPXDataStream&) = delete;
  WPXDataStream& operator=(const WPXDataStream&) = delete;

  QmvState Init(const middleware2::RealtimeUdpNode& node, const std::string& suffix);
  // Runs on a DDS thread right after the listener took a valid sample into recv_msg_.
  void SubCallback();

  std::uint16_t GetSystemState();
  int SafetyBoardState();
  std::array<bool, 8> SafetyInputs();
  std::array<bool, 18> GetDigitalInput();
  std::vector<float> GetMultiContactForces();
  std::vector<float> GetMultiContactPos();
  orvane::zkt::RobotStates GetRobotStates();
  // Rotates the tool-frame wrenches of `states` into the world frame with the
  // orientation of its tcp_pose; touches nothing else.
  void SetExtWrenchInWorld(orvane::zkt::RobotStates& states);

  using Subscriber =
      middleware2::FastDDSSubscriber<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>;

  orvane_wpx_msgs::msg::AllBasicStreamData recv_msg_;
  orvane_wpx_msgs::msg::AllBasicStreamData latest_msg_;
  std::shared_ptr<Subscriber> subscriber_;
  // Taken by the DDS thread for every sample, at real-time priority where the
  // process may (RealtimeUdpNode), and by every reader: a reader the machine
  // keeps from a core while it holds it runs at the DDS thread's priority
  // until it lets go.
  base::PriorityInheritingMutex mutex_;
  // The latest sample's status values, which every motion command and Stop
  // check: read without mutex_, they never wait for the DDS thread's copy of
  // a whole sample.
  std::atomic<std::uint16_t> system_state_{0};
  std::atomic<std::int16_t> safety_state_{0};
  // Samples taken so far; 0: the status values above are only their defaults.
  std::atomic<std::uint64_t> msg_counter_{0};
  // Arrival (steady clock; the epoch before the first) of the latest new
  // sample: the first, or one whose controller time (server_time) has gone on
  // past the previous sample's. A controller whose loop hung while its stream
  // goes on, or a relay repeating a sample, sends nothing new however often
  // it sends; a controller clock stepped back costs one sample. Stored before
  // the count: a reader that takes it before GetRobotStates never finds the
  // sample older than it says.
  std::atomic<std::chrono::steady_clock::time_point> new_sample_at_{};
  // Kept between calls so that its vectors keep their storage.
  orvane::zkt::RobotStates robot_states_{};
};

}  // namespace orvane::zkt_impl
