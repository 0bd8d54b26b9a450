#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "middleware2/dds_endpoint.h"

namespace orvane::zkt_impl::detail {

// The start shared by the three subscribing workers: the debug line, a
// subscriber that takes every valid sample into the worker's buffer and then
// calls the worker, the topic's profile (`apply_profile`) and the settle pause.
template <class Subscriber, class Participant, class Message, class ApplyProfile>
std::shared_ptr<Subscriber> MakeWorkerSubscriber(Participant* participant, const std::string& topic,
                                                 std::function<void()> callback, Message* buffer,
                                                 ApplyProfile apply_profile) {
  spdlog::debug("[orvane::zkt::Robot] Creating subscriber on topic: {}", topic);
  auto sub = std::make_shared<Subscriber>(participant, topic, std::move(callback), buffer, 1);
  apply_profile(*sub);
  // sleep_for resumes after a signal for the time that remains.
  std::this_thread::sleep_for(middleware2::kStartupPause);
  return sub;
}

}  // namespace orvane::zkt_impl::detail
