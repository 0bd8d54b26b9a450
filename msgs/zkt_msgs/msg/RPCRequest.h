/*
 * Declares a procedure call request: a 16-bit id, int, float and string argument vectors, one
 * bounded long string, raw bytes and tool parameters.
 */
#pragma once

#include "msgs/common/message.h"
#include "msgs/zkt_msgs/msg/ToolParams.h"

namespace zkt_msgs::msg {

#define ZKT_MSGS_RPC_REQUEST_FIELDS(F) \
  F(uint16_t, procedure_id, 0) \
  F(std::vector<int32_t>, int_args, 0) \
  F(std::vector<float>, float_args, 0) \
  F(std::vector<std::string>, string_args, 0) \
  F(orvane::msgs::BoundedString<10000>, long_string_arg, 0) \
  F(std::vector<uint8_t>, raw_bytes_arg, 1000000) \
  F(ToolParams, tool_params, 0)

ORV_MESSAGE(RPCRequest, ZKT_MSGS_RPC_REQUEST_FIELDS);

}  // namespace zkt_msgs::msg
