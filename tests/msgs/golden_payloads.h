// Payloads pinned to known bytes, shared by the golden tests and the fuzz
// corpus.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/msgs/msg_test_util.h"

namespace orvane::msgs::test {

// Holds one pinned payload plus closures bound to a sample, which encode it, ask its size
// provider, or decode bytes and compare them against it. The golden tests run the closures; the
// seed writer uses only type_name and hex.
struct Golden {
  std::string type_name;                   // registered name
  std::string name;
  std::string hex;                         // whole payload; xx = pad octet
  std::function<Bytes()> encode;           // empty for big-endian payloads
  std::function<uint32_t()> size_provider; // likewise
  std::function<bool(const Bytes&)> decodes_to_sample;
};

template <class PubSub>
Golden Case(std::string name, typename PubSub::type sample, std::string hex) {
  using T = typename PubSub::type;
  // Each closure holds its own copy of the sample, so later changes to the caller's message do not
  // reach a case that was already pushed.
  return {PubSub().getName(), std::move(name), std::move(hex), [sample] { return Encode<PubSub>(sample); },
          [sample] {
            PubSub support;
            // The captured copy is const inside a non-mutable lambda, while the size provider
            // takes a mutable pointer.
            return support.getSerializedSizeProvider(const_cast<T*>(&sample))();
          },
          [sample](const Bytes& bytes) {
            T out;
            // Success needs both an accepted payload and equality with the sample, field by field.
            return Decode<PubSub>(bytes, out) && out == sample;
          }};
}

// A payload as a big-endian peer sends it: only the reading direction.
template <class PubSub>
Golden BigEndianCase(std::string name, typename PubSub::type sample, std::string hex) {
  // Builds the full case, then drops the writing side. The writer produces the little-endian
  // header, and EncodeGivesThePayload skips any case whose encode is empty.
  Golden g = Case<PubSub>(std::move(name), std::move(sample), std::move(hex));
  g.encode = nullptr;
  g.size_provider = nullptr;
  return g;
}

// These are the four-octet encapsulation headers placed before every body;
// DecodeReportsTheByteOrder checks that each one yields its own byte order.
inline const std::string kLe = "00 01 00 00 ";
inline const std::string kBe = "00 00 00 00 ";

// Shared by the little- and big-endian realtime cases, so both tables describe one sample.
inline zkt_msgs::msg::RealtimeStates SampleRealtimeStates() {
  zkt_msgs::msg::RealtimeStates m;
  m.system_status().program_running(true);
  m.system_status().timeliness_failures(5);
  m.system_status().ctrl_mode(2);
  m.gripper_states().width(0.5f);
  m.gripper_states().force(10.0f);
  m.gripper_states().is_moving(true);
  return m;
}

inline std::vector<Golden> GoldenCases() {
  using namespace zkt_msgs::msg;
  namespace wpx = orvane_wpx_msgs::msg;
  std::vector<Golden> cases;

  std_msgs::msg::Bool on;
  on.data(true);
  cases.push_back(Case<std_msgs::msg::BoolPubSubType>("bool true", on, kLe + "01"));
  cases.push_back(Case<std_msgs::msg::BoolPubSubType>("bool false (heartbeat)", {}, kLe + "00"));

  cases.push_back(Case<RealtimeStatesPubSubType>(
      "realtime states", SampleRealtimeStates(),
      kLe + "01" + Rep("xx", 7) + "05 00 00 00 00 00 00 00  02 00 xx xx  00 00 00 3f  00 00 20 41  01"));
  // The same sample with each multi-octet field in reversed octet order; single-octet fields and
  // pad positions stay where they are.
  cases.push_back(BigEndianCase<RealtimeStatesPubSubType>(
      "realtime states, big-endian", SampleRealtimeStates(),
      kBe + "01" + Rep("xx", 7) + "00 00 00 00 00 00 00 05  00 02 xx xx  3f 00 00 00  41 20 00 00  01"));

  // Encoding of a default ToolParams, reused by the request and reply cases that leave tool_params
  // untouched.
  const std::string empty_tool = "01 00 00 00  00 xx xx xx " + Rep("00", 68);
  RPCRequest request;
  request.procedure_id(7);
  request.int_args({2});
  cases.push_back(Case<RPCRequestPubSubType>(
      "request 7 with one int", request,
      kLe + "07 00 xx xx  01 00 00 00  02 00 00 00  00 00 00 00  00 00 00 00"
            "  01 00 00 00  00 xx xx xx  00 00 00 00 " + empty_tool));

  RPCRequest full;
  full.procedure_id(5);
  full.float_args({1.0f});
  full.string_args({"ab"});
  full.long_string_arg("x");
  full.raw_bytes_arg({1, 2, 3});
  full.tool_params().name("t");
  full.tool_params().mass(2.0f);
  full.tool_params().tcp_location()[6] = 1.0f;
  cases.push_back(Case<RPCRequestPubSubType>(
      "request with every list", full,
      kLe + "05 00 xx xx  00 00 00 00  01 00 00 00  00 00 80 3f  01 00 00 00  03 00 00 00"
            "  61 62 00 xx  02 00 00 00  78 00 xx xx  03 00 00 00  01 02 03 xx"
            "  02 00 00 00  74 00 xx xx  00 00 00 40 " + Rep("00", 60) + "00 00 80 3f"));

  RPCReply reply;
  reply.procedure_id(7);
  reply.success(true);
  cases.push_back(Case<RPCReplyPubSubType>(
      "reply 7 success", reply,
      kLe + "07 00 00 00  01 xx xx xx " + Rep("00", 16) + empty_tool));

  RPCReply text_reply;
  text_reply.string_container({"abc"});
  cases.push_back(Case<RPCReplyPubSubType>(
      "reply with one string", text_reply,
      kLe + "00 00 00 00  00 xx xx xx  00 00 00 00  00 00 00 00  01 00 00 00  04 00 00 00"
            "  61 62 63 00  00 00 00 00 " + empty_tool));

  RPCReply wide_id;
  wide_id.procedure_id(65543);
  // RPCReply keeps its procedure_id in four octets, so 65543 survives whole; RPCRequest's id is 16
  // bits wide, as the accessor test shows.
  cases.push_back(Case<RPCReplyPubSubType>(
      "reply id beyond 16 bits", wide_id,
      kLe + "07 00 01 00  00 xx xx xx " + Rep("00", 16) + empty_tool));

  const std::string no_joint_lists = Rep("00", 24);
  const std::string zero_cartesian = Rep("00", 116);
  // For an all-default message, 8 + 24 + 4 + 116 gives the 152-octet body that
  // JointMoveBodyGrowsByFourPerElement builds on.
  cases.push_back(Case<MotionCommandsPubSubType>(
      "default motion command", {},
      kLe + Rep("00", 8) + no_joint_lists + "00 00 xx xx " + zero_cartesian));

  MotionCommands torque;
  torque.sequence_num(1);
  torque.joint_commands().torque() = std::vector<float>(7, 1.0f);
  torque.joint_commands().disable_gravity_comp(true);
  torque.cartesian_commands().pose()[0] = 2.0f;
  cases.push_back(Case<MotionCommandsPubSubType>(
      "7-joint torque command", torque,
      kLe + "01 00 00 00 00 00 00 00  07 00 00 00 " + Rep("00 00 80 3f", 7) + Rep("00", 20) +
          "01 00 xx xx  00 00 00 40 " + Rep("00", 112)));

  wpx::RPCRequest data_request;
  data_request.request_id(3);
  cases.push_back(Case<wpx::RPCRequestPubSubType>("data request 3", data_request, kLe + "03 00"));

  cases.push_back(Case<wpx::RPCReplyPubSubType>("default data reply", {},
                                                kLe + "00 00 00 xx  00 00 00 00  00 00 00 00"));
  wpx::RPCReply data_reply;
  data_reply.request_id(2);
  data_reply.success(true);
  data_reply.string_container({"ab"});
  cases.push_back(Case<wpx::RPCReplyPubSubType>(
      "data reply with one string", data_reply,
      kLe + "02 00 01 xx  01 00 00 00  03 00 00 00  61 62 00 xx  00 00 00 00"));
  // data_reply is extended after the previous case copied it, so this case carries the string as
  // well as the floats.
  data_reply.float_container({1.0f, 2.0f});
  cases.push_back(Case<wpx::RPCReplyPubSubType>(
      "data reply with floats", data_reply,
      kLe + "02 00 01 xx  01 00 00 00  03 00 00 00  61 62 00 xx  02 00 00 00  00 00 80 3f  00 00 00 40"));

  cases.push_back(Case<wpx::EventLogPubSubType>(
      "default event", {},
      kLe + "00 00 xx xx  00 00 00 00" + Rep(" 01 00 00 00  00 xx xx xx", 3) + " 01 00 00 00  00"));
  wpx::EventLog event;
  event.level(3);
  event.id(-2);
  event.description("abc");       // NUL lands right before the next length
  event.consequences("abcd");     // NUL needs 3 pad octets after it
  event.recommended_actions("z");
  cases.push_back(Case<wpx::EventLogPubSubType>(
      "event with texts", event,
      kLe + "03 00 xx xx  fe ff ff ff  04 00 00 00  61 62 63 00  05 00 00 00  61 62 63 64"
            "  00 xx xx xx  01 00 00 00  00 xx xx xx  02 00 00 00  7a 00"));

  const std::string zero_joint_counts = Rep("00", 48);
  // 30 + 2 + 48 + 152 + 8 gives the 240-octet body used in StreamSampleOffsets. The 48 octets are
  // twelve zero list counts starting at body offset 32.
  cases.push_back(Case<wpx::AllBasicStreamDataPubSubType>(
      "default stream sample", {},
      kLe + Rep("00", 30) + "xx xx " + zero_joint_counts + Rep("00", 152) + Rep("00", 8)));

  wpx::AllBasicStreamData stream;
  stream.system_status().system_state(65535);
  stream.system_status().safety_state(-1);
  stream.system_status().safety_inputs()[7] = true;
  stream.system_status().digital_inputs()[17] = true;
  stream.server_time().sec(-1);
  stream.server_time().nanosec(4294967295u);
  // Extreme status and time values. The flags set at index 7 and 17 appear as lone 01 octets
  // inside the zero runs, and the all-ones time fills the last eight octets.
  cases.push_back(Case<wpx::AllBasicStreamDataPubSubType>(
      "stream sample status and time", stream,
      kLe + "ff ff ff ff " + Rep("00", 7) + "01 " + Rep("00", 17) + "01 xx xx " + zero_joint_counts +
          Rep("00", 152) + Rep("ff", 8)));
  return cases;
}

}  // namespace orvane::msgs::test
