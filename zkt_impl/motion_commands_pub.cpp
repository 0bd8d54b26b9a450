/*
 * Holds one pending motion commands message and sends it through the publisher that Init creates.
 * The setters fill the joint or Cartesian part and the sequence number under the mutex that Write
 * also takes, so a send never sees a half-written message. Publish before Init returns FAULT.
 */
#include "zkt_impl/motion_commands_pub.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <thread>

namespace orvane::zkt_impl {

MotionCommandsPub::~MotionCommandsPub() = default;

QmvState MotionCommandsPub::Init(const middleware2::RealtimeUdpNode& node,
                                 const std::string& suffix) {
  const std::string topic = kMotionCommandsTopic + suffix;
  spdlog::debug("[orvane::zkt::Robot] Creating publisher on topic: {}", topic);
  auto pub = std::make_shared<Publisher>(node.participant_, topic);
  pub->InitializeRealtimeSocketProfile(true);
  // The publisher is stored only after the middleware's startup pause, so until then Write finds
  // none and reports FAULT.
  std::this_thread::sleep_for(middleware2::kStartupPause);
  publisher_ = std::move(pub);
  return _MakeQmvState(QmvGeneralState::OK);
}

void MotionCommandsPub::SetJointCommands(const zkt_msgs::msg::JointCommands& commands,
                                         std::uint64_t sequence_num) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A Cartesian part set earlier stays in the message beside these joint commands; only Clear
  // drops it.
  pending_msg_.sequence_num(sequence_num);
  // Copy assignment keeps the lists' storage when their lengths do not grow.
  pending_msg_.joint_commands() = commands;
}

void MotionCommandsPub::SetCartesianCommands(const zkt_msgs::msg::CartesianCommands& commands,
                                             std::uint64_t sequence_num) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_msg_.sequence_num(sequence_num);
  pending_msg_.cartesian_commands() = commands;
}

QmvState MotionCommandsPub::Publish() {
  const QmvState state = Write();
  // Write only reports the failure; the log line is written here, once per failed Publish.
  if (state.code != static_cast<std::int32_t>(QmvGeneralState::OK)) LogPublishFailure();
  return state;
}

QmvState MotionCommandsPub::Write() {
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Never reached without Init in the system; refuse rather than crash.
    if (publisher_ && publisher_->writer_) written = publisher_->writer_->write(&pending_msg_);
  }
  return _MakeQmvState(written ? QmvGeneralState::OK : QmvGeneralState::FAULT);
}

void MotionCommandsPub::LogPublishFailure() {
  spdlog::error("[orvane::zkt::Robot] Failed to publish motion commands message");
}

void MotionCommandsPub::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces the whole message, sequence number included, with a default-constructed one.
  pending_msg_ = zkt_msgs::msg::MotionCommands();
}

}  // namespace orvane::zkt_impl
