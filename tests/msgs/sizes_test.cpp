// Size figures: the maximum-size rule, the registration table of the type
// supports, and the size provider against the octets actually written.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "msgs/builtin_interfaces/msg/Time.h"
#include "msgs/orvane_wpx_msgs/msg/BasicCartesianData.h"
#include "msgs/orvane_wpx_msgs/msg/BasicJointData.h"
#include "msgs/orvane_wpx_msgs/msg/SystemStatus.h"
#include "msgs/zkt_msgs/msg/ToolParams.h"
#include "tests/msgs/msg_test_util.h"

namespace orvane::msgs::test {
namespace {

// The result depends on the starting offset as well as the type, and can shrink or grow with it:
// SystemStatus needs 18 octets from offset 0 but 17 from offset 1, while GripperStates needs 9
// from 0 and 11 from 2.
TEST(Sizes, MaximumFromAnOffset) {
  using namespace zkt_msgs::msg;
  namespace wpx = orvane_wpx_msgs::msg;
  struct Case {
    const char* name;
    // Holds each type's static getMaxCdrSerializedSize, so a single loop can call every type with
    // its offset.
    std::function<size_t(size_t)> max;
    size_t offset, want;
  };
  const Case kCases[] = {
      {"Bool", std_msgs::msg::Bool::getMaxCdrSerializedSize, 0, 1},
      {"SystemStatus", SystemStatus::getMaxCdrSerializedSize, 0, 18},
      {"SystemStatus from 1", SystemStatus::getMaxCdrSerializedSize, 1, 17},
      {"GripperStates", GripperStates::getMaxCdrSerializedSize, 0, 9},
      {"GripperStates from 2", GripperStates::getMaxCdrSerializedSize, 2, 11},
      {"RealtimeStates", RealtimeStates::getMaxCdrSerializedSize, 0, 29},
      {"ToolParams", ToolParams::getMaxCdrSerializedSize, 0, 328},
      {"ToolParams from 1", ToolParams::getMaxCdrSerializedSize, 1, 331},
      {"RPCRequest", RPCRequest::getMaxCdrSerializedSize, 0, 1037156},
      {"RPCReply", RPCReply::getMaxCdrSerializedSize, 0, 1027152},
      {"JointCommands", JointCommands::getMaxCdrSerializedSize, 0, 2426},
      {"JointCommands from 2", JointCommands::getMaxCdrSerializedSize, 2, 2428},
      {"CartesianCommands", CartesianCommands::getMaxCdrSerializedSize, 0, 116},
      {"MotionCommands", MotionCommands::getMaxCdrSerializedSize, 0, 2552},
      {"wpx SystemStatus", wpx::SystemStatus::getMaxCdrSerializedSize, 0, 30},
      {"wpx SystemStatus from 1", wpx::SystemStatus::getMaxCdrSerializedSize, 1, 31},
      {"wpx RPCRequest", wpx::RPCRequest::getMaxCdrSerializedSize, 0, 2},
      {"wpx RPCRequest from 1", wpx::RPCRequest::getMaxCdrSerializedSize, 1, 3},
      {"wpx RPCReply", wpx::RPCReply::getMaxCdrSerializedSize, 0, 26412},
      {"EventLog", wpx::EventLog::getMaxCdrSerializedSize, 0, 1048},
      {"BasicJointData", wpx::BasicJointData::getMaxCdrSerializedSize, 0, 4848},
      {"BasicJointData from 30", wpx::BasicJointData::getMaxCdrSerializedSize, 30, 4850},
      {"BasicCartesianData", wpx::BasicCartesianData::getMaxCdrSerializedSize, 0, 152},
      {"Time", builtin_interfaces::msg::Time::getMaxCdrSerializedSize, 0, 8},
      {"AllBasicStreamData", wpx::AllBasicStreamData::getMaxCdrSerializedSize, 0, 5040},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE tags any mismatch with the case name, since one test body checks every row.
    EXPECT_EQ(c.max(c.offset), c.want);
  }
}

TEST(Sizes, TypeSupportRegistrationTable) {
  struct Row {
    uint32_t type_size;
    bool fixed;  // bounded, plain and constructs samples
  };
  // Each type_size equals that type's maximum size from offset 0, plus 4, rounded up to a multiple
  // of 4. For example, Bool gives 1 + 4 = 5, which becomes 8, and CartesianCommands gives 116 + 4
  // = 120, which stays 120.
  const std::map<std::string, Row> kTable = {
      {"std_msgs::msg::dds_::Bool_", {8, true}},
      {"zkt_msgs::msg::dds_::SystemStatus_", {24, true}},
      {"zkt_msgs::msg::dds_::GripperStates_", {16, true}},
      {"zkt_msgs::msg::dds_::RealtimeStates_", {36, true}},
      {"zkt_msgs::msg::dds_::RPCRequest_", {1037160, false}},
      {"zkt_msgs::msg::dds_::RPCReply_", {1027156, false}},
      {"zkt_msgs::msg::dds_::JointCommands_", {2432, false}},
      {"zkt_msgs::msg::dds_::CartesianCommands_", {120, true}},
      {"zkt_msgs::msg::dds_::MotionCommands_", {2556, false}},
      {"orvane_wpx_msgs::msg::dds_::RPCRequest_", {8, true}},
      {"orvane_wpx_msgs::msg::dds_::RPCReply_", {26416, false}},
      {"orvane_wpx_msgs::msg::dds_::EventLog_", {1052, false}},
      {"orvane_wpx_msgs::msg::dds_::AllBasicStreamData_", {5044, false}},
  };
  // Each support found in the table is counted, and the final comparison with the table size shows
  // that every row was visited.
  size_t seen = 0;
  ForEachPubSubType([&](auto support) {
    using T = typename decltype(support)::type;
    const std::string name = support.getName();
    SCOPED_TRACE(name);
    ++seen;
    auto row = kTable.find(name);
    // The ASSERT leaves only this callback, so the remaining supports are still checked.
    ASSERT_NE(row, kTable.end());
    EXPECT_EQ(support.m_typeSize, row->second.type_size);
    EXPECT_EQ(support.is_bounded(), row->second.fixed);
    EXPECT_EQ(support.is_plain(), row->second.fixed);
    // No registered type defines a key.
    EXPECT_FALSE(support.m_isGetKeyDefined);

    // construct_sample default-constructs only the fixed-size types.
    alignas(T) unsigned char memory[sizeof(T)];
    // The 0xA5 fill shows whether construct_sample wrote to the buffer. Fixed types must then
    // equal a default-constructed sample, and the others must leave every octet untouched.
    std::memset(memory, 0xA5, sizeof(memory));
    EXPECT_EQ(support.construct_sample(memory), row->second.fixed);
    if (row->second.fixed) {
      // std::launder is needed to reach the object that construct_sample built inside the raw
      // buffer through a pointer to that buffer.
      T* constructed = std::launder(reinterpret_cast<T*>(memory));
      EXPECT_TRUE(*constructed == T{});
      // An object constructed in place is not destroyed when the buffer goes away, so its
      // destructor is called here.
      constructed->~T();
    } else {
      EXPECT_TRUE(std::all_of(memory, memory + sizeof(memory), [](unsigned char b) { return b == 0xA5; }));
    }

    // No type has a key, whatever is asked.
    eprosima::fastrtps::rtps::InstanceHandle_t handle;
    // A sample from createData must compare equal to a default-constructed one.
    void* sample = support.createData();
    EXPECT_TRUE(*static_cast<T*>(sample) == T{});
    EXPECT_FALSE(support.getKey(sample, &handle, false));
    EXPECT_FALSE(support.getKey(sample, &handle, true));
    // Neither getKey call, with force false or true, may mark the handle as defined.
    EXPECT_FALSE(handle.isDefined());
    support.deleteData(sample);
    // Passing null to deleteData must be accepted.
    support.deleteData(nullptr);
  });
  EXPECT_EQ(seen, kTable.size());
}

// The size provider is what serialize writes, for many varied samples.
TEST(Sizes, SizeProviderMatchesTheOctetsWritten) {
  Filler filler(7);
  ForEachPubSubType([&](auto support) {
    using T = typename decltype(support)::type;
    SCOPED_TRACE(support.getName());
    for (int i = 0; i < 40; ++i) {
      T sample = filler.Make<T>();
      const uint32_t provided = support.getSerializedSizeProvider(&sample)();
      // The payload is sized to exactly what the provider reported, and its written length must
      // then match that figure.
      Payload payload(provided);
      ASSERT_TRUE(support.serialize(&sample, &payload));
      EXPECT_EQ(payload.length, provided);
      if (support.is_bounded()) {
        // For bounded types the provided size does not vary with the sample. It is the maximum
        // from offset 0 plus 4, for example 29 + 4 = 33 for RealtimeStates.
        EXPECT_EQ(provided + 0u, T::getMaxCdrSerializedSize(0) + 4);
      }
    }
  });
}

TEST(Sizes, FixedPayloadLengths) {
  Filler filler(11);
  zkt_msgs::msg::RealtimeStatesPubSubType states;
  for (int i = 0; i < 10; ++i) {
    auto sample = filler.Make<zkt_msgs::msg::RealtimeStates>();
    // This repeats the 29 + 4 = 33 figure for ten samples, each with different contents.
    EXPECT_EQ(states.getSerializedSizeProvider(&sample)(), 33u);
  }
  std_msgs::msg::Bool heartbeat;
  // The Bool figure works the same way: 1 + 4 = 5.
  EXPECT_EQ(std_msgs::msg::BoolPubSubType().getSerializedSizeProvider(&heartbeat)(), 5u);

  zkt_msgs::msg::MotionCommands torque;
  // MotionCommands is unbounded, so its size depends on its contents. Here it is pinned for a
  // command holding seven torque values.
  torque.joint_commands().torque().assign(7, 0.f);
  EXPECT_EQ(zkt_msgs::msg::MotionCommandsPubSubType().getSerializedSizeProvider(&torque)(), 184u);
}

}  // namespace
}  // namespace orvane::msgs::test
