/*
 * Declares the reply to a procedure call: its id, a success flag, vectors of ints, floats, strings
 * and raw bytes, and tool parameters.
 */
#pragma once

#include "msgs/common/message.h"
#include "msgs/zkt_msgs/msg/ToolParams.h"

namespace zkt_msgs::msg {

// Of these fields, only raw_bytes_container has a nonzero third argument, 1000000.
#define ZKT_MSGS_RPC_REPLY_FIELDS(F) \
  F(uint32_t, procedure_id, 0) \
  F(bool, success, 0) \
  F(std::vector<int32_t>, int_container, 0) \
  F(std::vector<float>, float_container, 0) \
  F(std::vector<std::string>, string_container, 0) \
  F(std::vector<uint8_t>, raw_bytes_container, 1000000) \
  F(ToolParams, tool_params, 0)

ORV_MESSAGE(RPCReply, ZKT_MSGS_RPC_REPLY_FIELDS);

}  // namespace zkt_msgs::msg
