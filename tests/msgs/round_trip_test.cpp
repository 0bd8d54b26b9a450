// Every message type, top-level or nested, through the same checks: value
// semantics, a CDR round trip in both byte orders, and the size rules at
// every starting offset.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/orvane_wpx_msgs/msg/BasicCartesianData.h"
#include "msgs/orvane_wpx_msgs/msg/BasicJointData.h"
#include "msgs/orvane_wpx_msgs/msg/SystemStatus.h"
#include "msgs/zkt_msgs/msg/ToolParams.h"
#include "tests/msgs/msg_test_util.h"

namespace orvane::msgs::test {
namespace {

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;

// Typed fixture with no state; each TYPED_TEST below runs once per type in AllMessages, nested
// types included.
template <class T>
class EveryMessage : public ::testing::Test {};

using AllMessages = ::testing::Types<
    std_msgs::msg::Bool, zkt_msgs::msg::SystemStatus, zkt_msgs::msg::GripperStates,
    zkt_msgs::msg::RealtimeStates, zkt_msgs::msg::ToolParams, zkt_msgs::msg::RPCRequest,
    zkt_msgs::msg::RPCReply, zkt_msgs::msg::JointCommands, zkt_msgs::msg::CartesianCommands,
    zkt_msgs::msg::MotionCommands, orvane_wpx_msgs::msg::SystemStatus, orvane_wpx_msgs::msg::RPCRequest,
    orvane_wpx_msgs::msg::RPCReply, orvane_wpx_msgs::msg::EventLog, orvane_wpx_msgs::msg::BasicJointData,
    orvane_wpx_msgs::msg::BasicCartesianData, builtin_interfaces::msg::Time,
    orvane_wpx_msgs::msg::AllBasicStreamData>;
TYPED_TEST_SUITE(EveryMessage, AllMessages);

// Writes `lead` octets, then the message, then reads both back.
template <class T>
size_t WriteAt(const T& msg, size_t lead, Cdr::Endianness order, std::vector<char>& buffer) {
  // Makes room for the lead octets, the message as the size rule counts it from that offset, and
  // eight spare octets, all zero-filled.
  buffer.assign(T::getCdrSerializedSize(msg, lead) + lead + 8, 0);
  FastBuffer fb(buffer.data(), buffer.size());
  Cdr cdr(fb, order, Cdr::DDS_CDR);
  // One-octet writes shift the stream, so the message starts at each alignment from 0 to 7 and its
  // padding is exercised at every offset.
  for (size_t i = 0; i < lead; ++i) cdr << uint8_t{0x5A};
  msg.serialize(cdr);
  // Returns only the message's octets, without the lead.
  return cdr.getSerializedDataLength() - lead;
}

TYPED_TEST(EveryMessage, RoundTripsInBothByteOrdersFromEveryOffset) {
  Filler filler(1234);
  std::vector<char> buffer;
  // 12 random samples × 8 offsets × 2 byte orders gives 192 round trips per type.
  for (int i = 0; i < 12; ++i) {
    const TypeParam sample = filler.Make<TypeParam>();
    for (size_t lead = 0; lead < 8; ++lead) {
      for (auto order : {Cdr::LITTLE_ENDIANNESS, Cdr::BIG_ENDIANNESS}) {
        SCOPED_TRACE(::testing::Message() << "sample " << i << ", offset " << lead << ", order " << order);
        const size_t written = WriteAt(sample, lead, order, buffer);
        EXPECT_EQ(written, TypeParam::getCdrSerializedSize(sample, lead));
        if (IsFixedSize<TypeParam>()) {
          // For types that IsFixedSize accepts, the written length must also equal the maximum
          // size from the same offset.
          EXPECT_EQ(written, TypeParam::getMaxCdrSerializedSize(lead));
        }

        // The read buffer ends right after the message, so there are no octets beyond what was
        // written.
        FastBuffer fb(buffer.data(), lead + written);
        Cdr cdr(fb, order, Cdr::DDS_CDR);
        // Skips the lead so the read starts at the same alignment the write used.
        cdr.jump(lead);
        TypeParam back;
        ASSERT_TRUE(back.deserialize(cdr));
        EXPECT_TRUE(back == sample);
        // != is checked on its own, not only ==.
        EXPECT_FALSE(back != sample);
      }
    }
  }
}

// Subscribers receive into one long-lived message: a read must replace every
// field, emptying lists and texts the new sample does not carry.
TYPED_TEST(EveryMessage, ReadingReplacesEveryField) {
  Filler filler(99);
  std::vector<char> buffer;
  for (auto order : {Cdr::LITTLE_ENDIANNESS, Cdr::BIG_ENDIANNESS}) {
    // A default message's encoding is read into samples filled with random values, long lists and
    // texts included. Equality with the default shows that nothing from the old contents survived.
    const TypeParam fresh;
    const size_t written = WriteAt(fresh, 0, order, buffer);
    for (int i = 0; i < 4; ++i) {
      TypeParam reused = filler.Make<TypeParam>();
      FastBuffer fb(buffer.data(), written);
      Cdr cdr(fb, order, Cdr::DDS_CDR);
      ASSERT_TRUE(reused.deserialize(cdr));
      EXPECT_TRUE(reused == fresh);
    }
  }
}

TYPED_TEST(EveryMessage, ValueSemantics) {
  Filler filler(5);
  TypeParam a = filler.Make<TypeParam>();
  TypeParam b = filler.Make<TypeParam>();

  TypeParam copy(a);
  EXPECT_TRUE(copy == a);
  TypeParam moved(std::move(copy));
  EXPECT_TRUE(moved == a);
  copy = b;
  EXPECT_TRUE(copy == b);
  copy = std::move(moved);
  EXPECT_TRUE(copy == a);

  // Resetting by move-assigning a default, as the publishers do.
  copy = TypeParam();
  EXPECT_TRUE(copy == TypeParam());
  // These types have no key, so the key size from offset 3 adds nothing and returns 3.
  EXPECT_EQ(TypeParam::getKeyMaxCdrSerializedSize(3), 3u);
  EXPECT_FALSE(TypeParam::isKeyDefined());
}

TEST(Equality, FloatsCompareByValue) {
  zkt_msgs::msg::CartesianCommands a, b;
  // Equality compares floats as numbers, not bit patterns. -0 equals 0, while NaN differs from
  // NaN, so a message holding NaN is unequal even to itself.
  a.pose()[2] = -0.0f;
  b.pose()[2] = 0.0f;
  EXPECT_TRUE(a == b);
  a.max_angular_acc(std::numeric_limits<float>::quiet_NaN());
  b.max_angular_acc(std::numeric_limits<float>::quiet_NaN());
  EXPECT_TRUE(a != b);
  EXPECT_FALSE(a == a);
}

TEST(Equality, NestedAndListFieldsCount) {
  zkt_msgs::msg::RealtimeStates a, b;
  EXPECT_TRUE(a == b);
  // A change inside a nested message, in a top-level scalar, or in one list element each breaks
  // equality.
  b.gripper_states().is_moving(true);
  EXPECT_FALSE(a == b);

  zkt_msgs::msg::MotionCommands m1, m2;
  m2.sequence_num(1);
  EXPECT_FALSE(m1 == m2);

  orvane_wpx_msgs::msg::AllBasicStreamData s1, s2;
  s1.joint().temperature({30.f, 31.f});
  s2.joint().temperature({30.f, 31.5f});
  EXPECT_FALSE(s1 == s2);
}

TEST(Accessors, SettersCopyOrMove) {
  zkt_msgs::msg::RPCRequest r;
  std::vector<int32_t> ints{1, 2, 3};
  r.int_args(ints);
  EXPECT_EQ(ints.size(), 3u);  // copied
  const int32_t* storage = ints.data();
  // The lvalue setter above left the caller's vector intact; this rvalue setter takes over its
  // storage, seen as the same data pointer.
  r.int_args(std::move(ints));
  EXPECT_EQ(r.int_args(), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(r.int_args().data(), storage);  // moved, not copied

  zkt_msgs::msg::ToolParams tool;
  tool.name(std::string(64, 'n'));  // beyond the small-string buffer
  const char* text = tool.name().data();
  r.tool_params(std::move(tool));
  // Moving a nested message moves its string too, so the 64-character name keeps its heap buffer.
  EXPECT_EQ(r.tool_params().name().data(), text);

  r.procedure_id(65535);
  r.procedure_id() += 1;  // mutable getter; wraps like the member type
  EXPECT_EQ(r.procedure_id(), 0);

  const zkt_msgs::msg::RPCRequest& view = r;
  // Const getters return scalars by value and lists by const reference; the non-const getter hands
  // out a reference for in-place edits.
  static_assert(std::is_same_v<decltype(view.procedure_id()), uint16_t>);
  static_assert(std::is_same_v<decltype(view.int_args()), const std::vector<int32_t>&>);
  static_assert(std::is_same_v<decltype(r.tool_params()), zkt_msgs::msg::ToolParams&>);
}

TEST(BoundedString, AssignmentKeepsTheFirstCharacters) {
  zkt_msgs::msg::RPCRequest r;
  r.long_string_arg(std::string(12000, 'q'));
  // Assigning 12000 characters keeps the first 10000, and that length survives encoding and
  // decoding.
  EXPECT_EQ(r.long_string_arg().size(), 10000u);
  const Bytes payload = Encode<zkt_msgs::msg::RPCRequestPubSubType>(r);
  zkt_msgs::msg::RPCRequest back;
  ASSERT_TRUE(Decode<zkt_msgs::msg::RPCRequestPubSubType>(payload, back));
  EXPECT_EQ(back.long_string_arg().to_string(), std::string(10000, 'q'));
}

TEST(Limits, ExtremeValuesRoundTrip) {
  zkt_msgs::msg::RealtimeStates s;
  // The largest counter and mode values must come back unchanged.
  s.system_status().timeliness_failures(std::numeric_limits<uint64_t>::max());
  s.system_status().ctrl_mode(65535);
  zkt_msgs::msg::RealtimeStates s_back;
  ASSERT_TRUE(Decode<zkt_msgs::msg::RealtimeStatesPubSubType>(Encode<zkt_msgs::msg::RealtimeStatesPubSubType>(s), s_back));
  EXPECT_TRUE(s_back == s);

  orvane_wpx_msgs::msg::AllBasicStreamData d;
  d.system_status().system_state(65535);
  d.system_status().safety_state(-32768);
  d.server_time().sec(-1);
  d.server_time().nanosec(4294967295u);
  d.joint().torque_des().assign(1300, 1.5f);  // beyond the 100 the type size assumes
  const Bytes payload = Encode<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>(d);
  // The encoder writes all 1300 elements, and the decoder accepts them back unchanged.
  EXPECT_GT(payload.size(), 5044u);
  orvane_wpx_msgs::msg::AllBasicStreamData d_back;
  ASSERT_TRUE(Decode<orvane_wpx_msgs::msg::AllBasicStreamDataPubSubType>(payload, d_back));
  EXPECT_TRUE(d_back == d);

  orvane_wpx_msgs::msg::RPCReply reply;
  // 101 strings of 300 characters each must also survive a round trip.
  reply.string_container().assign(101, std::string(300, 'k'));
  orvane_wpx_msgs::msg::RPCReply reply_back;
  ASSERT_TRUE(Decode<orvane_wpx_msgs::msg::RPCReplyPubSubType>(
      Encode<orvane_wpx_msgs::msg::RPCReplyPubSubType>(reply), reply_back));
  EXPECT_TRUE(reply_back == reply);
}

}  // namespace
}  // namespace orvane::msgs::test
