#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include <memory>

#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "middleware2/dds_endpoint.h"
#include "middleware2/nodes.h"
#include "middleware2/qos_profiles.h"

namespace orvane::middleware2 {

// Reader listener: takes each sample straight into the owner's buffer and calls
// the owner back on every filtering_factor_-th valid sample. Runs on DDS
// threads; the library delivers one reader's notifications one at a time, so
// it needs no lock of its own. One notification may stand for several samples
// (a repaired loss releases everything held back behind it at once): each
// takes all that are queued, or every later one would hand over the sample
// before its own.
template <typename T>
class FastDDSListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  using MessageType = typename T::type;

  FastDDSListener() = default;
  ~FastDDSListener() override = default;

  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    if (receive_at_real_time_) ReceiveAtRealTime();
    while (reader->take_next_sample(message_, &sample_info_) ==
           eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (!sample_info_.valid_data || !callback_) continue;
      ++sample_count_;
      if (sample_count_ % filtering_factor_ == 0) callback_();
    }
    if (batch_end_) batch_end_();
  }

  void on_subscription_matched(eprosima::fastdds::dds::DataReader* /*reader*/,
                               const eprosima::fastdds::dds::SubscriptionMatchedStatus& info) override {
    if (info.current_count_change == 1) {
      matched_ = true;
    } else if (info.current_count_change == -1) {
      matched_ = false;
    }
  }

  std::string topic_name_;
  MessageType* message_ = nullptr;  // the owner's buffer, not owned
  // Of the sample in the buffer while the callback runs (the callback may read it).
  eprosima::fastdds::dds::SampleInfo sample_info_;
  std::function<void()> callback_;
  // Optional: called once the samples of a notification have all been taken.
  std::function<void()> batch_end_;
  uint32_t filtering_factor_ = 0;
  uint64_t sample_count_ = 0;
  // Set by the real-time profile: the thread that delivers the samples runs
  // at real-time priority (see ReceiveAtRealTime).
  bool receive_at_real_time_ = false;
  // Whether the last change of matched writers was an arrival.
  std::atomic<bool> matched_{false};
};

// Receiving endpoint: one topic ("rt/" + name), one reader, samples delivered
// into the owner's buffer followed by the owner's callback. Call exactly one
// profile after construction; the participant must outlive the subscriber.
template <typename T>
class FastDDSSubscriber {
 public:
  using MessageType = typename T::type;

  FastDDSSubscriber(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
                    std::function<void()> callback, MessageType* message,
                    unsigned int filtering_factor)
      : participant_(participant) {
    if (message == nullptr) throw std::invalid_argument("Input param <message> is nullptr");
    if (filtering_factor == 0)
      throw std::out_of_range("Input param <filtering_factor> must be positive");
    type_support_ = RegisterType<T>(participant_);
    topic_name_ = PrefixedTopic(name);
    listener_.topic_name_ = topic_name_;
    listener_.callback_ = callback;
    listener_.message_ = message;
    listener_.filtering_factor_ = filtering_factor;
  }

  // endpoint_, declared last, deletes the reader first, so the library never
  // calls a listener that is gone, then the DDS subscriber and the topic.
  virtual ~FastDDSSubscriber() = default;

  FastDDSSubscriber(const FastDDSSubscriber&) = delete;
  FastDDSSubscriber& operator=(const FastDDSSubscriber&) = delete;

  void InitializeRealtimeSocketProfile() {
    eprosima::fastdds::dds::DataReaderQos qos = eprosima::fastdds::dds::DATAREADER_QOS_DEFAULT;
    ApplyRealtimeSocketProfile(qos);
    listener_.receive_at_real_time_ = true;
    Create(qos);
  }

  void InitializeDefaultProfile(int depth) {
    eprosima::fastdds::dds::DataReaderQos qos = eprosima::fastdds::dds::DATAREADER_QOS_DEFAULT;
    ApplyDefaultProfile(qos, depth);
    Create(qos);
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;  // not owned
  eprosima::fastdds::dds::Subscriber* dds_subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_support_;
  FastDDSListener<T> listener_;

 private:
  // A failed profile leaves nothing behind: the core deletes what it made and
  // the handles stay null.
  void Create(const eprosima::fastdds::dds::DataReaderQos& qos) {
    endpoint_ = std::make_unique<DdsReader>(participant_, topic_name_,
                                            type_support_.get_type_name(), qos, &listener_);
    dds_subscriber_ = endpoint_->subscriber();
    topic_ = endpoint_->topic();
    reader_ = endpoint_->reader();
  }

  std::unique_ptr<DdsReader> endpoint_;  // owns the three handles above; uses listener_
};

}  // namespace orvane::middleware2
