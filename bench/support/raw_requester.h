#pragma once
// The baseline of the request/reply benchmarks: the middleware's channel
// endpoints with the same QoS as the request/reply client, and a measured path
// of plain Fast DDS calls (write, and a listener that takes each reply and
// wakes the caller). Header-only; used by several benchmark binaries.
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "middleware2/dds_endpoint.h"
#include "middleware2/qos_profiles.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"

namespace orvane::bench {

class RawRequester : public eprosima::fastdds::dds::DataReaderListener {
 public:
  // Writes on "rt/" + base + "_request" and reads "rt/" + base + "_reply".
  // Throws std::runtime_error when an endpoint cannot be made.
  RawRequester(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& base)
      : endpoints_(std::make_unique<middleware2::RequesterEndpoints>(
            participant, base, Setup(participant), this)) {}

  // endpoints_ goes first (its reader calls this object back).
  ~RawRequester() override { endpoints_.reset(); }

  RawRequester(const RawRequester&) = delete;
  RawRequester& operator=(const RawRequester&) = delete;

  eprosima::fastdds::dds::DataWriter* writer() const { return endpoints_->request().writer(); }
  eprosima::fastdds::dds::DataReader* reader() const { return endpoints_->reply().reader(); }

  // Writes `request` and waits up to 2 s for the next reply, copied into `reply`.
  bool RoundTrip(zkt_msgs::msg::RPCRequest& request, zkt_msgs::msg::RPCReply& reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_ = false;
    lock.unlock();
    if (!writer()->write(&request)) return false;
    lock.lock();
    if (!cv_.wait_for(lock, std::chrono::seconds(2), [this] { return ready_; })) return false;
    reply = received_;
    return true;
  }

  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    eprosima::fastdds::dds::SampleInfo info;
    std::lock_guard<std::mutex> lock(mutex_);
    while (reader->take_next_sample(&received_, &info) == ReturnCode_t::RETCODE_OK) {
      if (info.valid_data) ready_ = true;
    }
    cv_.notify_one();
  }

 private:
  static middleware2::ChannelSetup Setup(eprosima::fastdds::dds::DomainParticipant* participant) {
    middleware2::ChannelSetup setup{
        middleware2::RegisterType<zkt_msgs::msg::RPCRequestPubSubType>(participant).get_type_name(),
        middleware2::RegisterType<zkt_msgs::msg::RPCReplyPubSubType>(participant).get_type_name(),
        eprosima::fastdds::dds::DATAWRITER_QOS_DEFAULT, eprosima::fastdds::dds::DATAREADER_QOS_DEFAULT};
    middleware2::ApplyDefaultProfile(setup.writer_qos, 10);
    middleware2::ApplyDefaultProfile(setup.reader_qos, 10);
    return setup;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  zkt_msgs::msg::RPCReply received_;
  bool ready_ = false;
  std::unique_ptr<middleware2::RequesterEndpoints> endpoints_;  // last: made after the members it calls back
};

}  // namespace orvane::bench
