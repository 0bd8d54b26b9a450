/*
 * Creates and deletes the DDS entities behind each channel endpoint. A DdsWriter builds a
 * publisher, a topic and a data writer on the caller's participant, and a DdsReader builds a
 * subscriber, a topic and a data reader; every creation is checked for null. Members not yet made
 * stay null, so one Delete step serves both a half-finished constructor and the destructor.
 * RequesterEndpoints and ReplierEndpoints each pair one writer with one reader on the request and
 * reply topic names derived from a base name, and their member order decides which is made first.
 */
#include "middleware2/dds_endpoint.h"

#include <stdexcept>

#include <fastdds/dds/core/status/PublicationMatchedStatus.hpp>
#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/core/status/SubscriptionMatchedStatus.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/subscriber/qos/SubscriberQos.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

namespace orvane::middleware2 {

namespace dds = eprosima::fastdds::dds;

// Each step needs the one before it, since the writer is created on the publisher with the topic.
// A failure throws inside the try, so the catch can delete what was already made and then rethrow.
DdsWriter::DdsWriter(dds::DomainParticipant* participant, const std::string& topic_name,
                     const std::string& type_name, const dds::DataWriterQos& qos,
                     dds::DataWriterListener* listener)
    : participant_(participant) {
  // A constructor that throws runs no destructor: clean up here.
  try {
    publisher_ =
        participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr, dds::StatusMask::all());
    if (publisher_ == nullptr) throw std::runtime_error("Failed to create DDS publisher");
    topic_ = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT, nullptr,
                                        dds::StatusMask::all());
    if (topic_ == nullptr) throw std::runtime_error("Failed to create DDS publisher topic");
    writer_ = publisher_->create_datawriter(topic_, qos, listener, dds::StatusMask::all());
    if (writer_ == nullptr) throw std::runtime_error("Failed to create DDS data writer");
  } catch (...) {
    Delete();
    throw;
  }
}

DdsWriter::~DdsWriter() { Delete(); }

// Deletes the writer before the publisher that created it, and the topic last, after the writer
// that used it. Members left null by a failed constructor are skipped, and resetting them to null
// makes a second call do nothing.
void DdsWriter::Delete() {
  if (writer_ != nullptr) publisher_->delete_datawriter(writer_);
  if (publisher_ != nullptr) participant_->delete_publisher(publisher_);
  if (topic_ != nullptr) participant_->delete_topic(topic_);
  writer_ = nullptr;
  publisher_ = nullptr;
  topic_ = nullptr;
}

// Reads current_count from the writer's publication matched status. The writer exists whenever the
// constructor has returned.
int DdsWriter::matched() const {
  dds::PublicationMatchedStatus status;
  writer_->get_publication_matched_status(status);
  return status.current_count;
}

DdsReader::DdsReader(dds::DomainParticipant* participant, const std::string& topic_name,
                     const std::string& type_name, const dds::DataReaderQos& qos,
                     dds::DataReaderListener* listener)
    : participant_(participant) {
  try {
    subscriber_ = participant_->create_subscriber(dds::SUBSCRIBER_QOS_DEFAULT, nullptr,
                                                  dds::StatusMask::all());
    if (subscriber_ == nullptr) throw std::runtime_error("Failed to create DDS subscriber");
    topic_ = participant_->create_topic(topic_name, type_name, dds::TOPIC_QOS_DEFAULT, nullptr,
                                        dds::StatusMask::all());
    if (topic_ == nullptr) throw std::runtime_error("Failed to create DDS subscriber topic");
    // The listener is attached here, so the library may call it from this point on.
    reader_ = subscriber_->create_datareader(topic_, qos, listener, dds::StatusMask::all());
    if (reader_ == nullptr) throw std::runtime_error("Failed to create DDS reader");
  } catch (...) {
    Delete();
    throw;
  }
}

DdsReader::~DdsReader() { Delete(); }

void DdsReader::Delete() {
  if (reader_ != nullptr) subscriber_->delete_datareader(reader_);
  if (subscriber_ != nullptr) participant_->delete_subscriber(subscriber_);
  if (topic_ != nullptr) participant_->delete_topic(topic_);
  reader_ = nullptr;
  subscriber_ = nullptr;
  topic_ = nullptr;
}

int DdsReader::matched() const {
  dds::SubscriptionMatchedStatus status;
  reader_->get_subscription_matched_status(status);
  return status.current_count;
}

// Members are built in declaration order, request_ before reply_, and both topic names come from
// RequestReplyTopics(base). Destruction runs in reverse, so the reply reader and its listener go
// before the request writer.
RequesterEndpoints::RequesterEndpoints(dds::DomainParticipant* participant, const std::string& base,
                                       const ChannelSetup& setup, dds::DataReaderListener* listener)
    : request_(participant, RequestReplyTopics(base).request, setup.request_type, setup.writer_qos),
      reply_(participant, RequestReplyTopics(base).reply, setup.reply_type, setup.reader_qos,
             listener) {}

// Here reply_ is declared first, so the reply writer exists before the request reader's listener
// can be called, and it is still there while that reader is being deleted.
ReplierEndpoints::ReplierEndpoints(dds::DomainParticipant* participant, const std::string& base,
                                   const ChannelSetup& setup, dds::DataReaderListener* listener)
    : reply_(participant, RequestReplyTopics(base).reply, setup.reply_type, setup.writer_qos),
      request_(participant, RequestReplyTopics(base).request, setup.request_type, setup.reader_qos,
               listener) {}

}  // namespace orvane::middleware2
