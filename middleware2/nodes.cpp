#include "middleware2/nodes.h"

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "base/realtime.h"
#include "middleware2/dds_endpoint.h"

namespace orvane::middleware2 {
namespace {

namespace dds = eprosima::fastdds::dds;
namespace rtps = eprosima::fastdds::rtps;

dds::DomainParticipantQos BaseQos(const std::string& name) {
  dds::DomainParticipantQos qos;
  // A fixed string of 255 characters: longer names are cut. Built from a
  // zeroed string so the cut one is still terminated.
  eprosima::fastrtps::string_255 fixed;
  fixed.assign(name.data(), name.size());
  qos.name(fixed);
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  // Many announcements so a controller that starts late still finds us quickly.
  discovery.initial_announcements.count = 100;
  qos.transport().use_builtin_transports = false;
  return qos;
}

std::shared_ptr<rtps::UDPv4TransportDescriptor> Udp(const std::vector<std::string>& whitelist) {
  auto udp = std::make_shared<rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = whitelist;
  return udp;
}

// The factory's set-up on the first participant of a process (its default
// profiles and participant QoS) and its user-name lookup are not thread-safe,
// and the robot pair connects both arms at once: participants are created one
// at a time. The pause after it is not held.
dds::DomainParticipant* Create(uint32_t domain_id, const dds::DomainParticipantQos& qos) {
  static std::mutex creation;
  dds::DomainParticipant* participant = nullptr;
  {
    std::lock_guard<std::mutex> lock(creation);
    participant = dds::DomainParticipantFactory::get_instance()->create_participant(
        domain_id, qos, nullptr, dds::StatusMask::all());
  }
  if (participant == nullptr) throw std::runtime_error("Failed to create DDS participant");
  std::this_thread::sleep_for(kStartupPause);
  return participant;
}

// Deletes a node's participant; logs an error when the library refuses
// because entities remain on it.
void DeleteParticipant(dds::DomainParticipant* participant) {
  if (participant == nullptr) return;
  const auto ret = dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  if (ret == eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) return;
  // It stays alive with its threads and sockets: an endpoint was not deleted.
  spdlog::error("Failed to delete DDS participant {} (code {}): entities remain on it",
                participant->get_qos().name().c_str(), ret());
}

}  // namespace

RealtimeUdpNode::RealtimeUdpNode(const std::string& name, uint32_t domain_id,
                                 const std::vector<std::string>& interface_whitelist) {
  auto qos = BaseQos(name);
  auto udp = Udp(interface_whitelist);
  udp->non_blocking_send = true;
  qos.transport().user_transports.push_back(udp);
  // The participant's threads, made as it is created, take their creator's
  // scheduling: where the process may, the samples of the arm's 1 kHz loop
  // are taken, and its commands sent on, ahead of every thread of ordinary
  // priority, which a busy machine keeps from a core for hundreds of
  // milliseconds now and then. Their work per sample is bounded.
  {
    base::RealTimeScope real_time;
    participant_ = Create(domain_id, qos);
  }
}

RealtimeUdpNode::~RealtimeUdpNode() { DeleteParticipant(participant_); }

DefaultNode::DefaultNode(const std::string& name, uint32_t shm_segment_size, uint32_t domain_id,
                         const std::vector<std::string>& interface_whitelist)
    : DefaultNode(name, shm_segment_size, domain_id, Udp(interface_whitelist)) {}

DefaultNode::DefaultNode(const std::string& name, uint32_t shm_segment_size, uint32_t domain_id,
                         std::shared_ptr<rtps::TransportDescriptorInterface> udp) {
  auto qos = BaseQos(name);
  if (shm_segment_size != 0) {
    auto shm = std::make_shared<rtps::SharedMemTransportDescriptor>();
    shm->segment_size(shm_segment_size);
    qos.transport().user_transports.push_back(shm);
  }
  qos.transport().user_transports.push_back(std::move(udp));
  participant_ = Create(domain_id, qos);
}

DefaultNode::~DefaultNode() { DeleteParticipant(participant_); }

}  // namespace orvane::middleware2
