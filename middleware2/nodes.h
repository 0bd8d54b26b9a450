#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace eprosima::fastdds::dds {
class DomainParticipant;
}  // namespace eprosima::fastdds::dds
namespace eprosima::fastdds::rtps {
struct TransportDescriptorInterface;
}  // namespace eprosima::fastdds::rtps

namespace orvane::middleware2 {

// Runs the calling thread at real-time priority where the process may, when
// it is one of a real-time node's participant's threads; tries once per
// thread. Called by the listener of a reader on the real-time node as it
// takes samples: the participant's thread that receives an arm's 1 kHz
// samples then takes them ahead of every thread of ordinary priority, which a
// busy machine keeps from a core for hundreds of milliseconds now and then.
// Its work per sample is bounded and it never waits by spinning. The
// participant's other threads stay at ordinary priority, and so does a
// thread of this process whose write hands a sample straight to the reader.
void ReceiveAtRealTime();

// Participant for one arm's high-rate traffic: UDPv4 only, non-blocking sends.
// Whitelist entries are IPv4 addresses (an empty list allows every interface).
class RealtimeUdpNode {
 public:
  RealtimeUdpNode(const std::string& name, uint32_t domain_id,
                  const std::vector<std::string>& interface_whitelist);
  virtual ~RealtimeUdpNode();
  // A copy would delete the same participant twice.
  RealtimeUdpNode(const RealtimeUdpNode&) = delete;
  RealtimeUdpNode& operator=(const RealtimeUdpNode&) = delete;

  // Owned; endpoints built on it must be destroyed before the node.
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;

 private:
  std::vector<pid_t> threads_;  // those the participant started
};

// Participant for the request/reply channels and the robot log: UDPv4, with a
// shared-memory transport in front of it when shm_segment_size is not 0.
class DefaultNode {
 public:
  DefaultNode(const std::string& name, uint32_t shm_segment_size, uint32_t domain_id,
              const std::vector<std::string>& interface_whitelist);
  // The same over `udp` in place of the UDPv4 transport (the simulated
  // controller's, which can lose chosen datagrams).
  DefaultNode(const std::string& name, uint32_t shm_segment_size, uint32_t domain_id,
              std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> udp);
  virtual ~DefaultNode();
  DefaultNode(const DefaultNode&) = delete;
  DefaultNode& operator=(const DefaultNode&) = delete;

  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;
};

}  // namespace orvane::middleware2
