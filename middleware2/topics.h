#pragma once
// Topic names of the robot link, in one place for the client and the
// simulated controller. A topic on the wire is "rt/" + base + the arm's
// suffix (its serial number with every '-' replaced by '_'); a request/reply
// channel adds "_request" and "_reply".
#include <string>

namespace orvane::middleware2 {

inline constexpr const char* kTopicPrefix = "rt/";
inline std::string PrefixedTopic(const std::string& name) { return kTopicPrefix + name; }

// The two topics of a request/reply channel with base name `base`.
struct ChannelTopics {
  std::string request;  // "rt/" + base + "_request"
  std::string reply;    // "rt/" + base + "_reply"
};
inline ChannelTopics RequestReplyTopics(const std::string& base) {
  return {PrefixedTopic(base + "_request"), PrefixedTopic(base + "_reply")};
}

// Topic bases, each followed by the arm's suffix.
inline const std::string kHeartbeatTopic = "orvane_zkt/heartbeat/";
inline const std::string kRtStatesTopic = "orvane_zkt/rt_states/";
inline const std::string kMotionCommandsTopic = "orvane_zkt/motion_commands/";
inline const std::string kRpcTopic = "orvane_zkt/RPC/";  // operations channel
inline const std::string kBasicStreamDataTopic = "orvane_wpx/basic_stream_data/";
inline const std::string kRobotLogTopic = "orvane_wpx/robot_log/";
inline const std::string kNonStreamRpcTopic = "orvane_wpx/non_stream_rpc/";  // data channel

}  // namespace orvane::middleware2
