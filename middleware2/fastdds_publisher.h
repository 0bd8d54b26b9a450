#pragma once
#include <string>

#include <memory>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "middleware2/dds_endpoint.h"
#include "middleware2/qos_profiles.h"

namespace orvane::middleware2 {

// Sending endpoint: one topic ("rt/" + name) and one writer. Owners write
// through writer_ once a profile has run; the publisher adds no lock or copy.
// The participant must outlive the publisher. The handles are views of what
// the profile made; the publisher deletes them when destroyed.
template <typename T>
class FastDDSPublisher {
 public:
  using MessageType = typename T::type;

  FastDDSPublisher(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name)
      : participant_(participant), type_support_(RegisterType<T>(participant)) {
    topic_name_ = PrefixedTopic(name);
  }

  // endpoint_, declared last, deletes the writer, the DDS publisher and the topic.
  virtual ~FastDDSPublisher() = default;

  FastDDSPublisher(const FastDDSPublisher&) = delete;
  FastDDSPublisher& operator=(const FastDDSPublisher&) = delete;

  // synchronous: the sample is sent inside write(); otherwise a library thread sends it.
  void InitializeRealtimeSocketProfile(bool synchronous) {
    eprosima::fastdds::dds::DataWriterQos qos = eprosima::fastdds::dds::DATAWRITER_QOS_DEFAULT;
    ApplyRealtimeSocketProfile(qos, synchronous);
    Create(qos);
  }

  void InitializeDefaultProfile(int depth) {
    eprosima::fastdds::dds::DataWriterQos qos = eprosima::fastdds::dds::DATAWRITER_QOS_DEFAULT;
    ApplyDefaultProfile(qos, depth);
    Create(qos);
  }

  std::string topic_name_;
  eprosima::fastdds::dds::DomainParticipant* participant_ = nullptr;  // not owned
  eprosima::fastdds::dds::Publisher* dds_publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
  eprosima::fastdds::dds::TypeSupport type_support_;

 private:
  // A failed profile leaves nothing behind: the core deletes what it made and
  // the handles stay null.
  void Create(const eprosima::fastdds::dds::DataWriterQos& qos) {
    endpoint_ = std::make_unique<DdsWriter>(participant_, topic_name_,
                                            type_support_.get_type_name(), qos);
    dds_publisher_ = endpoint_->publisher();
    topic_ = endpoint_->topic();
    writer_ = endpoint_->writer();
  }

  std::unique_ptr<DdsWriter> endpoint_;  // owns the three handles above
};

}  // namespace orvane::middleware2
