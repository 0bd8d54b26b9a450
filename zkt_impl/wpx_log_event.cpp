#include "zkt_impl/wpx_log_event.h"

#include <spdlog/spdlog.h>

#include <chrono>

#include "zkt_impl/worker_subscriber.h"

namespace orvane::zkt_impl {

WPXLogEvent::~WPXLogEvent() {
  // The reader goes first, so no callback appends to a list that is being destroyed.
  subscriber_.reset();
}

QmvState WPXLogEvent::Init(const middleware2::DefaultNode& node, const std::string& suffix) {
  subscriber_ = detail::MakeWorkerSubscriber<Subscriber>(
      node.participant_, kRobotLogTopic + suffix, [this] { SubCallback(); }, &recv_msg_,
      [](Subscriber& sub) { sub.InitializeDefaultProfile(10); });
  return _MakeQmvState(QmvGeneralState::OK);
}

void WPXLogEvent::SubCallback() {
  orvane::zkt::RobotEvent event{};
  event.level = static_cast<int>(recv_msg_.level());
  event.id = recv_msg_.id();
  event.description = recv_msg_.description();
  event.consequences = recv_msg_.consequences();
  event.probable_causes = recv_msg_.probable_causes();
  event.recommended_actions = recv_msg_.recommended_actions();
  event.timestamp = std::chrono::system_clock::now();

  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.push_back(event);
  }

  // Logged outside the lock so a slow sink never holds up a reader of the list.
  switch (event.level) {
    case 1: spdlog::info("[Event Log] [{}] {}", event.id, event.description); break;
    case 2: spdlog::warn("[Event Log] [{}] {}", event.id, event.description); break;
    case 3: spdlog::error("[Event Log] [{}] {}", event.id, event.description); break;
    case 4: spdlog::critical("[Event Log] [{}] {}", event.id, event.description); break;
    default: break;  // stored, not logged
  }
}

}  // namespace orvane::zkt_impl
