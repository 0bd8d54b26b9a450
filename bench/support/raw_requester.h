#pragma once
// The baseline of the request/reply benchmarks: plain Fast DDS entities with
// the same QoS as the request/reply client, and a listener that takes each
// reply and wakes the caller. Header-only; used by several benchmark binaries.
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "middleware2/qos_profiles.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"

namespace orvane::bench {

class RawRequester : public eprosima::fastdds::dds::DataReaderListener {
 public:
  // Writes on "rt/" + base + "_request" and reads "rt/" + base + "_reply".
  RawRequester(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& base)
      : participant_(participant),
        request_type_(new zkt_msgs::msg::RPCRequestPubSubType()),
        reply_type_(new zkt_msgs::msg::RPCReplyPubSubType()) {
    namespace dds = eprosima::fastdds::dds;
    request_type_.register_type(participant_);
    reply_type_.register_type(participant_);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
    request_topic_ = participant_->create_topic(
        "rt/" + base + "_request", request_type_.get_type_name(), dds::TOPIC_QOS_DEFAULT);
    dds::DataWriterQos writer_qos = publisher_->get_default_datawriter_qos();
    middleware2::ApplyDefaultProfile(writer_qos, 10);
    writer_ = publisher_->create_datawriter(request_topic_, writer_qos);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT);
    reply_topic_ = participant_->create_topic("rt/" + base + "_reply", reply_type_.get_type_name(),
                                              dds::TOPIC_QOS_DEFAULT);
    dds::DataReaderQos reader_qos = subscriber_->get_default_datareader_qos();
    middleware2::ApplyDefaultProfile(reader_qos, 10);
    reader_ = subscriber_->create_datareader(reply_topic_, reader_qos, this);
  }

  ~RawRequester() override {
    // The reader goes first: its listener is this object.
    subscriber_->delete_datareader(reader_);
    participant_->delete_subscriber(subscriber_);
    participant_->delete_topic(reply_topic_);
    publisher_->delete_datawriter(writer_);
    participant_->delete_publisher(publisher_);
    participant_->delete_topic(request_topic_);
  }

  RawRequester(const RawRequester&) = delete;
  RawRequester& operator=(const RawRequester&) = delete;

  bool valid() const { return writer_ != nullptr && reader_ != nullptr; }
  eprosima::fastdds::dds::DataWriter* writer() const { return writer_; }
  eprosima::fastdds::dds::DataReader* reader() const { return reader_; }

  // Writes `request` and waits up to 2 s for the next reply, copied into `reply`.
  bool RoundTrip(zkt_msgs::msg::RPCRequest& request, zkt_msgs::msg::RPCReply& reply) {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_ = false;
    lock.unlock();
    if (!writer_->write(&request)) return false;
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
  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::TypeSupport request_type_, reply_type_;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* request_topic_ = nullptr;
  eprosima::fastdds::dds::Topic* reply_topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  zkt_msgs::msg::RPCReply received_;
  bool ready_ = false;
};

}  // namespace orvane::bench
