#pragma once
// Loses chosen datagrams of the arm's default participant, as packet loss on
// the network would: the DDS library's test transport (UDPv4 with a send
// filter), asked to drop the next data message of a given writer. Only a
// client in another process sees it: within one process the library hands
// samples over without the network.
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/rtps/transport/TransportDescriptorInterface.h>

namespace orvane::sim::detail {

class WireLoss {
 public:
  WireLoss();

  // The UDPv4 transport, on the interfaces of `whitelist`, for the participant
  // whose datagrams this object loses.
  std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> Transport(
      const std::vector<std::string>& whitelist) const;

  // The next datagram carrying a whole sample of `writer` (a new one or a
  // repair) is lost. A sample sent in fragments is never lost.
  void LoseNext(const eprosima::fastdds::dds::DataWriter& writer);

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;  // shared with the transport's filter
};

}  // namespace orvane::sim::detail
