// Messages pinned to known payloads, in both directions: the client and the
// simulated controller share these classes, so a shared mistake would pass
// every round trip and only show against fixed bytes.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/msgs/golden_payloads.h"

namespace orvane::msgs::test {
namespace {

// Only cases with an encoder are checked, so big-endian payloads are skipped. Octets marked as pad
// in the table are not compared, because the writer may leave anything there. The size provider
// must still count the whole payload, header included.
TEST(GoldenBytes, EncodeGivesThePayload) {
  for (const auto& c : GoldenCases()) {
    if (!c.encode) continue;
    SCOPED_TRACE(c.name);
    const Bytes want = FromHex(c.hex);
    // Reading the table twice, once with pads as 0 and once as 0xEE, marks the pads: a real octet
    // parses the same both times, while a pad differs.
    const Bytes mask = FromHex(c.hex, 0xEE);
    const Bytes got = c.encode();
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(c.size_provider(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] != mask[i]) continue;  // pad octet
      EXPECT_EQ(got[i], want[i]) << "at payload offset " << i;
    }
  }
}

TEST(GoldenBytes, DecodeGivesTheSample) {
  for (const auto& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    // The reader must skip pad octets whatever they hold.
    EXPECT_TRUE(c.decodes_to_sample(FromHex(c.hex, 0x00)));
    EXPECT_TRUE(c.decodes_to_sample(FromHex(c.hex, 0xEE)));
    // Octets behind the body are ignored.
    Bytes longer = FromHex(c.hex);
    longer.insert(longer.end(), {1, 2, 3, 4, 5});
    EXPECT_TRUE(c.decodes_to_sample(longer));
  }
}

TEST(GoldenBytes, DecodeReportsTheByteOrder) {
  zkt_msgs::msg::RealtimeStates out;
  // Starts at 0xFFFF so that a Decode which never reports the header fails both checks. The 29
  // zero octets match the RealtimeStates body length used by the golden realtime case.
  uint16_t encapsulation = 0xFFFF;
  const std::string body = Rep("00", 29);
  ASSERT_TRUE(Decode<zkt_msgs::msg::RealtimeStatesPubSubType>(FromHex(kBe + body), out, &encapsulation));
  EXPECT_EQ(encapsulation, CDR_BE);
  ASSERT_TRUE(Decode<zkt_msgs::msg::RealtimeStatesPubSubType>(FromHex(kLe + body), out, &encapsulation));
  EXPECT_EQ(encapsulation, CDR_LE);

  std_msgs::msg::Bool on;
  on.data(true);
  std_msgs::msg::BoolPubSubType bool_support;
  Payload payload(8);
  ASSERT_TRUE(bool_support.serialize(&on, &payload));
  // The writer emits the little-endian header, so the length is four header octets plus one for
  // the flag.
  EXPECT_EQ(payload.length, 5u);
  EXPECT_EQ(payload.encapsulation, CDR_LE);
}

// Where the stream sample's records land as the joint lists grow.
TEST(GoldenBytes, StreamSampleOffsets) {
  namespace wpx = orvane_wpx_msgs::msg;
  struct Offsets {
    const char* name;
    std::function<void(wpx::AllBasicStreamData&)> fill;
    size_t body;
    std::vector<std::pair<size_t, std::string>> at;  // body offset, octets
  };
  // Sets one pose value and the time's seconds so that their octets show where the cartesian
  // record and the time record sit in the body.
  auto mark = [](wpx::AllBasicStreamData& m) {
    m.cartesian().tcp_pose()[0] = 2.0f;
    m.server_time().sec(-1);
  };
  // Each empty joint list costs a four-octet count. Seven floats in each of twelve lists add 12 ×
  // 7 × 4 = 336 octets, moving the cartesian mark from 80 to 416 and the body from 240 to 576. One
  // torque element adds 4, and its count at 48 lies four counts past the first one at 32.
  const Offsets kCases[] = {
      {"all lists empty", mark, 240, {{32, "00 00 00 00"}, {80, "00 00 00 40"}, {232, "ff ff ff ff"}}},
      {"twelve lists of 7",
       [&](wpx::AllBasicStreamData& m) {
         mark(m);
         wpx::BasicJointData::visit([&](auto list, size_t) { (m.joint().*list).assign(7, 1.0f); });
       },
       576,
       {{32, "07 00 00 00"}, {36, "00 00 80 3f"}, {416, "00 00 00 40"}, {568, "ff ff ff ff"}}},
      {"only torque, one element",
       [&](wpx::AllBasicStreamData& m) {
         mark(m);
         m.joint().torque({1.0f});
       },
       244,
       {{48, "01 00 00 00"}, {52, "00 00 80 3f"}, {84, "00 00 00 40"}, {236, "ff ff ff ff"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    wpx::AllBasicStreamData m;
    c.fill(m);
    const Bytes payload = Encode<wpx::AllBasicStreamDataPubSubType>(m);
    // The four-octet encapsulation header precedes the body, so body offsets are read 4 octets
    // further in.
    ASSERT_EQ(payload.size(), c.body + 4);
    for (const auto& [offset, hex] : c.at) {
      const Bytes want = FromHex(hex);
      EXPECT_EQ(Bytes(payload.begin() + 4 + offset, payload.begin() + 4 + offset + want.size()), want)
          << "at body offset " << offset;
    }
  }
}

// Four lists of seven floats add 4 × 7 × 4 = 112 octets to the 152-octet body of the default
// motion command, giving 264.
TEST(GoldenBytes, JointMoveBodyGrowsByFourPerElement) {
  zkt_msgs::msg::MotionCommands m;
  auto& joint = m.joint_commands();
  for (auto* list : {&joint.position(), &joint.velocity(), &joint.max_vel(), &joint.max_acc()})
    list->assign(7, 0.25f);
  EXPECT_EQ(Encode<zkt_msgs::msg::MotionCommandsPubSubType>(m).size(), 4u + 264u);
}

}  // namespace
}  // namespace orvane::msgs::test
