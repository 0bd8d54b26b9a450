/*
 * Both Matched overloads read the DDS matched status of a writer or a reader and report whether at
 * least one remote endpoint is matched right now, so tests can poll them until the peer process is
 * seen. StartPeer launches the peer program as a child process, passing it the test serial and,
 * when asked, a quiet flag.
 */
#pragma once
// Helpers of the middleware tests: waiting for DDS matches and the peer process.
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>

#include "support/child_process.h"
#include "support/wait_for.h"
#include "tests/middleware2/peer_protocol.h"

namespace orvane::test {

// current_count counts only matches still in effect, so this turns false again once the peer's
// reader goes away.
inline bool Matched(eprosima::fastdds::dds::DataWriter* writer) {
  eprosima::fastdds::dds::PublicationMatchedStatus status;
  writer->get_publication_matched_status(status);
  return status.current_count > 0;
}

// Same check for the subscription side; a client needs both its writer and its reader matched
// before a request can be answered.
inline bool Matched(eprosima::fastdds::dds::DataReader* reader) {
  eprosima::fastdds::dds::SubscriptionMatchedStatus status;
  reader->get_subscription_matched_status(status);
  return status.current_count > 0;
}

// The serial is always the first argument and --quiet, when set, comes after it; the caller owns
// the returned process.
inline std::unique_ptr<ChildProcess> StartPeer(const std::string& serial, bool quiet = false) {
  std::vector<std::string> args{serial};
  if (quiet) args.emplace_back("--quiet");
  return std::make_unique<ChildProcess>(BuiltProgram("tests/bin/middleware2_rpc_peer"), args);
}

}  // namespace orvane::test
