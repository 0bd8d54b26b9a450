/*
 * Takes each real-time states sample into recv_msg_ through a worker subscriber. Its callback
 * copies the sample under mutex_ into latest_msg_, stores the mode and arrival times in atomics,
 * then bumps msg_counter_. Readers of whole fields take mutex_. CurrExtCtrlMode and LatestMode
 * read only atomics, so they never wait on the copy.
 */
#include "zkt_impl/realtime_states_sub.h"

#include "zkt_impl/worker_subscriber.h"

namespace orvane::zkt_impl {

RealtimeStatesSub::~RealtimeStatesSub() {
  // The reader goes first, so no callback runs on the buffers below while they die.
  subscriber_.reset();
}

QmvState RealtimeStatesSub::Init(const middleware2::RealtimeUdpNode& node,
                                 const std::string& suffix) {
  subscriber_ = detail::MakeWorkerSubscriber<Subscriber>(
      node.participant_, kRtStatesTopic + suffix, [this] { SubCallback(); }, &recv_msg_,
      [](Subscriber& sub) { sub.InitializeRealtimeSocketProfile(); });
  return _MakeQmvState(QmvGeneralState::OK);
}

void RealtimeStatesSub::SubCallback() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    latest_msg_ = recv_msg_;
    const std::uint16_t mode = latest_msg_.system_status().ctrl_mode();
    const auto now = ModeSample::Clock::now();
    ctrl_mode_.store(mode, std::memory_order_release);
    // idle_at_ moves only on samples reporting IDLE, so it keeps the last such arrival even after
    // the mode changes.
    if (mode == static_cast<std::uint16_t>(qmv::ExtCtrlMode::IDLE)) idle_at_.store(now);
    // Moves only while the latest stream sample is at or after it. So the first states sample
    // after each new stream sample sets it, and later ones leave it; without stream_at_ it stays
    // at the epoch.
    if (stream_at_ && stream_at_->load() >= first_since_stream_.load())
      first_since_stream_.store(now);
    sampled_at_.store(now);
  }
  // After the copy is published, so a reader that sees the new count sees the sample.
  msg_counter_.fetch_add(1);
}

std::uint64_t RealtimeStatesSub::TimelinessFailures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.system_status().timeliness_failures();
}

orvane::zkt::GripperStates RealtimeStatesSub::GripperStates() {
  orvane::zkt::GripperStates states{};
  std::lock_guard<std::mutex> lock(mutex_);
  const auto& g = latest_msg_.gripper_states();
  states.width = static_cast<double>(g.width());
  states.force = static_cast<double>(g.force());
  states.is_moving = g.is_moving();
  return states;
}

bool RealtimeStatesSub::ProgramRunning() {
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_msg_.system_status().program_running();
}

std::uint16_t RealtimeStatesSub::CurrExtCtrlMode() {
  return ctrl_mode_.load(std::memory_order_acquire);
}

ModeSample RealtimeStatesSub::LatestMode() const {
  ModeSample sample;
  sample.at = sampled_at_.load();
  sample.idle_at = idle_at_.load();
  sample.mode = ctrl_mode_.load();
  return sample;
}

}  // namespace orvane::zkt_impl
