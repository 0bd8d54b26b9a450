// One DDS type support for every top-level message. A registered class only
// adds its name: ORV_PUBSUB_TYPE(zkt_msgs, RealtimeStates) declares
// zkt_msgs::msg::RealtimeStatesPubSubType, registered as
// "zkt_msgs::msg::dds_::RealtimeStates_".
#pragma once

#include <cstdint>
#include <functional>
#include <new>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>
#include <fastcdr/exceptions/Exception.h>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/rtps/common/InstanceHandle.h>
#include <fastdds/rtps/common/SerializedPayload.h>

#include "msgs/common/cdr_fields.h"

namespace orvane::msgs {

// Octets of the encapsulation header in front of every body.
inline constexpr uint32_t kEncapsulationSize = 4;

template <class T>
class PubSubType : public eprosima::fastdds::dds::TopicDataType {
 public:
  using type = T;

  explicit PubSubType(const char* registered_name);
  ~PubSubType() override = default;

  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override;
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) override;
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override;
  void* createData() override;
  void deleteData(void* data) override;
  bool getKey(void* data, eprosima::fastrtps::rtps::InstanceHandle_t* handle,
              bool force_md5 = false) override;
  bool is_bounded() const override;
  bool is_plain() const override;
  bool construct_sample(void* memory) const override;
};

template <class T>
PubSubType<T>::PubSubType(const char* registered_name) {
  setName(registered_name);
  const size_t max_body = T::getMaxCdrSerializedSize(0);
  m_typeSize = static_cast<uint32_t>(max_body + Align(max_body, 4) + kEncapsulationSize);
  m_isGetKeyDefined = T::isKeyDefined();
}

template <class T>
bool PubSubType<T>::serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) {
  namespace cdr = eprosima::fastcdr;
  cdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->max_size);
  cdr::Cdr ser(buffer, cdr::Cdr::DEFAULT_ENDIAN, cdr::Cdr::DDS_CDR);
  payload->encapsulation = ser.endianness() == cdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
  try {
    // The header is inside too: a buffer too small for it is a false result,
    // not an exception on the writer's thread.
    ser.serialize_encapsulation();
    static_cast<const T*>(data)->serialize(ser);
  } catch (const cdr::exception::Exception&) {
    return false;
  }
  payload->length = static_cast<uint32_t>(ser.getSerializedDataLength());
  return true;
}

template <class T>
bool PubSubType<T>::deserialize(eprosima::fastrtps::rtps::SerializedPayload_t* payload, void* data) {
  namespace cdr = eprosima::fastcdr;
  cdr::FastBuffer buffer(reinterpret_cast<char*>(payload->data), payload->length);
  cdr::Cdr deser(buffer, cdr::Cdr::DEFAULT_ENDIAN, cdr::Cdr::DDS_CDR);
  try {
    // Unknown identifiers (e.g. XCDR2) throw here; runs on a DDS receive
    // thread, so nothing may escape: the sample is dropped instead.
    deser.read_encapsulation();
  } catch (const cdr::exception::Exception&) {
    return false;
  }
  payload->encapsulation = deser.endianness() == cdr::Cdr::BIG_ENDIANNESS ? CDR_BE : CDR_LE;
  return static_cast<T*>(data)->deserialize(deser);
}

template <class T>
std::function<uint32_t()> PubSubType<T>::getSerializedSizeProvider(void* data) {
  return [data]() -> uint32_t {
    return static_cast<uint32_t>(T::getCdrSerializedSize(*static_cast<const T*>(data), 0)) +
           kEncapsulationSize;
  };
}

template <class T>
void* PubSubType<T>::createData() {
  return new T();
}

template <class T>
void PubSubType<T>::deleteData(void* data) {
  delete static_cast<T*>(data);
}

template <class T>
bool PubSubType<T>::getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) {
  return false;  // no message here has a key
}

template <class T>
bool PubSubType<T>::is_bounded() const {
  return IsFixedSize<T>();
}

template <class T>
bool PubSubType<T>::is_plain() const {
  return IsFixedSize<T>();
}

template <class T>
bool PubSubType<T>::construct_sample(void* memory) const {
  if (!IsFixedSize<T>()) return false;
  new (memory) T();
  return true;
}

}  // namespace orvane::msgs

// Declares <package>::msg::<Name>PubSubType; the template's code is compiled
// once, in the orvane_msgs library.
#define ORV_PUBSUB_TYPE(package, Name)                                              \
  namespace package::msg {                                                          \
  class Name##PubSubType : public ::orvane::msgs::PubSubType<Name> {               \
   public:                                                                          \
    Name##PubSubType() : ::orvane::msgs::PubSubType<Name>(#package "::msg::dds_::" #Name "_") {} \
  };                                                                                \
  }                                                                                 \
  extern template class ::orvane::msgs::PubSubType<package::msg::Name>
