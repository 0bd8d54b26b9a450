/*
 * Data-channel reply: request_id echoes the request, followed by a success flag and lists of
 * string and float results.
 */
#pragma once

#include "msgs/common/message.h"

namespace orvane_wpx_msgs::msg {

#define ORVANE_WPX_MSGS_RPC_REPLY_FIELDS(F) \
  F(uint16_t, request_id, 0) \
  F(bool, success, 0) \
  F(std::vector<std::string>, string_container, 0) \
  F(std::vector<float>, float_container, 0)

ORV_MESSAGE(RPCReply, ORVANE_WPX_MSGS_RPC_REPLY_FIELDS);

}  // namespace orvane_wpx_msgs::msg
