#pragma once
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
