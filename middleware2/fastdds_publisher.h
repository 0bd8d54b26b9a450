#pragma once
#include <stdexcept>
#include <string>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

#include "middleware2/qos_profiles.h"

namespace orvane::middleware2 {

// Sending endpoint: one topic ("rt/" + name) and one writer. Owners write
// through writer_ once a profile has run; the publisher adds no lock or copy.
// The participant must outlive the publisher.
template <typename T>
class FastDDSPublisher {
 public:
  using MessageType = typename T::type;

  FastDDSPublisher(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name)
      : participant_(participant), type_support_(new T()) {
    type_support_.register_type(participant_);
    topic_name_ = "rt/" + name;
  }

  virtual ~FastDDSPublisher() {
    if (writer_ != nullptr) dds_publisher_->delete_datawriter(writer_);
    if (dds_publisher_ != nullptr) participant_->delete_publisher(dds_publisher_);
    if (topic_ != nullptr) participant_->delete_topic(topic_);
  }

  FastDDSPublisher(const FastDDSPublisher&) = delete;
  FastDDSPublisher& operator=(const FastDDSPublisher&) = delete;

  // synchronous: the sample is sent inside write(); otherwise a library thread sends it.
  void InitializeRealtimeSocketProfile(bool synchronous) {
    auto qos = CreateEntitiesAndDefaultQos();
    ApplyRealtimeSocketProfile(qos, synchronous);
    CreateWriter(qos);
  }

  void InitializeDefaultProfile(int depth) {
    auto qos = CreateEntitiesAndDefaultQos();
    ApplyDefaultProfile(qos, depth);
    CreateWriter(qos);
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;  // not owned
  eprosima::fastdds::dds::Publisher* dds_publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_support_;

 private:
  // Handles are stored before they are tested, so the destructor deletes what
  // a failed profile left behind.
  eprosima::fastdds::dds::DataWriterQos CreateEntitiesAndDefaultQos() {
    namespace dds = eprosima::fastdds::dds;
    dds_publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT, nullptr,
                                                    dds::StatusMask::all());
    if (dds_publisher_ == nullptr) throw std::runtime_error("Failed to create DDS publisher");
    topic_ = participant_->create_topic(topic_name_, type_support_.get_type_name(),
                                        dds::TOPIC_QOS_DEFAULT, nullptr, dds::StatusMask::all());
    if (topic_ == nullptr) throw std::runtime_error("Failed to create DDS publisher topic");
    return dds_publisher_->get_default_datawriter_qos();
  }

  void CreateWriter(const eprosima::fastdds::dds::DataWriterQos& qos) {
    writer_ = dds_publisher_->create_datawriter(topic_, qos, nullptr,
                                                eprosima::fastdds::dds::StatusMask::all());
    if (writer_ == nullptr) throw std::runtime_error("Failed to create DDS data writer");
  }
};

}  // namespace orvane::middleware2
