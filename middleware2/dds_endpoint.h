#pragma once
// The one place that creates and deletes DDS endpoint entities. A DdsWriter or
// DdsReader exists whole or not at all: when any step fails it deletes what it
// had made before it throws, and its destructor deletes exactly what it made,
// so a participant never keeps entities nobody owns (a participant with
// leftovers cannot be deleted and keeps its threads and sockets).
#include <chrono>
#include <string>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include "middleware2/topics.h"

namespace orvane::middleware2 {

// The pause after a participant or an endpoint is made, before the next step,
// so that discovery has started when the first sample is written.
inline constexpr std::chrono::milliseconds kStartupPause{100};

// Registers the type support class T with `participant` (a type registered
// again under its name is accepted) and returns the support for its name.
// Every registration goes through here. The type objects are left out: with
// them, each reader and writer made looks its type up in the library's
// process-wide type-object factory, which is not safe to use from two threads
// at once (both arms connect at the same time) and knows none of our types
// anyway, so nothing was ever announced with them; peers match by type name.
template <class T>
eprosima::fastdds::dds::TypeSupport RegisterType(eprosima::fastdds::dds::DomainParticipant* participant) {
  eprosima::fastdds::dds::TypeSupport type(new T());
  type->auto_fill_type_object(false);
  type->auto_fill_type_information(false);
  type.register_type(participant);
  return type;
}

// A DDS publisher, a topic and a data writer, made in this order on
// `participant`, which must outlive the object. Throws std::runtime_error
// "Failed to create DDS publisher", "Failed to create DDS publisher topic" or
// "Failed to create DDS data writer".
class DdsWriter {
 public:
  DdsWriter(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic_name,
            const std::string& type_name, const eprosima::fastdds::dds::DataWriterQos& qos,
            eprosima::fastdds::dds::DataWriterListener* listener = nullptr);
  ~DdsWriter();
  DdsWriter(const DdsWriter&) = delete;
  DdsWriter& operator=(const DdsWriter&) = delete;

  eprosima::fastdds::dds::DataWriter* writer() const { return writer_; }
  eprosima::fastdds::dds::Publisher* publisher() const { return publisher_; }
  eprosima::fastdds::dds::Topic* topic() const { return topic_; }
  // Readers matched right now.
  int matched() const;

 private:
  void Delete();

  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Publisher* publisher_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataWriter* writer_ = nullptr;
};

// A DDS subscriber, a topic and a data reader with `listener` (may be null),
// made in this order. The reader is deleted first, so once the destructor has
// returned the library calls the listener no more. Throws std::runtime_error
// "Failed to create DDS subscriber", "Failed to create DDS subscriber topic"
// or "Failed to create DDS reader".
class DdsReader {
 public:
  DdsReader(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& topic_name,
            const std::string& type_name, const eprosima::fastdds::dds::DataReaderQos& qos,
            eprosima::fastdds::dds::DataReaderListener* listener = nullptr);
  ~DdsReader();
  DdsReader(const DdsReader&) = delete;
  DdsReader& operator=(const DdsReader&) = delete;

  eprosima::fastdds::dds::DataReader* reader() const { return reader_; }
  eprosima::fastdds::dds::Subscriber* subscriber() const { return subscriber_; }
  eprosima::fastdds::dds::Topic* topic() const { return topic_; }
  // Writers matched right now.
  int matched() const;

 private:
  void Delete();

  eprosima::fastdds::dds::DomainParticipant* participant_;
  eprosima::fastdds::dds::Subscriber* subscriber_ = nullptr;
  eprosima::fastdds::dds::Topic* topic_ = nullptr;
  eprosima::fastdds::dds::DataReader* reader_ = nullptr;
};

// What a channel's endpoints are made from: the registered type names and the
// QoS of the writer and the reader.
struct ChannelSetup {
  std::string request_type, reply_type;
  eprosima::fastdds::dds::DataWriterQos writer_qos;
  eprosima::fastdds::dds::DataReaderQos reader_qos;
};

// The calling side of a request/reply channel: writes requests, reads
// replies. The reply reader is made last and deleted first.
class RequesterEndpoints {
 public:
  RequesterEndpoints(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& base,
                     const ChannelSetup& setup, eprosima::fastdds::dds::DataReaderListener* listener);
  DdsWriter& request() { return request_; }
  DdsReader& reply() { return reply_; }

 private:
  DdsWriter request_;
  DdsReader reply_;
};

// The serving side: reads requests, writes replies. The request reader, whose
// callback may write replies, is made last and deleted first.
class ReplierEndpoints {
 public:
  ReplierEndpoints(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& base,
                   const ChannelSetup& setup, eprosima::fastdds::dds::DataReaderListener* listener);
  DdsReader& request() { return request_; }
  DdsWriter& reply() { return reply_; }

 private:
  DdsWriter reply_;
  DdsReader request_;
};

}  // namespace orvane::middleware2
