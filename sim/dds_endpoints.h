#pragma once
// Thin raw Fast DDS endpoints for the simulated controller. The server side
// needs QoS the client templates don't offer (deeper best-effort readers so no
// heartbeat or command is missed, a small initial pool for the megabyte-sized
// request and reply types), and a reader that drains every queued sample.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

namespace orvane::sim::detail {

namespace dds = eprosima::fastdds::dds;

// Participants are the robot link's own nodes (middleware2/nodes.h).

enum class Reliability { kBestEffort, kReliable };

// The robot link's profiles (best effort: real-time socket; reliable: default)
// with the history widened to keep last `depth`. Reliable writers publish
// asynchronously (large replies are fragmented), best-effort ones synchronously.
dds::DataWriterQos WriterQos(Reliability reliability, int depth, bool big_samples);
dds::DataReaderQos ReaderQos(Reliability reliability, int depth, bool big_samples);

template <class PubSubT>
class Writer {
 public:
  using Message = typename PubSubT::type;

  Writer(dds::DomainParticipant* participant, const std::string& topic_name,
         const dds::DataWriterQos& qos)
      : participant_(participant), type_(new PubSubT()) {
    type_.register_type(participant_);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr,
                                                dds::StatusMask::none());
    if (publisher_ == nullptr) throw std::runtime_error("Failed to create DDS publisher");
    topic_ = participant_->create_topic(topic_name, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::none());
    if (topic_ == nullptr) throw std::runtime_error("Failed to create DDS publisher topic");
    writer_ = publisher_->create_datawriter(topic_, qos, nullptr, dds::StatusMask::none());
    if (writer_ == nullptr) throw std::runtime_error("Failed to create DDS data writer");
  }

  ~Writer() {
    if (writer_ != nullptr) publisher_->delete_datawriter(writer_);
    if (publisher_ != nullptr) participant_->delete_publisher(publisher_);
    if (topic_ != nullptr) participant_->delete_topic(topic_);
  }

  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  bool Write(Message& message) { return writer_->write(&message); }

  int matched() const {
    dds::PublicationMatchedStatus status;
    writer_->get_publication_matched_status(status);
    return status.current_count;
  }

 private:
  dds::DomainParticipant* participant_;
  dds::TypeSupport type_;
  dds::Publisher* publisher_ = nullptr;
  dds::Topic* topic_ = nullptr;
  dds::DataWriter* writer_ = nullptr;
};

inline std::mutex& HandOverMutex() {
  static std::mutex mutex;  // constant-initialised
  return mutex;
}

template <class PubSubT>
class Reader : public dds::DataReaderListener {
 public:
  using Message = typename PubSubT::type;
  using Callback = std::function<void(const Message&)>;

  Reader(dds::DomainParticipant* participant, const std::string& topic_name,
         const dds::DataReaderQos& qos, Callback callback)
      : participant_(participant), type_(new PubSubT()), callback_(std::move(callback)) {
    type_.register_type(participant_);
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                  dds::StatusMask::none());
    if (subscriber_ == nullptr) throw std::runtime_error("Failed to create DDS subscriber");
    topic_ = participant_->create_topic(topic_name, type_.get_type_name(), dds::TOPIC_QOS_DEFAULT,
                                        nullptr, dds::StatusMask::none());
    if (topic_ == nullptr) throw std::runtime_error("Failed to create DDS subscriber topic");
    // Publishes the members above to the listener thread (see on_data_available).
    { std::lock_guard<std::mutex> lock(HandOverMutex()); }
    reader_ = subscriber_->create_datareader(topic_, qos, this, dds::StatusMask::all());
    if (reader_ == nullptr) throw std::runtime_error("Failed to create DDS reader");
  }

  ~Reader() override {
    // The reader goes first, so no callback runs on a half-destroyed object.
    if (reader_ != nullptr) subscriber_->delete_datareader(reader_);
    // Orders the last callback before the members go (see on_data_available).
    { std::lock_guard<std::mutex> lock(listener_mu_); }
    if (subscriber_ != nullptr) participant_->delete_subscriber(subscriber_);
    if (topic_ != nullptr) participant_->delete_topic(topic_);
  }

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  void on_data_available(dds::DataReader* reader) override {
    // The library hands over to its threads through its own atomics, which a
    // thread sanitizer cannot see. These locks make the ordering explicit: the
    // process-wide one (static storage, so its own memory is never "written")
    // orders the constructor before the first callback; listener_mu_ orders
    // the last callback before the destructor.
    { std::lock_guard<std::mutex> hand_over(HandOverMutex()); }
    std::lock_guard<std::mutex> lock(listener_mu_);
    // Notifications may coalesce: drain everything that is queued.
    dds::SampleInfo info;
    while (reader->take_next_sample(&message_, &info) == ReturnCode::RETCODE_OK) {
      if (info.valid_data) callback_(message_);
    }
  }

  int matched() const {
    dds::SubscriptionMatchedStatus status;
    reader_->get_subscription_matched_status(status);
    return status.current_count;
  }

 private:
  using ReturnCode = eprosima::fastrtps::types::ReturnCode_t;

  dds::DomainParticipant* participant_;
  dds::TypeSupport type_;
  Callback callback_;
  std::mutex listener_mu_;
  Message message_;  // only the listener touches it, under listener_mu_
  dds::Subscriber* subscriber_ = nullptr;
  dds::Topic* topic_ = nullptr;
  dds::DataReader* reader_ = nullptr;
};

}  // namespace orvane::sim::detail
