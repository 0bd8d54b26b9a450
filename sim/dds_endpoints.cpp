#include "sim/dds_endpoints.h"

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>

namespace orvane::sim::detail {

dds::DomainParticipant* CreateParticipant(const std::string& name, uint32_t domain_id,
                                          const std::vector<std::string>& whitelist,
                                          bool non_blocking_send) {
  dds::DomainParticipantQos qos;
  qos.name(name);
  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  discovery.initial_announcements.count = 100;
  qos.transport().use_builtin_transports = false;
  auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  udp->interfaceWhiteList = whitelist;
  udp->non_blocking_send = non_blocking_send;
  qos.transport().user_transports.push_back(udp);
  auto* participant = dds::DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, nullptr, dds::StatusMask::none());
  if (participant == nullptr) throw std::runtime_error("Failed to create DDS participant");
  return participant;
}

void DeleteParticipant(dds::DomainParticipant* participant) {
  if (participant != nullptr) {
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
  }
}

namespace {

template <class Qos>
void Common(Qos& qos, Reliability reliability, int depth, bool big_samples) {
  qos.durability().kind = dds::VOLATILE_DURABILITY_QOS;
  if (reliability == Reliability::kReliable) {
    qos.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
  } else {
    qos.reliability().kind = dds::BEST_EFFORT_RELIABILITY_QOS;
    qos.reliability().max_blocking_time = eprosima::fastrtps::Duration_t(0, 50000);
  }
  qos.history().kind = dds::KEEP_LAST_HISTORY_QOS;
  qos.history().depth = depth;
  qos.resource_limits().max_samples = 10 * depth;
  qos.resource_limits().max_samples_per_instance = depth;
  // The request and reply types are about a megabyte at their maximum: for
  // them only one payload is allocated up front, more as traffic needs them.
  qos.resource_limits().allocated_samples = big_samples ? 1 : depth;
  qos.resource_limits().extra_samples = 1;
  qos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
  qos.data_sharing().off();
}

}  // namespace

dds::DataWriterQos WriterQos(Reliability reliability, int depth, bool big_samples) {
  dds::DataWriterQos qos = dds::DATAWRITER_QOS_DEFAULT;
  Common(qos, reliability, depth, big_samples);
  qos.publish_mode().kind = reliability == Reliability::kReliable
                                ? dds::ASYNCHRONOUS_PUBLISH_MODE
                                : dds::SYNCHRONOUS_PUBLISH_MODE;
  return qos;
}

dds::DataReaderQos ReaderQos(Reliability reliability, int depth, bool big_samples) {
  dds::DataReaderQos qos = dds::DATAREADER_QOS_DEFAULT;
  Common(qos, reliability, depth, big_samples);
  return qos;
}

}  // namespace orvane::sim::detail
