#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/qmv_state.h"
#include "base/realtime.h"
#include "middleware2/fastdds_subscriber.h"
#include "middleware2/nodes.h"
#include "middleware2/topics.h"
#include "msgs/zkt_msgs/msg/RealtimeStates.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "zkt/data_types.h"

namespace orvane::zkt_impl {

using middleware2::kRtStatesTopic;

// The control mode of the latest real-time states sample and when it arrived,
// with the arrival of the latest sample that reported IDLE (steady clock; the
// epoch before the first such sample).
struct ModeSample {
  using Clock = std::chrono::steady_clock;
  std::uint16_t mode = 0;
  Clock::time_point at{};
  Clock::time_point idle_at{};
};

// Follows one arm's real-time states: keeps the latest sample and counts them.
// Members are public because the client's monitors and the robot interface
// reach them directly.
class RealtimeStatesSub {
 public:
  RealtimeStatesSub() = default;
  virtual ~RealtimeStatesSub();
  RealtimeStatesSub(const RealtimeStatesSub&) = delete;
  RealtimeStatesSub& operator=(const RealtimeStatesSub&) = delete;

  QmvState Init(const middleware2::RealtimeUdpNode& node, const std::string& suffix);
  // Runs on a DDS thread right after the listener took a valid sample into recv_msg_.
  void SubCallback();

  std::uint64_t TimelinessFailures();
  orvane::zkt::GripperStates GripperStates();
  bool ProgramRunning();
  std::uint16_t CurrExtCtrlMode();
  ModeSample LatestMode() const;

  using Subscriber = middleware2::FastDDSSubscriber<zkt_msgs::msg::RealtimeStatesPubSubType>;

  zkt_msgs::msg::RealtimeStates recv_msg_;
  zkt_msgs::msg::RealtimeStates latest_msg_;
  std::shared_ptr<Subscriber> subscriber_;
  // As WPXDataStream's: the DDS thread that takes the samples never waits for
  // a reader's core.
  base::PriorityInheritingMutex mutex_;
  // The latest sample's control mode, which every motion command checks:
  // read without mutex_, it never waits for the DDS thread's copy.
  std::atomic<std::uint16_t> ctrl_mode_{0};
  // Arrival times for LatestMode, stored after ctrl_mode_: read first, a time
  // is never paired with a mode older than its sample's. idle_at_ tells a stop
  // whether IDLE was reported at all since a moment, however briefly.
  std::atomic<ModeSample::Clock::time_point> sampled_at_{};
  std::atomic<ModeSample::Clock::time_point> idle_at_{};
  // The arrival of the latest new stream sample
  // (WPXDataStream::new_sample_at_), set by the client before the
  // subscription starts; none for a lite arm.
  const std::atomic<ModeSample::Clock::time_point>* stream_at_ = nullptr;
  // The arrival of the first states sample since the latest new stream
  // sample: how long the states have come without new joint positions, which
  // the states of a step, arriving a moment before its stream sample, never
  // make long.
  std::atomic<ModeSample::Clock::time_point> first_since_stream_{};
  std::atomic<std::uint64_t> msg_counter_{0};
};

}  // namespace orvane::zkt_impl
