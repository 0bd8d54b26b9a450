#include "middleware2/nodes.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <set>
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
//
// A participant's threads take their creator's scheduling, and one of them,
// the asynchronous writers' thread, waits for a writer that is removing a
// sample by spinning: at a real-time priority it would keep that writer's
// thread from its core, on a machine of two cores for good. So they start at
// ordinary priority whoever creates them; the one thread that needs more
// raises itself (ReceiveAtRealTime). `started`, when given, receives the ids
// of the threads that came with the participant.
dds::DomainParticipant* Create(uint32_t domain_id, const dds::DomainParticipantQos& qos,
                               std::vector<pid_t>* started = nullptr) {
  static std::mutex creation;
  dds::DomainParticipant* participant = nullptr;
  {
    std::lock_guard<std::mutex> lock(creation);
    base::OrdinaryPriorityScope ordinary;
    const std::set<pid_t> before = started != nullptr ? base::Threads() : std::set<pid_t>{};
    participant = dds::DomainParticipantFactory::get_instance()->create_participant(
        domain_id, qos, nullptr, dds::StatusMask::all());
    if (started != nullptr) {
      for (pid_t id : base::Threads()) {
        if (before.count(id) == 0) started->push_back(id);
      }
    }
  }
  if (participant == nullptr) throw std::runtime_error("Failed to create DDS participant");
  std::this_thread::sleep_for(kStartupPause);
  return participant;
}

// The threads of the real-time nodes' participants, which ReceiveAtRealTime
// raises. A sample written in this process may be handed to the reader on
// the writer's own thread, which is not raised: it is the writer's.
std::mutex receivers_mu;
std::set<pid_t> receivers;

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

void ReceiveAtRealTime() {
  thread_local bool tried = false;
  if (tried) return;
  tried = true;
  const auto self = static_cast<pid_t>(syscall(SYS_gettid));
  {
    std::lock_guard<std::mutex> lock(receivers_mu);
    if (receivers.count(self) == 0) return;
  }
  base::RunAtRealTime();
}

RealtimeUdpNode::RealtimeUdpNode(const std::string& name, uint32_t domain_id,
                                 const std::vector<std::string>& interface_whitelist) {
  auto qos = BaseQos(name);
  auto udp = Udp(interface_whitelist);
  udp->non_blocking_send = true;
  qos.transport().user_transports.push_back(udp);
  participant_ = Create(domain_id, qos, &threads_);
  std::lock_guard<std::mutex> lock(receivers_mu);
  receivers.insert(threads_.begin(), threads_.end());
}

RealtimeUdpNode::~RealtimeUdpNode() {
  DeleteParticipant(participant_);
  // Their ids may come back as other threads'.
  std::lock_guard<std::mutex> lock(receivers_mu);
  for (pid_t id : threads_) receivers.erase(id);
}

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
