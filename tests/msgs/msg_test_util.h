// Helpers shared by the message tests and the fuzz target: type lists, a
// generic sample filler driven by visit(), payload encoding and hex text.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <fastcdr/Cdr.h>
#include <fastcdr/FastBuffer.h>

#include "msgs/orvane_wpx_msgs/msg/AllBasicStreamDataPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/EventLogPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/std_msgs/msg/BoolPubSubTypes.h"
#include "msgs/zkt_msgs/msg/CartesianCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/GripperStatesPubSubTypes.h"
#include "msgs/zkt_msgs/msg/JointCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/MotionCommandsPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCReplyPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RPCRequestPubSubTypes.h"
#include "msgs/zkt_msgs/msg/RealtimeStatesPubSubTypes.h"
#include "msgs/zkt_msgs/msg/SystemStatusPubSubTypes.h"

namespace orvane::msgs::test {

using Payload = eprosima::fastrtps::rtps::SerializedPayload_t;
using Bytes = std::vector<uint8_t>;

// Every registered type support, in the order of the registration table.
using AllPubSubTypes = std::tuple<
    std_msgs::msg::BoolPubSubType, zkt_msgs::msg::SystemStatusPubSubType,
    zkt_msgs::msg::GripperStatesPubSubType, zkt_msgs::msg::RealtimeStatesPubSubType,
    zkt_msgs::msg::RPCRequestPubSubType, zkt_msgs::msg::RPCReplyPubSubType,
    zkt_msgs::msg::JointCommandsPubSubType, zkt_msgs::msg::CartesianCommandsPubSubType,
    zkt_msgs::msg::MotionCommandsPubSubType, orvane_wpx_msgs::msg::RPCRequestPubSubType,
    orvane_wpx_msgs::msg::RPCReplyPubSubType, orvane_wpx_msgs::msg::EventLogPubSubType,
    orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>;

// Calls f(PubSubType{}) for each registered type support.
template <class F>
void ForEachPubSubType(F&& f) {
  std::apply([&](auto... support) { (f(support), ...); }, AllPubSubTypes{});
}

// Random values for every field; lists and texts sometimes longer than the
// bounds of the maximum-size rule, which nothing enforces.
class Filler {
 public:
  explicit Filler(uint32_t seed) : rng_(seed) {}

  template <class T>
  T Make() {
    T msg;
    Fill(msg);
    return msg;
  }

  template <class X>
  void Fill(X& value) {
    if constexpr (std::is_same_v<X, bool>) {
      value = Below(2) == 1;
    } else if constexpr (std::is_floating_point_v<X>) {
      value = std::uniform_real_distribution<X>(-1e6, 1e6)(rng_);
    } else if constexpr (std::is_integral_v<X>) {
      value = static_cast<X>(rng_());
      if (Below(4) == 0) value = static_cast<X>(~uint64_t{0});  // all ones
    } else if constexpr (IsMessage<X>::value) {
      X::visit([&](auto member, size_t) { Fill(value.*member); });
    } else if constexpr (IsFixedString<X>::value) {
      value = Text(Below(4) == 0 ? X::max_size + 50 : Below(300));
    } else if constexpr (std::is_same_v<X, std::string>) {
      value = Text(Below(300));
    } else if constexpr (ArrayOf<X>::value) {
      for (auto& e : value) Fill(e);
    } else {
      value.resize(Below(4) == 0 ? 0 : Below(130));
      for (auto& e : value) Fill(e);
    }
  }

 private:
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string Text(size_t n) {
    std::string s(n, 'a');
    for (auto& c : s) c = static_cast<char>(' ' + Below(95));
    return s;
  }
  std::mt19937 rng_;
};

template <class PubSub>
Bytes Encode(const typename PubSub::type& msg) {
  PubSub support;
  Payload payload(support.getSerializedSizeProvider(const_cast<void*>(static_cast<const void*>(&msg)))());
  if (!support.serialize(const_cast<void*>(static_cast<const void*>(&msg)), &payload)) return {};
  return Bytes(payload.data, payload.data + payload.length);
}

template <class PubSub>
bool Decode(const Bytes& bytes, typename PubSub::type& msg, uint16_t* encapsulation = nullptr) {
  PubSub support;
  Payload payload(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(payload.data, bytes.data(), bytes.size());
  payload.length = static_cast<uint32_t>(bytes.size());
  const bool ok = support.deserialize(&payload, &msg);
  if (encapsulation) *encapsulation = payload.encapsulation;
  return ok;
}

// Big-endian payload of a message, as a big-endian peer would send it.
template <class T>
Bytes EncodeBigEndian(const T& msg) {
  Bytes buffer(T::getCdrSerializedSize(msg) + 4);
  eprosima::fastcdr::FastBuffer fb(reinterpret_cast<char*>(buffer.data()), buffer.size());
  eprosima::fastcdr::Cdr cdr(fb, eprosima::fastcdr::Cdr::BIG_ENDIANNESS, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  msg.serialize(cdr);
  buffer.resize(cdr.getSerializedDataLength());
  return buffer;
}

// Hex text to octets: "00 01 xx" where xx marks a pad octet of no meaning,
// read as `pad`. Whitespace is ignored.
inline Bytes FromHex(const std::string& hex, uint8_t pad = 0) {
  Bytes out;
  std::string digits;
  for (char c : hex)
    if (!isspace(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const std::string octet = digits.substr(i, 2);
    out.push_back(octet == "xx" ? pad : static_cast<uint8_t>(std::stoul(octet, nullptr, 16)));
  }
  return out;
}

// `count` copies of `octets`, for long runs in hex tables.
inline std::string Rep(const std::string& octets, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += octets + " ";
  return out;
}

}  // namespace orvane::msgs::test
