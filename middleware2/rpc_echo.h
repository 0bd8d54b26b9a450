#pragma once
// What ties a reply to its request on the robot link's two request channels:
// the id it echoes, a procedure id on the operations channel and a request id
// on the data channel. Nothing else does, so replies to earlier requests of
// the same id cannot be told apart.
#include <cstdint>

#include "msgs/orvane_wpx_msgs/msg/RPCReply.h"
#include "msgs/orvane_wpx_msgs/msg/RPCRequest.h"
#include "msgs/zkt_msgs/msg/RPCReply.h"
#include "msgs/zkt_msgs/msg/RPCRequest.h"

namespace orvane::middleware2 {

inline bool Answers(const zkt_msgs::msg::RPCReply& reply,
                    const zkt_msgs::msg::RPCRequest& request) {
  return reply.procedure_id() == static_cast<std::uint32_t>(request.procedure_id());
}

inline bool Answers(const orvane_wpx_msgs::msg::RPCReply& reply,
                    const orvane_wpx_msgs::msg::RPCRequest& request) {
  return reply.request_id() == request.request_id();
}

}  // namespace orvane::middleware2
