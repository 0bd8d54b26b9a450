#pragma once
// Loses chosen datagrams of one participant, as packet loss on the network
// would: the DDS library's test transport (UDPv4 with a send filter), asked to
// drop the next data message of a given writer. The arm's default node sends
// through it; a test may build a client's node on one too. Only a peer in
// another process sees the loss: within one process the library hands samples
// over without the network.
#include <cstddef>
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
  // whose datagrams this object loses (middleware2::DefaultNode takes it).
  std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> Transport(
      const std::vector<std::string>& whitelist) const;

  // The next datagram carrying a whole sample of `writer` (a new one or a
  // repair) is lost. A sample sent in fragments is never lost.
  void LoseNext(const eprosima::fastdds::dds::DataWriter& writer);
  // Datagrams asked for that are not lost yet.
  std::size_t ToLose() const;

 private:
  struct Pending;
  std::shared_ptr<Pending> pending_;  // shared with the transport's filter
};

}  // namespace orvane::sim::detail
