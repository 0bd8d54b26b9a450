#include "sim/wire_loss.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <fastdds/rtps/common/EntityId_t.hpp>
#include <fastdds/rtps/messages/CDRMessage.h>
#include <fastdds/rtps/transport/test_UDPv4TransportDescriptor.h>

namespace orvane::sim::detail {

namespace rtps = eprosima::fastrtps::rtps;

struct WireLoss::Pending {
  std::mutex mu;
  std::vector<rtps::EntityId_t> writers;  // one entry per datagram to lose

  // Runs on the library's sending threads for each data submessage, with the
  // message positioned after the submessage header: extra flags (2 octets),
  // offset to the inline QoS (2), reader id (4), then the writer id (4).
  bool Drop(const rtps::CDRMessage_t& message) {
    constexpr uint32_t kWriterIdAt = 8;
    if (message.pos + kWriterIdAt + rtps::EntityId_t::size > message.length) return false;
    rtps::EntityId_t writer;
    std::memcpy(writer.value, message.buffer + message.pos + kWriterIdAt, rtps::EntityId_t::size);
    std::lock_guard<std::mutex> lock(mu);
    const auto it = std::find(writers.begin(), writers.end(), writer);
    if (it == writers.end()) return false;
    writers.erase(it);
    return true;
  }
};

WireLoss::WireLoss() : pending_(std::make_shared<Pending>()) {}

std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> WireLoss::Transport(
    const std::vector<std::string>& whitelist) const {
  auto udp = std::make_shared<eprosima::fastdds::rtps::test_UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = whitelist;
  udp->drop_data_messages_filter_ = [pending = pending_](rtps::CDRMessage_t& message) {
    return pending->Drop(message);
  };
  return udp;
}

void WireLoss::LoseNext(const eprosima::fastdds::dds::DataWriter& writer) {
  std::lock_guard<std::mutex> lock(pending_->mu);
  pending_->writers.push_back(writer.guid().entityId);
}

std::size_t WireLoss::ToLose() const {
  std::lock_guard<std::mutex> lock(pending_->mu);
  return pending_->writers.size();
}

}  // namespace orvane::sim::detail
